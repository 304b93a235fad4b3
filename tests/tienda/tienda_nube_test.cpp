// A store conversation against the fake cloud's catalogue over real curl, with the agent's engine scripted by
// planning answers: the customer asks for oak tables and the turn's data carries the catalogue's price; the customer
// gives the order's data and exactly the store's summary is what goes out; once that summary was delivered a "sí"
// makes one order and only its payment link is sent. A person taking the conversation while the store answers
// leaves nothing stored.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "src/nube/tienda_estado.h"
#include "src/tienda/tienda_agente.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace tienda_nube_prueba {

using json = nlohmann::json;

// Each test builds customer turns with turno(), which runs tienda_agente::preparar on a local
// database and hands the planner a queue of ready answers. The database and the fake cloud outlive
// the single turn, so what one turn stores or orders is what the next one finds. Checks read both
// sides: leer() for the local purchase rows and tienda() for what the fake store recorded.
// texto_final then shows which text would go out in place of the engine's draft. A delivered
// summary has to be written by hand with mensaje(), because turno() sends nothing.
const std::string TERMINAR_NUBE = R"({"operacion":"terminar"})";

class TiendaEnLaNube : public prueba::ConNubeFalsa {
 protected:
  // Seeds the account and session first, then one agent, contact and conversation. The ids a1 and
  // cv must stay equal to those turno() and mensaje() pass. The currency set on the fake, CRC, is
  // the one the quotes below expect.
  TiendaEnLaNube() {
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_->fila_de_sesion()})
      sql(orden, argumentos);
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    sql("INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h','store')");
    sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES ('a1','ecommerce',1,1,'h')");
    sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
        "VALUES ('cv','ct','a1','h','h')");
    nube_->control("POST", "/estado", {{"tienda", {{"connected", true}, {"provider", "woo"}, {"currency", "CRC"}}}});
    nube_->control("POST", "/tienda", {{"catalogo", true}});
  }
  // ASSERT_TRUE needs a void function and cannot stand in a constructor, so the seeding goes
  // through this helper. A failure leaves only the helper; the caller goes on.
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  // Dereferences the result without a check, so it is only for queries that are known to succeed.
  json leer(const std::string& s) { return json(*store_.db().select(s, json::array())); }
  // One turn whose planning answers are these, in order.
  std::expected<tienda::Turno, std::string> turno(
      const std::string& mensaje, std::deque<std::string> planes,
      const std::function<bool()>& vigente = [] { return true; }) {
    persona::Persona persona;
    // The turn id is derived from the message, so two turns of one test need different texts to
    // have different ids.
    return tienda_agente::preparar(
        store_.db(), "a1", "cv", "t-" + mensaje, {mensaje}, "[]", false, vigente,
        [&](const std::string&) -> std::optional<std::string> {
          // An exhausted queue acts as an engine that gives no answer.
          if (planes.empty()) return std::nullopt;
          std::string r = planes.front();
          planes.pop_front();
          return r;
        },
        persona);
  }
  void mensaje(const std::string& id, const std::string& direccion, const std::string& texto, int orden) {
    // Outbound rows are marked automatic, inbound ones are not. The far-future timestamps put both
    // after anything stamped with the current time, and orden ranks them between themselves.
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, automatic, "
        "content, orden, created_at, updated_at) VALUES (?, 'cv', 'a1', ?, 'sent', 'text', ?, ?, ?, "
        "'2099-01-01T00:00:00Z', '2099-01-01T00:00:00Z')",
        json::array({id, direccion, direccion == "outbound" ? 1 : 0, texto, orden}));
  }
  json tienda() const { return nube_->control("GET", "/tienda"); }

  prueba::StoreTemporal store_;
  // Carries no price: the amount has to come from the store. The extra braces around the item keep
  // items an array holding one object.
  const std::string resumir_ = json{{"operacion", "summary"},
                                    {"arguments",
                                     {{"items", {{{"product_ref", "p-roble"}, {"quantity", 2}}}},
                                      {"buyer", {{"name", "Ana"}, {"email", "ana@x.test"}}}}}}
                                   .dump();
};

