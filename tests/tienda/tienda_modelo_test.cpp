// The model's store operations over a real store file and a scripted linked store: the refusal table, the checks
// made before and after the store call, and the summary stored as the conversation's purchase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda_estado.h"
#include "src/tienda/tienda_modelo.h"
#include "tests/tienda/mundo_turno.h"

namespace modelo_prueba {

using json = nlohmann::json;
using mundo_turno::MundoTurno;

// The same text is expected whether control was lost before the store was called or while its
// answer was on the way.
const std::string CAMBIO = "La conversación cambió de control; se conservó la compra sin repetirla";
const std::string RUTA_RESUMEN = "/dulvo/v1/store/checkout/summary";
// A reference of the accepted shape, 36 characters in groups of 8, 4, 4, 4 and 12. The summary
// cases cut one character off to get one that is refused.
const std::string REF = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Starts from a turn that has already found a connected cloud store, so each test exercises only
// the operation and not the preparation before it.
class OperacionModelo : public MundoTurno {
 protected:
  OperacionModelo() {
    turno_.conectada = true;
    turno_.proveedor = "woo";
    turno_.moneda = "₡";
  }
  // Runs one operation on turno_, which the call may change: query data is added to its `fuente`,
  // and a stored summary sets its reference and purchase.
  std::expected<json, std::string> pedir(const std::string& op, const json& args, bool prueba = false) {
    return tienda::ejecutar_modelo_con(store_.db(), servicio_, turno_, op, args, prueba, vigente_);
  }
  // The stored purchases in the order they were inserted. `resultado` comes back as JSON text and
  // has to be parsed by the caller.
  json compras_guardadas() {
    return leer("SELECT summary_ref, estado, resumen_text, resultado FROM dulvo_tienda_compras ORDER BY rowid");
  }
  // Answers whether the program still has control of the conversation. It is handed over anew at
  // each call, so a test can replace it between two operations.
  std::function<bool()> vigente_ = [] { return true; };
};

TEST_F(OperacionModelo, RefusalsNameTheirReasonAndReachNoStore) {
  struct Caso {
    const char* nombre;
    // Brings about the one condition the row is about; it runs after everything else was put back
    // in order.
    std::function<void()> preparar;
    std::string op;
    json args;
    bool prueba;
    std::string texto;
  };
  const json vacio = json::object();
  // Some rows also fix the order of the checks. The cart with an uncertain order runs against a
  // cloud store, where a cart is refused anyway, so the earlier order must be checked before the
  // provider. The test cart uses the local provider, so the refusal can only come from the test
  // bench.
  const std::vector<Caso> casos = {
      {"create", [] {}, "create", vacio, false, "El modelo solo puede consultar productos y preparar el resumen"},
      {"confirmation", [] {}, "confirmation", vacio, false,
       "El modelo solo puede consultar productos y preparar el resumen"},
      {"case differs", [] {}, "Products", vacio, false,
       "El modelo solo puede consultar productos y preparar el resumen"},
      {"array arguments", [] {}, "products", json::array(), false,
       "El modelo solo puede consultar productos y preparar el resumen"},
      {"null arguments", [] {}, "summary", json(), false,
       "El modelo solo puede consultar productos y preparar el resumen"},
      {"store not verified", [this] { turno_.conectada = false; }, "products", vacio, false,
       "La tienda de este turno ya no está disponible"},
      {"account changed", [this] { servicio_.respuesta_cuenta = std::string("u-2"); }, "products", vacio, false,
       "La tienda de este turno ya no está disponible"},
      {"account check failed", [this] { servicio_.respuesta_cuenta = std::unexpected("Tirsa no contestó"); },
       "products", vacio, false, "Tirsa no contestó"},
      {"control lost", [this] { vigente_ = [] { return false; }; }, "products", vacio, false, CAMBIO},
      {"skill off in the turn", [this] { turno_.compras_activas = false; }, "shipping-options", vacio, false,
       "La habilidad de compras está apagada"},
      {"skill switched off since", [this] { compras(0); }, "summary", vacio, false,
       "La habilidad de compras está apagada"},
      {"order in the making", [this] { compra("Resumen anterior", json::object(), "creando"); }, "summary", vacio,
       false, "Comprobá el estado del pedido anterior antes de preparar otro"},
      {"uncertain order", [this] { compra("Resumen anterior", json::object(), "incierto"); }, "cart", vacio, false,
       "Comprobá el estado del pedido anterior antes de preparar otro"},
      {"test summary", [] {}, "summary", vacio, true, "La prueba no envía compras ni datos de pedido a la tienda"},
      {"test cart", [this] { turno_.proveedor = "local"; }, "cart", vacio, true,
       "La prueba no envía compras ni datos de pedido a la tienda"},
      {"cart at a cloud store", [] {}, "cart", vacio, false, "Esta tienda usa el resumen de pedido de Tirsa"},
      {"summary at the own cart", [this] { turno_.proveedor = "local"; }, "summary", vacio, false,
       "La tienda propia prepara el pedido con cart"},
      {"shipping at the own cart", [this] { turno_.proveedor = "local"; }, "shipping-options", vacio, false,
       "La tienda propia prepara el pedido con cart"},
  };
  // The rows change turno_ itself, so each one starts again from this copy.
  const tienda::Turno limpio = turno_;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    turno_ = limpio;
    // The account this turn was prepared for. The row that answers "u-2" is refused because the
    // account no longer matches it.
    servicio_.respuesta_cuenta = std::string("u-1");
    vigente_ = [] { return true; };
    compras(1);
    sql("DELETE FROM dulvo_tienda_compras");
    // Must follow the resets above, which would otherwise undo what the row sets up, such as a
    // skill switched off or a purchase in the making.
    c.preparar();
    const auto r = pedir(c.op, c.args, c.prueba);
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.texto);
    // The recorded calls are not cleared between rows, so an empty list also confirms that no
    // earlier row reached the store.
    EXPECT_TRUE(tienda_.llamadas().empty());
    EXPECT_EQ(turno_.fuente, limpio.fuente);
  }
}

