// The program's own cart provider over a real store file and a scripted store: the quote it records, the requests it
// refuses, and the one confirmed cart that a plain yes sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda_canasta.h"
#include "src/nube/tienda_confirmar.h"
#include "src/nube/tienda_local.h"
#include "tests/nube/mundo_tienda.h"

namespace canasta_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;
namespace local = tienda::local;

// The tests share one pattern over a scripted store and a real database. presentada queues the
// store's answer, records the quote, writes its summary as an outbound message at order 10 and
// marks the purchase presented. A test then adds customer messages at later orders, queues further
// answers and calls confirmar; answers have to be queued before the call that uses them. What went
// out is read back from the recorded calls, and what was kept from the purchases table or turno_.
const std::string CANASTA(local::RUTA_CANASTA);

// The amounts agree with each other: one item at 9000 with no discount, shipping or tax gives a
// total of 9000. The expected summary text is built from this same value, so a change here moves
// both sides of the comparison.
json cotizacion() {
  return {{"currency", "CRC"},  {"items", {{{"name", "Torta"}, {"quantity", 1}, {"price", 9000}}}},
          {"subtotal", 9000},   {"discount_amount", 0},
          {"shipping_cost", 0}, {"tax_amount", 0},
          {"total", 9000}};
}

class Canasta : public Mundo {
 protected:
  // Recorded routes are compared as whole strings, so the query members must stand in exactly the
  // order in which the program writes them.
  std::string orden_ruta(const std::string& ref) const {
    return "/dulvo/v1/store/orders?conversation_ref=" + turno_.conversation_ref + "&reference=" + ref;
  }
  std::expected<json, std::string> preparar(const json& pedido) {
    return local::preparar(store_.db(), tienda_, turno_, pedido, siempre_);
  }
  std::vector<json> llamadas_a(const std::string& metodo, const std::string& ruta) {
    std::vector<json> r;
    for (const json& l : tienda_.llamadas()) {
      if (l["metodo"] == metodo && l["ruta"] == ruta) r.push_back(l["cuerpo"]);
    }
    return r;
  }
  // A quote recorded and presented at order 10; its reference.
  std::string presentada(const json& pedido = {{"items", json::array({{{"product_ref", "p1"}, {"quantity", 1}}})}}) {
    json canasta = pedido;
    canasta.erase("language");
    // The reference is worked out here independently of preparar: conversation, turn, language and
    // the dump of the cart without its language. The scripted answer has to echo it, so it is
    // needed before the call. Object keys are kept sorted, so the order in which a test writes the
    // members does not change the dump.
    const std::string ref = tienda::referencia("canasta:" + turno_.conversation_ref + ":t1:es:" + canasta.dump());
    tienda_.responder(
        "POST", CANASTA,
        json{{"status", "proposed"}, {"reference", ref}, {"order_created", false}, {"review", cotizacion()}});
    const auto r = preparar(pedido);
    EXPECT_TRUE(r) << r.error();
    // The stored message and presentar must agree on order 10, because the customer's answer is
    // looked for in the rows after it.
    mensaje("m10", "outbound", *local::resumen(cotizacion(), "es"), 10);
    EXPECT_TRUE(tienda::estado::presentar(store_.db(), ref, 10, false));
    return ref;
  }
  std::expected<void, std::string> confirmar(const std::vector<std::string>& textos) {
    return tienda::confirmar_pendiente(store_.db(), tienda_, turno_, textos, siempre_);
  }
};

