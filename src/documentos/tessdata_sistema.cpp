/*
 * Locates the data folder of the system's tesseract and accepts a language file there only if it
 * is a regular file of root's that nobody else may write and its MD5 is the one the package lists.
 * The folder comes from running the program and parsing its listing. The check then opens the
 * file, tests its metadata, reads the package's list and hashes the open descriptor. One
 * process-wide memory, guarded by a mutex, keeps the folder and the last accepted file per
 * language, so a repeated request costs an lstat instead of a hash. Neither the child process nor
 * the hashing runs while that mutex is held.
 */
#include "src/documentos/tessdata_sistema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/guiones.h"

namespace tessdata_sistema {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ENCABEZADO = "List of available languages in \"";
// The most of tesseract's listing that is read, and of a package's list of digests.
constexpr std::size_t MAXIMO_LISTA = 1 << 20;

// An absolute folder without "." or ".." and without its last separator.
fs::path sin_separador_final(const fs::path& carpeta) {
  fs::path p = carpeta.lexically_normal();
  // A normalised path that ends in a separator has an empty filename, so "/a/b/" becomes "/a/b";
  // the root has no relative part and stays "/".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

Rechazo rechazo(Rechazo::Tipo tipo, std::string detalle) { return Rechazo{tipo, std::move(detalle)}; }

// The whole file, up to MAXIMO_LISTA bytes; the system's error number when it cannot be read.
std::expected<std::string, int> leer_lista(const fs::path& ruta) {
  // O_NONBLOCK keeps the open from waiting if the path is a pipe, which the regular-file test then
  // refuses.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(EINVAL);
  }
  std::string r;
  char bloque[65536];
  // A longer list is cut without an error, so a path named after the cut counts as not listed.
  while (r.size() < MAXIMO_LISTA) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before closing, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    r.append(bloque, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

// Accepts digits of either case; md5_en_lista lowers them before returning.
bool es_md5(std::string_view h) {
  return h.size() == 32 && std::ranges::all_of(h, [](char c) { return hex::digito(c) >= 0; });
}

// The MD5 that a list of "<md5>  <path>" lines gives one of the paths, in lowercase; nothing when none is named.
std::optional<std::string> md5_en_lista(std::string_view lista, const std::vector<std::string>& rutas) {
  std::size_t inicio = 0;
  while (inicio < lista.size()) {
    std::size_t fin = lista.find('\n', inicio);
    if (fin == std::string_view::npos) fin = lista.size();
    std::string_view linea = lista.substr(inicio, fin - inicio);
    inicio = fin + 1;
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    // 34 is 32 digits, a space and at least one more character, so the substr(33) below has
    // something to take.
    if (linea.size() < 34 || !es_md5(linea.substr(0, 32)) || linea[32] != ' ') continue;
    std::string_view ruta = linea.substr(33);
    while (!ruta.empty() && ruta.front() == ' ') ruta.remove_prefix(1);
    if (!ruta.empty() && ruta.front() == '*') ruta.remove_prefix(1);  // md5sum's binary mode
    for (const auto& buscada : rutas) {
      if (ruta == buscada) return unicode::minusculas_ascii(linea.substr(0, 32));
    }
  }
  return std::nullopt;
}

// How the package manager writes the file's path: relative to "/", as the folder was given and, when that differs,
// through the folder's real location.
std::vector<std::string> rutas_de_paquete(const fs::path& carpeta, const std::string& nombre) {
  std::vector<std::string> r;
  const auto agregar = [&](const fs::path& dir) {
    const std::string s = (dir / nombre).lexically_normal().string();
    // Drops the leading "/" to match the list's form, so "/usr/share/x" is searched as
    // "usr/share/x"; relative paths and repeats are left out.
    if (s.size() > 1 && s.front() == '/' && std::find(r.begin(), r.end(), s.substr(1)) == r.end()) {
      r.push_back(s.substr(1));
    }
  };
  agregar(carpeta);
  std::error_code ec;
  // If a folder on the way is a link, the package may have recorded the other spelling of the
  // path.
  const fs::path real = fs::weakly_canonical(carpeta, ec);
  if (!ec) agregar(real);
  return r;
}

// Tells whether a path still leads to the same unchanged file. The change time matters because a
// program can set the modification time back after a write, but that call itself updates the
// change time.
struct Identidad {
  dev_t dispositivo = 0;
  ino_t inodo = 0;
  off_t tamano = 0;
  timespec modificado{}, cambiado{};
  bool operator==(const Identidad& o) const {
    return dispositivo == o.dispositivo && inodo == o.inodo && tamano == o.tamano &&
           modificado.tv_sec == o.modificado.tv_sec && modificado.tv_nsec == o.modificado.tv_nsec &&
           cambiado.tv_sec == o.cambiado.tv_sec && cambiado.tv_nsec == o.cambiado.tv_nsec;
  }
};

Identidad identidad_de(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// Runs the cheap metadata tests before the list is read and the file hashed, and returns at the
// first refusal. `vista` may be null and is filled only on success.
std::expected<fs::path, Rechazo> revisar_viendo(const fs::path& carpeta, std::string_view codigo,
                                                const fs::path& dpkg_info, Identidad* vista) {
  using T = Rechazo::Tipo;
  const std::string nombre = std::string(codigo) + ".traineddata";
  const fs::path dir = sin_separador_final(carpeta);
  const fs::path archivo = dir / nombre;
  // Never through a link, and never waiting on a pipe someone put in its place.
  const int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::unexpected(rechazo(T::SinArchivo, "no existe " + archivo.string()));
    // With O_NOFOLLOW, open gives ELOOP when the last component is a link; links among the parent
    // folders are still followed.
    if (e == ELOOP) return std::unexpected(rechazo(T::NoRegular, archivo.string() + " es un enlace"));
    return std::unexpected(rechazo(T::Ilegible, archivo.string() + ": " + std::strerror(e)));
  }
  // Declared right after the open so that each return below closes the descriptor.
  struct Cerrar {
    int fd;
    ~Cerrar() { ::close(fd); }
  } cerrar{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(rechazo(T::Ilegible, archivo.string() + ": " + std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(rechazo(T::NoRegular, archivo.string() + " no es un archivo común"));
  if (st.st_uid != 0) {
    return std::unexpected(
        rechazo(T::NoEsDeRoot, archivo.string() + " es del usuario " + std::to_string(st.st_uid) + ", no de root"));
  }
  // Mode 0644 passes; 0664 leaves the group's write bit set and is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(rechazo(T::Escribible, archivo.string() + " lo pueden cambiar otros usuarios"));
  }
  const fs::path lista = dpkg_info / ("tesseract-ocr-" + std::string(codigo) + ".md5sums");
  const auto texto = leer_lista(lista);
  if (!texto) {
    return std::unexpected(
        rechazo(T::SinLista, "no se pudo leer " + lista.string() + ": " + std::strerror(texto.error())));
  }
  const auto esperado = md5_en_lista(*texto, rutas_de_paquete(dir, nombre));
  if (!esperado) return std::unexpected(rechazo(T::NoListado, lista.string() + " no nombra " + archivo.string()));
  // Hashes the descriptor already checked, so replacing the path meanwhile cannot swap in another
  // file.
  const auto huella = embeddings::huella_de_descriptor(fd, embeddings::Algoritmo::Md5);
  if (!huella) return std::unexpected(rechazo(T::Ilegible, archivo.string() + ": " + huella.error()));
  if (huella->hex != *esperado) {
    return std::unexpected(rechazo(
        T::HuellaDistinta, archivo.string() + " tiene MD5 " + huella->hex + " y el paquete instaló " + *esperado));
  }
  // The metadata was taken before hashing, so a change made during the hash appears as a different
  // identity at the next lookup.
  if (vista) *vista = identidad_de(st);
  return archivo;
}

// The last file that passed for each language code.
struct Pasado {
  fs::path carpeta, dpkg_info, archivo;
  Identidad identidad;
};
// The mutex guards both the map and the folder. std::less<> lets the map be searched with a
// string_view without building a string.
struct Memoria {
  std::mutex mutex;
  std::map<std::string, Pasado, std::less<>> pasados;
  std::optional<fs::path> carpeta_tesseract;
};
Memoria& memoria() {
  static Memoria m;
  return m;
}

}  // namespace

std::optional<fs::path> carpeta_de_la_lista(std::string_view salida) {
  std::size_t inicio = 0;
  while (inicio < salida.size()) {
    std::size_t fin = salida.find('\n', inicio);
    if (fin == std::string_view::npos) fin = salida.size();
    const std::string linea = utf8::recortar(salida.substr(inicio, fin - inicio));
    inicio = fin + 1;
    // The first line with this heading decides: if its quote is not closed or its folder is
    // relative, the answer is nothing and later lines are not tried.
    if (linea.rfind(ENCABEZADO, 0) != 0) continue;
    const std::size_t cierre = linea.find('"', ENCABEZADO.size());
    if (cierre == std::string::npos) return std::nullopt;
    const fs::path carpeta(linea.substr(ENCABEZADO.size(), cierre - ENCABEZADO.size()));
    if (!carpeta.is_absolute()) return std::nullopt;
    return sin_separador_final(carpeta);
  }
  return std::nullopt;
}

std::optional<fs::path> preguntar_carpeta(const fs::path& programa) {
  // env -i: the child gets the sidecar's three variables and nothing else, TESSDATA_PREFIX least of all.
  std::vector<std::string> args{"-i"};
  // env takes NAME=value arguments up to the first one without "=", which it runs, so the
  // variables must come before the program.
  for (const auto& [nombre, valor] : guiones::entorno_del_acompanante()) args.push_back(nombre + "=" + valor);
  args.push_back(programa.string());
  args.push_back("--list-langs");
  std::string salida;
  const auto fin = plataforma::correr(
      "/usr/bin/env", args,
      [&](std::string_view bloque) {
        // Appends only what still fits: with 1,048,000 bytes held, 576 of a 4,096-byte block are
        // kept.
        salida.append(bloque.substr(0, MAXIMO_LISTA - std::min(MAXIMO_LISTA, salida.size())));
        return salida.size() < MAXIMO_LISTA;
      },
      LIMITE_LISTA_MS, 4096);
  if (!fin || fin->codigo != 0) return std::nullopt;
  return carpeta_de_la_lista(salida);
}

// The lock is released while the child runs, so two threads may both ask at first; the later
// answer replaces the earlier one.
std::optional<fs::path> carpeta_de_tesseract() {
  Memoria& m = memoria();
  {
    std::lock_guard bloqueo(m.mutex);
    if (m.carpeta_tesseract) return m.carpeta_tesseract;
  }
  auto carpeta = preguntar_carpeta(TESSERACT);
  if (carpeta) {
    std::lock_guard bloqueo(m.mutex);
    m.carpeta_tesseract = carpeta;
  }
  return carpeta;
}

std::expected<fs::path, Rechazo> revisar(const fs::path& carpeta, std::string_view codigo, const fs::path& dpkg_info) {
  return revisar_viendo(carpeta, codigo, dpkg_info, nullptr);
}

std::expected<fs::path, Rechazo> verificado_en(const fs::path& carpeta, std::string_view codigo,
                                               const fs::path& dpkg_info) {
  Memoria& m = memoria();
  // Normalised before comparing, so that "/x" and "/x/" find the same remembered entry.
  const fs::path dir = sin_separador_final(carpeta);
  {
    std::lock_guard bloqueo(m.mutex);
    const auto it = m.pasados.find(codigo);
    struct stat st {};
    // lstat does not follow a link, so a link put in the file's place fails the regular-file test
    // and leads to a full check.
    if (it != m.pasados.end() && it->second.carpeta == dir && it->second.dpkg_info == dpkg_info &&
        ::lstat(it->second.archivo.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        identidad_de(st) == it->second.identidad) {
      return it->second.archivo;
    }
  }
  // Hashed outside the lock: two threads may both hash, and the last to finish is remembered.
  Identidad vista;
  auto r = revisar_viendo(dir, codigo, dpkg_info, &vista);
  std::lock_guard bloqueo(m.mutex);
  if (r) {
    // There is one entry per code, so a pass in another folder or against another list replaces
    // the previous one.
    m.pasados.insert_or_assign(std::string(codigo), Pasado{dir, dpkg_info, *r, vista});
  } else {
    // A refusal also drops an earlier pass for this code, even one from another folder, which is
    // then hashed again when asked for.
    m.pasados.erase(std::string(codigo));
  }
  return r;
}

// Only a missing file counts as Archivo; other refusals, such as a link, a missing package list or
// a different MD5, become Comprobacion.
Hallazgo hallazgo_en(const fs::path& carpeta, std::string_view codigo, const fs::path& dpkg_info) {
  const auto r = verificado_en(carpeta, codigo, dpkg_info);
  if (r) return {r->parent_path(), Hallazgo::Falta::Nada, ""};
  return {std::nullopt,
          r.error().tipo == Rechazo::Tipo::SinArchivo ? Hallazgo::Falta::Archivo : Hallazgo::Falta::Comprobacion,
          r.error().detalle};
}

Hallazgo datos_del_sistema(std::string_view codigo) {
  const auto carpeta = carpeta_de_tesseract();
  // Without a folder there is nothing to check, and since carpeta_de_tesseract keeps no failure,
  // the next call asks the program again.
  if (!carpeta) return {std::nullopt, Hallazgo::Falta::Lector, "tesseract no dijo dónde están sus idiomas"};
  return hallazgo_en(*carpeta, codigo, DPKG_INFO);
}

}  // namespace tessdata_sistema
