/*
 * Carries out one request to the channel child over a loopback connection, as lines of JSON in
 * which both sides prove that they hold the same token. viaje runs the fixed order: the child's
 * challenge, the operation's name with a proof, the child's proof, the parameters, and the signed
 * reply. It ends as silence, as something that is not the channel, or as an answer.
 * cuerpo_del_canal adds the check of the instance and of `ok`. Each request has its own socket,
 * buffer and limits in a Conversacion, so calls share no state here.
 */
#include "src/canal/protocolo.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/hex.h"
#include "base/utf8.h"
#include "generado/canal_constantes.h"

namespace canal {

using Json = nlohmann::json;
using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Limits all the bytes received over one connection, not one line: 260 full reads of 16,384 bytes.
constexpr std::size_t PRESUPUESTO = 4'259'840;
constexpr std::size_t LECTURA = 16'384;
constexpr auto PLAZO_CONEXION = 800ms;
constexpr auto PLAZO_LECTURA = 800ms;

// The total runs from before the connection to the last reply. For the event wait it is one second
// more than the 21 seconds viaje allows the final read, which leaves room for the handshake.
std::chrono::milliseconds plazo_total_de(std::string_view op) {
  if (op == "esperar_eventos") return 22'000ms;
  if (op == "eventos") return 12'000ms;
  return 2'400ms;
}

// Stops at 0 because poll takes a negative timeout as waiting without end. Fractions are cut off,
// so 0.9 ms left already counts as expired.
int ms_hasta(Reloj::time_point fin) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(fin - Reloj::now()).count();
  return d <= 0 ? 0 : static_cast<int>(d);
}

// One request's connection: reads lines within the per-read and total limits and the byte budget.
class Conversacion {
 public:
  Conversacion(int fd, Reloj::time_point inicio, std::chrono::milliseconds plazo_total)
      : flujo_(fd), inicio_(inicio), fin_(inicio + plazo_total) {
    pendiente_.reserve(256);
  }
  // The object owns the descriptor from construction on, so each return in viaje closes it.
  // Copying is deleted because a second close could hit a descriptor reused elsewhere.
  ~Conversacion() { ::close(flujo_); }
  Conversacion(const Conversacion&) = delete;
  Conversacion& operator=(const Conversacion&) = delete;

  void plazo_lectura(std::chrono::milliseconds p) { plazo_lectura_ = p; }
  Reloj::time_point inicio() const { return inicio_; }

  // The next line, or nothing (end of stream, budget spent, a timeout or a read error).
  std::optional<std::string> linea() {
    while (true) {
      // Looks in the buffer before any limit is checked, so a line that has already arrived is
      // delivered even when time or budget is spent. Bytes after the line feed stay for the next
      // call.
      const size_t lf = pendiente_.find('\n');
      if (lf != std::string::npos) {
        std::string l = utf8::reparar(std::string_view(pendiente_).substr(0, lf));
        pendiente_.erase(0, lf + 1);
        return l;
      }
      if (restante_ == 0) return std::nullopt;
      const int queda = ms_hasta(fin_);
      if (queda == 0) return std::nullopt;  // "plazo total del canal"
      // The shorter limit wins: with 300 ms of the total left, a read waits 300 ms and not its
      // usual 800.
      const int espera = std::min(queda, static_cast<int>(plazo_lectura_.count()));
      pollfd p{flujo_, POLLIN, 0};
      int r;
      do {
        r = ::poll(&p, 1, espera);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) return std::nullopt;
      char buf[LECTURA];
      ssize_t n;
      do {
        // Asking for no more than the remaining budget keeps the unsigned subtraction below from
        // wrapping around.
        n = ::recv(flujo_, buf, std::min(restante_, LECTURA), 0);
      } while (n < 0 && errno == EINTR);
      // At the end of the stream an unfinished line is given up: without its line feed it is not
      // returned.
      if (n <= 0) return std::nullopt;
      restante_ -= static_cast<size_t>(n);
      pendiente_.append(buf, static_cast<size_t>(n));
    }
  }

