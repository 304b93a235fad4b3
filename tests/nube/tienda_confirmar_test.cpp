// The customer's answer to a presented summary over a real store file and a scripted linked store: when the answer is
// handed to the store, what the store's answers do to the purchase, and the customer texts of a purchase.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/nube/tienda_confirmar.h"
#include "src/nube/tienda_texto_compra.h"
#include "tests/nube/mundo_tienda.h"

namespace confirmar_prueba {

using json = nlohmann::json;
using mundo_tienda::Mundo;

// The purchase row is put straight into the database, so no quote passes through the store first.
// A test then writes messages after order 10, queues the store's answer, calls confirmar and reads
// back the calls sent, the state of the row and the note left in turno_.contexto. A fitting answer
// to a presented summary goes to the creation route and one to a pending total goes to
// accept-total, while a purchase being created, uncertain or already ordered only gets a status
// check. The last two tests call functions directly, on how a state and its stored result become
// the customer's text and the facts that may be announced.
const std::string RESUMEN = "Resumen: 2 tortas, total ₡ 18.000";
const std::string CREAR = "/dulvo/v1/store/checkout/create";
const std::string ESTADO_PAGO = "/dulvo/v1/store/checkout/payment-status";

class Confirmar : public Mundo {
 protected:
  // A summary presented by the agent's message at order 10.
  std::string presentada(const std::string& estado = "presentado") {
    mensaje("m10", "outbound", RESUMEN, 10);
    // The order passed is that of the message written just above. Only a purchase with a pending
    // total gets a text for the total, here the same as the summary, so that m10 serves as the
    // presentation in both states.
    return compra(RESUMEN, json::object(), estado, 10, estado == "total_pendiente" ? RESUMEN : "");
  }
  std::expected<void, std::string> confirmar(const std::vector<std::string>& mensajes) {
    return tienda::confirmar_pendiente(store_.db(), tienda_, turno_, mensajes, siempre_);
  }
  std::vector<json> pasos(const std::string& ruta) {
    std::vector<json> r;
    for (const json& l : tienda_.llamadas()) {
      if (l["ruta"] == ruta) r.push_back(l["cuerpo"]);
    }
    return r;
  }
};

TEST_F(Confirmar, TheCustomersYesGoesToTheStoreOnceWithAStableTurnReference) {
  const std::string ref = presentada();
  mensaje("e11", "inbound", "sí", 11);
  tienda_.responder("POST", CREAR, std::unexpected("Tirsa no contestó"));
  ASSERT_TRUE(confirmar({"sí"}));
  ASSERT_EQ(pasos(CREAR).size(), 1u);
  const json cuerpo = pasos(CREAR)[0];
  // Made from the conversation, the summary and the id of the customer's message, with nothing
  // taken from the turn or the clock, so confirming the same batch again gives the same reference.
  const std::string turn_ref = tienda::referencia("confirmacion:" + turno_.conversation_ref + ":" + ref + ":e11");
  EXPECT_EQ(cuerpo, json({{"conversation_ref", turno_.conversation_ref},
                          {"summary_ref", ref},
                          {"confirmation", {{"messages", {"sí"}}, {"turn_ref", turn_ref}}}}));
  // The failed call leaves the purchase uncertain, and the model is told.
  EXPECT_EQ(fila_compra(ref)["estado"], "incierto");
  EXPECT_TRUE(
      turno_.contexto.ends_with("\nLa compra no pudo comprobarse: Tirsa no contestó. No anuncies creación ni pago."));

  // The next turn only asks for the status, and records the order the store reports.
  tienda_.responder("POST", ESTADO_PAGO, json{{"order_created", true}, {"payment_url", "https://pago.example.com/x"}});
  // The same yes comes again, but the row is now uncertain, so it leads to a status check; a
  // creation whose answer was lost is not sent a second time.
  ASSERT_TRUE(confirmar({"sí"}));
  EXPECT_EQ(pasos(CREAR).size(), 1u);
  ASSERT_EQ(pasos(ESTADO_PAGO).size(), 1u);
  EXPECT_EQ(pasos(ESTADO_PAGO)[0],
            json({{"conversation_ref", turno_.conversation_ref}, {"arguments", {{"summary_ref", ref}}}}));
  EXPECT_EQ(fila_compra(ref)["estado"], "pedido");
}

TEST_F(Confirmar, AnAnswerThatIsNotOneCleanBatchIsNotSent) {
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::vector<std::string> mensajes;
  };
  const std::vector<Caso> casos = {
      {"a location", [this] { mensaje("e11", "inbound", "", 11, "sent", "location"); }, {""}},
      {"a person of the business",
       [this] {
         // The automatic mark is left out, so this counts as typed by a person and cuts the yes at
         // 12 off from the summary.
         mensaje("s11", "outbound", "¿Te lo mando?", 11);
         mensaje("e12", "inbound", "sí", 12);
       },
       {"sí"}},
      {"only blanks", [this] { mensaje("e11", "inbound", "   ", 11); }, {"   "}},
      {"a message the turn does not answer", [this] { mensaje("e11", "inbound", "sí", 11); }, {"sí", "ya"}},
      {"31 rows",
       [this] {
         // Orders 11 to 41 make 31 rows that match the 31 texts given, so nothing but their number
         // keeps them from being sent.
         for (int i = 11; i <= 41; ++i) mensaje("e" + std::to_string(i), "inbound", "sí", i);
       },
       std::vector<std::string>(31, "sí")},
      {"nothing since", [] {}, {}},
  };
  for (const Caso& caso : casos) {
    // The cases share the message ids and the summary text, so the rows of one would disturb the
    // next.
    sql("DELETE FROM dulvo_mensajes");
    sql("DELETE FROM dulvo_tienda_compras");
    const std::string ref = presentada();
    caso.preparar();
    EXPECT_TRUE(confirmar(caso.mensajes)) << caso.nombre;
    EXPECT_EQ(fila_compra(ref)["estado"], "presentado") << caso.nombre;
  }
  // One check after the loop covers all cases: presentada makes no call to the store here and the
  // recorder is not reset in between.
  EXPECT_TRUE(tienda_.llamadas().empty());
}

