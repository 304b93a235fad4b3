// The order summary of the program's own cart provider, byte for byte in each language, its refusals in the order of
// its checks, and the conditions as labelled lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda.h"
#include "src/nube/tienda_local.h"
#include "tests/apoyo/fuzz.h"

namespace local_prueba {

using json = nlohmann::json;
namespace local = tienda::local;

// Amounts as a store sends them: integers, a text, a whole value written 1500.00, a fraction; conditions with a key
// that has no label (capital S) and a nested object.
json review() {
  // The total is not the sum of the parts: 3000 + 1500 + 0.5 is not 4500. The golden texts still
  // show 4500, so amounts are printed as the store sent them and never worked out again. For the
  // same reason 1500.00 prints as 1500.0 and the text "1.500,00" stays as it is.
  return json::parse(R"({
    "currency": "CRC",
    "items": [{"name": "Café", "quantity": 2, "price": 1500, "sku": "x"},
              {"name": "Pan", "quantity": "2 kg", "price": 1500.00}],
    "subtotal": 3000, "discount_amount": 0, "shipping_cost": "1.500,00", "tax_amount": 0.5, "total": 4500,
    "conditions": {"payments": ["SINPE Móvil", "Efectivo"], "shipping": {"cost": 1500, "name": "Express"},
                   "cod": true, "Shipping": "no label"}
  })");
}

TEST(TiendaLocalResumen, GoldenSummariesInEachLanguage) {
  // Conditions follow the sorted order of their keys: `cod`, `payments`, `shipping`. "Shipping"
  // has no label and is left out, as is the item's `sku`. The nested shipping object ends its own
  // last line, and the outer line then adds its own break, which gives the blank line after the
  // name; the closing question brings one more. "es-ES" differs from "es" only in that question.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"es",
       "Resumen del pedido\n"
       "Café · Cantidad: 2 · Precio por unidad: CRC 1500\n"
       "Pan · Cantidad: 2 kg · Precio por unidad: CRC 1500.0\n"
       "Subtotal: CRC 3000\nDescuento: CRC 0\nEntrega: CRC 1.500,00\nImpuestos: CRC 0.5\nTotal: CRC 4500\n"
       "Condiciones:\n"
       "Pago contra entrega: Sí\nPago: SINPE Móvil; Efectivo\nEntrega: Importe: 1500\nNombre: Express\n\n"
       "\n¿Confirmás este pedido?"},
      {"es-ES",
       "Resumen del pedido\n"
       "Café · Cantidad: 2 · Precio por unidad: CRC 1500\n"
       "Pan · Cantidad: 2 kg · Precio por unidad: CRC 1500.0\n"
       "Subtotal: CRC 3000\nDescuento: CRC 0\nEntrega: CRC 1.500,00\nImpuestos: CRC 0.5\nTotal: CRC 4500\n"
       "Condiciones:\n"
       "Pago contra entrega: Sí\nPago: SINPE Móvil; Efectivo\nEntrega: Importe: 1500\nNombre: Express\n\n"
       "\n¿Confirmas este pedido?"},
      {"en",
       "Order summary\n"
       "Café · Quantity: 2 · Unit price: CRC 1500\n"
       "Pan · Quantity: 2 kg · Unit price: CRC 1500.0\n"
       "Subtotal: CRC 3000\nDiscount: CRC 0\nDelivery: CRC 1.500,00\nTax: CRC 0.5\nTotal: CRC 4500\n"
       "Conditions:\n"
       "Payment on delivery: Yes\nPayment: SINPE Móvil; Efectivo\nDelivery: Amount: 1500\nName: Express\n\n"
       "\nConfirm this order?"},
      {"fr",
       "Résumé de la commande\n"
       "Café · Quantité: 2 · Prix unitaire: CRC 1500\n"
       "Pan · Quantité: 2 kg · Prix unitaire: CRC 1500.0\n"
       "Sous-total: CRC 3000\nRéduction: CRC 0\nLivraison: CRC 1.500,00\nTaxes: CRC 0.5\nTotal: CRC 4500\n"
       "Conditions:\n"
       "Paiement à la livraison: Oui\nPaiement: SINPE Móvil; Efectivo\nLivraison: Montant: 1500\nNom: Express\n\n"
       "\nConfirmez-vous cette commande ?"},
      {"it",
       "Riepilogo dell’ordine\n"
       "Café · Quantità: 2 · Prezzo unitario: CRC 1500\n"
       "Pan · Quantità: 2 kg · Prezzo unitario: CRC 1500.0\n"
       "Subtotale: CRC 3000\nSconto: CRC 0\nConsegna: CRC 1.500,00\nImposte: CRC 0.5\nTotale: CRC 4500\n"
       "Condizioni:\n"
       "Pagamento alla consegna: Sì\nPagamento: SINPE Móvil; Efectivo\nConsegna: Importo: 1500\nNome: Express\n\n"
       "\nConfermi questo ordine?"},
      {"zh",
       "订单摘要\n"
       "Café · 数量: 2 · 单价: CRC 1500\n"
       "Pan · 数量: 2 kg · 单价: CRC 1500.0\n"
       "小计: CRC 3000\n优惠: CRC 0\n配送: CRC 1.500,00\n税费: CRC 0.5\n总计: CRC 4500\n"
       "条件:\n"
       "货到付款: 是\n付款: SINPE Móvil; Efectivo\n配送: 金额: 1500\n名称: Express\n\n"
       "\n确认此订单吗？"},
  };
  for (const auto& [idioma, texto] : casos) EXPECT_EQ(local::resumen(review(), idioma), texto) << idioma;
  // Codes that only look like a listed one give the Spanish summary.
  for (const char* idioma : {"en-US", "EN", "pt", "", "es-es"}) {
    // "es-es" must give "Confirmás", not the "Confirmas" of "es-ES", so codes are compared whole
    // and with their case.
    EXPECT_EQ(local::resumen(review(), idioma), casos[0].second) << idioma;
  }
}

