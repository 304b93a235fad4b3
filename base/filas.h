// Lenient reading of one store row (a JSON object, as the store owner returns rows): a column missing or holding
// another type reads as the empty value, so a row written by an older or foreign program never stops a reader.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace filas {

// The column's text, or "" when it is absent or not text.
inline std::string texto_de(const nlohmann::json& fila, std::string_view clave) {
  const auto it = fila.find(clave);
  return it != fila.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The column as a signed 64-bit integer, or 0 when it is absent, not an integer (a float included) or out of range.
inline std::int64_t entero_de(const nlohmann::json& fila, std::string_view clave) {
  const auto it = fila.find(clave);
  if (it == fila.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v) : 0;
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A value as a signed 64-bit integer, or nothing when it is not an integer (a float included) or out of range.
inline std::optional<std::int64_t> entero_si(const nlohmann::json& valor) {
  if (valor.is_number_unsigned()) {
    const auto v = valor.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (valor.is_number_integer()) return valor.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace filas