TEST_F(Confirmar, TheAgentsConfirmationRequestKeepsTheBatchAndTheTurnMayAnswerItsTail) {
  const std::string ref = presentada();
  // The last argument marks the message as automatic. It only asks for confirmation and names no
  // number, so it does not break the batch.
  mensaje("s11", "outbound", "¿Confirmas el pedido?", 11, "sent", "text", 1);
  mensaje("e12", "inbound", "a ver", 12);
  mensaje("e13", "inbound", "sí, dale", 13);
  // "otra" is not the end of the batch "a ver", "sí, dale", so nothing is sent and the purchase
  // keeps its state.
  EXPECT_TRUE(confirmar({"otra"}));
  EXPECT_EQ(fila_compra(ref)["estado"], "presentado");
  ASSERT_TRUE(confirmar({"sí, dale"}));
  ASSERT_EQ(pasos(CREAR).size(), 1u);
  // The turn answers only the last message, yet the store receives the whole batch in order.
  // Unlike the program's own cart, this path does not need each text to be a plain yes: "a ver"
  // goes along.
  EXPECT_EQ(pasos(CREAR)[0]["confirmation"]["messages"], json({"a ver", "sí, dale"}));
}

TEST_F(Confirmar, TheSkillOffOrAnotherClaimantSendsNothing) {
  const std::string ref = presentada();
  mensaje("e11", "inbound", "sí", 11);
  // With the skill off the call still succeeds and simply sends nothing, whereas losing the
  // conversation, tested below, is reported as an error.
  sql("UPDATE dulvo_agente_habilidades SET enabled=0");
  ASSERT_TRUE(confirmar({"sí"}));
  EXPECT_EQ(fila_compra(ref)["estado"], "presentado");
  EXPECT_TRUE(tienda_.llamadas().empty());
  sql("UPDATE dulvo_agente_habilidades SET enabled=1");
  // The callback says whether this process still holds the conversation. The skill is on and the
  // yes fits, so the false alone stops the call before anything is sent.
  EXPECT_EQ(prueba::falla(tienda::confirmar_pendiente(store_.db(), tienda_, turno_, {"sí"}, [] { return false; })),
            "La conversación cambió de control; se conservó la compra sin repetirla");
  EXPECT_TRUE(tienda_.llamadas().empty());
}

