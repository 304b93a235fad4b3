// UTF-8 text: the one decoder of the program and the helpers built on it. Decoding never fails: every invalid
// sequence reads as one U+FFFD (the maximal-subpart rule), and every helper that gives text back gives it repaired
// that way. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool valido(std::string_view texto);

// The text with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string reparar(std::string_view texto);

// JSON text with every "\u" escape of an unpaired UTF-16 surrogate inside a string turned into "\ufffd", so that a
// JSON parser reads it as U+FFFD like any other invalid sequence instead of refusing the whole text. Paired
// surrogates and everything else come back unchanged, byte for byte.
std::string reparar_escapes_json(std::string_view json);

// The code point that starts at byte `i`, moving `i` past it. An invalid sequence gives U+FFFD and moves past its
// maximal subpart only, so that the byte which broke it is read again.
char32_t siguiente(std::string_view texto, std::size_t& i);

// The code points of the text.
std::u32string decodificar(std::string_view texto);
// Appends one code point as UTF-8.
void agregar(std::string& destino, char32_t cp);
// The UTF-8 text of the code points.
std::string codificar(std::u32string_view cps);

// Whether the code point has the Unicode White_Space property.
bool es_blanco(char32_t cp);
// The text without Unicode white space at either end.
std::string recortar(std::string_view texto);
// The text without Unicode white space at its end; a view into `texto`.
std::string_view sin_blancos_al_final(std::string_view texto);
// The number of code points of the text, each invalid sequence counted as its one U+FFFD.
std::size_t caracteres(std::string_view texto);
// The first `caracteres` code points of the text (the whole text when it is shorter); never splits a character.
std::string cortar(std::string_view texto, std::size_t caracteres);

// The full Unicode lower-case mapping (İ becomes two characters, final sigma included); nothing else is folded.
std::string minusculas(std::string_view texto);
// The same for decoded text.
std::string minusculas_de(std::u32string_view cps);

}  // namespace utf8
