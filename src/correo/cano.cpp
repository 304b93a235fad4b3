#include "src/correo/cano.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace correo {

// What the socket BIO saw on its latest call, so that a failed TLS call can be told apart: deadline, cut, errno.
struct EstadoBio {
  int socket = -1;
  Plazo plazo{};
  int errno_ = 0;
  bool fin = false;
  bool vencido = false;

  void limpiar() {
    errno_ = 0;
    fin = false;
    vencido = false;
  }
  // Before each exchange: no step once the deadline has passed, and no wait past it.
  bool preparar() {
    const auto ahora = Reloj::now();
    if (ahora >= plazo) {
      vencido = true;
      return false;
    }
    if (!fijar_plazos_con(socket, plazo - ahora)) {
      errno_ = errno;
      return false;
    }
    return true;
  }
};

namespace {

constexpr std::string_view CANO_VACIO = "correo: el caño quedó vacío después del ascenso a TLS";

std::string texto_de_errno(int e) { return std::strerror(e); }

bool es_espera(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT; }

// A socket BIO of our own: it sends with MSG_NOSIGNAL (OpenSSL's own socket BIO writes with write(2), which raises
// SIGPIPE on a closed connection) and bounds every wait by the delivery's deadline.
int bio_escribir(BIO* bio, const char* datos, int largo) {
  auto* e = static_cast<EstadoBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!e->preparar()) return -1;
  const ssize_t n = ::send(e->socket, datos, static_cast<std::size_t>(largo), MSG_NOSIGNAL);
  if (n < 0) {
    e->errno_ = errno;
    return -1;
  }
  return static_cast<int>(n);
}

int bio_leer(BIO* bio, char* destino, int largo) {
  auto* e = static_cast<EstadoBio*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!e->preparar()) return -1;
  const ssize_t n = ::recv(e->socket, destino, static_cast<std::size_t>(largo), 0);
  if (n < 0) {
    e->errno_ = errno;
    return -1;
  }
  if (n == 0) e->fin = true;
  return static_cast<int>(n);
}

long bio_control(BIO*, int orden, long, void*) { return orden == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_crear(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* metodo_bio() {
  static BIO_METHOD* const metodo = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "correo-socket");
    BIO_meth_set_write(m, bio_escribir);
    BIO_meth_set_read(m, bio_leer);
    BIO_meth_set_ctrl(m, bio_control);
    BIO_meth_set_create(m, bio_crear);
    return m;
  }();
  return metodo;
}

std::string error_ssl() {
  std::string r;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!r.empty()) r += "; ";
    r += buf;
  }
  return r.empty() ? std::string("error de TLS") : r;
}

}  // namespace

struct ConexionTls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  EstadoBio estado;

  ~ConexionTls() {
    if (ssl != nullptr) SSL_free(ssl);
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (estado.socket >= 0) ::close(estado.socket);
  }

  // The failure of the latest TLS call, as the BIO saw it or as OpenSSL reports it.
  ErrorIo error() {
    ErrorIo r;
    r.vencido = estado.vencido;
    r.fin = estado.fin;
    r.errno_ = estado.errno_;
    if (estado.errno_ != 0) {
      r.texto = texto_de_errno(estado.errno_);
      ERR_clear_error();
    } else if (estado.fin) {
      r.texto = "unexpected end of file";
      ERR_clear_error();
    } else {
      r.texto = error_ssl();
    }
    return r;
  }
};

void BorrarTls::operator()(ConexionTls* c) const { delete c; }

Desenlace clasificar_io(const ErrorIo& e) {
  if (e.vencido) return Desenlace::de(Codigo::timeout);
  return Desenlace::de(es_espera(e.errno_) ? Codigo::timeout : Codigo::red, e.texto);
}

Desenlace clasificar_tls(const ErrorIo& e) {
  if (e.vencido) return Desenlace::de(Codigo::timeout);
  if (e.errno_ == ECONNRESET || e.errno_ == EPIPE || e.fin) return Desenlace::de(Codigo::tls, e.texto, true);
  if (es_espera(e.errno_)) return Desenlace::de(Codigo::timeout, e.texto);
  return Desenlace::de(Codigo::tls, e.texto);
}

std::expected<void, Desenlace> fijar_plazos(int socket, Plazo plazo) {
  const auto ahora = Reloj::now();
  if (ahora >= plazo) return std::unexpected(Desenlace::de(Codigo::timeout));
  return fijar_plazos_con(socket, plazo - ahora);
}

std::expected<void, Desenlace> fijar_plazos_con(int socket, std::chrono::nanoseconds duracion) {
  // A zero limit would mean no limit at all.
  const auto d = std::clamp<std::chrono::nanoseconds>(duracion, std::chrono::milliseconds(1), ESPERA_MAXIMA);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(std::max<long long>(us % 1'000'000, tv.tv_sec == 0 ? 1 : 0));
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(Desenlace::de(Codigo::red, texto_de_errno(errno)));
  }
  return {};
}

Cano::Cano(int socket) : socket_(socket) {}

Cano::~Cano() {
  if (socket_ >= 0) ::close(socket_);
}

Cano::Cano(Cano&& otro) noexcept : socket_(std::exchange(otro.socket_, -1)), tls_(std::move(otro.tls_)) {}

