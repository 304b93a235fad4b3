// What a customer wants, as the model marks it at the end of a reply and as the CRM link keeps it: the interest
// record, its other forms (a skill request's fields, JSON), the motive's normal and readable forms, and the text
// cleaning every stored or sent CRM text passes through. Pure and thread-safe; invalid UTF-8 reads as U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace crm_local {

// A skill request's fields: name and value texts, in order.
using Campos = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_RESUMEN = 600;
inline constexpr std::size_t MAX_PRODUCTO = 120;
inline constexpr std::size_t MAX_PRODUCTOS = 20;

// Once built by `de_json` or `de_datos`: `motivo` is "precio", "compra", "cotizacion" or "cita"; `resumen` is clean
// and at most 600 characters; `productos` are clean, distinct, not empty, at most 120 characters and at most 20.
struct Interes {
  std::string motivo;
  std::string resumen;
  std::vector<std::string> productos;

  // Lenient: an object with a usable `motivo`; `resumen` a string (else empty); `productos` a string split at "," and
  // ";" or an array whose strings are kept (anything else gives none).
  static std::optional<Interes> de_json(const nlohmann::json& valor);
  // The first "motivo", "productos" (split at ";" only) and "resumen" fields.
  static std::optional<Interes> de_datos(const Campos& campos);
  // "motivo", "resumen" and "productos" joined with "; ".
  Campos como_datos() const;
  // {"motivo", "resumen", "productos"} in that order.
  nlohmann::ordered_json a_json() const;

  bool operator==(const Interes&) const = default;
};

// Control characters (below U+0020 and U+007F to U+009F) dropped, "<" and ">" turned into ‹ and ›, white space runs
// made one space and trimmed, then the first `maximo` characters.
std::string limpio(std::string_view texto, std::size_t maximo);

// Trimmed, fully lower-cased, the Spanish accents (and ü) taken off: one of the four motives, or nothing.
std::optional<std::string> motivo_normal(std::string_view texto);

// The motive as the owner reads it in the interface language ("es", "en", "fr", "it", "zh"; Spanish otherwise). A
// motive that is none of "precio", "compra", "cotizacion" reads as the appointment's text.
std::string motivo_legible(std::string_view motivo, std::string_view idioma);

// Products from a text split at every "," and ";", or from a JSON array's strings: cleaned to 120 characters, empty
// and repeated ones skipped, at most 20.
std::vector<std::string> productos_limpios(std::string_view texto);
std::vector<std::string> productos_limpios(const nlohmann::json& arreglo);
// A text is a text, never a JSON string.
inline std::vector<std::string> productos_limpios(const std::string& texto) {
  return productos_limpios(std::string_view(texto));
}
inline std::vector<std::string> productos_limpios(const char* texto) {
  return productos_limpios(std::string_view(texto));
}

// Line tidying: trailing white space of every line removed (a carriage return before a line feed included), runs of
// empty lines made one, white space at both ends trimmed.
std::string ordenar_renglones(std::string_view texto);

// The longest object a mark may carry, in bytes. Replies are model output: without a bound, a reply full of marks
// whose object never closes would have every one of them read to the end of the reply.
inline constexpr std::size_t MAX_OBJETO_INTERES = 16 * 1024;

// The reply without any interest mark, and the first mark's interest that is valid. A reply without tags comes back
// unchanged, byte for byte. An object that does not close within MAX_OBJETO_INTERES bytes counts as never closing.
std::pair<std::string, std::optional<Interes>> separar_interes(std::string_view respuesta);

}  // namespace crm_local
