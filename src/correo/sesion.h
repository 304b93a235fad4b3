// One open SMTP connection: reading replies within their limits, writing commands, EHLO with its HELO fallback and
// the capabilities it learns. Secrets are masked out of every reply line before anything else sees it, and wiped
// when the session ends. One thread; lives for one delivery.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/correo/cano.h"

namespace correo {

// A reply bigger than this without a line end ends the dialogue, as does a reply of more than 500 lines.
inline constexpr std::size_t TOPE_SIN_FIN_DE_LINEA = 8192;
inline constexpr std::size_t TOPE_LINEAS = 500;
inline constexpr std::size_t TROZO_DE_LECTURA = 1024;

struct Respuesta {
  std::uint16_t codigo = 0;
  std::string texto;  // the texts of all its lines joined by a line feed
};

class Sesion {
 public:
  // `secretos`: texts never to appear in a reply. `sin_cifrar`: the pipe is plain and the mode is not tls.
  Sesion(Cano cano, Plazo plazo, std::vector<std::string> secretos, bool sin_cifrar);
  ~Sesion();
  Sesion(const Sesion&) = delete;
  Sesion& operator=(const Sesion&) = delete;

  // One command line; CRLF is added.
  std::expected<void, Desenlace> escribir(std::string_view linea);
  std::expected<Respuesta, Desenlace> leer_respuesta();
  std::expected<Respuesta, Desenlace> hablar(std::string_view linea);
  // EHLO, or HELO when EHLO is refused (then nothing is offered).
  std::expected<void, Desenlace> saludar(std::string_view nombre);
  // Whether a capability line is the lowercase word, or begins with it and a space or "=".
  bool ofrece(std::string_view palabra) const;

  const std::vector<std::string>& capacidades() const { return capacidades_; }
  Cano& cano() { return cano_; }
  bool sin_cifrar() const { return sin_cifrar_; }
  // After STARTTLS: the pipe is encrypted; what came before it, bytes and capabilities, is forgotten.
  void ascendida();

 private:
  std::string entrada_;
  std::vector<std::string> capacidades_;
  std::vector<std::string> secretos_;
  Cano cano_;
  Plazo plazo_;
  bool sin_cifrar_;
};

// SMTP dot-stuffing: every line (between CRLFs) that begins with "." gets one more.
std::string escapar_puntos(std::string_view texto);

}  // namespace correo