  // The socket is non-blocking: the write waits for room within its own 800 ms and the total limit.
  bool escribir(std::string_view linea) {
    const int queda = ms_hasta(fin_);
    if (queda == 0) return false;
    // Fixed once before the loop, so a peer that takes a few bytes at a time cannot stretch the
    // limit.
    const auto fin = Reloj::now() + std::chrono::milliseconds(std::min(queda, 800));
    while (!linea.empty()) {
      pollfd p{flujo_, POLLOUT, 0};
      const int r = ::poll(&p, 1, ms_hasta(fin));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
      // process. A send may take just part of the line, hence the loop.
      const ssize_t n = ::send(flujo_, linea.data(), linea.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      linea.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int flujo_;
  Reloj::time_point inicio_;
  Reloj::time_point fin_;
  std::chrono::milliseconds plazo_lectura_ = PLAZO_LECTURA;
  size_t restante_ = PRESUPUESTO;
  std::string pendiente_;
};

// A non-blocking connection to 127.0.0.1:puerto within 800 ms, or -1.
int conectar(std::uint16_t puerto) {
  // Close-on-exec keeps the socket out of programs that this process starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_port = htons(puerto);
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir) == 0) return fd;
  if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    const auto fin = Reloj::now() + PLAZO_CONEXION;
    int r;
    do {
      r = ::poll(&p, 1, ms_hasta(fin));
    } while (r < 0 && errno == EINTR);
    // A refused connection also wakes poll, so being writable proves nothing; SO_ERROR tells
    // whether the connection was made.
    int error = 0;
    socklen_t largo = sizeof error;
    if (r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &largo) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}

// An empty text passes, so the caller has to check the length as well.
bool hex_minuscula(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool reto_valido(const Json& saludo) {
  const Json* reto = miembro(saludo, "reto");
  if (reto == nullptr || !reto->is_string()) return false;
  const auto& s = reto->get_ref<const std::string&>();
  // 32 digits stand for 16 bytes, the same size as the challenge viaje makes itself.
  return s.size() == 32 && hex_minuscula(s);
}

// A line of the child after its greeting, parsed: a blank line or none at all is silence, and anything but JSON is
// not the channel.
struct Leida {
  std::string linea;
  Json objeto;
};
std::variant<Leida, Retorno> leer_objeto(Conversacion& c) {
  auto linea = c.linea();
  if (!linea) return Silencio{};
  if (utf8::recortar(*linea).empty()) return Silencio{*linea};
  // With exceptions turned off, a malformed line gives a discarded value, not a throw. Any valid
  // JSON is let through, even a number, and the member readers then find nothing in it.
  Json objeto = Json::parse(*linea, nullptr, false);
  if (objeto.is_discarded()) return NoEsElCanal{*linea};
  return Leida{std::move(*linea), std::move(objeto)};
}

std::string entre_comillas_invertidas(std::string_view op) { return "`" + std::string(op) + "`"; }

}  // namespace

// Accepts any JSON value and finds nothing in one that is not an object. The pointer refers into
// `objeto` and lasts no longer than it does. A member holding null is found, and is not the same
// as a missing one.
const Json* miembro(const Json& objeto, std::string_view clave) {
  if (!objeto.is_object()) return nullptr;
  const auto it = objeto.find(clave);
  return it == objeto.end() ? nullptr : &*it;
}

// Does not convert: a number 5 gives nothing, not "5".
std::optional<std::string> texto_de_miembro(const Json& objeto, std::string_view clave) {
  const Json* v = miembro(objeto, clave);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Whole numbers may be held as signed or unsigned, so both are read. The sign is tested before the
// cast, because -1 would otherwise become a huge value; 5.0 is refused as a fraction type.
std::optional<std::uint64_t> entero_hasta(const Json& v, std::uint64_t tope) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= tope) return n;
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= tope) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> azar_hex(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  // When the generator fails nothing is returned, so that no guessable challenge goes out in its
  // place.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) return std::nullopt;
  std::string s = hex::codificar(b);
  OPENSSL_cleanse(b.data(), b.size());
  return s;
}

// Each field is preceded by its length, so that moving a boundary changes the message: "ab" and
// "c" give 2, separator, ab, 1, separator, c, while "a" and "bc" give 1, a, 2, bc. The label comes
// first, which ties a proof to the side and purpose it was made for. Both ends must pass the
// fields in the same order.
std::string prueba(std::string_view token, std::string_view etiqueta, std::initializer_list<std::string_view> campos) {
  std::string mensaje;
  const auto agregar = [&mensaje](std::string_view campo) {
    mensaje += std::to_string(campo.size());
    mensaje += '\x1F';
    mensaje += campo;
  };
  agregar(etiqueta);
  for (std::string_view campo : campos) agregar(campo);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
           reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size(), mac, &largo) == nullptr) {
    return {};
  }
  return hex::codificar({mac, largo});
}

