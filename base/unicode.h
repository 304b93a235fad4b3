// Unicode character data: properties, case mapping and canonical decomposition, all read from ICU with its root
// locale, so that the user's locale never changes a result. The one place that asks ICU; everything above works on
// code points (UTF-8 lives in base/utf8.h). Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace unicode {

// The White_Space property (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
bool es_blanco(char32_t cp);
// The Alphabetic property.
bool es_alfabetico(char32_t cp);
// Numeric: the general categories Nd, Nl and No.
bool es_numerico(char32_t cp);
// The value 0 to 9 of a decimal digit of any script (general category Nd), or -1 for any other character.
int valor_decimal(char32_t cp);
// The Uppercase property.
bool es_mayuscula(char32_t cp);
// The Lowercase property (ß, ª and the modifier letters included, not only the letters with an upper-case form).
bool es_minuscula(char32_t cp);
// A mark: the general categories Mn, Mc and Me.
bool es_marca(char32_t cp);

// The full lower-case mapping of one character without context (Σ gives σ): one to three characters.
struct Minuscula {
  std::array<char32_t, 3> cps{};
  std::uint8_t n = 0;
};
Minuscula minuscula(char32_t cp);
// The first character of that mapping (İ gives i).
char32_t primera_minuscula(char32_t cp);

// The full lower-case mapping of a text read as a whole, so that Σ at the end of a word becomes ς.
std::u32string minusculas(std::u32string_view cps);

// The full upper-case mapping of a text read as a whole, so that one character may give several (ß gives SS, ŉ
// gives ʼN).
std::u32string mayusculas(std::u32string_view cps);

// The canonical decomposition (NFD) of the text.
std::u32string descomposicion_canonica(std::u32string_view cps);

// The ASCII letters A to Z lowered, every other byte unchanged: for names and words that are ASCII by definition.
char minuscula_ascii(char c);
std::string minusculas_ascii(std::string_view texto);

}  // namespace unicode
