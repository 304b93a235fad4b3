// Binary save bodies for the tests: a u32 little-endian header length, the header, the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prueba {

// The declared header length is the header's own unless given.
inline std::vector<std::uint8_t> cuerpo_binario(std::string_view cabecera, std::string_view datos = "",
                                                std::optional<std::uint32_t> declarado = std::nullopt) {
  const std::uint32_t n = declarado.value_or(static_cast<std::uint32_t>(cabecera.size()));
  std::string b;
  for (int i = 0; i < 4; ++i) b += static_cast<char>((n >> (8 * i)) & 0xFF);
  b += cabecera;
  b += datos;
  return std::vector<std::uint8_t>(b.begin(), b.end());
}

}  // namespace prueba