Cano& Cano::operator=(Cano&& otro) noexcept {
  if (this != &otro) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = std::exchange(otro.socket_, -1);
    tls_ = std::move(otro.tls_);
  }
  return *this;
}

Cano::Estado Cano::estado() const {
  if (tls_) return Estado::Cifrado;
  return socket_ >= 0 ? Estado::Plano : Estado::Vacio;
}

int Cano::socket() const { return tls_ ? tls_->estado.socket : socket_; }

std::expected<std::size_t, ErrorIo> Cano::leer(char* destino, std::size_t n) {
  if (tls_) {
    tls_->estado.limpiar();
    ERR_clear_error();
    std::size_t leidos = 0;
    if (SSL_read_ex(tls_->ssl, destino, n, &leidos) == 1) return leidos;
    const int e = SSL_get_error(tls_->ssl, 0);
    // An orderly close_notify, or the TCP stream simply ending, are the server closing the connection.
    if (e == SSL_ERROR_ZERO_RETURN || tls_->estado.fin) {
      ERR_clear_error();
      return 0;
    }
    return std::unexpected(tls_->error());
  }
  if (socket_ < 0) return std::unexpected(ErrorIo{EBADF, std::string(CANO_VACIO)});
  ssize_t r;
  do {
    r = ::recv(socket_, destino, n, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(ErrorIo{errno, texto_de_errno(errno)});
  return static_cast<std::size_t>(r);
}

std::expected<void, ErrorIo> Cano::escribir(std::string_view bytes) {
  if (tls_) {
    tls_->estado.limpiar();
    ERR_clear_error();
    while (!bytes.empty()) {
      std::size_t escritos = 0;
      if (SSL_write_ex(tls_->ssl, bytes.data(), bytes.size(), &escritos) != 1) return std::unexpected(tls_->error());
      bytes.remove_prefix(escritos);
    }
    return {};
  }
  if (socket_ < 0) return std::unexpected(ErrorIo{EBADF, std::string(CANO_VACIO)});
  while (!bytes.empty()) {
    const ssize_t r = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrorIo{errno, texto_de_errno(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(r));
  }
  return {};
}

std::expected<void, ErrorIo> Cano::vaciar() {
  // Both kinds write through at once: nothing is held back to flush.
  if (!tls_ && socket_ < 0) return std::unexpected(ErrorIo{EBADF, std::string(CANO_VACIO)});
  return {};
}

int Cano::soltar_socket() {
  if (tls_) return -1;
  return std::exchange(socket_, -1);
}

void Cano::cifrar(Tls conexion) {
  if (socket_ >= 0) ::close(std::exchange(socket_, -1));
  tls_ = std::move(conexion);
}

std::expected<Tls, Desenlace> envolver(int socket, const std::string& servidor, Plazo plazo) {
  Tls c(new ConexionTls);
  c->estado.socket = socket;  // closed with the connection from here on, on failure too
  c->estado.plazo = plazo;
  ERR_clear_error();
  c->ctx = SSL_CTX_new(TLS_client_method());
  if (c->ctx == nullptr || SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(c->ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_default_verify_paths(c->ctx) != 1) {
    return std::unexpected(Desenlace::de(Codigo::tls, error_ssl()));
  }
  SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
  c->ssl = SSL_new(c->ctx);
  if (c->ssl == nullptr) return std::unexpected(Desenlace::de(Codigo::tls, error_ssl()));
  in6_addr ip6{};
  in_addr ip4{};
  const bool es_ip =
      ::inet_pton(AF_INET, servidor.c_str(), &ip4) == 1 || ::inet_pton(AF_INET6, servidor.c_str(), &ip6) == 1;
  if (es_ip) {
    // An address is checked against the certificate's IP entries, and is never sent as SNI.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), servidor.c_str()) != 1) {
      return std::unexpected(Desenlace::de(Codigo::tls, "dirección no válida para TLS: " + error_ssl()));
    }
  } else {
    SSL_set_hostflags(c->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(c->ssl, servidor.c_str()) != 1 || SSL_set1_host(c->ssl, servidor.c_str()) != 1) {
      return std::unexpected(Desenlace::de(Codigo::tls, "nombre no válido para TLS: " + error_ssl()));
    }
  }
  BIO* bio = BIO_new(metodo_bio());
  if (bio == nullptr) return std::unexpected(Desenlace::de(Codigo::tls, error_ssl()));
  BIO_set_data(bio, &c->estado);
  SSL_set_bio(c->ssl, bio, bio);
  c->estado.limpiar();
  if (SSL_connect(c->ssl) != 1) {
    const long verificacion = SSL_get_verify_result(c->ssl);
    ErrorIo e = c->error();
    if (e.vencido) return std::unexpected(Desenlace::de(Codigo::timeout));
    if (e.fin) return std::unexpected(Desenlace::de(Codigo::tls, {}, true));
    if (e.errno_ != 0) return std::unexpected(clasificar_tls(e));
    if (verificacion != X509_V_OK) e.texto += " (" + std::string(X509_verify_cert_error_string(verificacion)) + ")";
    return std::unexpected(Desenlace::de(Codigo::tls, e.texto));
  }
  return c;
}

}  // namespace correo
