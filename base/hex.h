// Lowercase hexadecimal text of bytes, and the SHA-256 fingerprint in that form. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hex {

// Two lowercase hexadecimal digits per byte.
std::string codificar(std::span<const std::uint8_t> bytes);
inline std::string codificar(std::string_view bytes) {
  return codificar({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The bytes of a hexadecimal text (either case); nothing when its length is odd or a character is not a digit.
std::optional<std::vector<std::uint8_t>> decodificar(std::string_view texto);

// The SHA-256 digest of the bytes, as 64 lowercase hexadecimal digits.
std::string sha256(std::string_view bytes);

}  // namespace hex
