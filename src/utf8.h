// UTF-8 text helpers shared by the modules that read outside text.
#pragma once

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

// The text without Unicode white space at either end; invalid sequences become U+FFFD.
std::string recortar(std::string_view texto);

}  // namespace utf8
