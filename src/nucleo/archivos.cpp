/*
 * Keeps files encrypted at rest in a fixed set of container folders, and offers them to requests
 * for reading, saving, listing and deleting. The dulvo_fs_ functions unpack a request and call the
 * inner operations; those that touch contents go through con_clave, which fetches the key for the
 * one operation and wipes it. A file is sealed under its container and name, so the same label
 * must be rebuilt to open it. Paths from callers pass through resolver, which accepts files
 * directly inside the container. cifrar_contenedores goes over the containers and seals the files
 * still in plain form.
 */
#include "src/nucleo/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "store/funciones.h"

namespace archivos {
namespace {

// The longest JSON header separar_archivo accepts, in bytes; the file contents after it do not
// count.
constexpr std::size_t CABECERA_MAXIMA = 65'536;

// Copied into a string at once, because a later strerror call may overwrite the text it points to.
std::string error_sistema(int e) { return std::strerror(e); }

// The identity given to reposo when sealing and when opening. Saving, reading and conversion must
// build it identically, so changing its form would leave files already sealed unable to open under
// it.
std::string etiqueta(std::string_view contenedor, std::string_view nombre) {
  return std::string(contenedor) + "/" + std::string(nombre);
}

std::string nombre_invalido(std::string_view que) { return "nombre de archivo inválido: " + std::string(que); }

std::string fuera_del_contenedor(std::string_view contenedor, std::string_view ruta) {
  return "ruta fuera del contenedor " + std::string(contenedor) + ": " + std::string(ruta);
}

// The path's components as the confinement compares them: separators collapse and inner "." components drop out;
// ".." stays. A leading "/" is a component of its own.
std::vector<std::string_view> componentes(std::string_view ruta) {
  // "/a//b/./c" gives "/", "a", "b", "c". The parts are views into ruta, so the text passed in
  // must outlive them.
  std::vector<std::string_view> partes;
  if (ruta.starts_with('/')) partes.emplace_back("/");
  std::size_t i = 0;
  while (i <= ruta.size()) {
    std::size_t fin = ruta.find('/', i);
    if (fin == std::string_view::npos) fin = ruta.size();
    std::string_view parte = ruta.substr(i, fin - i);
    // A "." at the very start is kept, so "./a" does not compare equal to "a"; empty parts come
    // from repeated or trailing separators.
    if (!parte.empty() && (parte != "." || (partes.empty() && i == 0))) partes.push_back(parte);
    i = fin + 1;
  }
  return partes;
}

// Upper case as far as the reserved device names need it: ASCII letters, and the two letters outside ASCII whose
// upper case is one (dotless i and long s), so that no spelling slips past the comparison.
std::string mayusculas(std::string_view texto) {
  std::string s;
  for (char32_t cp : utf8::decodificar(texto)) {
    if (cp >= U'a' && cp <= U'z') cp -= 0x20;
    if (cp == 0x131) cp = U'I';
    if (cp == 0x17F) cp = U'S';
    utf8::agregar(s, cp);
  }
  return s;
}

bool nombre_reservado(std::string_view nombre) {
  // Windows reserves these names whatever the extension, so only the part before the first dot
  // counts, without its trailing spaces: "nul.txt" and "aux .log" are both reserved.
  std::string_view tallo = nombre.substr(0, nombre.find('.'));
  while (tallo.ends_with(' ')) tallo.remove_suffix(1);
  const std::string t = mayusculas(tallo);
  for (std::string_view r : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (t == r) return true;
  }
  if (!t.starts_with("COM") && !t.starts_with("LPT")) return false;
  // What follows the three letters must be one digit from 1 to 9: "com1.txt" is reserved, "COM0"
  // and "COM10" are not. The superscript digits take two bytes in UTF-8, so they are compared as
  // whole texts.
  const std::string_view cola = std::string_view(t).substr(3);
  if (cola.size() == 1) return cola[0] >= '1' && cola[0] <= '9';
  return cola == "¹" || cola == "²" || cola == "³";
}

// Reads until the end of the file, not up to a size asked beforehand. banderas adds to the open
// flags; with O_NOFOLLOW the open fails when the last component is a symbolic link.
std::expected<std::string, std::string> leer_entero(const std::filesystem::path& ruta, int banderas) {
  const int fd = open(ruta.c_str(), O_RDONLY | O_CLOEXEC | banderas);
  if (fd < 0) return std::unexpected(error_sistema(errno));
  std::string datos;
  char trozo[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, trozo, sizeof trozo);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      const int e = errno;
      close(fd);
      return std::unexpected(error_sistema(e));
    }
    if (n == 0) break;
    datos.append(trozo, static_cast<std::size_t>(n));
  }
  close(fd);
  return datos;
}

