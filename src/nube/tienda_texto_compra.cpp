/*
 * Turns the state and stored result of a store purchase into what is said about it.
 * refrescar_turno reads the latest purchase for the turn's conversation and account, then fills
 * the turn's reference, purchase view, customer text, source text and model context in that order,
 * because the later ones are built from the earlier. texto_de_compra chooses the sentence by
 * state, and idioma_de supplies the column used in the text tables. hechos_anunciables gives a
 * snapshot that can be compared with another one, and texto_al_cliente makes the last choice
 * between the sentence and a bare payment link.
 */
#include "src/nube/tienda_texto_compra.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/habilidades/ecommerce.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// The total as plain decimal text: the store's own three-letter currency code around it dropped, leading zeros of
// the integer part and trailing zeros of the fraction dropped. Nothing when it is not such a number.
std::optional<std::string> total_normalizado(const json& total, const json& moneda) {
  // Works on the written digits, so with currency "ARS" the text "ARS 0012.50" loses its code, is
  // trimmed to "0012.50", splits into "0012" and "50", and ends as "12.5".
  std::string t;
  if (total.is_number()) {
    // A JSON number is judged by its written form: 12.0 ends as "12", while a negative number or
    // an exponent form such as 1e+30 fails the digit tests below and gives nothing.
    t = total.dump();
  } else if (total.is_string()) {
    t = total.get<std::string>();
  } else {
    return std::nullopt;
  }
  t = utf8::recortar(t);
  if (moneda.is_string()) {
    const std::string& m = moneda.get_ref<const std::string&>();
    // Requiring exactly three ASCII capitals keeps an arbitrary currency text from being cut out
    // of the total.
    const bool codigo = m.size() == 3 && std::ranges::all_of(m, [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    if (codigo && t.size() >= 3) {
      if (t.starts_with(m)) {
        t.erase(0, 3);
      } else if (t.ends_with(m)) {
        t.erase(t.size() - 3);
      }
      t = utf8::recortar(t);
    }
  }
  const auto digitos = [](std::string_view s) {
    return std::ranges::all_of(s, [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  std::string entero = t;
  std::string fraccion;
  // The split is at the first dot, so a second one lands in the fraction and fails: "1.250.00"
  // gives nothing, and so does "10." with its empty fraction.
  if (const auto punto = t.find('.'); punto != std::string::npos) {
    entero = t.substr(0, punto);
    fraccion = t.substr(punto + 1);
    if (fraccion.empty() || !digitos(fraccion)) return std::nullopt;
  }
  if (entero.empty() || !digitos(entero)) return std::nullopt;
  // For an integer part made of zeros the search returns npos and the erase empties the string,
  // hence the "0" put back on the next line.
  entero.erase(0, entero.find_first_not_of('0'));
  if (entero.empty()) entero = "0";
  // When the fraction is empty or all zeros the search returns npos, and npos + 1 wraps to 0,
  // which erases the whole fraction: "10.00" ends as "10".
  fraccion.erase(fraccion.find_last_not_of('0') + 1);
  return fraccion.empty() ? entero : entero + "." + fraccion;
}

// Column order: Spanish, English, French, Italian, Chinese.
using Textos = std::array<std::string_view, 5>;
constexpr Textos PEDIDO_CREADO = {"La tienda creó el pedido.", "The store created the order.",
                                  "La boutique a créé la commande.", "Il negozio ha creato l’ordine.",
                                  "商店已创建订单。"};
constexpr Textos PAGO_CONFIRMADO = {"La tienda confirmó el pago.", "The store confirmed the payment.",
                                    "La boutique a confirmé le paiement.", "Il negozio ha confermato il pagamento.",
                                    "商店已确认付款。"};
constexpr Textos PAGO_SIN_CONFIRMAR = {"El pago sigue sin comprobarse.", "Payment has not been confirmed.",
                                       "Le paiement n’est pas confirmé.", "Il pagamento non è confermato.",
                                       "付款尚未确认。"};
constexpr Textos RESULTADO_SIN_CONFIRMAR = {
    "No se pudo comprobar el resultado del pedido. Antes de intentarlo de nuevo, hay que verificar su estado. El pago "
    "sigue sin comprobarse.",
    "The order result could not be confirmed. Its status must be checked before trying again. Payment has not been "
    "confirmed.",
    "Le résultat de la commande n’a pas pu être confirmé. Son état doit être vérifié avant de réessayer. Le paiement "
    "n’est pas confirmé.",
    "Non è stato possibile confermare l’esito dell’ordine. Occorre verificarne lo stato prima di riprovare. Il "
    "pagamento non è confermato.",
    "无法确认订单结果。重试前必须先核实订单状态。付款尚未确认。"};
constexpr Textos CANCELADO = {"La tienda informa que este pedido fue cancelado o reembolsado.",
                              "The store says this order was cancelled or refunded.",
                              "La boutique indique que cette commande a été annulée ou remboursée.",
                              "Il negozio indica che questo ordine è stato annullato o rimborsato.",
                              "商店显示此订单已取消或退款。"};

// Any value other than the four codes tested here falls to column 0, so the index stays within the
// five columns of a Textos.
std::size_t idioma_de(const json& resultado) {
  const json idioma = miembro(resultado, "_language");
  if (es_texto(idioma, "en")) return 1;
  if (es_texto(idioma, "fr")) return 2;
  if (es_texto(idioma, "it")) return 3;
  if (es_texto(idioma, "zh")) return 4;
  return 0;
}

}  // namespace

json hechos_anunciables(const estado::Compra& compra) {
  const json& r = compra.resultado;
  json hechos = {{"estado", compra.estado}, {"summary_ref", referencia_real(r, compra.summary_ref)}};
  if (!r.is_object()) return hechos;
  for (const char* clave : {"order_created", "payment_verified", "payment", "payment_status", "order_status",
                            "payment_url", "url", "currency", "order_number", "number"}) {
    // An absent member is left out, not written as null, so its later appearance makes the facts
    // differ.
    if (const auto it = r.find(clave); it != r.end()) hechos[clave] = *it;
  }
  if (const auto it = r.find("total"); it != r.end()) {
    // Normalising keeps a mere change of spelling from looking like news: the number 10 and the
    // text "ARS 10.00" with currency "ARS" both give "10". A total that cannot be normalised is
    // kept as it came, so a change in it still shows.
    const auto plano = total_normalizado(*it, miembro(r, "currency"));
    hechos["total"] = plano ? json(*plano) : *it;
  }
  return hechos;
}

std::string texto_de_compra(std::string_view estado, const json& resultado, std::string_view resumen_text,
                            std::string_view total_text, bool hechos_nuevos) {
  // The summary and the total are answered before hechos_nuevos is looked at, so they are given
  // again even when nothing has changed.
  if (estado == "presentado" || estado == "por_presentar") return std::string(resumen_text);
  if (estado == "total_pendiente") return std::string(total_text);
  if (!hechos_nuevos) return {};
  const std::size_t i = idioma_de(resultado);
  if (estado == "pagado") return std::string(PAGO_CONFIRMADO[i]);
  if (estado == "pedido") {
    std::string t = std::string(PEDIDO_CREADO[i]) + " " + std::string(PAGO_SIN_CONFIRMAR[i]);
    // A present payment_url wins even if it is null or not a valid link; url is consulted only
    // when the key is absent. The contains test has to come first, because operator[] on a const
    // JSON object requires the key to exist.
    const json enlace = resultado.is_object() && resultado.contains("payment_url") ? resultado["payment_url"]
                                                                                   : miembro(resultado, "url");
    if (enlace.is_string() && ecommerce::enlace_valido(enlace.get_ref<const std::string&>())) {
      t += "\n" + enlace.get<std::string>();
    }
    return t;
  }
  // A purchase still being created gets the same text as an uncertain one: in neither state is the
  // outcome known, and the customer is told to have it checked before retrying.
  if (estado == "creando" || estado == "incierto") return std::string(RESULTADO_SIN_CONFIRMAR[i]);
  if (estado == "cancelado") return std::string(CANCELADO[i]);
  return {};
}

std::string texto_al_cliente(const json& compra, std::string texto_compra) {
  const json verificado = miembro(compra, "payment_verified");
  json enlace = miembro(compra, "payment_url");
  if (compra.is_object() && !compra.contains("payment_url")) enlace = miembro(compra, "url");
  // The comparisons are with JSON true, so the text "true" or the number 1 does not count as true.
  // A payment_verified that is absent or null therefore counts as not verified, and the link goes
  // out.
  if (es_texto(miembro(compra, "estado_local"), "pedido") && miembro(compra, "order_created") == true &&
      verificado != true && enlace.is_string() && ecommerce::enlace_valido(enlace.get_ref<const std::string&>())) {
    return enlace.get<std::string>();
  }
  return texto_compra;
}

std::expected<void, std::string> refrescar_turno(tl_db::DbOwner& db, Turno& turno) {
  const auto compra = estado::ultimo(db, turno.conversation_ref, turno.cuenta_ref);
  if (!compra) return std::unexpected(compra.error());
  if (!*compra) return {};
  const estado::Compra& c = **compra;
  // Set before the view is built, because the view repeats this value as its summary_ref.
  turno.referencia = referencia_real(c.resultado, c.summary_ref);
  json vista = datos_citables(c.resultado);
  // The assignments below need an object: operator[] with a text key throws on an array or a
  // scalar.
  if (!vista.is_object()) vista = json::object();
  vista["estado_local"] = c.estado;
  vista["summary_ref"] = turno.referencia;
  vista["conversation_ref"] = turno.conversation_ref;
  // The default matches idioma_de, which also falls back to Spanish when the result names no
  // language.
  vista["idioma"] =
      c.resultado.is_object() && c.resultado.contains("_language") ? c.resultado["_language"] : json("es");
  turno.compra = vista;
  // These are the states in which the purchase is not settled. For them the customer text stays
  // empty unless the turn has compras_activas; "pedido", "pagado" and "cancelado" go to
  // texto_de_compra regardless.
  const bool abierta = c.estado == "creando" || c.estado == "incierto" || c.estado == "presentado" ||
                       c.estado == "por_presentar" || c.estado == "total_pendiente";
  turno.texto_compra = abierta && !turno.compras_activas
                           ? std::string()
                           : texto_de_compra(c.estado, c.resultado, c.resumen_text, c.total_text, turno.hechos_nuevos);
  if (!turno.texto_compra.empty()) turno.fuente += "\n" + turno.texto_compra;
  // Added even when texto_compra is empty, so the model still knows the state of a purchase about
  // which the customer is told nothing this time.
  turno.contexto +=
      "\nEstado de la compra comprobado por la aplicación: " + json_puente::escribir(turno.compra) +
      ". Si contiene order_created=true existe un pedido, no un pago. Solo payment_verified=true acredita "
      "pago. Nunca deduzcas pago desde la URL o el chat.";
  return {};
}

}  // namespace tienda
