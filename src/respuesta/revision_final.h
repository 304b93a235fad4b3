// The review of a reply against the turn's sources reads both texts the same way: amounts of money, words and
// number words, links, bare sites, e-mail addresses and phone numbers, and the sentences of a text. Pure and
// thread-safe. Text that is not valid UTF-8 is read with U+FFFD for each invalid sequence.
//
// The readings that run regular expressions give an error instead of a result when a search runs out of its limits
// ("patrón …: se agotó el límite de búsqueda"); their searches are built to take time linear in the text, so the
// limits are a backstop, never an answer.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/patron.h"

namespace revision_final {

// An amount of money: a three-letter currency code (a static text) and its value.
struct Importe {
  std::string_view moneda;
  double valor = 0;
  bool operator==(const Importe&) const = default;
};

// The amounts written in the text (read in its plain form), in order. "₡15 000", "15.000 colones", "15 mil CRC"
// and "₡15k" all read as CRC 15000. A sign or code may also follow the number, as price lists and PDFs of them write
// it ("8 200 ₡", "8.200 CRC", "12,50 €"), unless a digit follows the sign: "500 ₡8 200" is CRC 8200 alone. A number
// with no currency mark is no amount.
std::expected<std::vector<Importe>, std::string> importes(std::string_view texto);

// The plain form every reading starts from: without "*", "_", "~" and backticks, each run of Unicode white space
// other than the line break made one space (a line break stays and ends a run); nothing is trimmed.
std::string plano(std::string_view texto);

// The words of the text, as views into it, in order: the maximal runs of ASCII letters and digits and characters
// with the Unicode Alphabetic or Numeric property.
std::vector<std::string_view> palabras(std::string_view texto);

// The Spanish number word from "dos" to "diez" (ASCII case ignored) as its value; any other word gives nothing.
std::optional<int> en_letras(std::string_view palabra);

// The links, then the e-mail addresses, then the bare sites of the text, each as written once every run of white
// space within a line is made one space. A site glued to a letter, digit, "-", ".", "/", "@" or "_" before it, or
// to a letter, digit or "-" after it, or whose host ends in a file extension, is not a site. A host whose last
// label is in title case right after a letter ("Perfecto.Te") is two sentences joined without a space: only what
// stands before that dot can be a site.
std::expected<std::vector<std::string>, std::string> enlaces(std::string_view texto);

// The key under which two links, sites or addresses count as the same: lower case, without trailing punctuation,
// scheme, "www.", fragment, "utm_" parameters and trailing slashes. Possibly empty.
std::string clave_enlace(std::string_view enlace);

// The digit strings of the phone numbers of the text (links left out), in order. Relaxed mode takes every run of
// 7 to 15 digits in the phone pattern that is not glued to a letter or digit; strict mode also leaves out what
// reads as a price (a currency mark before or after, but not a sign after it that is glued to a digit), a decimal or
// thousands-grouped amount or a date, and a run of fewer than 8 digits without separators.
std::expected<std::vector<std::string>, std::string> telefonos_con(std::string_view texto, bool estricto);

// One sentence and the text between it and the next.
struct Oracion {
  std::string texto;
  std::string separador;
  bool operator==(const Oracion&) const = default;
};
// The sentences of the text: a line break ends one; white space after ".", "!", "?" or "…" ends one when the next
// other character is an uppercase letter, or one of "¡", "«", "¿", a double quote or "(" followed by the end or by
// an uppercase letter. Joining every sentence and its separator gives the text back byte for byte; the last
// separator is empty and the list is never empty.
std::vector<Oracion> oraciones(std::string_view texto);

// The patterns, compiled on first use and shared.
namespace importe_re {
const patron::Patron& R();
// One match of R: its span and those of its named groups.
struct Coincidencia {
  patron::Tramo todo;
  std::optional<patron::Tramo> m1, n1, k1, n2, k2, m2;
  bool operator==(const Coincidencia&) const = default;
};
// Every match of R in the text, leftmost first, each search starting where the last match ended; found without
// trying R where it cannot match, so in time linear in the text.
std::expected<std::vector<Coincidencia>, std::string> todas(std::string_view texto);
}  // namespace importe_re
namespace enlace_re {
const patron::Patron& R();
}
namespace sitio_re {
const patron::Patron& R();
// Every match of R in the text, leftmost first, in time linear in the text (the borders are not checked here).
std::expected<std::vector<patron::Tramo>, std::string> todas(std::string_view texto);
}  // namespace sitio_re
namespace correo_re {
const patron::Patron& CORREO();
// Every match of CORREO in the text, leftmost first, in time linear in the text.
std::expected<std::vector<patron::Tramo>, std::string> todas(std::string_view texto);
}  // namespace correo_re
namespace telefonos_re {
const patron::Patron& R();
}

}  // namespace revision_final
