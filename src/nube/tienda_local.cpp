/*
 * Writes a store quote as plain text from fixed label tables, each holding one label per language
 * at the position given by Idioma. resumen checks and writes the currency, the items and the five
 * amounts in turn, giving up at the first one missing, then hands any conditions to condiciones
 * and closes with the question. condiciones walks arbitrary JSON and keeps only the object keys in
 * ETIQUETAS_DE_CONDICION, the table label also searches. Nothing is calculated or compared: a
 * total that does not match its parts is written as it came.
 */
#include "src/nube/tienda_local.h"

#include <array>
#include <cstddef>

#include "src/nube/tienda.h"

namespace tienda::local {

namespace {

using json = nlohmann::json;

// Column order of every label table: Spanish, English, French, Italian, Chinese.
enum Idioma : std::size_t { ES, EN, FR, IT, ZH };
using Etiquetas = std::array<std::string_view, 5>;

// Codes match exactly, so "EN" or "en-US" gives Spanish. "es-ES" also lands on ES; resumen looks
// at the original code again for the one text that differs.
Idioma idioma_de(std::string_view codigo) {
  if (codigo == "en") return EN;
  if (codigo == "fr") return FR;
  if (codigo == "it") return IT;
  if (codigo == "zh") return ZH;
  return ES;
}

constexpr Etiquetas TITULO = {"Resumen del pedido", "Order summary", "Résumé de la commande", "Riepilogo dell’ordine",
                              "订单摘要"};
constexpr Etiquetas CANTIDAD = {"Cantidad", "Quantity", "Quantité", "Quantità", "数量"};
constexpr Etiquetas PRECIO = {"Precio por unidad", "Unit price", "Prix unitaire", "Prezzo unitario", "单价"};
constexpr Etiquetas CONDICIONES = {"Condiciones", "Conditions", "Conditions", "Condizioni", "条件"};
constexpr Etiquetas PREGUNTA = {"¿Confirmás este pedido?", "Confirm this order?", "Confirmez-vous cette commande ?",
                                "Confermi questo ordine?", "确认此订单吗？"};
constexpr std::string_view PREGUNTA_PENINSULAR = "¿Confirmas este pedido?";

// One amount line of the summary: the quote's member and its label in each language.
struct Importe {
  const char* miembro;
  Etiquetas etiquetas;
};
// The order here is the order of the lines in the summary. resumen requires each entry, so adding
// one makes quotes without that member fail.
constexpr std::array<Importe, 5> IMPORTES = {{
    {"subtotal", {"Subtotal", "Subtotal", "Sous-total", "Subtotale", "小计"}},
    {"discount_amount", {"Descuento", "Discount", "Réduction", "Sconto", "优惠"}},
    {"shipping_cost", {"Entrega", "Delivery", "Livraison", "Consegna", "配送"}},
    {"tax_amount", {"Impuestos", "Tax", "Taxes", "Imposte", "税费"}},
    {"total", {"Total", "Total", "Total", "Totale", "总计"}},
}};

// A key the store may use in its conditions, with its labels. Several keys may share a label, but
// each key should appear once, since condiciones_en writes a line for every matching entry.
struct Condicion {
  std::string_view clave;
  Etiquetas etiquetas;
};
constexpr Etiquetas NOMBRE = {"Nombre", "Name", "Nom", "Nome", "名称"};
constexpr Etiquetas IMPORTE = {"Importe", "Amount", "Montant", "Importo", "金额"};
constexpr Etiquetas ZONA = {"Zona", "Area", "Zone", "Zona", "地区"};
constexpr Etiquetas PORCENTAJE = {"Porcentaje", "Rate", "Taux", "Aliquota", "税率"};
constexpr Etiquetas INCLUIDO = {"Incluido", "Included", "Inclus", "Incluso", "已含"};
constexpr Etiquetas ENTREGA = {"Entrega", "Delivery", "Livraison", "Consegna", "配送"};
constexpr Etiquetas DIRECCION = {"Dirección", "Address", "Adresse", "Indirizzo", "地址"};
// The size must follow the entries. A number too large would still compile and leave entries with
// an empty key and empty labels, which label("") would then find.
constexpr std::array<Condicion, 29> ETIQUETAS_DE_CONDICION = {{
    {"name", NOMBRE},
    {"title", NOMBRE},
    {"label", NOMBRE},
    {"cost", IMPORTE},
    {"price", IMPORTE},
    {"free_from", IMPORTE},
    {"city", ZONA},
    {"zone", ZONA},
    {"state", ZONA},
    {"country", ZONA},
    {"regions", ZONA},
    {"rate", PORCENTAJE},
    {"tax_rate", PORCENTAJE},
    {"tax", {"Impuesto", "Tax", "Taxe", "Imposta", "税费"}},
    {"included", INCLUIDO},
    {"tax_included", INCLUIDO},
    {"shipping", ENTREGA},
    {"shipping_method", ENTREGA},
    {"shipping_options", ENTREGA},
    {"pickup", {"Retiro", "Pickup", "Retrait", "Ritiro", "自提"}},
    {"payments", {"Pago", "Payment", "Paiement", "Pagamento", "付款"}},
    {"cod",
     {"Pago contra entrega", "Payment on delivery", "Paiement à la livraison", "Pagamento alla consegna", "货到付款"}},
    {"sinpe", {"SINPE Móvil", "SINPE Móvil", "SINPE Móvil", "SINPE Móvil", "SINPE Móvil"}},
    {"number", {"Número", "Number", "Numéro", "Numero", "号码"}},
    {"address", DIRECCION},
    {"address_1", DIRECCION},
    {"enabled", {"Disponible", "Available", "Disponible", "Disponibile", "可用"}},
    {"min_order", {"Pedido mínimo", "Minimum order", "Commande minimale", "Ordine minimo", "最低订单金额"}},
    {"instructions", {"Indicaciones", "Instructions", "Instructions", "Istruzioni", "说明"}},
}};
constexpr Etiquetas SI = {"Sí", "Yes", "Oui", "Sì", "是"};
constexpr Etiquetas NO = {"No", "No", "Non", "No", "否"};

// A text unchanged; a number as its JSON text (integers plain, a whole floating value with ".0").
std::string escrito(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A number, or a text that is not empty.
bool valor_dado(const json& v) { return v.is_number() || (v.is_string() && !v.get_ref<const std::string&>().empty()); }

// Returns the text of one value and calls itself for containers, with nivel counting those already
// entered. In English {"shipping":{"cost":5,"zone":"X"}} first gives "Amount: 5\nArea: X\n" for
// the inner object, then "Delivery: " before it and one more line feed after it.
std::string condiciones_en(const json& valor, Idioma idioma, std::size_t nivel) {
  switch (valor.type()) {
    case json::value_t::boolean:
      return std::string(valor.get<bool>() ? SI[idioma] : NO[idioma]);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
    case json::value_t::string:
      return escrito(valor);
    case json::value_t::array: {
      // The limit bounds the recursion on input the store controls. Simple values do not recurse,
      // so they are written at any level reached.
      if (nivel >= PROFUNDIDAD_MAXIMA) return "";
      std::string r;
      bool primero = true;
      for (const json& e : valor) {
        // The separator depends on position and not on the text so far: an element that renders as
        // nothing keeps its place, so [null,1] gives "; 1".
        if (!primero) r += "; ";
        primero = false;
        r += condiciones_en(e, idioma, nivel + 1);
      }
      return r;
    }
    case json::value_t::object: {
      if (nivel >= PROFUNDIDAD_MAXIMA) return "";
      std::string r;
      for (const auto& [clave, v] : valor.items()) {
        for (const Condicion& c : ETIQUETAS_DE_CONDICION) {
          // A key without an entry is dropped together with everything below it, even if deeper
          // keys have labels.
          if (c.clave != clave) continue;
          const std::string texto = condiciones_en(v, idioma, nivel + 1);
          if (!texto.empty()) r += std::string(c.etiquetas[idioma]) + ": " + texto + "\n";
        }
      }
      return r;
    }
    // Null ends here, so a member set to null produces no line.
    default:
      return "";
  }
}

}  // namespace

std::optional<std::string> label(std::string_view clave, std::string_view idioma) {
  for (const Condicion& c : ETIQUETAS_DE_CONDICION) {
    if (c.clave == clave) return std::string(c.etiquetas[idioma_de(idioma)]);
  }
  return std::nullopt;
}

std::string condiciones(const json& valor, std::string_view idioma) {
  return condiciones_en(valor, idioma_de(idioma), 0);
}

// Text is built up as the checks pass, and a failure discards it, so a partial summary is not
// returned. With currency "EUR", an item named "Té" with quantity 2 and price "10.50" gives "Té ·
// Quantity: 2 · Unit price: EUR 10.50" in English.
std::expected<std::string, std::string> resumen(const json& review, std::string_view idioma) {
  const Idioma i = idioma_de(idioma);
  // Null for a missing member or a parent that is not an object, so a malformed quote or item ends
  // in one of the failure texts instead of an exception.
  const auto miembro = [&](const json& objeto, const char* clave) {
    return objeto.is_object() ? objeto.value(clave, json()) : json();
  };
  const json moneda = miembro(review, "currency");
  if (!moneda.is_string()) return std::unexpected("La cotización no informó la moneda");
  const std::string m = moneda.get<std::string>();
  std::string r = std::string(TITULO[i]) + "\n";
  const json items = miembro(review, "items");
  if (!items.is_array() || items.empty()) return std::unexpected("La cotización no informó los productos");
  for (const json& item : items) {
    const json nombre = miembro(item, "name");
    if (!nombre.is_string()) return std::unexpected("La cotización no informó el nombre de un producto");
    const json cantidad = miembro(item, "quantity");
    if (!valor_dado(cantidad)) return std::unexpected("La cotización no informó una cantidad");
    const json precio = miembro(item, "price");
    if (!valor_dado(precio)) return std::unexpected("La cotización no informó un precio");
    r += nombre.get<std::string>() + " · " + std::string(CANTIDAD[i]) + ": " + escrito(cantidad) + " · " +
         std::string(PRECIO[i]) + ": " + m + " " + escrito(precio) + "\n";
  }
  for (const Importe& importe : IMPORTES) {
    const json v = miembro(review, importe.miembro);
    // Zero is a number and passes, so a quote without a discount must still send 0; null or ""
    // fails.
    if (!valor_dado(v)) return std::unexpected("La tienda no entregó todos los importes de la cotización");
    r += std::string(importe.etiquetas[i]) + ": " + m + " " + escrito(v) + "\n";
  }
  // The heading is written whenever the member exists, even if its conditions render as nothing.
  if (const auto c = review.find("conditions"); c != review.end()) {
    r += std::string(CONDICIONES[i]) + ":\n" + condiciones(*c, idioma);
  }
  r += "\n";
  // idioma_de has already folded "es-ES" into ES, so the original code is compared here.
  r += idioma == "es-ES" ? PREGUNTA_PENINSULAR : PREGUNTA[i];
  return r;
}

}  // namespace tienda::local
