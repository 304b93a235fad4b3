/*
 * Delivers one composed message over SMTP, from name lookup to the server's final reply. Both
 * public senders pass a composing function to entregar_armado, which checks the settings, composes
 * the message and fixes one absolute deadline for the steps that follow. entregar_o_fallar then
 * resolves, connects, lists the socket so that cortar_entregas can shut it down from another
 * thread, and holds the dialogue through a Sesion. Deliveries share two things: the count of
 * lookup slots and the mutex-guarded list of sockets, whose cut flag stays set once raised.
 */
#include "src/correo/entrega.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "src/correo/mensaje.h"
#include "src/nucleo/reposo.h"

namespace correo {

Resolvedores RESOLVEDORES;

namespace {

// Accepts 2xx and 3xx, so 250 and 354 pass while 421 and 550 do not; steps that need one exact
// code compare it themselves.
bool positiva(const Respuesta& r) { return r.codigo >= 200 && r.codigo <= 399; }

// A text that holds a credential, wiped when dropped.
struct Secreto {
  std::string texto;
  ~Secreto() { reposo::limpiar(texto); }
};

// The PLAIN token: a zero byte, the user, a zero byte, the password; built in place so no copy is left behind.
std::string ficha_plain(const std::string& usuario, std::string_view contrasena) {
  std::string f;
  f.reserve(usuario.size() + contrasena.size() + 2);
  f += '\0';
  f += usuario;
  f += '\0';
  f += contrasena;
  return f;
}

// Connects to one address within min(time left, 15 s).
std::expected<int, Desenlace> conectar(const Direccion& d, Plazo plazo) {
  const auto ahora = Reloj::now();
  if (ahora >= plazo) return std::unexpected(Desenlace::de(Codigo::timeout));
  const int s = ::socket(d.direccion.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return std::unexpected(Desenlace::de(Codigo::red, std::strerror(errno), true));
  // Failures after the socket exists go through here, or the descriptor would leak. The error
  // number arrives by value, so the close cannot change what is reported.
  auto fallar = [s](Codigo c, int e) {
    ::close(s);
    return std::unexpected(Desenlace::de(c, std::strerror(e), true));
  };
  const auto de_errno = [](int e) {
    return e == ECONNREFUSED ? Codigo::rechazo : e == ETIMEDOUT ? Codigo::timeout : Codigo::red;
  };
  if (::connect(s, reinterpret_cast<const sockaddr*>(&d.direccion), d.largo) != 0) {
    if (errno != EINPROGRESS) return fallar(de_errno(errno), errno);
    // With 40 s left the wait is 15 s; with 6 s left it is 6 s.
    const auto espera = std::min<std::chrono::nanoseconds>(plazo - ahora, ESPERA_CONEXION);
    pollfd p{s, POLLOUT, 0};
    int listo;
    do {
      // Rounded up, because a remainder of 0.4 ms cut down to 0 would make poll return without
      // waiting.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(espera).count();
      listo = ::poll(&p, 1, static_cast<int>(ms));
    } while (listo < 0 && errno == EINTR);
    if (listo < 0) return fallar(Codigo::red, errno);
    if (listo == 0) return fallar(Codigo::timeout, ETIMEDOUT);
    // Being writable only means that the attempt has ended; SO_ERROR tells how, with 0 for
    // success.
    int error = 0;
    socklen_t largo = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &largo) != 0) return fallar(Codigo::red, errno);
    if (error != 0) return fallar(de_errno(error), error);
  }
  const int banderas = ::fcntl(s, F_GETFL);
  if (banderas < 0 || ::fcntl(s, F_SETFL, banderas & ~O_NONBLOCK) != 0) return fallar(Codigo::red, errno);
  return s;
}

// The connections of the deliveries in flight, each through a duplicate of its socket owned here: shutting a
// duplicate down ends the connection, and it is never a descriptor that another part of the program reuses. Never
// destroyed: a delivery may still end while the process quits.
struct Cortes {
  std::mutex mutex;
  std::map<std::uint64_t, int> abiertas;
  std::uint64_t siguiente = 0;
  bool cortadas = false;
};
Cortes& cortes() {
  static auto* const c = new Cortes();
  return *c;
}

// One delivery's connection on the list for as long as it lives.
class EnCurso {
 public:
  explicit EnCurso(int socket) {
    std::lock_guard bloqueo(cortes().mutex);
    // The flag test and the listing happen under the lock that cortar_entregas takes: a connection
    // is either listed in time to be shut down or sees the flag here.
    if (cortes().cortadas) {
      cortada_ = true;
      return;
    }
    // Without a duplicate (no descriptor left) the delivery goes on unlisted: only a quit would have cut it.
    const int copia = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (copia < 0) return;
    id_ = ++cortes().siguiente;
    cortes().abiertas.emplace(id_, copia);
  }
  ~EnCurso() {
    std::lock_guard bloqueo(cortes().mutex);
    // Identifiers start at 1, so an unlisted connection, still with 0, finds nothing to close.
    // Closing under the lock keeps cortar_entregas from shutting down a descriptor number that has
    // just been reused.
    const auto it = cortes().abiertas.find(id_);
    if (it == cortes().abiertas.end()) return;
    ::close(it->second);
    cortes().abiertas.erase(it);
  }
  EnCurso(const EnCurso&) = delete;
  EnCurso& operator=(const EnCurso&) = delete;
  // Whether every delivery had been cut before this one connected.
  bool cortada() const { return cortada_; }

