// Whether one piece of a reply is backed by the turn's material: every amount of money one of the source's prices
// (or one it implies: per person, for the people the sentence speaks of, after a discount the business announced
// and did not mark as expired), every link, site and e-mail address one the source contains, every phone number one
// the source contains. Pure and thread-safe.
//
// The readings underneath run regular expressions under search limits; a search that runs out of them throws
// std::runtime_error with its text, for the review's fault guard to catch. Nothing else throws.
#pragma once

#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/respuesta/fuente.h"
#include "src/respuesta/revision_final.h"

namespace revision_final {

// A pattern result that cannot fail on the review's own fixed patterns: a failure is a fault of ours, thrown so that
// the review reports itself unmeasured instead of passing the reply unread.
template <typename T>
T tomar(std::expected<T, std::string> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// Whether the text is empty once white space is trimmed.
bool blanco(std::string_view t);

// What the check reads of a Fuente, derived from it alone: computing it once and checking many texts against it
// gives exactly what checking each text against the Fuente gives.
struct HechosDeFuente {
  bool con_tienda = false;
  std::vector<Importe> importes;     // of the price material: `tienda`, else every entry of `textos` joined by "\n"
  std::vector<Importe> por_persona;  // the price material's prices divided by the people counts of their line
  std::vector<std::string_view> dolares;      // the distinct "$" currencies among `importes`, sorted
  std::vector<std::string_view> yenes;        // the distinct "¥" currencies among `importes`, sorted
  std::vector<int> descuentos;                // valid discounts of `configuracion`, 1 to 60, sorted, distinct
  std::unordered_set<std::string> claves;     // link keys of `textos`, then of `configuracion`
  std::unordered_set<std::string> telefonos;  // relaxed phone numbers of `textos`, then of `configuracion`
};
HechosDeFuente hechos_de(const Fuente& fuente);

// None when the text is backed; otherwise the first thing that is not:
//   "importe con símbolo ambiguo: indicá el código de moneda" (store turns only),
//   "precio fuera de la fuente: {code} {value}" (the value in its shortest plain decimal form),
//   "enlace fuera de la fuente: {the first 80 characters of the link as written}",
//   "teléfono fuera de la fuente".
std::optional<std::string> precios_y_enlaces(std::string_view texto, const HechosDeFuente& hechos);
// The same, deriving the facts from the Fuente on this call.
std::optional<std::string> precios_y_enlaces(std::string_view texto, const Fuente& fuente);

// The named steps, for their own tests.
// (currency, value / n) for each price of a line of the material and each people count n from 2 to 10 the line
// speaks of ("4 personas", "2 a 4 personas", "pareja", "dos-cuatro comensales").
std::vector<Importe> precios_por_persona(std::string_view material);
// The discounts from 1 to 60 percent that `configuracion` announces and does not mark as expired, on announcing
// pieces or on the list lines after an announcing piece without percentages; sorted, distinct.
std::vector<int> descuentos_vigentes(std::string_view configuracion);

}  // namespace revision_final