// Keeps the nanoseconds, so that a file written half a second after a cutoff does not compare as
// older than it.
std::chrono::sys_time<std::chrono::nanoseconds> escrito_en(const struct stat& st) {
  return std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

// Runs a keyed operation with the key from the gate, and wipes the key afterwards.
template <typename F>
auto con_clave(F operacion) -> decltype(operacion(std::string_view())) {
  // The operation receives a view of a key that is wiped as soon as it returns, so its result must
  // not hold on to that view.
  auto k = clave();
  if (!k) return std::unexpected(k.error());
  auto r = operacion(*k);
  reposo::limpiar(*k);
  return r;
}

// One container of the start-up conversion.
std::expected<void, std::string> convertir(std::string_view contenedor, const std::filesystem::path& carpeta,
                                           std::string_view clave, Conversion& cuenta) {
  std::error_code ec;
  // A container folder that does not exist has nothing to convert and is no failure.
  if (!std::filesystem::is_directory(carpeta, ec)) return {};
  if (auto hecho = escritura::asegurar_dir(carpeta); !hecho) return hecho;
  // The whole folder is read first: sealing renames files into it, which a directory stream may or may not show.
  std::vector<std::filesystem::path> regulares;
  std::filesystem::directory_iterator it(carpeta, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    std::error_code ec_tipo;
    // The entry itself, not what a link points at: a link is never sealed, chmod'ed or read through here.
    if (it->symlink_status(ec_tipo).type() == std::filesystem::file_type::regular && !ec_tipo) {
      regulares.push_back(it->path());
    }
  }
  for (const auto& ruta : regulares) {
    const std::string nombre = ruta.filename().string();
    if (es_temporal_de_escritura(nombre)) {
      // The rename never happened, so the write was never reported as done and its target is intact.
      unlink(ruta.c_str());
      continue;
    }
    // The name becomes part of the identity the file is sealed under, so one that is not UTF-8
    // stops the conversion.
    if (!utf8::valido(nombre)) return std::unexpected(nombre_invalido(ruta.string()));
    auto datos = leer_entero(ruta, O_NOFOLLOW);
    if (!datos) return std::unexpected(datos.error());
    const std::string sello = etiqueta(contenedor, nombre);
    // Three cases, in this order: a file that opens under its own identity is already sealed and
    // keeps its contents; one that carries the mark but does not open stops the conversion;
    // anything else is taken as plain and sealed. Trying to open first is what lets the conversion
    // run again over the same folder without sealing anything twice.
    if (auto plano = reposo::abrir(clave, sello, *datos)) {
      // The decrypted contents served only as proof that the file opens, so they are wiped at
      // once.
      reposo::limpiar(*plano);
      if (auto hecho = escritura::asegurar_archivo(ruta); !hecho) return hecho;
    } else if (reposo::lleva_firma(*datos)) {
      // Sealing such a file again would wrap an envelope that cannot be opened inside one that
      // can, and hide the problem.
      return std::unexpected(ruta.string() + " lleva la marca de cifrado de 7b y no abre bajo su propia identidad (" +
                             sello +
                             "): puede estar alterado, ser el sobre de otro archivo o venir de otra clave. No se "
                             "convierte ni se sirve; sáquelo del contenedor.");
    } else {
      auto sobre = reposo::cerrar(clave, sello, *datos);
      // The plain contents are wiped before the result of sealing is looked at, so this happens on
      // failure too.
      reposo::limpiar(*datos);
      if (!sobre) return std::unexpected(sobre.error());
      if (auto hecho = escritura::escribir_atomico(ruta, reposo::como_texto(*sobre)); !hecho) return hecho;
      ++cuenta.convertidos;
    }
    // Counts sealed and newly converted files alike: with two sealed files and one plain,
    // revisados grows by 3 and convertidos by 1. Removed temporaries enter neither count.
    ++cuenta.revisados;
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> dir_contenedor(std::string_view contenedor) {
  // The name must match an entry of the fixed list, so a text such as "../x" is refused before it
  // is joined to the data directory.
  if (std::find(CONTENEDORES.begin(), CONTENEDORES.end(), contenedor) == CONTENEDORES.end()) {
    return std::unexpected("contenedor desconocido: " + std::string(contenedor));
  }
  return tl::data_dir() / contenedor;
}

bool nombre_seguro(std::string_view nombre) {
  // Windows drops trailing spaces and dots from names, so two different texts could otherwise mean
  // the same file there.
  if (nombre.empty() || nombre.back() == ' ' || nombre.back() == '.') return false;
  for (char32_t cp : utf8::decodificar(nombre)) {
    // Refuses the control characters: 0x00 to 0x1F, DEL, and 0x80 to 0x9F.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return false;
    // Both separators are in this set, so an accepted name is a single path component; the others
    // are characters Windows forbids in names.
    if (std::u32string_view(U"/\\:<>\"|?*").find(cp) != std::u32string_view::npos) return false;
  }
  if (nombre == "." || nombre == "..") return false;
  return !nombre_reservado(nombre);
}

std::optional<std::filesystem::path> resolver(std::string_view ruta, const std::filesystem::path& carpeta) {
  // Takes a bare name or a full path. With the folder /d/x, both "a.txt" and "/d/x/./a.txt" give
  // /d/x/a.txt, while "/d/x/sub/a.txt" and "/d/x/../y/a.txt" give nothing. A name that
  // nombre_seguro refuses, such as "a:b", can still be reached through its full path.
  const std::string candidato = nombre_seguro(ruta) ? (carpeta / ruta).string() : std::string(ruta);
  auto partes = componentes(candidato);
  if (partes.empty()) return std::nullopt;
  const std::string_view nombre = partes.back();
  // Only an ordinary name designates a file: "<carpeta>/.." would be the data directory itself.
  if (nombre == "/" || nombre == "." || nombre == ".." || nombre.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  partes.pop_back();
  // The comparison is on the text alone, without asking the file system. Because componentes keeps
  // "..", a path that climbs out and back in does not match either.
  if (partes != componentes(carpeta.string())) return std::nullopt;
  return carpeta / nombre;
}

bool es_temporal_de_escritura(std::string_view nombre) {
  if (!nombre.starts_with('.') || !utf8::valido(nombre)) return false;
  // Strips the trailing digits from nombre itself and tells whether there were any. The checks
  // below depend on that change, so their order cannot be altered.
  auto digitos_al_final = [&nombre]() {
    std::size_t n = 0;
    while (n < nombre.size() && nombre[nombre.size() - 1 - n] >= '0' && nombre[nombre.size() - 1 - n] <= '9') ++n;
    nombre.remove_suffix(n);
    return n > 0;
  };
  // The name is matched from its end: ".foto.png.7b-412-3" loses "3", "-", "412" and ".7b-", which
  // leaves ".foto.png" and is a temporary. ".7b-1-2" leaves nothing and is not.
  if (!digitos_al_final() || !nombre.ends_with('-')) return false;
  nombre.remove_suffix(1);
  if (!digitos_al_final() || !nombre.ends_with(".7b-")) return false;
  nombre.remove_suffix(4);
  return nombre.size() > 1;  // the leading "." and a name
}

std::expected<std::string, std::string> clave() { return llavero::clave_tras_compuerta(); }

std::expected<std::string, std::string> guardar_con(std::string_view contenedor, std::string_view nombre,
                                                    std::string_view datos, std::string_view clave) {
  // A temporary's name is reserved: the next start removes such files as leftovers of interrupted writes.
  if (!nombre_seguro(nombre) || es_temporal_de_escritura(nombre)) return std::unexpected(nombre_invalido(nombre));
  auto carpeta = dir_contenedor(contenedor);
  if (!carpeta) return std::unexpected(carpeta.error());
  if (auto hecho = escritura::asegurar_dir(*carpeta); !hecho) return std::unexpected(hecho.error());
  // Sealing comes before any write of the file, so a failure here leaves an earlier file of that
  // name as it was, and the plain contents are not what goes to disk.
  auto sobre = reposo::cerrar(clave, etiqueta(contenedor, nombre), datos);
  if (!sobre) return std::unexpected(sobre.error());
  const auto ruta = *carpeta / nombre;
  if (auto hecho = escritura::escribir_atomico(ruta, reposo::como_texto(*sobre)); !hecho) {
    return std::unexpected(hecho.error());
  }
  // The full path is returned; leer_con and borrar accept it as well as the bare name.
  return ruta.string();
}

namespace {

// The file a path names inside a container, or the refusal of a path that leaves it.
std::expected<std::filesystem::path, std::string> archivo_en(std::string_view contenedor, std::string_view ruta) {
  // The container is checked before the path, since the path can only be judged against that
  // container's folder.
  auto carpeta = dir_contenedor(contenedor);
  if (!carpeta) return std::unexpected(carpeta.error());
  auto archivo = resolver(ruta, *carpeta);
  if (!archivo) return std::unexpected(fuera_del_contenedor(contenedor, ruta));
  return *archivo;
}

}  // namespace

std::expected<Bytes, std::string> leer_con(std::string_view contenedor, std::string_view ruta, std::string_view clave) {
  auto archivo = archivo_en(contenedor, ruta);
  if (!archivo) return std::unexpected(archivo.error());
  // Taken from the resolved file, not from the caller's text, so a bare name and a full path lead
  // to the same sealed identity.
  const std::string nombre = archivo->filename().string();
  if (!utf8::valido(nombre)) return std::unexpected(nombre_invalido(archivo->string()));
  // O_NOFOLLOW: a link planted in a container must not serve a file from elsewhere.
  auto sobre = leer_entero(*archivo, O_NOFOLLOW);
  if (!sobre) return std::unexpected(sobre.error());
  return reposo::abrir(clave, etiqueta(contenedor, nombre), *sobre);
}

// A file that is already gone counts as deleted, so the call can be repeated. On a symbolic link,
// unlink removes the link and leaves its target alone.
std::expected<void, std::string> borrar(std::string_view contenedor, std::string_view ruta) {
  auto archivo = archivo_en(contenedor, ruta);
  if (!archivo) return std::unexpected(archivo.error());
  // unlink, never rmdir: a container holds files only.
  if (unlink(archivo->c_str()) != 0 && errno != ENOENT) return std::unexpected(error_sistema(errno));
  return {};
}

std::expected<std::vector<std::string>, std::string> listar(std::string_view contenedor,
                                                            std::optional<std::chrono::sys_seconds> antes_de) {
  auto carpeta = dir_contenedor(contenedor);
  if (!carpeta) return std::unexpected(carpeta.error());
  std::vector<std::string> rutas;
  std::error_code ec;
  std::filesystem::directory_iterator it(*carpeta, ec);
  // A missing folder is an empty container, not a failure.
  if (ec == std::errc::no_such_file_or_directory) return rutas;
  if (ec) return std::unexpected(ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const auto& ruta = it->path();
    struct stat st {};
    // An entry that disappears between the directory read and this call is skipped, as are folders
    // and other entries that are not regular files.
    if (stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (es_temporal_de_escritura(ruta.filename().string())) continue;
    // The cutoff is exclusive: a file written exactly at antes_de is left out.
    if (antes_de && escrito_en(st) >= *antes_de) continue;
    // Names on disk may hold bytes that are not UTF-8; they are repaired here because the list is
    // returned as text.
    rutas.push_back(utf8::reparar(ruta.string()));
  }
  // Directory order is unspecified, so sorting gives a stable answer for the same files.
  std::sort(rutas.begin(), rutas.end());
  return rutas;
}

std::expected<Conversion, std::string> cifrar_contenedores() {
  // The key is fetched once and serves for all the containers.
  return con_clave([](std::string_view k) { return cifrar_contenedores_con(k); });
}

std::expected<Conversion, std::string> cifrar_contenedores_con(std::string_view clave) {
  Conversion cuenta;
  for (std::string_view contenedor : CONTENEDORES) {
    auto carpeta = dir_contenedor(contenedor);
    if (!carpeta) return std::unexpected(carpeta.error());
    // The first failure ends the whole run without a tally. Files sealed before it stay sealed,
    // and a later run finds that they open and moves on.
    if (auto hecho = convertir(contenedor, *carpeta, clave, cuenta); !hecho) return std::unexpected(hecho.error());
  }
  return cuenta;
}

// The body is a four-byte length, a JSON header of that many bytes, and then the file contents.
// With a length of 42 the header takes bytes 4 to 45 and the contents start at byte 46; they may
// be empty.
std::expected<std::pair<CabeceraArchivo, Bytes>, std::string> separar_archivo(std::span<const std::uint8_t> cuerpo) {
  if (cuerpo.size() < 4) return std::unexpected("Cabecera de archivo incompleta.");
  // Lowest byte first: 0x10, 0x01, 0, 0 means 16 + 256 = 272. Each byte is widened before it is
  // shifted, so a high bit in the last one cannot reach the sign of an int.
  const std::size_t largo = std::size_t{cuerpo[0]} | std::size_t{cuerpo[1]} << 8 | std::size_t{cuerpo[2]} << 16 |
                            std::size_t{cuerpo[3]} << 24;
  // Checked before the sum below and before parsing, so an enormous declared length is refused by
  // its number alone.
  if (largo > CABECERA_MAXIMA) return std::unexpected("Cabecera de archivo demasiado larga.");
  if (cuerpo.size() < 4 + largo) return std::unexpected("Cabecera de archivo incompleta.");
  const auto texto = cuerpo.subspan(4, largo);
  // With exceptions turned off, a text that cannot be parsed gives a discarded value, which is not
  // an object and fails the next test; an empty header ends the same way.
  const auto cabecera = nlohmann::json::parse(texto.begin(), texto.end(), nullptr, false);
  if (!cabecera.is_object()) return std::unexpected("Cabecera de archivo inválida.");
  const auto contenedor = cabecera.find("contenedor");
  const auto nombre = cabecera.find("nombre");
  if (contenedor == cabecera.end() || nombre == cabecera.end() || !contenedor->is_string() || !nombre->is_string()) {
    return std::unexpected("Cabecera de archivo inválida.");
  }
  return std::pair{CabeceraArchivo{contenedor->get<std::string>(), nombre->get<std::string>()},
                   Bytes(cuerpo.begin() + static_cast<std::ptrdiff_t>(4 + largo), cuerpo.end())};
}

std::expected<Bytes, std::string> bytes_del_pedido(const despacho::Carga& cuerpo) {
  // Raw bytes are copied as they are; the rest of the function handles the same contents sent as a
  // JSON array of numbers.
  if (const auto* crudo = std::get_if<Bytes>(&cuerpo)) return *crudo;
  const auto& json = std::get<nlohmann::json>(cuerpo);
  const std::string no_son_bytes = "El archivo debe llegar como bytes.";
  if (!json.is_array()) return std::unexpected(no_son_bytes);
  Bytes bytes;
  bytes.reserve(json.size());
  for (const auto& e : json) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and a
    // very large one would change its value if read as int64. One element such as 256, -1, 1.0 or
    // "7" refuses the whole request; an empty array gives an empty file.
    const bool es_byte = e.is_number_unsigned()  ? e.get<std::uint64_t>() <= 255
                         : e.is_number_integer() ? e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255
                                                 : false;
    if (!es_byte) return std::unexpected(no_son_bytes);
    bytes.push_back(static_cast<std::uint8_t>(e.get<std::int64_t>()));
  }
  return bytes;
}

// This conversion has no result through which to report a failure, so a text that is not a time is
// reported by throwing ErrorJson.
void from_json(const nlohmann::json& j, Instante& instante) {
  if (!j.is_string()) despacho::tipo_invalido(j, "an RFC 3339 time");
  auto t = tl_db::instante_rfc3339(j.get_ref<const std::string&>());
  if (!t) throw despacho::ErrorJson("invalid value: string " + j.dump() + ", expected an RFC 3339 time");
  instante.t = *t;
}

std::expected<Bytes, std::string> dulvo_fs_leer(const std::string& contenedor, const std::string& ruta) {
  return con_clave([&](std::string_view k) { return leer_con(contenedor, ruta, k); });
}

std::expected<std::string, std::string> dulvo_fs_guardar(const std::string& contenedor, const std::string& nombre,
                                                         const nlohmann::json& bytes) {
  // The contents are checked before the key is asked for, so a malformed request ends without the
  // key being fetched.
  auto datos = bytes_del_pedido(bytes);
  if (!datos) return std::unexpected(datos.error());
  return con_clave([&](std::string_view k) { return guardar_con(contenedor, nombre, reposo::como_texto(*datos), k); });
}

std::expected<std::string, std::string> dulvo_fs_guardar_binario(const despacho::Carga& cuerpo) {
  auto bytes = bytes_del_pedido(cuerpo);
  if (!bytes) return std::unexpected(bytes.error());
  // Container and name come from the header inside the body, not from separate arguments;
  // guardar_con then checks them like those of dulvo_fs_guardar.
  auto partes = separar_archivo(*bytes);
  if (!partes) return std::unexpected(partes.error());
  const auto& [cabecera, datos] = *partes;
  return con_clave([&](std::string_view k) {
    return guardar_con(cabecera.contenedor, cabecera.nombre, reposo::como_texto(datos), k);
  });
}

std::expected<std::vector<std::string>, std::string> dulvo_fs_listar(const std::string& contenedor,
                                                                     const std::optional<Instante>& antes_de) {
  // Instante exists so that the time can be read from JSON; listar takes the bare time, or nothing
  // when there is no cutoff.
  return listar(contenedor, antes_de ? std::optional(antes_de->t) : std::nullopt);
}

// Deleting needs no key, since the contents are not opened.
std::expected<void, std::string> dulvo_fs_borrar(const std::string& contenedor, const std::string& ruta) {
  return borrar(contenedor, ruta);
}

}  // namespace archivos