TEST_F(Confirmar, ARefusalSendsTheSummaryBackForANewPresentation) {
  struct Caso {
    std::string estado;
    std::string paso;
    std::string_view nota;
    std::string queda;
  };
  const std::vector<Caso> casos = {
      {"presentado", CREAR, tienda::NOTA_CREACION_RECHAZADA, "por_presentar"},
      {"total_pendiente", "/dulvo/v1/store/checkout/accept-total", tienda::NOTA_TOTAL_RECHAZADO, "total_pendiente"},
  };
  for (const Caso& c : casos) {
    sql("DELETE FROM dulvo_mensajes");
    sql("DELETE FROM dulvo_tienda_compras");
    // The note is compared as a whole at the end of the loop, so text left by the case before
    // would fail it.
    turno_.contexto.clear();
    const std::string ref = presentada(c.estado);
    mensaje("e11", "inbound", "sí", 11);
    tienda_.responder("POST", c.paso, json{{"code", "purchase_needs_review"}, {"ok", false}, {"options", nullptr}});
    ASSERT_TRUE(confirmar({"sí"})) << c.estado;
    const json f = fila_compra(ref);
    // A refused creation goes back to be presented, while a refused total keeps its state and only
    // loses its presentation.
    EXPECT_EQ(f["estado"], c.queda);
    // With no presentation order, the old yes has nothing to answer and cannot be sent again.
    EXPECT_TRUE(f["presentado_orden"].is_null());
    // 11 is the order of e11, the answer that the store has just refused.
    EXPECT_EQ(json::parse(f["resultado"].get<std::string>())["_presentacion_tras_orden"], 11);
    EXPECT_EQ(turno_.contexto, c.nota);
  }
}

TEST_F(Confirmar, TheStatusCheckRetiresOnlyAnAttemptTheStoreSaysWasNeverMade) {
  struct Caso {
    json resultado;
    std::string estado;
    json respuesta;
    std::string queda;
    std::string_view nota;
  };
  const json no_creado = {{"code", "not_created"}, {"ok", false}};
  // Only not_created retires a purchase, and only while it is uncertain or being created with no
  // order on record. A stored order_created or the state pedido outweighs that answer, and
  // order_not_found does not count as a denial.
  const std::vector<Caso> casos = {
      {json::object(), "incierto", no_creado, "reemplazado", tienda::NOTA_NO_CREADO},
      {json::object(), "creando", no_creado, "reemplazado", tienda::NOTA_NO_CREADO},
      {{{"order_created", true}}, "incierto", no_creado, "incierto", tienda::NOTA_CONSULTA_FALLIDA},
      {json::object(), "pedido", no_creado, "pedido", tienda::NOTA_CONSULTA_FALLIDA},
      {json::object(), "incierto", {{"status", "order_not_found"}}, "incierto", tienda::NOTA_CONSULTA_FALLIDA},
  };
  for (const Caso& c : casos) {
    turno_.contexto.clear();
    // State, result and answer go into the text so that each case has a summary of its own; the
    // rows of earlier cases stay in the table.
    const std::string ref =
        compra("Resumen " + c.estado + c.resultado.dump() + c.respuesta.dump(), c.resultado, c.estado);
    tienda_.responder("POST", ESTADO_PAGO, c.respuesta);
    // No customer texts are passed: following up an unsettled purchase does not wait for a new
    // message.
    ASSERT_TRUE(confirmar({}));
    EXPECT_EQ(fila_compra(ref)["estado"], c.queda) << c.estado << " " << c.respuesta;
    EXPECT_EQ(turno_.contexto, c.nota);
    // Takes this purchase out of the way, so that the next call works on the row of its own case.
    sql("UPDATE dulvo_tienda_compras SET estado='reemplazado'");
  }
  // A status call that fails changes nothing and says nothing.
  turno_.contexto.clear();
  const std::string ref = compra("Resumen de un fallo", json::object(), "incierto");
  tienda_.responder("POST", ESTADO_PAGO, std::unexpected("Tirsa no contestó"));
  ASSERT_TRUE(confirmar({}));
  EXPECT_EQ(fila_compra(ref)["estado"], "incierto");
  EXPECT_TRUE(turno_.contexto.empty());
}