 private:
  std::uint64_t id_ = 0;
  bool cortada_ = false;
};

bool cortadas() {
  std::lock_guard bloqueo(cortes().mutex);
  return cortes().cortadas;
}

Desenlace al_cerrar() { return Desenlace::de(Codigo::red, "el programa se está cerrando"); }

// The sender's domain, as the name given in EHLO: "x@y" gives "y", "x@y@z" also gives "y", and a
// text without "@" gives "localhost".
std::string nombre_ehlo(const std::string& remitente) {
  const std::size_t a = remitente.find('@');
  if (a == std::string::npos) return "localhost";
  const std::size_t b = remitente.find('@', a + 1);
  return remitente.substr(a + 1, b == std::string::npos ? b : b - a - 1);
}

}  // namespace

std::expected<std::vector<Direccion>, std::string> resolver_sistema(const std::string& host,
                                                                    const std::string& puerto) {
  addrinfo pistas{};
  pistas.ai_family = AF_UNSPEC;
  pistas.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const int r = ::getaddrinfo(host.c_str(), puerto.c_str(), &pistas, &lista);
  if (r != 0) return std::unexpected(std::string(r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r)));
  std::vector<Direccion> dirs;
  for (addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    Direccion d;
    // Copied because the list is freed below; sockaddr_storage has room for an address of either
    // IP family.
    std::memcpy(&d.direccion, a->ai_addr, a->ai_addrlen);
    d.largo = a->ai_addrlen;
    dirs.push_back(d);
  }
  ::freeaddrinfo(lista);
  return dirs;
}

std::expected<std::vector<Direccion>, Desenlace> resolver(const std::string& host, std::uint16_t puerto, Plazo plazo,
                                                          const Resolutor& resolutor) {
  const auto ahora = Reloj::now();
  if (ahora >= plazo) return std::unexpected(Desenlace::de(Codigo::timeout));
  // Takes a slot without a lock. A failed exchange reloads en_curso with the current count and the
  // limit is tested again, so two callers that both read 3 cannot both take the fourth slot.
  unsigned en_curso = RESOLVEDORES.en_curso.load();
  do {
    if (en_curso >= RESOLVEDORES.tope) return std::unexpected(Desenlace::de(Codigo::dns));
  } while (!RESOLVEDORES.en_curso.compare_exchange_weak(en_curso, en_curso + 1));
  using Resultado = std::expected<std::vector<Direccion>, std::string>;
  const auto espera = std::min<std::chrono::nanoseconds>(plazo - ahora, ESPERA_RESOLUCION);
  // The job captures by value because its thread may outlive this call. Its end releases the slot,
  // not the timeout here, so four blocked lookups make new ones fail with dns until one returns.
  auto r = con_plazo_en<Resultado>(
      espera, [resolutor, host, p = std::to_string(puerto)] { return resolutor(host, p); },
      [] { RESOLVEDORES.en_curso.fetch_sub(1); });
  if (!r) return std::unexpected(Desenlace::de(Codigo::dns));
  if (!*r) return std::unexpected(Desenlace::de(Codigo::dns, r->error()));
  if ((*r)->empty()) return std::unexpected(Desenlace::de(Codigo::dns));
  return std::move(**r);
}

