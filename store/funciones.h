// The application's SQL functions: tl_casefold(text), tl_sin_tildes(text), tl_local_date(instant, zone). Pure and
// thread-safe; the SQL forms give NULL for an argument that is not a text and never fail.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace tl_db {

// Registers the three functions (UTF-8, deterministic) on a connection. Failure: "registrar <name>: <engine text>".
std::expected<void, std::string> registrar_funciones(sqlite3* db);

// Canonical decomposition, every combining mark dropped, then lower case: "Ñandú" gives "nandu"; ø, ß, æ stay.
std::string sin_tildes(std::string_view texto);
// The civil date (YYYY-MM-DD) in the IANA zone of an RFC 3339 instant that carries "Z" or a numeric offset; nothing
// for an unknown zone or a text that is not such an instant.
std::optional<std::string> fecha_local_en(std::string_view instante, std::string_view zona);
// The instant of an RFC 3339 date-time that carries "Z" or a numeric offset, to the whole second (any fraction is
// dropped); nothing for a text that is not such an instant.
std::optional<std::chrono::sys_seconds> instante_rfc3339(std::string_view texto);

}  // namespace tl_db