// The presence of the key decides about the heading, not its value: without `conditions` there is
// no heading, while a null value prints the heading with nothing under it.
TEST(TiendaLocalResumen, WithoutConditionsOrWithNullConditions) {
  json r = review();
  r.erase("conditions");
  // A price or total of 0 is a real amount and must be printed; only a missing or unusable one is
  // refused.
  r["items"] = json::array({json{{"name", ""}, {"quantity", 1}, {"price", 0}}});
  r["total"] = 0;
  const std::string cuerpo =
      "Order summary\n · Quantity: 1 · Unit price: CRC 0\nSubtotal: CRC 3000\nDiscount: CRC 0\n"
      "Delivery: CRC 1.500,00\nTax: CRC 0.5\nTotal: CRC 0\n";
  EXPECT_EQ(local::resumen(r, "en"), cuerpo + "\nConfirm this order?");
  r["conditions"] = nullptr;
  EXPECT_EQ(local::resumen(r, "en"), cuerpo + "Conditions:\n\nConfirm this order?");
}

// Each case starts from the valid review and breaks one place. The refusals stay in Spanish
// whatever the language of the summary, which is why every case runs with both "es" and "zh".
TEST(TiendaLocalResumen, RefusalsComeInTheOrderOfTheChecks) {
  const std::string MONEDA = "La cotización no informó la moneda";
  const std::string PRODUCTOS = "La cotización no informó los productos";
  const std::string NOMBRE = "La cotización no informó el nombre de un producto";
  const std::string CANTIDAD = "La cotización no informó una cantidad";
  const std::string PRECIO = "La cotización no informó un precio";
  const std::string IMPORTES = "La tienda no entregó todos los importes de la cotización";
  // Returns a copy of the review with the value at `puntero` replaced, or with the member removed
  // when `valor` is the discarded marker. Null cannot be that marker, because a null price is
  // itself one of the cases.
  const auto con = [](const char* puntero, json valor) {
    json r = review();
    if (valor.is_discarded()) {
      json::json_pointer p(puntero);
      // A member can only be erased from the object that holds it: "/items/0/name" is split into
      // the parent "/items/0" and the key "name".
      r.at(p.parent_pointer()).erase(p.back());
    } else {
      r[json::json_pointer(puntero)] = std::move(valor);
    }
    return r;
  };
  const json quitar(json::value_t::discarded);
  // The price case breaks the second item while the first stays valid, so checking only the first
  // item would not be enough. An item that is a plain text is refused for its name, the first
  // thing looked for in an item.
  const std::vector<std::pair<json, std::string>> casos = {
      {json::array(), MONEDA},
      {con("/currency", quitar), MONEDA},
      {con("/currency", 5), MONEDA},
      {con("/items", json::array()), PRODUCTOS},
      {con("/items", json::object()), PRODUCTOS},
      {con("/items/0", "Café"), NOMBRE},
      {con("/items/0/name", quitar), NOMBRE},
      {con("/items/0/quantity", ""), CANTIDAD},
      {con("/items/0/quantity", true), CANTIDAD},
      {con("/items/1/price", nullptr), PRECIO},
      {con("/discount_amount", quitar), IMPORTES},
      {con("/total", ""), IMPORTES},
  };
  for (const auto& [r, texto] : casos) {
    for (const char* idioma : {"es", "zh"}) EXPECT_EQ(local::resumen(r, idioma).error(), texto) << r.dump();
  }
  // The currency is checked before the items, whatever else is wrong.
  json sin_nada = review();
  sin_nada.erase("currency");
  sin_nada["items"] = json::array({json{{"quantity", ""}}});
  EXPECT_EQ(local::resumen(sin_nada, "en").error(), MONEDA);
}

