// The three folds under which texts are compared: each has its own callers and its own rules, and they must not be
// merged. All lower-case with Unicode's full mapping in ICU's root locale, so the user's locale never changes a
// fold, and take the accents off the Latin-1 vowels à á â ä, è é ê ë, ì í î ï, ò ó ô ö, ù ú û ü only (ã, å, õ and
// the like stay). They differ in ñ, in white space and in whether a character folds alone or in its text. Pure and
// thread-safe; text that is not valid UTF-8 is read with U+FFFD for each invalid sequence.
#pragma once

#include <string>
#include <string_view>

namespace plegado {

// One character: the first character of its lower-case mapping (İ gives i), accents off, ñ to n.
char32_t letra_sin_tilde(char32_t cp);

// A text lower-cased as a whole (Σ at a word's end gives ς), accents off, ñ to n; nothing else changes.
std::string minusculas_sin_tildes(std::string_view texto);

// A text character by character: each run of Unicode white space becomes one space and none is left at either
// end; every other character is lower-cased on its own (İ gives i and a combining dot) with the accents off; ñ,
// ç, ã and õ stay.
std::string plano_con_enie(std::string_view texto);

}  // namespace plegado
