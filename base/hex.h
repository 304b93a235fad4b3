// Hexadecimal text of bytes (lowercase unless asked otherwise), "%XX" escapes, and the SHA-256 fingerprint. Pure
// and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hex {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int digito(char c);

// Appends the byte's two hexadecimal digits.
void agregar(std::string& destino, std::uint8_t byte, bool mayusculas = false);

// Two lowercase hexadecimal digits per byte.
std::string codificar(std::span<const std::uint8_t> bytes);
inline std::string codificar(std::string_view bytes) {
  return codificar({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Decodes the text (either case) into `destino`, which must be exactly half as long as the text. False when the
// lengths do not match or a character is not a digit; `destino` may then hold some bytes already, which a caller
// holding a secret wipes.
bool decodificar_en(std::string_view texto, std::span<std::uint8_t> destino);
// The bytes of a hexadecimal text (either case); nothing when its length is odd or a character is not a digit.
std::optional<std::vector<std::uint8_t>> decodificar(std::string_view texto);

// The text with every "%" followed by two hexadecimal digits replaced by the byte they spell; any other "%" stays.
// The result is bytes: it need not be UTF-8.
std::string decodificar_porcentajes(std::string_view texto);

// `bytes` bytes from the system's secure random source as lowercase hexadecimal; the empty text when the source
// fails (callers that need the value check its length). Any thread.
std::string aleatorio(std::size_t bytes);

// The SHA-256 digest of the bytes.
std::array<std::uint8_t, 32> resumen_sha256(std::string_view bytes);
// The SHA-256 digest of the pieces one after another, the same as of their joined bytes, without joining them.
std::array<std::uint8_t, 32> resumen_sha256_de(std::span<const std::string_view> piezas);
// The same digest as 64 lowercase hexadecimal digits.
std::string sha256(std::string_view bytes);

}  // namespace hex