// A scalar gives its text, an array joins its elements with "; " and an object gives one "label:
// value" line per labelled key. Objects drop members whose value renders to nothing, so
// `min_order` holding only the unlabelled "foo" disappears along with its own label. Arrays keep
// such elements as gaps: "a", null and an empty text, then 2.5, become "a; ; ; 2.5".
TEST(TiendaLocalCondiciones, ValuesAsLabelledLines) {
  struct Caso {
    json valor;
    std::string idioma;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {{{"payments", {"SINPE Móvil", "Efectivo"}}, {"shipping", {{"cost", 1500}, {"name", "Express"}}}},
       "es",
       "Pago: SINPE Móvil; Efectivo\nEntrega: Importe: 1500\nNombre: Express\n\n"},
      {{{"address_2", "x"}, {"Shipping", "y"}, {"shipping ", "z"}, {"name", nullptr}, {"title", ""}}, "es", ""},
      {{{"min_order", {{"foo", 1}}}}, "en", ""},
      {true, "es", "Sí"},
      {true, "es-ES", "Sí"},
      {true, "fr", "Oui"},
      {true, "zh", "是"},
      {false, "it", "No"},
      {false, "fr", "Non"},
      {nullptr, "es", ""},
      {json::array(), "es", ""},
      {json::array({"a", nullptr, "", 2.5, 1e21}), "es", "a; ; ; 2.5; 1e+21"},
      {{{"tax_included", true}, {"tax_rate", 13}}, "it", "Incluso: Sì\nAliquota: 13\n"},
  };
  for (const auto& c : casos) EXPECT_EQ(local::condiciones(c.valor, c.idioma), c.texto) << c.valor << c.idioma;
}

// `label` answers with no value for a key it does not list, which is how `condiciones` knows what
// to leave out. Keys are not labels: `instructions` is shown as "Indicaciones", but "indicaciones"
// is not a key. Capitals, a trailing space or a suffix such as "_2" also prevent a match.
TEST(TiendaLocalCondiciones, LabelsMatchWholeKeysOnly) {
  for (const char* idioma : {"es", "en", "fr", "it", "zh", "es-ES", "pt"}) {
    EXPECT_EQ(local::label("sinpe", idioma), "SINPE Móvil") << idioma;
  }
  EXPECT_EQ(local::label("tax_rate", "it"), "Aliquota");
  EXPECT_EQ(local::label("cod", "fr"), "Paiement à la livraison");
  EXPECT_EQ(local::label("instructions", "es"), "Indicaciones");
  EXPECT_EQ(local::label("min_order", "zh"), "最低订单金额");
  EXPECT_EQ(local::label("regions", "en"), "Area");
  for (const char* clave : {"Shipping", "shipping ", "address_2", "", "indicaciones"}) {
    EXPECT_EQ(local::label(clave, "es"), std::nullopt) << clave;
  }
}

// The innermost `true` would print "Sí" if the walk got that far, so an empty text proves that it
// stopped before. Within a summary the excess depth is no refusal: the heading is printed with
// nothing below it and the question follows.
TEST(TiendaLocalCondiciones, AHostileNestingRendersNothingBelowTheLimit) {
  const std::string texto = std::string(100'000, '[') + "true" + std::string(100'000, ']');
  EXPECT_EQ(local::condiciones(json::parse(texto), "es"), "");
  json r = review();
  r["conditions"] = json::parse(texto);
  const auto resumen = local::resumen(r, "es");
  ASSERT_TRUE(resumen) << resumen.error();
  EXPECT_TRUE(resumen->ends_with("Condiciones:\n\n¿Confirmás este pedido?"));
}

TEST(TiendaLocalResumen, ArbitraryReviewsNeitherCrashNorRunLong) {
  prueba::CorridaFuzz corrida(3, 108);
  // Besides JSON punctuation, the fragments include the keys that the code under test treats
  // specially, a number with an exponent and a byte that is not valid UTF-8, so mutations reach
  // its own branches and not just the parser's.
  const prueba::Mutador mutar({"{", "}", "[", "]", ",", ":", "\"", "null", "true", "1e21", "-0.5",
                               "\"conditions\":", "\"items\":", "\"_x\":", "\"indicaciones\":", "\\u00e9", "\xff"},
                              {review().dump()}, 4000);
  std::string texto = review().dump();
  while (corrida.sigue()) {
    // Each round mutates the text of the round before, so changes build up and the input drifts
    // away from a valid review.
    texto = mutar(corrida.azar, texto);
    // Parsing without exceptions turns broken text into a discarded value, which is passed on as
    // well: the functions must cope with it. Their results are ignored, because only a crash or a
    // runaway call matters here.
    const json v = json::parse(texto, nullptr, false);
    for (const char* idioma : {"es", "zh"}) (void)local::resumen(v, idioma);
    (void)tienda::precios_legibles(tienda::datos_citables(v), "CRC");
  }
}

}  // namespace local_prueba