TEST_F(TiendaEnLaNube, AnOakTableIsQuotedSummarisedAndOrderedOnce) {
  const auto t1 = turno("¿tienen mesas de roble?",
                        {R"({"operacion":"products","arguments":{"search":"mesas de roble"}})", TERMINAR_NUBE});
  ASSERT_TRUE(t1) << t1.error();
  ASSERT_TRUE(t1->conectada);
  EXPECT_EQ(tienda()["consultas"], json({"products"}));
  EXPECT_NE(t1->contexto.find("\nResultado de products (datos de este turno): {\"items\":[{"), std::string::npos);
  EXPECT_NE(t1->fuente.find("Mesa de roble: CRC 45000"), std::string::npos) << t1->fuente;
  // No purchase is waiting here, so the draft goes out word for word.
  EXPECT_EQ(tienda_agente::texto_final("Sí, la mesa de roble cuesta CRC 45000", *t1),
            "Sí, la mesa de roble cuesta CRC 45000");

  const auto t2 = turno("quiero 2, a nombre de Ana, ana@x.test", {resumir_, TERMINAR_NUBE});
  ASSERT_TRUE(t2) << t2.error();
  const json compras = leer("SELECT summary_ref, estado, resumen_text FROM dulvo_tienda_compras");
  ASSERT_EQ(compras.size(), 1u);
  EXPECT_EQ(compras[0]["estado"], "por_presentar");
  const std::string resumen = compras[0]["resumen_text"];
  // The total is the store's price times the quantity: 45000 × 2 = 90000.
  EXPECT_EQ(resumen, "Resumen del pedido: 2 × Mesa de roble. Total: CRC 90000. ¿Confirmás el pedido?");
  EXPECT_EQ(tienda_agente::texto_final("Te preparo el pedido", *t2), resumen);

  // The summary went out and was delivered; the customer says yes.
  mensaje("m20", "outbound", resumen, 20);
  mensaje("m21", "inbound", "sí", 21);
  // The engine only ends the planning, so the order comes from the application reading the "sí",
  // not from a planned operation.
  const auto t3 = turno("sí", {TERMINAR_NUBE});
  ASSERT_TRUE(t3) << t3.error();
  const std::string ref = compras[0]["summary_ref"];
  EXPECT_EQ(leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "pedido");
  EXPECT_EQ(tienda()["creaciones"][ref], 1);
  EXPECT_EQ(tienda_agente::texto_final("¡Listo!", *t3), "https://pago.example.com/" + ref);
}

TEST_F(TiendaEnLaNube, AnAnswerComingBackAfterAPersonTookOverStoresNothing) {
  bool automatica = true;
  // vigente asks the fake on every check and turns false once a summary exists there, which places
  // the loss of control between the store's answer and the local insert.
  const auto t = turno("quiero 2, a nombre de Ana, ana@x.test", {resumir_, TERMINAR_NUBE}, [&] {
    // The person takes the conversation once the store made its summary.
    if (!tienda()["resumenes"].empty()) automatica = false;
    return automatica;
  });
  // Losing the conversation this late is no error: the turn comes back without purchase text, so
  // the draft is left as it is.
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(tienda()["resumenes"].size(), 1u);
  EXPECT_TRUE(leer("SELECT 1 FROM dulvo_tienda_compras").empty());
  EXPECT_TRUE(t->texto_compra.empty());
  EXPECT_EQ(tienda_agente::texto_final("respuesta", *t), "respuesta");
}

TEST_F(TiendaEnLaNube, TheOwnCartProviderIsAskedForACartNotASummary) {
  nube_->control("POST", "/estado", {{"tienda", {{"connected", true}, {"provider", "local"}, {"currency", "CRC"}}}});
  const std::string carrito = json{{"operacion", "cart"},
                                   {"arguments",
                                    {{"items", {{{"product_ref", "p-roble"}, {"quantity", 2}, {"price", 45000}}}},
                                     {"customer", {{"name", "Ana"}, {"phone", "+50688887777"}}}}}}
                                  .dump();
  // The summary request comes first and leaves no trace in the store, yet planning continues to
  // the cart, which is quoted once and stored in the same state as a summary.
  const auto t = turno("quiero 2, a nombre de Ana", {resumir_, carrito, TERMINAR_NUBE});
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(tienda()["resumenes"].empty());
  EXPECT_EQ(tienda()["cotizaciones"].size(), 1u);
  EXPECT_EQ(leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "por_presentar");
}

}  // namespace tienda_nube_prueba
