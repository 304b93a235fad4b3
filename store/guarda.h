// The one-statement rule and the word tests that tell transaction control apart. Pure text functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tl_db {

// Whether the text holds one statement: no ";" outside quotes and comments is followed by anything but white space,
// except the ";" inside the body of a CREATE [TEMP|TEMPORARY] TRIGGER, before its last standalone END.
bool una_sola_sentencia(std::string_view sql);
// The one-statement rule: "una sentencia por llamada: el resto se descartaría en silencio → " and the quoted statement.
std::expected<void, std::string> guarda(std::string_view sql);

// Whether the statement opens a transaction: after white space it begins with BEGIN or SAVEPOINT (ASCII letters, any
// case, any longer word too). SAVEPOINT counts because outside a transaction it opens one.
bool abre_tx(std::string_view sql);
// Whether it ends one: it begins with COMMIT, ROLLBACK, END or RELEASE (RELEASE of the outermost savepoint commits).
bool cierra_tx(std::string_view sql);

// Skips leading Unicode white space and splits off the longest run of ASCII letters, digits and "_": (word, rest).
std::pair<std::string_view, std::string_view> identificador(std::string_view texto);

}  // namespace tl_db
