// The code points of a report text with the bytes each one spans, for the scanners that look at a character's
// neighbours but copy the text byte for byte (an invalid sequence reads as one U+FFFD over its bytes).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace reportes::caracteres {

struct Caracter {
  char32_t cp;
  std::size_t ini;  // first byte
  std::size_t fin;  // one past the last byte
};

inline std::vector<Caracter> de(std::string_view texto) {
  std::vector<Caracter> cars;
  cars.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t ini = i;
    const char32_t cp = utf8::siguiente(texto, i);
    cars.push_back({cp, ini, i});
  }
  return cars;
}

// A letter or digit in Unicode's sense: the Alphabetic property or a numeric general category.
inline bool letra_o_digito(char32_t cp) { return unicode::es_alfabetico(cp) || unicode::es_numerico(cp); }

inline bool es_digito(char c) { return c >= '0' && c <= '9'; }

// The `n` ASCII digits at byte `desde` as a number, or nothing when any is missing or not a digit.
inline std::optional<int> digitos(std::string_view t, std::size_t desde, std::size_t n) {
  if (desde + n > t.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = desde; i < desde + n; ++i) {
    if (!es_digito(t[i])) return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

inline bool ascii_alnum(char32_t cp) {
  return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
}

}  // namespace reportes::caracteres