bool iguales(std::string_view a, std::string_view b) {
  // The lengths must agree before the bytes are compared. CRYPTO_memcmp takes the same time
  // wherever the first difference lies, which plain equality does not promise.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Retorno viaje(std::uint16_t puerto, std::string_view token, std::string_view op, const Parametros& params) {
  if (puerto == 0) return Silencio{};
  // Taken before connecting, so the connection's time counts against the total limit and in the
  // reported milliseconds.
  const auto inicio = Reloj::now();
  const int fd = conectar(puerto);
  if (fd < 0) return Silencio{};
  Conversacion c(fd, inicio, plazo_total_de(op));

  auto saludo = c.linea();
  if (!saludo) return Silencio{};
  const Json reto_json = Json::parse(*saludo, nullptr, false);
  // The child speaks first. No line is silence, but a blank greeting does not parse and so counts
  // as a stranger, unlike a blank line later on.
  if (reto_json.is_discarded() || !reto_valido(reto_json)) return NoEsElCanal{*saludo};
  const std::string reto_hijo = reto_json["reto"].get<std::string>();

  // A fresh challenge for each request keeps a reply recorded from an earlier one from fitting
  // this one.
  const auto reto_programa = azar_hex(16);
  if (!reto_programa) return Silencio{};
  const auto escribir = [&c](const Json& linea) {
    // Without indentation, and with line feeds inside texts escaped, the value takes exactly one
    // line. Invalid UTF-8 is replaced, since the default handler would throw.
    return c.escribir(linea.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  };
  // Nothing of the request but its name leaves before the child has shown that it holds the token.
  const Json pedido = {{"op", op},
                       {"prueba", prueba(token, constantes::ETIQUETA_CLIENTE, {reto_hijo, *reto_programa, op})},
                       {"reto", *reto_programa}};
  if (!escribir(pedido)) return Silencio{};
  auto aval = leer_objeto(c);
  if (auto* fin = std::get_if<Retorno>(&aval)) return std::move(*fin);
  auto& [aval_linea, aval_json] = std::get<Leida>(aval);
  if (!iguales(texto_de_miembro(aval_json, "prueba").value_or(""),
               prueba(token, constantes::ETIQUETA_SERVIDOR, {reto_hijo, *reto_programa, op}))) {
    return NoEsElCanal{std::move(aval_linea)};
  }

  Json objeto = Json::object();  // keys kept in ascending order
  for (const auto& [nombre, valor] : params) objeto[nombre] = valor;
  // The parameters travel as text, not as a nested object, so that the proof covers the exact
  // bytes the child receives and not a second serialization of them.
  const std::string parametros = objeto.dump(-1, ' ', false, Json::error_handler_t::replace);
  const Json envio = {
      {"parametros", parametros},
      {"prueba", prueba(token, constantes::ETIQUETA_CLIENTE, {reto_hijo, *reto_programa, op, parametros})}};
  if (!escribir(envio)) return Silencio{};

  // The longer wait applies just to the reply; the handshake reads above keep 800 ms each.
  if (op == "esperar_eventos") c.plazo_lectura(21'000ms);
  auto final = leer_objeto(c);
  if (auto* fin = std::get_if<Retorno>(&final)) return std::move(*fin);
  auto& [linea, sobre] = std::get<Leida>(final);
  const auto cuerpo = texto_de_miembro(sobre, "cuerpo");
  // The proof covers the parameters as well as the body, so a body signed for another request does
  // not pass. The body is parsed only after this check.
  if (!cuerpo ||
      !iguales(texto_de_miembro(sobre, "prueba").value_or(""),
               prueba(token, constantes::ETIQUETA_SERVIDOR, {reto_hijo, *reto_programa, op, parametros, *cuerpo}))) {
    return NoEsElCanal{std::move(linea)};
  }
  Json respuesta = Json::parse(*cuerpo, nullptr, false);
  // A text the child relays from WhatsApp may carry half a surrogate pair; it reads as U+FFFD, not as a stranger.
  if (respuesta.is_discarded()) respuesta = Json::parse(utf8::reparar_escapes_json(*cuerpo), nullptr, false);
  if (respuesta.is_discarded()) return NoEsElCanal{std::move(linea)};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - c.inicio()).count();
  return Respondio{std::move(respuesta), static_cast<std::uint64_t>(ms), std::move(linea)};
}

// The nonce and the pid must both match. The ceiling 0xFFFFFFFF is the largest 32-bit value, so a
// greater number is refused and not cut down to a pid that might match.
bool es_del_hijo(const Json& respuesta, std::string_view nonce, std::uint32_t pid) {
  const auto n = texto_de_miembro(respuesta, "nonce");
  const Json* p = miembro(respuesta, "pid");
  if (!n || *n != nonce || p == nullptr) return false;
  const auto valor = entero_hasta(*p, 0xFFFFFFFFull);
  return valor && *valor == pid;
}

// The default stands in for a missing or non-text `motivo`; one that is present but empty stays
// empty.
std::string motivo_de(const Json& respuesta) { return texto_de_miembro(respuesta, "motivo").value_or("sin motivo"); }

std::expected<Json, std::string> cuerpo_del_canal(const Identidad& hijo, std::string_view op,
                                                  const Parametros& params) {
  Retorno r = viaje(hijo.puerto, hijo.token, op, params);
  const std::string nombre = entre_comillas_invertidas(op);
  if (std::holds_alternative<Silencio>(r)) return std::unexpected(nombre + ": el canal no responde");
  if (std::holds_alternative<NoEsElCanal>(r)) return std::unexpected(nombre + ": el puerto habló y no es el canal");
  Json& respuesta = std::get<Respondio>(r).respuesta;
  if (!es_del_hijo(respuesta, hijo.nonce, hijo.pid)) {
    return std::unexpected(nombre + ": contestó otro, no nuestro canal");
  }
  const Json* ok = miembro(respuesta, "ok");
  // Only an explicit false is a refusal. A reply without `ok`, or with one that is not a boolean,
  // is passed on for the caller to judge by its own members.
  if (ok != nullptr && ok->is_boolean() && !ok->get<bool>()) {
    return std::unexpected("el canal rechazó " + nombre + ": " + motivo_de(respuesta));
  }
  // `respuesta` is a reference into `r`, so without the move the whole body would be copied.
  return std::move(respuesta);
}

}  // namespace canal
