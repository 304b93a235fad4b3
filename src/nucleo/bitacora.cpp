#include "src/nucleo/bitacora.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/nucleo/reposo.h"

namespace bitacora {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// Markers

// Fixed domain-separation texts: the value hash and the tag must never be computable from each other.
constexpr std::string_view ETIQUETA_VALOR = "tl-valor";
constexpr std::string_view ETIQUETA_MARCADOR = "tl-marcador";
static_assert(ETIQUETA_VALOR.size() == 8 && ETIQUETA_MARCADOR.size() == 11);

// SAL: drawn once per process and kept only here, so markers match within a run and nowhere else.
const std::array<unsigned char, 16>& sal() {
  static std::array<unsigned char, 16> valor{};
  static std::once_flag hecho;
  std::call_once(hecho, [] {
    if (RAND_bytes(valor.data(), static_cast<int>(valor.size())) == 1) return;
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::string semilla = std::to_string(getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
    const auto r = hex::resumen_sha256(semilla);
    std::memcpy(valor.data(), r.data(), valor.size());
  });
  return valor;
}

// hex(SHA-256(salt ‖ etiqueta ‖ 0 ‖ partes joined by 0)).
std::string hash_salado(std::string_view etiqueta, std::initializer_list<std::string_view> partes) {
  const auto& s = sal();
  constexpr std::string_view CERO("\0", 1);
  std::array<std::string_view, 6> piezas{};
  size_t n = 0;
  piezas[n++] = std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
  piezas[n++] = etiqueta;
  for (auto p : partes) {
    if (n + 2 > piezas.size()) throw Panico("hash_salado: demasiadas partes");
    piezas[n++] = CERO;
    piezas[n++] = p;
  }
  return hex(hex::resumen_sha256_de(std::span(piezas.data(), n)));
}

constexpr std::array<std::string_view, 6> ETIQUETAS = {"jid", "num", "pii", "ruta", "correo", "secreto"};
constexpr std::array<std::u32string_view, 6> SERVIDORES_WHATSAPP = {U"s.whatsapp.net", U"g.us",      U"c.us", U"lid",
                                                                    U"broadcast",      U"newsletter"};

// ---------------------------------------------------------------------------------------------------------------
// Character classes (ASCII only, on purpose: no other letter or digit counts)

bool es_letra(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool es_digito(char32_t c) { return c >= '0' && c <= '9'; }
bool es_alnum(char32_t c) { return es_letra(c) || es_digito(c); }
bool es_hex(char32_t c) { return c < 0x80 && hex::digito(static_cast<char>(c)) >= 0; }
bool es_letra_etiqueta(char32_t c) { return c >= 'a' && c <= 'z'; }
bool es_local_correo(char32_t c) { return es_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_'; }
bool es_local_jid(char32_t c) { return es_local_correo(c) || c == ':'; }
bool es_dominio(char32_t c) { return es_alnum(c) || c == '-' || c == '.'; }
bool es_token(char32_t c) { return es_alnum(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_'; }
bool es_numero(char32_t c) { return es_digito(c) || c == '(' || c == ')' || c == '+' || c == '-'; }

bool es_fin_ruta(char32_t c) {
  switch (c) {
    case '"':
    case '\'':
    case ')':
    case ',':
    case '?':
    case ']':
    case '}':
      return true;
    default:
      return utf8::es_blanco(c);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Redaction

using Texto32 = std::u32string;

std::string a_utf8(const Texto32& t, size_t desde, size_t hasta) {
  return utf8::codificar(std::u32string_view(t).substr(desde, hasta - desde));
}

template <class Clase>
size_t corrida(const Texto32& t, size_t desde, Clase clase) {
  size_t k = desde;
  while (k < t.size() && clase(t[k])) ++k;
  return k;
}

bool empieza_con(const Texto32& t, size_t i, std::u32string_view prefijo) {
  return t.size() - i >= prefijo.size() && std::equal(prefijo.begin(), prefijo.end(), t.begin() + i);
}

// The end of an own marker starting at i, or 0 when there is none.
size_t marcador_propio(const Texto32& t, size_t i) {
  if (t[i] != '[') return 0;
  const size_t fin_etiqueta = corrida(t, i + 1, es_letra_etiqueta);
  const std::string etiqueta = a_utf8(t, i + 1, fin_etiqueta);
  if (std::find(ETIQUETAS.begin(), ETIQUETAS.end(), etiqueta) == ETIQUETAS.end()) return 0;
  if (fin_etiqueta >= t.size() || t[fin_etiqueta] != '#') return 0;
  const size_t inicio_tag = fin_etiqueta + 1;
  const size_t fin_tag = corrida(t, inicio_tag, es_hex);
  if (fin_tag - inicio_tag != 8 || fin_tag >= t.size() || t[fin_tag] != '-') return 0;
  const size_t inicio_hash = fin_tag + 1;
  const size_t fin_hash = corrida(t, inicio_hash, es_hex);
  if (fin_hash - inicio_hash != 8 || fin_hash >= t.size() || t[fin_hash] != ']') return 0;
  const std::string esperado = tag(etiqueta, a_utf8(t, inicio_hash, fin_hash));
  const std::string visto = a_utf8(t, inicio_tag, fin_tag);
  if (CRYPTO_memcmp(esperado.data(), visto.data(), 8) != 0) return 0;
  return fin_hash + 1;
}

// $HOME as code points without trailing slashes, or empty when it is unset or too short to be a home. Decoded again
// only when the variable changed since this thread last looked.
const std::u32string& hogar_actual() {
  thread_local std::optional<std::string> visto;
  thread_local std::u32string hogar;
  const char* h = std::getenv("HOME");
  const std::string_view ahora = h == nullptr ? std::string_view() : std::string_view(h);
  if (visto && *visto == ahora) return hogar;
  visto = std::string(ahora);
  std::string_view v = ahora;
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  hogar = v.size() <= 1 ? std::u32string() : utf8::decodificar(v);
  return hogar;
}

// Whether a home-folder path starts at i: "/Users/", "/home/", or "/root" and $HOME as whole path components.
bool empieza_ruta_de_hogar(const Texto32& t, size_t i, std::u32string_view hogar) {
  if (t[i] != '/') return false;
  if (empieza_con(t, i, U"/Users/") || empieza_con(t, i, U"/home/")) return true;
  auto componente = [&](std::u32string_view raiz) {
    if (raiz.empty() || !empieza_con(t, i, raiz)) return false;
    const size_t tras = i + raiz.size();
    return tras == t.size() || t[tras] == '/' || es_fin_ruta(t[tras]);
  };
  return componente(U"/root") || componente(hogar);
}

// Whether no rule can match anywhere in the text, which then comes back as it is: every marker starts at "[", "@" is
// in every address, "/" starts every path, a number needs seven digits and a token 32 characters of its class, all
// ASCII. Well-formed UTF-8 only: the full pass gives malformed text back repaired. Most logged texts are like this.
bool nada_que_tapar(std::string_view texto) {
  size_t digitos = 0;
  size_t racha = 0;
  for (const char c : texto) {
    const char32_t u = static_cast<unsigned char>(c);
    if (u == '[' || u == '@' || u == '/') return false;
    if (es_digito(u) && ++digitos >= 7) return false;
    racha = es_token(u) ? racha + 1 : 0;
    if (racha >= 32) return false;
  }
  return utf8::valido(texto);
}

}  // namespace

std::string hex(std::span<const std::uint8_t, 32> digest) { return hex::codificar(digest.first<4>()); }

std::string tag(std::string_view etiqueta, std::string_view hash_valor) {
  return hash_salado(ETIQUETA_MARCADOR, {etiqueta, hash_valor});
}

std::string tapado(std::string_view etiqueta, std::string_view valor) {
  const std::string hash = hash_salado(ETIQUETA_VALOR, {valor});
  std::string m = "[";
  m += etiqueta;
  m += '#';
  m += tag(etiqueta, hash);
  m += '-';
  m += hash;
  m += ']';
  return m;
}

std::string redactar(std::string_view texto) {
  if (nada_que_tapar(texto)) return std::string(texto);
  const Texto32 t = utf8::decodificar(texto);
  const std::u32string& hogar = hogar_actual();
  const size_t n = t.size();
  std::string salida;
  salida.reserve(texto.size());

  // A position right after a marker counts as the start of a run, like the start of the text: otherwise the part of
  // a run that follows a masked match (digits after "(0000000", an address after a token) would be copied in clear,
  // and a second redaction, which sees "]" there, would mask it.
  size_t tras_marcador = 0;
  auto inicio_de_corrida = [&](size_t i, bool (*clase)(char32_t)) { return i == tras_marcador || !clase(t[i - 1]); };

  size_t i = 0;
  while (i < n) {
    std::string_view etiqueta;
    size_t fin = 0;

    if (const size_t f = marcador_propio(t, i); f != 0) {
      salida += a_utf8(t, i, f);
      i = tras_marcador = f;
      continue;
    }

    if (inicio_de_corrida(i, es_local_jid)) {
      const size_t arroba = corrida(t, i, es_local_jid);
      if (arroba > i && arroba < n && t[arroba] == '@') {
        size_t fin_dominio = corrida(t, arroba + 1, es_dominio);
        while (fin_dominio > arroba + 1 && t[fin_dominio - 1] == '.') --fin_dominio;
        const std::u32string_view dominio(t.data() + arroba + 1, fin_dominio - arroba - 1);
        if (!dominio.empty()) {
          if (std::find(SERVIDORES_WHATSAPP.begin(), SERVIDORES_WHATSAPP.end(), dominio) != SERVIDORES_WHATSAPP.end()) {
            etiqueta = "jid", fin = fin_dominio;
          } else if (dominio.find(U'.') != std::u32string_view::npos &&
                     std::all_of(t.begin() + i, t.begin() + arroba, es_local_correo)) {
            etiqueta = "correo", fin = fin_dominio;
          }
        }
      }
    }

    if (fin == 0 && empieza_ruta_de_hogar(t, i, hogar)) {
      etiqueta = "ruta";
      fin = i;
      while (fin < n && !es_fin_ruta(t[fin])) ++fin;
    }

    if (fin == 0 && inicio_de_corrida(i, es_token)) {
      const size_t f = corrida(t, i, es_token);
      if (f - i >= 32) etiqueta = "secreto", fin = f;
    }

    if (fin == 0 && es_numero(t[i]) && inicio_de_corrida(i, es_numero)) {
      const size_t f = corrida(t, i, es_numero);
      size_t digitos = 0, tras_ultimo = i;
      for (size_t k = i; k < f; ++k) {
        if (es_digito(t[k])) ++digitos, tras_ultimo = k + 1;
      }
      if (digitos >= 7) etiqueta = "num", fin = tras_ultimo;
    }

    if (fin == 0) {
      utf8::agregar(salida, t[i]);
      ++i;
      continue;
    }
    salida += tapado(etiqueta, a_utf8(t, i, fin));
    i = tras_marcador = fin;
  }
  return salida;
}

// ---------------------------------------------------------------------------------------------------------------
// The log

namespace {

constexpr std::string_view ARCHIVO = "e7c_bitacora.log";
constexpr std::uintmax_t TOPE = 262144;

std::mutex destino_mutex;
// DESTINO. Shared rather than copied out for each event: a path's copy allocates for every component.
std::shared_ptr<const std::filesystem::path> destino;

// Held from the size check to the end of the append, so that two threads near the threshold cannot both rotate.
std::mutex escritura_mutex;

// The folder last made sure of (empty: make sure of it on the next line). Made sure of again after each rotation and
// when the file cannot be opened for its absence, not on every line. Guarded by escritura_mutex; never destroyed, so
// that a line logged while the process exits still finds it.
std::filesystem::path& dir_asegurado() {
  static auto* d = new std::filesystem::path;
  return *d;
}
// The log file in that folder, joined once per folder rather than once per line.
std::filesystem::path& archivo_asegurado() {
  static auto* a = new std::filesystem::path;
  return *a;
}

// The process id, read once per process (a forked child reads its own): every line carries it, and glibc no longer
// caches it, so each getpid would be a system call.
std::atomic<pid_t> pid_guardado{0};
pid_t pid_propio() {
  static const bool registrado = [] {
    pthread_atfork(nullptr, nullptr, [] { pid_guardado.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)registrado;
  pid_t pid = pid_guardado.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = getpid();
    pid_guardado.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

constexpr std::array<std::string_view, 7> CLAVES_TAPADAS = {"dijo",     "motivo",    "mensaje",  "archivo",
                                                            "consulta", "busque_en", "documento"};
constexpr std::array<std::string_view, 6> GUARDAS = {"retener_lo_interno",
                                                     "retener_eco_del_prompt",
                                                     "revision_no_medida",
                                                     "dato_sin_cita_de_la_fuente",
                                                     "sin_nada_util_despues_de_recortar",
                                                     "precio_o_enlace_fuera_de_la_fuente"};
constexpr std::array<std::string_view, 5> SECCIONES = {"persona", "resumen", "mensajes", "historial", "documentos"};

template <size_t N>
bool es_una_de(const std::array<std::string_view, N>& lista, std::string_view v) {
  return std::find(lista.begin(), lista.end(), v) != lista.end();
}

// Every piece between commas is in the list; empty pieces are not.
template <size_t N>
bool lista_de(const std::array<std::string_view, N>& lista, std::string_view v) {
  for (;;) {
    const size_t coma = v.find(',');
    if (!es_una_de(lista, v.substr(0, coma))) return false;
    if (coma == std::string_view::npos) return true;
    v.remove_prefix(coma + 1);
  }
}

std::string valor_de_texto(std::string_view clave, const std::string& v) {
  const bool en_vocabulario = (clave == "guard" && es_una_de(GUARDAS, v)) ||
                              (clave == "guards" && lista_de(GUARDAS, v)) ||
                              (clave == "secciones" && (v.empty() || lista_de(SECCIONES, v)));
  if (en_vocabulario) return escapar(v);
  const bool fijo = clave == "guard" || clave == "guards" || clave == "secciones" || es_una_de(CLAVES_TAPADAS, clave);
  if (fijo) return tapado("pii", v);
  return escapar(redactar(v));
}

std::string error_sistema(int numero) {
  char buf[256];
  return strerror_r(numero, buf, sizeof buf);  // the GNU variant returns the text
}

std::filesystem::path generacion(const std::filesystem::path& dir, int n) {
  return dir / ("e7c_bitacora." + std::to_string(n) + ".log");
}

std::shared_ptr<const std::filesystem::path> destino_actual() {
  {
    std::lock_guard bloqueo(destino_mutex);
    if (destino) return destino;
  }
  return std::make_shared<const std::filesystem::path>(tl::data_dir());
}

[[noreturn]] void al_terminar() noexcept {
  try {
    (void)panico(std::current_exception());
  } catch (...) {
  }
  std::abort();
}

}  // namespace

std::string escapar(std::string_view texto) {
  std::string s;
  s.reserve(texto.size() + 2);
  s += '"';
  // Runs of characters written as themselves are copied whole.
  size_t desde = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    s.append(texto.substr(desde, i - desde));
    desde = i + 1;
    switch (c) {
      case '\t':
        s += "\\t";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      default:
        s += '.';
    }
  }
  s.append(texto.substr(desde));
  s += '"';
  return s;
}

// The program's own names (lowercase words joined by "_") carry nothing to hide; redacting them would only mask the
// longer ones, which read like tokens ("aterrizaje_backlog_rescate_falla"), and leave lines nobody can search for.
// Anything else, digits included, is redacted as before.
bool es_nombre_propio(std::string_view nombre) {
  return !nombre.empty() &&
         std::all_of(nombre.begin(), nombre.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string linea(Nivel nivel, std::string_view nombre, std::initializer_list<Campo> campos) {
  static constexpr std::string_view NIVELES[] = {"INFO", "AVISO", "ERROR"};
  const auto segundos =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Built in place, room for a usual line made once: every piece is appended, none joined apart first.
  std::string l;
  l.reserve(256);
  l += "ts=";
  l += std::to_string(segundos < 0 ? 0 : segundos);
  l += " nivel=";
  l += NIVELES[static_cast<int>(nivel)];
  l += " pid=";
  l += std::to_string(pid_propio());
  l += " evento=";
  l += es_nombre_propio(nombre) ? escapar(nombre) : escapar(redactar(nombre));
  for (const Campo& c : campos) {
    l += ' ';
    if (es_nombre_propio(c.clave)) {
      l += c.clave;
    } else {
      l += redactar(c.clave);
    }
    l += '=';
    l += std::visit(
        [&](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Entero>) {
            return std::to_string(v.v);
          } else if constexpr (std::is_same_v<T, Logico>) {
            return v.v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, Pii>) {
            return tapado("pii", v.v);
          } else {
            return valor_de_texto(c.clave, v.v);
          }
        },
        c.valor);
  }
  return l;
}

namespace {

// escribir_en for a line that already ends in its line feed.
std::expected<void, std::string> escribir_con_salto(const std::filesystem::path& dir, std::string_view buffer) {
  std::lock_guard bloqueo(escritura_mutex);
  std::filesystem::path& asegurado = dir_asegurado();
  std::filesystem::path& archivo = archivo_asegurado();
  const auto asegurar = [&]() -> std::expected<void, std::string> {
    asegurado.clear();
    if (auto r = escritura::asegurar_dir(dir); !r) return r;
    asegurado = dir;
    return {};
  };
  if (asegurado.native() != dir.native()) {
    if (auto r = asegurar(); !r) return r;
    archivo = dir / ARCHIVO;
  }

  // Opened first and measured through its descriptor, by seeking to its end: for a regular file that is the size a
  // stat of the path reads (both follow links), without a second path walk and for less than a fstat costs. Only a
  // size that calls for rotation, or a descriptor that cannot tell, is checked against the file's metadata, which
  // is what counts for any other kind of file. On the rare line that rotates, the file is closed and opened again.
  int error_apertura = 0;
  const auto abrir = [&]() -> std::expected<int, std::string> {
    int fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
      // The folder went away since it was last made sure of.
      if (auto r = asegurar(); !r) return std::unexpected(r.error());
      fd = ::open(archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    error_apertura = fd < 0 ? errno : 0;
    return fd;
  };
  const auto pasaria = [&](const struct stat& st) {
    return st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) + buffer.size() > TOPE;
  };
  // Pipes and sockets refuse to seek, and only they can raise SIGPIPE.
  bool sin_posicion = false;
  const auto medir = [&](int fd) {
    const off_t fin = ::lseek(fd, 0, SEEK_END);
    sin_posicion = fin < 0 && errno == ESPIPE;
    return fin;
  };
  auto fd = abrir();
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  bool rotar = false;
  if (*fd < 0) {
    // A file that cannot be opened is still measured by its path: when it is full, rotating moves it aside and the
    // line goes to a new file.
    rotar = ::stat(archivo.c_str(), &st) == 0 && pasaria(st);
  } else if (const off_t fin = medir(*fd);
             (fin < 0 && !sin_posicion) || (fin > 0 && static_cast<std::uintmax_t>(fin) + buffer.size() > TOPE)) {
    rotar = ::fstat(*fd, &st) == 0 && pasaria(st);
  }
  if (rotar) {
    if (*fd >= 0) ::close(*fd);
    std::remove(generacion(dir, 3).c_str());
    std::rename(generacion(dir, 2).c_str(), generacion(dir, 3).c_str());
    std::rename(generacion(dir, 1).c_str(), generacion(dir, 2).c_str());
    if (std::rename(archivo.c_str(), generacion(dir, 1).c_str()) != 0) {
      return std::unexpected("no se pudo rotar la bitácora: " + error_sistema(errno));
    }
    if (auto r = escritura::asegurar_archivo(generacion(dir, 1)); !r) return r;
    if (auto r = asegurar(); !r) return r;
    fd = abrir();
    if (!fd) return std::unexpected(fd.error());
    if (*fd >= 0) medir(*fd);
  }
  if (*fd < 0) return std::unexpected("no se pudo abrir " + archivo.string() + ": " + error_sistema(error_apertura));
  // One write of the whole line: O_APPEND then keeps lines of other processes from landing inside it. Only
  // something that cannot raise SIGPIPE is written without blocking the signal.
  const auto escrito =
      sin_posicion ? escritura::escribir_todo(*fd, buffer) : escritura::escribir_todo_en_archivo(*fd, buffer);
  ::close(*fd);
  if (!escrito) return std::unexpected("no se pudo escribir la bitácora: " + error_sistema(escrito.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> escribir_en(const std::filesystem::path& dir, std::string_view linea) {
  std::string buffer;
  buffer.reserve(linea.size() + 1);
  buffer += linea;
  buffer += '\n';
  return escribir_con_salto(dir, buffer);
}

std::expected<void, std::string> preparar_en(const std::filesystem::path& dir) {
  if (auto r = escritura::asegurar_dir(dir); !r) return r;
  {
    auto nuevo = std::make_shared<const std::filesystem::path>(dir);
    std::lock_guard bloqueo(destino_mutex);
    destino = std::move(nuevo);
  }
  if (auto r = escritura::asegurar_archivo(dir / ARCHIVO); !r) return r;
  for (int g = 1; g <= 3; ++g) {
    if (auto r = escritura::asegurar_archivo(generacion(dir, g)); !r) return r;
  }
  return {};
}

std::expected<void, std::string> preparar() {
  if (auto r = preparar_en(tl::data_dir()); !r) return r;
  instalar_gancho_panico();
  return {};
}

void instalar_gancho_panico() { std::set_terminate(al_terminar); }

std::string panico(std::exception_ptr excepcion) {
  std::string sitio = "desconocido:0";
  std::string mensaje = "(pánico sin mensaje)";
  if (excepcion) {
    try {
      std::rethrow_exception(excepcion);
    } catch (const Panico& p) {
      sitio = std::string(p.sitio().file_name()) + ":" + std::to_string(p.sitio().line());
      mensaje = p.what();
    } catch (const std::exception& x) {
      mensaje = x.what();
    } catch (...) {
    }
  }
  evento(Nivel::Error, "panico", {{"sitio", Texto{sitio}}, {"mensaje", Texto{mensaje}}});
  return mensaje;
}

void evento(Nivel nivel, std::string_view nombre, std::initializer_list<Campo> campos) {
  try {
    std::string l = linea(nivel, nombre, campos);
    l += '\n';
    (void)escribir_con_salto(*destino_actual(), l);
  } catch (...) {
    // Logging never fails towards its caller, not even for lack of memory.
  }
}

}  // namespace bitacora
