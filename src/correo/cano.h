// The SMTP session's byte pipe: the plain TCP socket, or a TLS connection (OpenSSL, at least TLS 1.2, the system's
// trust store, chain and host-name verification) that owns it, or nothing while the pipe is being upgraded. Writes
// never raise SIGPIPE: a server that closes mid-message costs an error, not the process. One thread at a time.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "src/correo/desenlace.h"

namespace correo {

using Reloj = std::chrono::steady_clock;
using Plazo = Reloj::time_point;

// Every network wait but name resolution and connecting is at most this long.
inline constexpr std::chrono::seconds ESPERA_MAXIMA{30};

// An I/O failure of the pipe, before it is classified.
struct ErrorIo {
  int errno_ = 0;        // the system's error number, 0 when none applies
  std::string texto;     // its text
  bool fin = false;      // the stream ended where bytes were still due (a TLS stream cut without close_notify)
  bool vencido = false;  // the delivery's deadline passed before the step
};

// An I/O error: timed out (or would block) is timeout, any other red; the error text as detail.
Desenlace clasificar_io(const ErrorIo& e);
// A TLS I/O error: a reset or a cut stream is tls suspecting the port, timed out is timeout, any other tls.
Desenlace clasificar_tls(const ErrorIo& e);

// Sets the socket's read and write limits to min(time left, 30 s): timeout without detail once the deadline has
// passed; red with the error text when a limit cannot be set.
std::expected<void, Desenlace> fijar_plazos(int socket, Plazo plazo);
std::expected<void, Desenlace> fijar_plazos_con(int socket, std::chrono::nanoseconds duracion);

struct ConexionTls;  // an OpenSSL client connection over its own socket
struct BorrarTls {
  void operator()(ConexionTls* c) const;
};
using Tls = std::unique_ptr<ConexionTls, BorrarTls>;

class Cano {
 public:
  enum class Estado { Plano, Cifrado, Vacio };

  explicit Cano(int socket);  // takes the socket
  ~Cano();                    // closes whatever it holds
  Cano(Cano&&) noexcept;
  Cano& operator=(Cano&&) noexcept;
  Cano(const Cano&) = delete;
  Cano& operator=(const Cano&) = delete;

  Estado estado() const;
  // The socket under the pipe (through the TLS connection when encrypted); -1 when empty.
  int socket() const;

  // Up to `n` bytes; 0 when the server closed the connection.
  std::expected<std::size_t, ErrorIo> leer(char* destino, std::size_t n);
  // All the bytes.
  std::expected<void, ErrorIo> escribir(std::string_view bytes);
  std::expected<void, ErrorIo> vaciar();

  // Takes the plain socket out, leaving the pipe empty (every operation then fails); -1 when not plain.
  int soltar_socket();
  // The pipe becomes encrypted over the connection.
  void cifrar(Tls conexion);

 private:
  int socket_ = -1;
  Tls tls_;
};

// The TLS handshake on the socket for `servidor` (a DNS name, with SNI, or an IP address), every step bounded by the
// deadline. The socket is owned by the connection from then on, or closed on failure.
std::expected<Tls, Desenlace> envolver(int socket, const std::string& servidor, Plazo plazo);

}  // namespace correo
