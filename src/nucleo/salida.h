// The outbound side of the channel. For now only the store's clock, which every writer of stored times uses so that
// all times have one origin and one text form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace salida {

// The store's UTC time text ("%Y-%m-%dT%H:%M:%fZ", seconds with three decimals) of `base` ("now" or a stored time)
// moved by `segundos`. Failures: "reloj: <store error>", or "reloj: `<base>` no es una fecha que la base entienda".
std::expected<std::string, std::string> reloj_mas(tl_db::DbOwner& db, std::string_view base, std::int64_t segundos);

// The same clock for callers that word its failures themselves: the failure is the store's error text, or nothing
// when the store does not read `base` as a date.
std::expected<std::string, std::optional<std::string>> reloj_mas_sin_texto(tl_db::DbOwner& db, std::string_view base,
                                                                           std::int64_t segundos);

}  // namespace salida