TEST_F(Canasta, AQuoteIsRecordedAsTheSummaryToPresent) {
  // A language that is not text falls back to "es", which both the reference built in presentada
  // and the stored _language show. The member itself must not reach the store.
  const json pedido = {{"items", json::array({{{"product_ref", "p1"}, {"quantity", 1}}})}, {"language", 5}};
  const std::string ref = presentada(pedido);
  ASSERT_EQ(ref.size(), 36u);
  const auto enviados = llamadas_a("POST", CANASTA);
  ASSERT_EQ(enviados.size(), 1u);
  // The whole body is compared, so a leaked language or any extra member fails here.
  EXPECT_EQ(enviados[0], json({{"items", pedido["items"]},
                               {"reference", ref},
                               {"conversation_ref", turno_.conversation_ref},
                               {"confirmed", false}}));
  const json fila = leer("SELECT estado, resumen_text, resultado FROM dulvo_tienda_compras WHERE summary_ref=?",
                         json::array({ref}))[0];
  EXPECT_EQ(fila["resumen_text"], *local::resumen(cotizacion(), "es"));
  // The result column holds JSON as text, hence the second parse. Its _request is the body exactly
  // as sent, the one a later confirmation must repeat.
  const json resultado = json::parse(fila["resultado"].get<std::string>());
  EXPECT_EQ(resultado["_provider"], "local");
  EXPECT_EQ(resultado["_language"], "es");
  EXPECT_EQ(resultado["_request"], enviados[0]);
  EXPECT_EQ(turno_.referencia, ref);

  // What the model may cite carries the reference and the text, never the program's own members.
  tienda_.responder(
      "POST", CANASTA,
      json{{"status", "proposed"}, {"reference", ref}, {"order_created", false}, {"review", cotizacion()}});
  const auto citable = preparar(pedido);
  ASSERT_TRUE(citable) << citable.error();
  EXPECT_EQ((*citable)["summary_ref"], ref);
  EXPECT_EQ((*citable)["summary_text"], fila["resumen_text"]);
  for (const char* privado : {"_provider", "_request", "_language"}) EXPECT_FALSE(citable->contains(privado));
  // The same cart in the same turn is the same purchase.
  EXPECT_EQ(leer("SELECT COUNT(*) AS n FROM dulvo_tienda_compras")[0]["n"], 1);
}

TEST_F(Canasta, ARequestWithTheProgramsOwnMembersOrAnUnknownOneSendsNothing) {
  // The first three values try to set what the program fills in itself, the fourth puts an unknown
  // member beside an allowed one, and the last two are not objects. All are refused with the same
  // text before any call.
  for (const json& malo : {json{{"reference", "x"}}, json{{"conversation_ref", "x"}}, json{{"confirmed", true}},
                           json{{"items", json::array()}, {"otro", 1}}, json::array(), json("cart")}) {
    EXPECT_EQ(prueba::falla(preparar(malo)), "La canasta solo admite productos y los datos de entrega del contrato")
        << malo;
  }
  EXPECT_TRUE(tienda_.llamadas().empty());
  // An empty request is a cart of its own: only the program's members go out.
  tienda_.responder("POST", CANASTA, json{{"status", "proposed"}, {"reference", "otra"}, {"order_created", false}});
  // The answer has no review and names another reference, so there is no quote to record, and the
  // failure must leave no purchase row behind.
  EXPECT_EQ(prueba::falla(preparar(json::object())), "La tienda no confirmó la cotización de esta canasta");
  ASSERT_EQ(llamadas_a("POST", CANASTA).size(), 1u);
  // The three are reference, conversation_ref and confirmed; an items member added for an empty
  // request would make four.
  EXPECT_EQ(llamadas_a("POST", CANASTA)[0].size(), 3u);
  EXPECT_TRUE(leer("SELECT summary_ref FROM dulvo_tienda_compras").empty());
}

TEST_F(Canasta, APlainYesSendsTheSameCartConfirmedOnce) {
  const std::string ref = presentada();
  mensaje("e11", "inbound", "sí", 11);
  tienda_.responder("GET", orden_ruta(ref), json{{"found", true}, {"status", "proposed"}, {"order_created", false}});
  tienda_.responder("POST", CANASTA, json{{"reference", ref}, {"order_created", true}, {"status", "created"}});
  ASSERT_TRUE(confirmar({"sí"}));
  const auto enviados = llamadas_a("POST", CANASTA);
  ASSERT_EQ(enviados.size(), 2u);
  // The expected order is the recorded quote with one flag turned, so any drift in the items or
  // the reference between quote and order fails.
  json esperado = enviados[0];
  esperado["confirmed"] = true;
  EXPECT_EQ(enviados[1], esperado);
  // The status is asked once before the cart goes out; the store's answer that the quote is still
  // only proposed is what lets the order be sent.
  EXPECT_EQ(llamadas_a("GET", orden_ruta(ref)).size(), 1u);
  EXPECT_EQ(fila_compra(ref)["estado"], "pedido");
  // The order made, later turns only follow it.
  ASSERT_TRUE(confirmar({"sí"}));
  EXPECT_EQ(llamadas_a("POST", CANASTA).size(), 2u);
}

