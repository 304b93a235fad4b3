// Sealed mailbox messages: the message record, the sealed file (magic, nonce, AES-256-GCM ciphertext, tag) bound to
// its sender's side, sequence number and type, the pairing code and the mailbox key derived from it, the key's
// fingerprint and random hexadecimal text. Pure apart from the random source; any thread.
//
// The mailbox key travels as 64 lowercase hexadecimal characters; its raw 32 bytes exist only inside one sealing or
// opening and are wiped before it returns, whatever the outcome.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace enlace {

inline constexpr std::size_t MAXIMO_JSON = 262'144;
inline constexpr std::size_t SOBRE = 36;  // magic, nonce and tag around the ciphertext
inline constexpr std::size_t MAXIMO_ARCHIVO = MAXIMO_JSON + SOBRE;

struct Mensaje {
  std::uint64_t seq = 0;
  std::string tipo;
  nlohmann::json cuerpo = nlohmann::json::object();
  std::string enviado_at;
  bool operator==(const Mensaje&) const = default;
};

// A text holding key material: wiped when it is dropped or replaced.
class Secreto {
 public:
  Secreto() = default;
  explicit Secreto(std::string texto) : texto_(std::move(texto)) {}
  Secreto(const Secreto&) = delete;
  Secreto& operator=(const Secreto&) = delete;
  Secreto(Secreto&& otro) noexcept;
  Secreto& operator=(Secreto&& otro) noexcept;
  ~Secreto();
  const std::string& texto() const { return texto_; }

 private:
  std::string texto_;
};

// The side names and first nonce bytes: this program's side, or the CRM's.
std::string_view lado(bool es_crm);

// The message as compact JSON with its four keys in their fixed order.
std::string json_de(const Mensaje& m);
// Reads a message: an object with the four keys (a missing or repeated one refused, unknown ones skipped) or an array
// of the four values. Failure: "el mensaje no tiene la forma esperada".
std::expected<Mensaje, std::string> mensaje_de(std::string_view json);

// True for 1 to 32 characters of a-z and "_".
bool tipo_valido(std::string_view tipo);

// The key text as 32 raw bytes. Failures: "la llave del enlace no mide 32 bytes", "la llave del enlace no es
// hexadecimal en minúscula". The caller wipes the result.
std::expected<std::array<std::uint8_t, 32>, std::string> llave_cruda(std::string_view llave);
// The associated data: magic|side|seq|type.
std::string autenticado(bool es_crm, std::uint64_t seq, std::string_view tipo);

// Seals the message as sent by the given side under the nonce counter, which the caller never reuses under a key.
std::expected<std::string, std::string> cerrar(std::string_view llave, bool es_crm, const Mensaje& m,
                                               std::uint64_t nonce);
// Opens a file as sent by the given side, expecting the number and type that its name (or its role) gives.
std::expected<Mensaje, std::string> abrir(std::string_view llave, bool es_crm, std::uint64_t seq, std::string_view tipo,
                                          std::string_view archivo);

// The pairing code: 32 random bytes, shown as base32 in 13 groups of four, from which both sides derive the key.
class Codigo {
 public:
  static std::string texto(std::span<const std::uint8_t, 32> bytes);
  static Secreto llave_hex(std::span<const std::uint8_t, 32> bytes);
};

// The first 8 bytes of SHA-256 over the bytes (the key's hexadecimal text), as 16 lowercase hexadecimal characters.
std::string huella(std::string_view bytes);

// 2n lowercase hexadecimal characters from the system's secure random source, or "el CSPRNG del sistema falló: " and
// the source's error.
std::expected<std::string, std::string> azar_hex(std::size_t n);

}  // namespace enlace