TEST(TiendaTextoDeCompra, TheCustomersTextFollowsTheStateAndTheLanguage) {
  const std::string enlace = "https://pago.example.com/p/1";
  struct Caso {
    std::string estado;
    json resultado;
    bool nuevos;
    std::string texto;
  };
  // The language must match exactly: "EN" and "en-US" fall back to Spanish. A link goes on a line
  // of its own and only if it is https. A payment_url that is present but null still hides url, so
  // no link is shown. With nuevos false an order gives no text, while the summary and the total
  // are returned even then.
  const std::vector<Caso> casos = {
      {"pedido",
       {{"_language", "it"}, {"payment_url", enlace}},
       true,
       "Il negozio ha creato l’ordine. Il pagamento non è confermato.\n" + enlace},
      {"pedido",
       {{"_language", "it"}, {"payment_url", "http://x"}},
       true,
       "Il negozio ha creato l’ordine. Il pagamento non è confermato."},
      {"pedido",
       {{"_language", "EN"}, {"url", enlace}},
       true,
       "La tienda creó el pedido. El pago sigue sin comprobarse.\n" + enlace},
      {"pedido",
       {{"_language", "en-US"}, {"payment_url", nullptr}, {"url", enlace}},
       true,
       "La tienda creó el pedido. El pago sigue sin comprobarse."},
      {"pedido", {{"_language", "en"}}, false, ""},
      {"pagado", {{"_language", "fr"}}, true, "La boutique a confirmé le paiement."},
      {"incierto", {{"_language", "zh"}}, true, "无法确认订单结果。重试前必须先核实订单状态。付款尚未确认。"},
      {"cancelado", {{"_language", "en"}}, true, "The store says this order was cancelled or refunded."},
      {"presentado", json::object(), false, "el resumen"},
      {"total_pendiente", json::object(), false, "el total"},
      {"reemplazado", json::object(), true, ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(tienda::texto_de_compra(c.estado, c.resultado, "el resumen", "el total", c.nuevos), c.texto)
        << c.estado << " " << c.resultado;
  }
}

TEST(TiendaHechos, TheTotalIsWrittenPlainlyOnlyWhenItIsANumber) {
  struct Caso {
    json total;
    json moneda;
    json queda;
  };
  // The currency code is taken off either end, then extra zeros go: " CRC 001.500 " becomes "1.5"
  // and "000" becomes "0". What is not a plain number after that stays as it came: "1,500.00" for
  // its comma, ".5" and "5." for a missing side, "usd 5" for its lower-case code, and an array.
  const std::vector<Caso> casos = {
      {"USD 20.10", "USD", "20.1"}, {" CRC 001.500 ", "CRC", "1.5"},
      {12.0, nullptr, "12"},        {"1,500.00", "USD", "1,500.00"},
      {"usd 5", "usd", "usd 5"},    {"5 EUR", "EUR", "5"},
      {"000", nullptr, "0"},        {".5", nullptr, ".5"},
      {"5.", nullptr, "5."},        {json::array({1}), nullptr, json::array({1})},
  };
  for (const Caso& c : casos) {
    tienda::estado::Compra compra;
    compra.estado = "pedido";
    compra.summary_ref = "fila";
    compra.resultado = {{"total", c.total}, {"order_created", true}, {"otro", 1}};
    // A case without a currency leaves the member out altogether instead of storing a null.
    if (!c.moneda.is_null()) compra.resultado["currency"] = c.moneda;
    const json h = tienda::hechos_anunciables(compra);
    EXPECT_EQ(h["total"], c.queda) << c.total;
    EXPECT_EQ(h["estado"], "pedido");
    EXPECT_EQ(h["order_created"], true);
    // Only chosen members of the result are passed on, so an unknown one must not appear among the
    // facts.
    EXPECT_FALSE(h.contains("otro"));
  }
}

}  // namespace confirmar_prueba
