/*
 * Exchanges sealed messages and plain marker files between two applications through a shared root
 * with one folder per direction. To send, a method runs `preparar`, seals with `cerrar` and leaves
 * the result through `escribir_atomico`. To receive, it lists its own folder with `nombres_en`,
 * takes what it can from the file name, reads with `leer_archivo` and passes the bytes to `abrir`,
 * which refuses them unless they were sealed by the other side for the same number and type.
 * `es_crm` decides which folder is read and which is written, and reading passes `!es_crm` because
 * the sender is the opposite side. `pendientes` and `saludos` only return paths for the caller to
 * dispose of, while `acuses` deletes or sets aside what it handles.
 */
#include "src/crm/enlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"

namespace enlace {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXTENSION = ".enlace";
// Added after the whole name, so "x.enlace" becomes "x.enlace.rechazado". It then no longer ends
// in EXTENSION, which is what makes the listings of messages, acknowledgements and greetings pass
// over it.
constexpr std::string_view APARTADO = ".rechazado";

std::string error_del_sistema(int e) { return std::system_category().message(e); }

// `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view f) {
  return s.size() >= f.size() && s.substr(s.size() - f.size()) == f;
}

// A run of decimal digits that fits in 64 bits.
std::optional<std::uint64_t> numero(std::string_view digitos) {
  if (digitos.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), v);
  // `from_chars` stops at the first foreign character and reports overflow through `ec`. Checking
  // that it reached the end refuses "12x".
  if (ec != std::errc() || p != digitos.data() + digitos.size()) return std::nullopt;
  return v;
}

// The number of a read acknowledgement name: "ack-" + [+]digits + ".enlace".
std::optional<std::uint64_t> numero_de_acuse(std::string_view nombre) {
  if (!empieza(nombre, "ack-") || !termina(nombre, EXTENSION)) return std::nullopt;
  // The prefix ends in "-" and the extension starts with ".", so the two cannot overlap: a name
  // that passed the check has at least 11 characters and the subtraction cannot wrap.
  auto medio = nombre.substr(4, nombre.size() - 4 - EXTENSION.size());
  if (!medio.empty() && medio.front() == '+') medio.remove_prefix(1);
  if (medio.empty() || !std::all_of(medio.begin(), medio.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return numero(medio);
}

bool es_saludo(std::string_view nombre) {
  // Replies share the "hola-" prefix, so they are excluded by name; otherwise `saludos` would try
  // to open an answer as a greeting.
  return empieza(nombre, "hola-") && !empieza(nombre, "hola-respuesta-") && termina(nombre, EXTENSION);
}

std::string veinte_digitos(std::uint64_t n) {
  auto s = std::to_string(n);
  // The largest 64-bit number has exactly 20 digits, so the padding count never goes below zero.
  // Equal widths make byte order match numeric order: 9 sorts before 10.
  return std::string(20 - s.size(), '0') + s;
}

}  // namespace

fs::path raiz_por_omision() { return tl::data_dir().parent_path() / "com.belmo.tirsa-enlace"; }

std::vector<std::string> nombres_en(const fs::path& carpeta) {
  std::vector<std::string> nombres;
  DIR* d = ::opendir(carpeta.c_str());
  if (d == nullptr) return nombres;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    // A name that is not valid UTF-8 is skipped here, so it is never opened, set aside or counted.
    // Temporary ".tmp-" names do pass, but fit none of the patterns the callers look for.
    if (n == "." || n == ".." || !utf8::valido(n)) continue;
    nombres.emplace_back(n);
  }
  ::closedir(d);
  // `readdir` promises no order. With zero-padded numbers, this sort is what makes `pendientes`
  // return messages by ascending number.
  std::sort(nombres.begin(), nombres.end());
  return nombres;
}

