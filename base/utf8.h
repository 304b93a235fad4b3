// UTF-8 text helpers shared by the modules that read outside text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valido(std::string_view texto);

// The text with every invalid sequence replaced by U+FFFD.
std::string reparar(std::string_view texto);

// The code points of the text; invalid sequences become U+FFFD.
std::vector<char32_t> decodificar(std::string_view texto);

// Appends one code point as UTF-8.
void agregar(std::string& destino, char32_t cp);

// Whether the code point has the Unicode White_Space property.
bool es_blanco(char32_t cp);
// The text without Unicode white space (the White_Space property) at either end.
std::string recortar(std::string_view texto);
// The first `caracteres` code points of the text.
std::string cortar(std::string_view texto, std::size_t caracteres);
// The full Unicode lower-case mapping (İ becomes two characters, final sigma included); nothing else is folded.
std::string minusculas(std::string_view texto);
// The same for decoded text.
std::string minusculas_de(std::u32string_view cps);

}  // namespace utf8