TEST_F(Canasta, ADroppedAnswerEndsInTheOrderThroughTheCheckNeverASecondCart) {
  const std::string ref = presentada();
  mensaje("e11", "inbound", "dale", 11);
  // The two GET answers are used in the order queued. The first finds no order, so the cart is
  // sent; its answer is lost, and the second, within the same confirmar call, finds the order
  // made.
  tienda_.responder("GET", orden_ruta(ref), json{{"found", true}, {"status", "proposed"}, {"order_created", false}});
  tienda_.responder("POST", CANASTA, std::unexpected("Tirsa no contestó"));
  tienda_.responder("GET", orden_ruta(ref), json{{"found", true}, {"order_created", true}, {"status", "created"}});
  ASSERT_TRUE(confirmar({"dale"}));
  // Two is the quote plus a single confirmed cart: the failed POST is not repeated.
  EXPECT_EQ(llamadas_a("POST", CANASTA).size(), 2u);
  EXPECT_EQ(fila_compra(ref)["estado"], "pedido");
}

TEST_F(Canasta, WhatIsNotAPlainYesToTheSummaryAloneSendsNothing) {
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::vector<std::string> textos;
  };
  const std::vector<Caso> casos = {
      {"a photo between",
       [this] {
         // Written by hand because a photo needs the media columns. At order 11 it falls between
         // the summary at 10 and the yes at 12.
         sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, content, "
             "orden, created_at, updated_at, media_path, media_mime, media_size, media_sha256) VALUES ('f11', 'cv', "
             "'a1', 'inbound', 'sent', 'image', '', 11, 'h', 'h', 'f.jpg', 'image/jpeg', 3, ?)",
             json::array({std::string(64, 'a')}));
         mensaje("e12", "inbound", "sí", 12);
       },
       {"sí"}},
      {"one more text than the turn answers", [this] { mensaje("e11", "inbound", "sí", 11); }, {"hola", "sí"}},
      {"not a yes", [this] { mensaje("e11", "inbound", "¿cuánto cuesta?", 11); }, {"¿cuánto cuesta?"}},
      {"31 messages",
       [this] {
         // Orders 11 to 41 inclusive are 31 rows, and the 31 texts agree with them, so only their
         // number stands in the way.
         for (int i = 11; i <= 41; ++i) mensaje("e" + std::to_string(i), "inbound", "sí", i);
       },
       std::vector<std::string>(31, "sí")},
  };
  for (const Caso& c : casos) {
    // presentada reuses the message id m10 and derives the same reference from the same cart, so
    // each case needs empty tables.
    sql("DELETE FROM dulvo_mensajes");
    sql("DELETE FROM dulvo_tienda_compras");
    const std::string ref = presentada();
    // Counted after presentada, because the recorder still holds the calls of earlier cases and
    // the quote just made.
    const auto antes = tienda_.llamadas().size();
    c.preparar();
    // Declining to send is not an error: the call succeeds and the purchase stays presented.
    ASSERT_TRUE(confirmar(c.textos)) << c.nombre;
    EXPECT_EQ(tienda_.llamadas().size(), antes) << c.nombre;
    EXPECT_EQ(fila_compra(ref)["estado"], "presentado") << c.nombre;
  }
}

TEST_F(Canasta, AStoreCheckThatFailsLeavesThePurchaseUncertainWithANote) {
  const std::string ref = presentada();
  mensaje("e11", "inbound", "sí", 11);
  tienda_.responder("GET", orden_ruta(ref), std::unexpected("Tirsa no contestó"));
  ASSERT_TRUE(confirmar({"sí"}));
  EXPECT_EQ(fila_compra(ref)["estado"], "incierto");
  EXPECT_TRUE(turno_.contexto.ends_with(local::NOTA_C));
  // The single POST is the quote. Without a usable status answer the confirmed cart is not sent.
  EXPECT_EQ(llamadas_a("POST", CANASTA).size(), 1u);
  // A later follow-up finds the quote held again and sends the summary back to be presented.
  tienda_.responder("GET", orden_ruta(ref), json{{"found", true}, {"status", "proposed"}});
  ASSERT_TRUE(confirmar({}));
  EXPECT_EQ(fila_compra(ref)["estado"], "por_presentar");
}

}  // namespace canasta_prueba