void cortar_entregas() {
  std::lock_guard bloqueo(cortes().mutex);
  cortes().cortadas = true;
  // Shutting down the duplicate ends the connection it shares with the delivery's own descriptor;
  // closing the duplicate is left to its EnCurso.
  for (const auto& [id, copia] : cortes().abiertas) ::shutdown(copia, SHUT_RDWR);
}

std::expected<void, Desenlace> entregar_o_fallar(const Config& config, std::string_view contrasena,
                                                 std::string_view mensaje, Plazo plazo) {
  if (cortadas()) return std::unexpected(al_cerrar());
  auto dirs = resolver(config.servidor, config.puerto, plazo);
  if (!dirs) return std::unexpected(dirs.error());
  auto socket = conectar(dirs->front(), plazo);
  if (!socket) return std::unexpected(socket.error());
  Cano cano(*socket);
  const EnCurso en_curso(*socket);
  // Catches a cut that came during the lookup or the connect, after the test at the top.
  if (en_curso.cortada()) return std::unexpected(al_cerrar());
  const int si = 1;
  (void)::setsockopt(*socket, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
  if (auto p = fijar_plazos(*socket, plazo); !p) return std::unexpected(p.error());
  if (config.seguridad == Seguridad::tls) {
    auto tls = envolver(cano.soltar_socket(), config.servidor, plazo);
    if (!tls) return std::unexpected(tls.error());
    cano.cifrar(std::move(*tls));
  }
  // The session wipes its copies of the secrets when it ends.
  std::vector<std::string> secretos;
  // The password is masked as it is, in Base64 as AUTH LOGIN sends it, and within the Base64 PLAIN
  // token, since a reply may echo any of these.
  if (!contrasena.empty()) {
    // Each form is copied in and its temporary wiped.
    const auto poner = [&secretos](std::string s) {
      secretos.push_back(s);
      reposo::limpiar(s);
    };
    Secreto ficha{ficha_plain(config.usuario, contrasena)};
    secretos.emplace_back(contrasena);
    poner(base64::codificar(contrasena));
    poner(base64::codificar(ficha.texto));
  }
  // The secrets go in before the greeting is read, so that reply is masked too. The last argument
  // is also true for STARTTLS, until ascendida clears it.
  Sesion sesion(std::move(cano), plazo, std::move(secretos), config.seguridad != Seguridad::tls);

  auto saludo = sesion.leer_respuesta();
  if (!saludo) return std::unexpected(saludo.error());
  if (!positiva(*saludo)) return std::unexpected(Desenlace::de(Codigo::protocolo, saludo->texto));
  const std::string nombre = nombre_ehlo(config.remitente);
  if (auto s = sesion.saludar(nombre); !s) return std::unexpected(s.error());

  if (config.seguridad == Seguridad::starttls) {
    if (!sesion.ofrece("starttls")) return std::unexpected(Desenlace::de(Codigo::sinStarttls, {}, true));
    auto r = sesion.hablar("STARTTLS");
    if (!r) return std::unexpected(r.error());
    if (!positiva(*r)) return std::unexpected(Desenlace::de(Codigo::tls, r->texto));
    // The order matters: the channel is encrypted first, then ascendida drops what was learnt in
    // clear, and the second greeting refills the capabilities that the login consults.
    auto tls = envolver(sesion.cano().soltar_socket(), config.servidor, plazo);
    if (!tls) return std::unexpected(tls.error());
    sesion.cano().cifrar(std::move(*tls));
    sesion.ascendida();
    if (auto s = sesion.saludar(nombre); !s) return std::unexpected(s.error());
  }

  if (!contrasena.empty()) {
    // Credentials travel in clear only when the owner chose no encryption.
    if (config.seguridad != Seguridad::ninguna && sesion.sin_cifrar()) {
      return std::unexpected(Desenlace::de(Codigo::tls));
    }
    if (!sesion.ofrece("auth")) return std::unexpected(Desenlace::de(Codigo::sinAuth));
    // LOGIN is used only when the first auth line names it without PLAIN: "auth login" gives
    // LOGIN, while "auth plain login" and "auth cram-md5" give PLAIN.
    bool plain = true;
    for (const std::string& c : sesion.capacidades()) {
      if (c.starts_with("auth")) {
        plain = c.find("plain") != std::string::npos || c.find("login") == std::string::npos;
        break;
      }
    }
    // Needs the exact code: 334 asks for the next item and 235 accepts the login, so even a 250
    // counts as a failure.
    const auto esperar = [&](std::string_view linea, std::uint16_t codigo) -> std::expected<void, Desenlace> {
      auto r = sesion.hablar(linea);
      if (!r) return std::unexpected(r.error());
      if (r->codigo != codigo) return std::unexpected(Desenlace::de(Codigo::auth, r->texto));
      return {};
    };
    if (plain) {
      Secreto ficha{ficha_plain(config.usuario, contrasena)};
      Secreto linea{"AUTH PLAIN " + base64::codificar(ficha.texto)};
      if (auto r = esperar(linea.texto, 235); !r) return r;
    } else {
      if (auto r = esperar("AUTH LOGIN", 334); !r) return r;
      if (auto r = esperar(base64::codificar(config.usuario), 334); !r) return r;
      Secreto clave{base64::codificar(contrasena)};
      if (auto r = esperar(clave.texto, 235); !r) return r;
    }
  } else if (sesion.ofrece("auth")) {
    // Stops before MAIL when the server offers a login and no password was given; without that
    // offer the message goes on unauthenticated.
    return std::unexpected(Desenlace::de(Codigo::sinContrasena));
  }

  // `si_no` is the outcome of a refusal, so a 550 becomes remitente after MAIL and destinatario
  // after RCPT. A failed exchange keeps its own code.
  const auto paso = [&](const std::string& linea, Codigo si_no) -> std::expected<void, Desenlace> {
    auto r = sesion.hablar(linea);
    if (!r) return std::unexpected(r.error());
    if (!positiva(*r)) return std::unexpected(Desenlace::de(si_no, r->texto));
    return {};
  };
  if (auto r = paso("MAIL FROM:<" + config.remitente + ">", Codigo::remitente); !r) return r;
  if (auto r = paso("RCPT TO:<" + config.avisoA + ">", Codigo::destinatario); !r) return r;
  auto datos = sesion.hablar("DATA");
  if (!datos) return std::unexpected(datos.error());
  // Only 354 invites the message; after another code the server could read its lines as commands.
  if (datos->codigo != 354) return std::unexpected(Desenlace::de(Codigo::mensaje, datos->texto));

  // From here on the server may have the message, whatever goes wrong.
  const auto incierto = [](Desenlace d) {
    d.envioIncierto = true;
    return std::unexpected(std::move(d));
  };
  // escribir ends the text with CRLF, so the "." sent next stands alone on its line and closes the
  // message.
  if (auto e = sesion.escribir(escapar_puntos(mensaje)); !e) return incierto(e.error());
  auto fin = sesion.hablar(".");
  if (!fin) return incierto(fin.error());
  // An explicit refusal is a definite answer, so unlike the two failures above it is not marked
  // uncertain.
  if (!positiva(*fin)) return std::unexpected(Desenlace::de(Codigo::mensaje, fin->texto));
  (void)sesion.hablar("QUIT");
  return {};
}

namespace {

Desenlace entregar_armado(const Config& config, std::string_view contrasena,
                          const std::function<std::string(const Config&)>& armar) {
  // The check and the composer both see the normalised copy. Bad settings return before anything
  // is composed, and the 45 s start only after composing.
  const Config c = config.normalizada();
  if (auto fallo = c.revisar()) return *fallo;
  const std::string mensaje = armar(c);
  const Plazo plazo = Reloj::now() + PLAZO_ENTREGA;
  auto r = entregar_o_fallar(c, contrasena, mensaje, plazo);
  return r ? Desenlace{} : r.error();
}

}  // namespace

Desenlace entregar(const Config& config, std::string_view contrasena, std::string_view asunto, std::string_view cuerpo,
                   std::string_view fecha) {
  return entregar_armado(config, contrasena, [&](const Config& c) { return armar_mensaje(c, asunto, cuerpo, fecha); });
}

Desenlace entregar_html(const Config& config, std::string_view contrasena, std::string_view asunto,
                        std::string_view texto, std::string_view html, std::string_view fecha) {
  return entregar_armado(config, contrasena,
                         [&](const Config& c) { return armar_mensaje_alterno(c, asunto, texto, html, fecha); });
}

}  // namespace correo
