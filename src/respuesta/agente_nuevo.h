// The reply brain's comparison form: the fold of one character, the reading of a written number, the canonical
// form of a text and the numbers of a text with their units. Two texts that mean the same figure or sentence come
// out equal whatever their case, accents, punctuation, spacing or way of writing a number (1.500, 1 500 and
// 1500,00). Positions count characters (Unicode scalar values), never bytes. Pure and thread-safe; nothing here
// fails; text that is not valid UTF-8 is read with U+FFFD for each invalid sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace agente_nuevo {

// The first character of the character's lower-case mapping, with à á â ä, è é ê ë, ì í î ï, ñ, ò ó ô ö and
// ù ú û ü taken to their base letter; every other character unchanged.
char32_t plegar_char(char32_t c);

// One written number, read.
struct Numero {
  std::string texto;    // canonical: integer part without leading zeros, then "." and the fraction if any
  std::size_t fin = 0;  // the position just after the number's last character
  std::size_t cifras_enteras = 0;
  bool con_decimales = false;
};
// Reads the number that starts at `desde`, which must be an ASCII digit. Digit groups may be joined by "," or "."
// (point separators) or by a space, no-break space, thin space or narrow no-break space (thousands separators
// that need exactly three digits after them); which point separator is the decimal one follows from the groups.
Numero leer_numero(std::u32string_view caracteres, std::size_t desde);

// The canonical comparison form: numbers in their canonical text, letters and digits folded, every run of other
// characters one space, no space at either end. "¡Hola, MUNDO!" gives "hola mundo"; "US$ 1.500,00" gives
// "us 1500".
std::string normalizar(std::string_view texto);

// One number of a text and what is written after it.
struct Cantidad {
  std::string valor;   // the canonical number text
  std::string unidad;  // "%", the folded run of letters after the number (one white space allowed), or empty
  std::size_t cifras_enteras = 0;
  bool con_decimales = false;
  bool operator==(const Cantidad&) const = default;
};
// The numbers of the text with their units, in order.
std::vector<Cantidad> cantidades(std::string_view texto);

}  // namespace agente_nuevo