TEST_F(OperacionModelo, QueriesReachTheStoreAndTheirDataJoinsTheTurn) {
  // An order in the making blocks a new summary but not a query: products must go through with
  // this row present.
  compra("Resumen anterior", json::object(), "creando");
  // The model gets the answer whole, `_costo` included, but the key with the leading underscore is
  // left out of the data kept in the turn.
  const json respuesta = {{"products", {{{"name", "Mesa"}, {"price", 45000}, {"_costo", 9}}}}};
  tienda_.responder("POST", "/dulvo/v1/store/checkout/products", respuesta);
  const auto r = pedir("products", {{"search", "mesa"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, respuesta);
  ASSERT_EQ(tienda_.llamadas().size(), 1u);
  // The model's arguments are wrapped and sent together with the conversation's reference, which
  // comes from the turn and not from the model.
  EXPECT_EQ(tienda_.llamadas()[0]["cuerpo"],
            json({{"arguments", {{"search", "mesa"}}}, {"conversation_ref", turno_.conversation_ref}}));
  // Two parts are added, each on its own line: the filtered JSON and a readable line per product.
  // A numeric price is written as it is, 45000, after the turn's currency.
  EXPECT_EQ(turno_.fuente, "\n" + std::string(R"({"products":[{"name":"Mesa","price":45000}]})") + "\nMesa: ₡ 45000");

  // The test bench reaches the store for every query but the purchase ones.
  sql("DELETE FROM dulvo_tienda_compras");
  // shipping-options is allowed in a test although it needs the purchase skill, since it sends no
  // purchase.
  for (const std::string op : {"products", "product", "categories", "shipping-options"}) {
    EXPECT_TRUE(pedir(op, {{"page", 2}}, true)) << op;
  }
  // A refusal by the store comes back as it is and is not kept.
  const std::string fuente = turno_.fuente;
  // The store answered, so the call succeeds and the model can read the code. Only the turn's data
  // stays as it was, because a refusal holds no facts for a reply.
  const json rechazo = {{"ok", false}, {"code", "purchase_needs_review"}, {"options", nullptr}};
  tienda_.responder("POST", "/dulvo/v1/store/checkout/product", rechazo);
  const auto r2 = pedir("product", {{"product_ref", "p1"}});
  ASSERT_TRUE(r2);
  EXPECT_EQ(*r2, rechazo);
  EXPECT_EQ(turno_.fuente, fuente);
}

// Three outcomes are told apart: an answer that cannot be relied on is an error, a refusal by the
// store is handed to the model without being stored, and a confirmed summary is both returned and
// stored.
TEST_F(OperacionModelo, ASummaryIsStoredOnlyWhenTheStoreConfirmedIt) {
  struct Caso {
    const char* nombre;
    json respuesta;
    json args;
    std::optional<std::string> falla;  // nothing: stored
    // Null means that no purchase may be stored; otherwise the language the stored row must carry.
    json idioma;
  };
  // The limit is inclusive: 30,000 bytes are stored, and one more, added with "y", is refused.
  const std::string grande(30000, 'x');
  const std::vector<Caso> casos = {
      {"reference in another shape",
       {{"summary_ref", "resumen-1"}, {"summary_text", "Resumen"}},
       json::object(),
       "La tienda no confirmó la referencia del resumen",
       nullptr},
      {"reference one short",
       {{"summary_ref", REF.substr(1)}, {"summary_text", "Resumen"}},
       json::object(),
       "La tienda no confirmó la referencia del resumen",
       nullptr},
      {"text over 30,000 bytes",
       {{"summary_ref", REF}, {"summary_text", grande + "y"}},
       json::object(),
       "La tienda no confirmó el texto del resumen",
       nullptr},
      {"blank text",
       {{"summary_ref", REF}, {"summary_text", " \n\t"}},
       json::object(),
       "La tienda no confirmó el texto del resumen",
       nullptr},
      {"text not a text",
       {{"summary_ref", REF}, {"summary_text", 5}},
       json::object(),
       "La tienda no confirmó el texto del resumen",
       nullptr},
      {"refused", {{"ok", false}, {"code", "missing_country"}}, json::object(), std::nullopt, nullptr},
      {"error member",
       {{"error", "x"}, {"summary_ref", REF}, {"summary_text", "R"}},
       json::object(),
       std::nullopt,
       nullptr},
      {"exactly 30,000 bytes, no language",
       {{"summary_ref", REF}, {"summary_text", grande}},
       json::object(),
       std::nullopt,
       "es"},
      {"language given",
       {{"summary_ref", REF}, {"summary_text", "Resumen: 2 mesas "}},
       {{"language", "en"}},
       std::nullopt,
       "en"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Without this the row stored by an earlier case would be counted in the next one.
    sql("DELETE FROM dulvo_tienda_compras");
    tienda_.responder("POST", RUTA_RESUMEN, c.respuesta);
    const auto r = pedir("summary", c.args);
    if (c.falla) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.falla);
    } else {
      ASSERT_TRUE(r) << r.error();
      // The model gets the store's answer unchanged; the `_language` checked below is added only
      // to the stored copy.
      EXPECT_EQ(*r, c.respuesta);
    }
    const json filas = compras_guardadas();
    if (c.idioma.is_null()) {
      EXPECT_TRUE(filas.empty()) << filas;
      continue;
    }
    ASSERT_EQ(filas.size(), 1u);
    EXPECT_EQ(filas[0]["estado"], "por_presentar");
    // The text with the trailing space in the last case shows this: blanks decide only whether a
    // text counts as empty.
    EXPECT_EQ(filas[0]["resumen_text"], c.respuesta["summary_text"]) << "kept as received, not trimmed";
    // Taken from the model's arguments, or "es" when they name no language.
    EXPECT_EQ(json::parse(filas[0]["resultado"].get<std::string>())["_language"], c.idioma);
    // The turn is updated along with the table, so later steps of the same turn see the new
    // purchase without reading it again.
    EXPECT_EQ(turno_.referencia, REF);
    EXPECT_EQ(turno_.compra["estado_local"], "por_presentar");
  }
}

TEST_F(OperacionModelo, AnAnswerArrivingAfterAPersonTookOverIsDropped) {
  int preguntas = 0;
  // True at the first question and false at the second: control is checked once before the store
  // is called and again when its answer arrives.
  vigente_ = [&] { return ++preguntas == 1; };
  tienda_.responder("POST", RUTA_RESUMEN, json{{"summary_ref", REF}, {"summary_text", "Resumen"}});
  const auto r = pedir("summary", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CAMBIO);
  // The store did receive the request; what is dropped is its answer, so neither the table nor the
  // turn may show a summary.
  EXPECT_EQ(tienda_.llamadas().size(), 1u);
  EXPECT_TRUE(compras_guardadas().empty());
  EXPECT_TRUE(turno_.referencia.empty());
}

TEST_F(OperacionModelo, TheOwnCartGoesToTheLocalProvider) {
  turno_.proveedor = "local";
  // An argument outside the cart's contract is refused before the store is called. The single
  // recorded call below belongs to the empty cart that follows.
  const auto rechazo = pedir("cart", {{"coupon", "x"}});
  ASSERT_FALSE(rechazo);
  EXPECT_EQ(rechazo.error(), "La canasta solo admite productos y los datos de entrega del contrato");
  (void)pedir("cart", json::object());
  ASSERT_EQ(tienda_.llamadas().size(), 1u);
  // The local cart has a route of its own, outside the checkout routes used for cloud stores.
  EXPECT_EQ(tienda_.llamadas()[0]["ruta"], "/dulvo/v1/store/cart");
}

}  // namespace modelo_prueba
