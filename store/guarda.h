// The one-statement rule and the word tests that tell transaction control apart. Pure text functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tl_db {

// ASCII letters, digits and "_": what a keyword or an unquoted name is made of.
inline bool es_de_palabra(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the text holds one statement: no ";" outside quotes and comments is followed by anything but white space.
// A CREATE [TEMP|TEMPORARY] TRIGGER ends at the END that closes its BEGIN … END body (CASE … END pairs nest inside);
// the ";" before it belong to the body, and after it only white space and comments, then one ";", may follow.
bool una_sola_sentencia(std::string_view sql);
// The one-statement rule: "una sentencia por llamada: el resto se descartaría en silencio → " and the quoted statement.
std::expected<void, std::string> guarda(std::string_view sql);

// Whether the statement opens a transaction: after white space it begins with BEGIN or SAVEPOINT (ASCII letters, any
// case, any longer word too). SAVEPOINT counts because outside a transaction it opens one.
bool abre_tx(std::string_view sql);
// Whether it ends one: it begins with COMMIT, ROLLBACK, END or RELEASE (RELEASE of the outermost savepoint commits).
bool cierra_tx(std::string_view sql);

// Where the engine's variable token that starts at `i` ends ("$", "@", ":" or "#", a name, and for a name the
// Tcl-style "(...)" suffix that runs to ")" and may hold quotes, ";" and comment openers), or `i` when none starts
// there. A "$" right after a name character continues that name instead.
std::size_t fin_de_variable(std::string_view sql, std::size_t i);
// Where the comment that starts at `i` ends ("--" to the line feed, included; "/*" to the next "*/", whose star is
// never the opening one; either one to the end of the text when it is not closed), or `i` when none starts there.
std::size_t fin_de_comentario(std::string_view sql, std::size_t i);

// Skips leading Unicode white space and splits off the longest run of ASCII letters, digits and "_": (word, rest).
std::pair<std::string_view, std::string_view> identificador(std::string_view texto);

}  // namespace tl_db
