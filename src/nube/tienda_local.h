// The order summary of the program's own cart provider: a store quote (the "review") written as the one fixed text
// the customer accepts, in the customer's language, and the store's free-form conditions as labelled lines. Amounts
// are written exactly as the store sent them. Pure and thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tienda::local {

// The summary text, ending with the question and no final line feed. `idioma` "en", "fr", "it", "zh" and "es-ES"
// choose their labels; any other code gives Spanish. Failures (always Spanish): "La cotización no informó la
// moneda", "La cotización no informó los productos", "La cotización no informó el nombre de un producto", "La
// cotización no informó una cantidad", "La cotización no informó un precio", "La tienda no entregó todos los importes
// de la cotización".
std::expected<std::string, std::string> resumen(const nlohmann::json& review, std::string_view idioma);
// The conditions as readable text: objects as "label: value" lines in key order (keys without a label left out),
// arrays joined with "; ", booleans as the language's yes or no. Containers nested deeper than
// tienda::PROFUNDIDAD_MAXIMA render as nothing. May be empty; never fails.
std::string condiciones(const nlohmann::json& valor, std::string_view idioma);
// The label of a known condition key (exact, case-sensitive), or nothing.
std::optional<std::string> label(std::string_view clave, std::string_view idioma);

}  // namespace tienda::local
