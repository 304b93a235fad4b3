/*
 * Folds text for comparison by lower-casing it first and then passing each code point through one
 * accent table, which covers only lower-case letters. Two of the entry points also turn ñ into n;
 * the third keeps ñ and collapses white space as well.
 */
#include "src/respuesta/plegado.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace plegado {
namespace {

// The base vowel of an accented lower-case Latin-1 vowel, ñ's n when `enie` says so, else the character itself.
char32_t sin_tilde(char32_t cp, bool enie) {
  // Both bounds are inclusive, à to ü; ASCII leaves here without reaching the switch.
  if (cp < 0xE0 || cp > 0xFC) return cp;
  switch (cp) {
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE4:
      return U'a';
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB:
      return U'e';
    case 0xEC:
    case 0xED:
    case 0xEE:
    case 0xEF:
      return U'i';
    case 0xF1:
      return enie ? U'n' : cp;
    case 0xF2:
    case 0xF3:
    case 0xF4:
    case 0xF6:
      return U'o';
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
      return U'u';
    // Letters such as ç and ã stay as they are.
    default:
      return cp;
  }
}

}  // namespace

char32_t letra_sin_tilde(char32_t cp) { return sin_tilde(unicode::primera_minuscula(cp), true); }

std::string minusculas_sin_tildes(std::string_view texto) {
  const std::string bajo = utf8::minusculas(texto);
  std::string salida;
  salida.reserve(bajo.size());
  for (std::size_t i = 0; i < bajo.size();) utf8::agregar(salida, sin_tilde(utf8::siguiente(bajo, i), true));
  return salida;
}

std::string plano_con_enie(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  bool blanco = false;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = utf8::siguiente(texto, i);
    if (utf8::es_blanco(cp)) {
      blanco = true;
      continue;
    }
    // A run of blanks is written as one space, and only once another character follows, so none is
    // left at either end: "  Año   Más " gives "año mas".
    if (blanco && !salida.empty()) salida += ' ';
    blanco = false;
    const unicode::Minuscula m = unicode::minuscula(cp);
    // One character can lower-case to several code points, and each is folded.
    for (std::uint8_t k = 0; k < m.n; ++k) utf8::agregar(salida, sin_tilde(m.cps[k], false));
  }
  return salida;
}

}  // namespace plegado