std::optional<std::pair<std::uint64_t, std::string>> leer_nombre(std::string_view nombre) {
  if (!termina(nombre, EXTENSION)) return std::nullopt;
  nombre.remove_suffix(EXTENSION.size());
  // The first dash must sit right after twenty characters, which also guarantees that `substr(21)`
  // below is in range. An acknowledgement fails here, since its dash is at position 3.
  if (nombre.find('-') != 20) return std::nullopt;
  const auto digitos = nombre.substr(0, 20);
  if (!std::all_of(digitos.begin(), digitos.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // Twenty digits can still exceed 64 bits, as 99999999999999999999 does; `numero` then gives
  // nothing and the name is refused.
  const auto seq = numero(digitos);
  const auto tipo = nombre.substr(21);
  if (!seq || !tipo_valido(tipo)) return std::nullopt;
  return std::pair{*seq, std::string(tipo)};
}

std::string nombre_numerado(std::uint64_t seq, std::string_view tipo) {
  return veinte_digitos(seq) + "-" + std::string(tipo) + std::string(EXTENSION);
}

std::expected<std::string, std::string> leer_archivo(const fs::path& ruta) {
  struct stat antes {};
  // `lstat` describes a link itself rather than its target, so a link fails the regular-file test.
  // The result is kept to compare with the file actually opened.
  if (::lstat(ruta.c_str(), &antes) != 0) return std::unexpected(error_del_sistema(errno));
  if (!S_ISREG(antes.st_mode)) return std::unexpected("no es un archivo");
  if (static_cast<std::uint64_t>(antes.st_size) > MAXIMO_ARCHIVO) return std::unexpected("mensaje demasiado grande");
  // The name may change after the examination: O_NOFOLLOW refuses a link put in its place, and
  // O_NONBLOCK keeps the open from waiting if it became a pipe.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error_del_sistema(errno));
  struct Cerrar {
    int fd;
    ~Cerrar() { ::close(fd); }
  } cerrar{fd};
  struct stat abierto {};
  if (::fstat(fd, &abierto) != 0) return std::unexpected(error_del_sistema(errno));
  if (!S_ISREG(abierto.st_mode)) return std::unexpected("no es un archivo");
  // Device and inode together identify a file, so a different one renamed into place between the
  // two looks is refused.
  if (abierto.st_dev != antes.st_dev || abierto.st_ino != antes.st_ino)
    return std::unexpected("el archivo cambió entre mirarlo y abrirlo");
  if (static_cast<std::uint64_t>(abierto.st_size) > MAXIMO_ARCHIVO) return std::unexpected("mensaje demasiado grande");
  // One byte past the ceiling tells a file that grew after it was examined.
  std::string bytes(MAXIMO_ARCHIVO + 1, '\0');
  std::size_t leidos = 0;
  // One `read` may return less than asked, so the loop goes on until end of file or a full buffer;
  // an interrupted call is simply repeated.
  while (leidos < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + leidos, bytes.size() - leidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(error_del_sistema(errno));
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  if (leidos > MAXIMO_ARCHIVO) return std::unexpected("mensaje demasiado grande");
  bytes.resize(leidos);
  return bytes;
}

std::expected<void, std::string> escribir_atomico(const fs::path& destino, std::string_view bytes) {
  // The temporary file goes in the target's own folder because `rename` cannot cross file systems.
  const auto carpeta = destino.parent_path();
  if (carpeta.empty() || !destino.has_filename()) return std::unexpected("ruta sin carpeta");
  auto azar = azar_hex(6);
  if (!azar) return std::unexpected(azar.error());
  const auto temporal = carpeta / (".tmp-" + *azar);
  const int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("no se pudo escribir en el buzón: " + error_del_sistema(errno));
  int error = 0;
  // The flush comes before the rename, so the final name is not given to content that has yet to
  // reach the disk. `error` keeps the first failure; a later failing `close` does not replace it.
  if (auto w = escritura::escribir_todo_en_archivo(fd, bytes); !w) error = w.error();
  else if (::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected("no se pudo escribir en el buzón: " + error_del_sistema(error));
  if (::rename(temporal.c_str(), destino.c_str()) != 0) {
    // Saved first, because `unlink` may overwrite `errno` and the message would then describe the
    // wrong failure.
    const int e = errno;
    ::unlink(temporal.c_str());
    return std::unexpected("no se pudo dejar el mensaje en el buzón: " + error_del_sistema(e));
  }
  return {};
}

std::expected<void, std::string> asegurar_dir(const fs::path& carpeta) {
  struct stat st {};
  // A dangling link must be refused as a link, not followed into a folder made elsewhere.
  if (::lstat(carpeta.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected("la carpeta del enlace es un enlace simbólico");
  if (::stat(carpeta.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(carpeta, ec);
    if (ec) return std::unexpected("no se pudo crear la carpeta del enlace: " + ec.message());
  }
  // Looked at again because the path may have been created or replaced since the first check, and
  // `chmod` below would follow a link to its target.
  if (::lstat(carpeta.c_str(), &st) != 0) return std::unexpected("carpeta del enlace: " + error_del_sistema(errno));
  if (S_ISLNK(st.st_mode)) return std::unexpected("la carpeta del enlace es un enlace simbólico");
  if (::chmod(carpeta.c_str(), 0700) != 0) return std::unexpected("permisos: " + error_del_sistema(errno));
  return {};
}

std::string segundos_ahora() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(std::max<std::int64_t>(0, s.count()));
}

std::optional<std::uint64_t> leer_marca(std::string_view c) {
  const auto blanco = [](char x) { return x == ' ' || x == '\t' || x == '\n' || x == '\r' || x == '\f' || x == '\v'; };
  while (!c.empty() && blanco(c.front())) c.remove_prefix(1);
  while (!c.empty() && blanco(c.back())) c.remove_suffix(1);
  // Only one sign is dropped: " +42\n" gives 42, while "++1" fails the digit test.
  if (!c.empty() && c.front() == '+') c.remove_prefix(1);
  // `all_of` is true for an empty text, so an empty marker gets past this line and is refused by
  // `numero`.
  if (!std::all_of(c.begin(), c.end(), [](char x) { return x >= '0' && x <= '9'; })) return std::nullopt;
  return numero(c);
}

// Both sides share `raiz`, so one side's `entrada` is the other's `salida`. The two folder names
// must stay mirrored here and match those in `preparar`.
fs::path Buzon::entrada() const { return raiz / (es_crm ? "para-crm" : "para-dulvo"); }
fs::path Buzon::salida() const { return raiz / (es_crm ? "para-dulvo" : "para-crm"); }

std::expected<void, std::string> Buzon::preparar() const {
  // The root goes first: a root that is a link is refused before anything is created beneath it.
  for (const auto& c : {raiz, raiz / "para-dulvo", raiz / "para-crm"})
    if (auto r = asegurar_dir(c); !r) return r;
  return {};
}

std::vector<RecibidoE> Buzon::pendientes(std::string_view llave, std::uint64_t desde) const {
  std::vector<RecibidoE> lista;
  for (const auto& nombre : nombres_en(entrada())) {
    const auto leido = leer_nombre(nombre);
    if (!leido) continue;
    const auto ruta = entrada() / nombre;
    // Numbers up to and including `desde` are reported without reading the file. With `desde` at
    // 7, message 7 is already seen and 8 is opened.
    if (leido->first <= desde) {
      lista.emplace_back(Recibido::YaVisto{ruta, leido->first});
      continue;
    }
    // A file that cannot be read or opened becomes an entry with its reason, so one bad file does
    // not hide those after it.
    auto bytes = leer_archivo(ruta);
    if (!bytes) {
      lista.emplace_back(Recibido::Ilegible{ruta, bytes.error()});
      continue;
    }
    // Number and type come from the file name, so a sealed file renamed to another number or type
    // does not open.
    auto m = abrir(llave, !es_crm, leido->first, leido->second, *bytes);
    if (!m) lista.emplace_back(Recibido::Ilegible{ruta, m.error()});
    else lista.emplace_back(Recibido::Abierto{ruta, std::move(*m)});
  }
  return lista;
}

std::expected<fs::path, std::string> Buzon::depositar(std::string_view llave, const Mensaje& m,
                                                      std::uint64_t nonce) const {
  // Zero is the number under which greetings and their replies are sealed, so numbered messages
  // may not use it.
  if (m.seq == 0) return std::unexpected("un mensaje numerado empieza en 1");
  if (auto p = preparar(); !p) return std::unexpected(p.error());
  auto sobre = cerrar(llave, es_crm, m, nonce);
  if (!sobre) return std::unexpected(sobre.error());
  // `cerrar` has already checked the type's characters, so it cannot bring a path separator into
  // the name. Depositing the same number and type again replaces the earlier file.
  const auto ruta = salida() / nombre_numerado(m.seq, m.tipo);
  if (auto w = escribir_atomico(ruta, *sobre); !w) return std::unexpected(w.error());
  return ruta;
}

bool Buzon::sigue_sin_recoger(std::uint64_t seq, std::string_view tipo) const {
  struct stat st {};
  // True while the file still lies under its original name; any failure of `lstat` counts as no
  // longer there.
  return ::lstat((salida() / nombre_numerado(seq, tipo)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, std::string> Buzon::acusar(std::string_view llave, std::uint64_t seq, std::uint64_t nonce) const {
  if (auto p = preparar(); !p) return p;
  // The acknowledgement is sealed under the number it confirms, with an empty body, so it opens
  // only for that number.
  auto sobre = cerrar(llave, es_crm, Mensaje{seq, "ack", nlohmann::json::object(), segundos_ahora()}, nonce);
  if (!sobre) return std::unexpected(sobre.error());
  return escribir_atomico(salida() / ("ack-" + veinte_digitos(seq) + std::string(EXTENSION)), *sobre);
}

std::vector<std::uint64_t> Buzon::acuses(std::string_view llave) const {
  std::vector<std::uint64_t> numeros;
  for (const auto& nombre : nombres_en(entrada())) {
    const auto seq = numero_de_acuse(nombre);
    if (!seq) continue;
    const auto ruta = entrada() / nombre;
    auto bytes = leer_archivo(ruta);
    // Set aside rather than left in place, so the next listing does not try the same bad file
    // again.
    if (!bytes || !abrir(llave, !es_crm, *seq, "ack", *bytes)) {
      apartar(ruta);
      continue;
    }
    // The result of the deletion is not seen, so a file that could not be removed gives its number
    // again on the next call.
    numeros.push_back(*seq);
    borrar(ruta);
  }
  return numeros;
}

std::vector<SaludoE> Buzon::saludos(std::string_view llave) const {
  std::vector<SaludoE> lista;
  for (const auto& nombre : nombres_en(entrada())) {
    if (!es_saludo(nombre)) continue;
    const auto ruta = entrada() / nombre;
    auto bytes = leer_archivo(ruta);
    // A greeting has no number in its name and is opened as number 0 of type "hola". Read and
    // opening failures end alike, as `Ilegible` without a reason.
    auto m = bytes ? abrir(llave, !es_crm, 0, "hola", *bytes) : std::unexpected(bytes.error());
    if (m) lista.emplace_back(Saludo::Abierto{ruta, std::move(m->cuerpo)});
    else lista.emplace_back(Saludo::Ilegible{ruta});
  }
  return lista;
}

std::expected<void, std::string> Buzon::responder_saludo(std::string_view llave, bool aprobado,
                                                         const nlohmann::json& cuerpo, std::uint64_t nonce) const {
  if (auto p = preparar(); !p) return p;
  // Eight random bytes give 16 hexadecimal digits, so replies do not replace one another. The name
  // does not say whether the answer was yes or no; that is in the sealed type.
  auto azar = azar_hex(8);
  if (!azar) return std::unexpected(azar.error());
  auto sobre = cerrar(llave, es_crm, Mensaje{0, aprobado ? "aprobado" : "rechazado", cuerpo, segundos_ahora()}, nonce);
  if (!sobre) return std::unexpected(sobre.error());
  return escribir_atomico(salida() / ("hola-respuesta-" + *azar + std::string(EXTENSION)), *sobre);
}

void Buzon::limpiar_saludos() const {
  // The bare prefix is deliberate in its reach: it also takes replies and greetings already set
  // aside. Only the incoming folder is touched, so what this side wrote stays.
  for (const auto& nombre : nombres_en(entrada()))
    if (empieza(nombre, "hola-") || nombre == "codigo-equivocado" || nombre == "emparejamiento-cancelado")
      borrar(entrada() / nombre);
}

std::expected<void, std::string> Buzon::marcar_codigo_equivocado() const {
  if (auto p = preparar(); !p) return p;
  // Written without a seal, so the other side can read it without holding the key.
  return escribir_atomico(salida() / "codigo-equivocado", segundos_ahora());
}

std::expected<void, std::string> Buzon::marcar_emparejamiento_cancelado() const {
  if (auto p = preparar(); !p) return p;
  return escribir_atomico(salida() / "emparejamiento-cancelado", segundos_ahora());
}

std::expected<void, std::string> Buzon::marcar_presencia() const {
  if (auto p = preparar(); !p) return p;
  // Lies in the root, outside both folders, under the side's own name; each call replaces the
  // previous time.
  return escribir_atomico(raiz / ("presente-" + std::string(lado(es_crm))), segundos_ahora());
}

std::optional<std::uint64_t> Buzon::presencia_de(bool es_crm_del_lado) const {
  auto bytes = leer_archivo(raiz / ("presente-" + std::string(lado(es_crm_del_lado))));
  // A missing, refused or malformed marker all give nothing, so the caller cannot tell them apart.
  if (!bytes) return std::nullopt;
  return leer_marca(*bytes);
}

std::size_t Buzon::apartados() const {
  const auto nombres = nombres_en(entrada());
  return static_cast<std::size_t>(
      std::count_if(nombres.begin(), nombres.end(), [](const std::string& n) { return termina(n, APARTADO); }));
}

// The result is ignored, so a file that is already gone is no error.
void Buzon::borrar(const fs::path& ruta) const { ::unlink(ruta.c_str()); }

void Buzon::apartar(const fs::path& ruta) const {
  auto destino = ruta;
  // `+=` extends the file name itself; `/=` would name a child of it.
  destino += APARTADO;
  ::rename(ruta.c_str(), destino.c_str());
}

}  // namespace enlace
