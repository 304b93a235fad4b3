/*
 * Runs the skill requests found in a model's reply against a real store and checks what each
 * leaves behind. A list of requests goes into ejecutar(), which answers one result per request in
 * the same order; on the way it checks the switch, stores the collected data, fills the contact
 * and performs the skill's action. Tests then read the tables and the log, because a refusal shows
 * only there and in the result. The later tests cover separar(), which cuts the requests out of
 * the reply text, and en_prueba(), which shows the same requests to the test bench without
 * performing them.
 */
#include <gtest/gtest.h>

#include "src/habilidades/ecommerce.h"
#include "src/habilidades/separar.h"
#include "tests/habilidades/mundo_habilidades.h"

namespace {

using habilidades::Desenlace;
using habilidades::Pedido;
using habilidades::Resultado;
using nlohmann::json;
using prueba_habilidades::MundoHabilidades;

// Conversation c1 belongs to agent A and starts without skill rows, so a test must switch on each
// skill it wants to work.
class Ejecutar : public MundoHabilidades {
 protected:
  void SetUp() override {
    MundoHabilidades::SetUp();
    conversacion("c1");
  }
};

// An unknown skill gets its own result, FueraDeCatalogo. One switched off and one without any row
// both give Rechazado.
TEST_F(Ejecutar, RefusesUnknownSwitchedOffAndUnreadableSkillsWritingNothing) {
  habilidad("agenda", 0);
  EXPECT_EQ(
      ejecutar({{"ventas", {{"a", "b"}}}, {"agenda", {{"nombre", "Ana"}}}, {"crm", {{"zona", "Sur"}}}}),
      (std::vector<Resultado>{
          {"ventas", Desenlace::FueraDeCatalogo}, {"agenda", Desenlace::Rechazado}, {"crm", Desenlace::Rechazado}}));
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "ventas", "desconocida")) << bitacora();
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "agenda", "apagada"));
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "crm", "apagada")) << "no row is off";
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0);
  EXPECT_EQ(contacto("name"), nullptr);

  // With the table renamed the switch cannot be read, and this too ends in a refusal instead of
  // running the skill. It adds one log entry to the three above, hence 4.
  mundo::escribir(db(), "ALTER TABLE dulvo_agente_habilidades RENAME TO otra");
  EXPECT_EQ(ejecutar({{"agenda", {{"nombre", "Ana"}}}}), (std::vector<Resultado>{{"agenda", Desenlace::Rechazado}}));
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 4u);
}

TEST_F(Ejecutar, MergesDataInRequestOrderAndFillsTheContactOnlyWhereItIsSafe) {
  habilidad("agenda", 1);
  // Two requests of one reply merge into one row; the second's values win. A bad e-mail is data, not contact.
  EXPECT_EQ(ejecutar({{"agenda", {{"nombre", "Ana"}, {"telefono", "555 12 34"}, {"correo", "ana@correo"}}},
                      {"agenda", {{"nombre", "Ana María"}, {"zona", "Sur"}}}}),
            (std::vector<Resultado>{{"agenda", Desenlace::NadaQueHacer}, {"agenda", Desenlace::NadaQueHacer}}));
  // The values are the union of both requests: nombre comes from the second, telefono and correo
  // survive from the first, and zona is new.
  EXPECT_EQ(datos_de("agenda"),
            json({{"correo", "ana@correo"}, {"nombre", "Ana María"}, {"telefono", "555 12 34"}, {"zona", "Sur"}}));
  EXPECT_EQ(contacto("name"), "Ana María");
  EXPECT_EQ(contacto("phone"), "555 12 34");
  // "ana@correo" has no dot in its domain, so it stays in the skill's data but does not reach the
  // contact.
  EXPECT_EQ(contacto("email"), nullptr);

  // The contact still holds what this skill collected: a correction replaces it.
  ejecutar({{"agenda", {{"telefono", "555 99 88"}, {"correo", "ana @correo.cr"}, {"whatsapp", "123456"}}}});
  // The contact's phone still equalled the stored "555 12 34", which is how the skill recognises
  // its own value and may replace it.
  EXPECT_EQ(contacto("phone"), "555 99 88");
  EXPECT_EQ(contacto("email"), nullptr);
  EXPECT_EQ(contacto("whatsapp"), nullptr) << "six digits are not a number";

  // Once the business edits the phone, the skill leaves it alone.
  mundo::escribir(db(), "UPDATE dulvo_contactos SET phone = '2222 0000' WHERE id = 'ct_c1'");
  // The contact now holds "2222 0000" while the skill's data hold "555 99 88". The two differ, so
  // the phone is kept. The e-mail was still empty in the contact, so a valid one goes in.
  ejecutar({{"agenda", {{"telefono", "555 11 11"}, {"correo", "ana@correo.cr"}}}});
  EXPECT_EQ(contacto("phone"), "2222 0000");
  EXPECT_EQ(contacto("email"), "ana@correo.cr");
  // The skill's own data follow the customer even when the contact is left alone.
  EXPECT_EQ(datos_de("agenda")["telefono"], "555 11 11");
}

// The skills are on for B, so the failure comes from the conversation belonging to A and not from
// a switch.
TEST_F(Ejecutar, AnotherAgentsConversationFailsTheRequestBeforeAnythingIsWritten) {
  mundo::agente(db(), "B", true);
  habilidad("agenda", 1, json::object(), "B");
  habilidad("ecommerce", 1, {{"payment_url", prueba_habilidades::ENLACE}}, "B");
  // The "nota" field matters: it is plain data, so the shop request has something to store, fails
  // there and does not get as far as recording the order.
  EXPECT_EQ(ejecutar({{"agenda", {{"nombre", "Ana"}}}, {"ecommerce", {{"pedido", "torta"}, {"nota", "sin azúcar"}}}},
                     "c1", "t1", "B"),
            (std::vector<Resultado>{{"agenda", Desenlace::Fallido}, {"ecommerce", Desenlace::Fallido}}));
  EXPECT_TRUE(anotado("habilidad_datos_no_guardados", "agenda", "la conversación c1 no es del agente B")) << bitacora();
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0);
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 0) << "a failure to store data skips the action";
}

// The crm fields and the follow-up permission are consumed by their actions, so those requests end
// as Hecho with no data row. An agenda request without fields has nothing to store or do.
TEST_F(Ejecutar, ActionFieldsAreNotStoredAndSkillsWithoutFieldsDoNothing) {
  habilidad("crm", 1);
  habilidad("seguimiento", 1);
  habilidad("agenda", 1);
  EXPECT_EQ(ejecutar({{"crm", {{"motivo", "compra"}, {"resumen", "torta"}, {"productos", "torta"}}},
                      {"seguimiento", {{"permiso", "no"}}},
                      {"agenda", {}}}),
            (std::vector<Resultado>{
                {"crm", Desenlace::Hecho}, {"seguimiento", Desenlace::Hecho}, {"agenda", Desenlace::NadaQueHacer}}));
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0);
}

TEST_F(Ejecutar, AFollowUpRequestRecordsAYesOnlyForTheExactMarkAndWhatTheCustomerSaid) {
  habilidad("seguimiento", 1);
  // Each case has its own conversation, so follow_up starts empty and null afterwards means that
  // nothing was written, which is different from a recorded no, 0.
  struct Caso {
    const char* conversacion;
    const char* permiso;
    const char* dijo;  // the customer's last message
    Desenlace desenlace;
    json follow_up;
  };
  const std::vector<Caso> casos = {
      {"p1", "si", "sí, escríbanme cuando llegue", Desenlace::Hecho, 1},
      // The model's word alone is not enough: the customer's own message must say yes.
      {"p2", "si", "¿cuánto cuesta?", Desenlace::NadaQueHacer, nullptr},
      {"p3", "no", "gracias", Desenlace::Hecho, 0},
      // Only the exact mark is a yes; anything else the model writes is taken as the safer no.
      {"p4", "Si", "sí", Desenlace::Hecho, 0},
  };
  for (const Caso& c : casos) {
    conversacion(c.conversacion);
    mundo::mensaje(db(), {.id = std::string("m_") + c.conversacion,
                          .conversacion_id = c.conversacion,
                          .agente_id = "A",
                          .content = c.dijo});
    // The helper's message is turned into a received inbound one, so that it counts as something
    // the customer said.
    mundo::escribir(db(), "UPDATE dulvo_mensajes SET direction = 'inbound', status = 'received' WHERE id = ?",
                    json::array({std::string("m_") + c.conversacion}));
    EXPECT_EQ(ejecutar({{"seguimiento", {{"permiso", c.permiso}}}}, c.conversacion),
              (std::vector<Resultado>{{"seguimiento", c.desenlace}}))
        << c.conversacion;
    EXPECT_EQ(contacto("follow_up", c.conversacion), c.follow_up) << c.conversacion;
  }
}

TEST_F(Ejecutar, AnOrderIsRecordedOnceWithItsEventAndAPaymentFieldIsRefused) {
  // The contact has a name but an empty e-mail, so the event below shows "Ana" from the contact
  // and the address from the request.
  mundo::escribir(db(), "UPDATE dulvo_contactos SET name = 'Ana', email = '' WHERE id = 'ct_c1'");
  habilidad("ecommerce", 1, {{"payment_url", prueba_habilidades::ENLACE}});
  // The payment field is dropped and logged, but it does not sink the request: the order beside it
  // is still recorded.
  EXPECT_EQ(ejecutar({{"ecommerce", {{"pagado", "sí"}, {"pedido", "2 tortas de chocolate"}, {"correo", "ana@x.cr"}}}}),
            (std::vector<Resultado>{{"ecommerce", Desenlace::Hecho}}));
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 1u);
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "ecommerce", "un pago no se marca desde el chat"));
  // Neither the refused payment field nor the order text is kept as collected data; only the
  // e-mail is.
  EXPECT_EQ(datos_de("ecommerce"), json({{"correo", "ana@x.cr"}}));

  // The id is "ped_" and 32 hex digits of the SHA-256 of the conversation and the order text
  // joined by "|", so the same order in the same conversation gets the same id.
  const std::string id = ecommerce::id_de("c1", "2 tortas de chocolate");
  EXPECT_EQ(id, "ped_59d2ebda8bb0f1a0c33aa03575c0dcb0") << "printf 'c1|2 tortas de chocolate' | sha256sum";
  // Blanks and letter case are evened out before the hash, so this spelling gives the id above. No
  // second order or event appears, and the row keeps its first turn, t1.
  ejecutar({{"ecommerce", {{"pedido", "  2  Tortas de CHOCOLATE "}}}}, "c1", "t2");
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 1);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);
  EXPECT_EQ(columna("SELECT turno_id FROM dulvo_habilidad_pedidos", json::array()), "t1");
  EXPECT_EQ(columna("SELECT cuerpo FROM dulvo_habilidad_eventos WHERE id = ?", json::array({id + ":pedido_creado"})),
            "Tirsa Dulvo\nEmpresa: \nAgente: Agente A\nCliente: Ana\nCorreo: ana@x.cr\nWhatsApp: \nTeléfono: \n"
            "Pedido creado · Pendiente de pago. El pago no se puede comprobar desde Tirsa Dulvo\n"
            "Detalle: 2 tortas de chocolate\nFecha y hora del evento: 2026-12-17T10:00:00.000Z\nReferencia: " +
                id + "\nConsultá la conversación en la bandeja de Tirsa Dulvo.");
}

// The link is plain http and so counts as missing. Data are stored before the action is tried,
// which is why the name remains although the order is refused.
TEST_F(Ejecutar, AnOrderWithoutAGoodLinkIsRefusedAndItsDataStayStored) {
  habilidad("ecommerce", 1, {{"payment_url", "http://pagos.ejemplo.cr"}});
  EXPECT_EQ(ejecutar({{"ecommerce", {{"pedido", "torta"}, {"nombre", "Ana"}}}}),
            (std::vector<Resultado>{{"ecommerce", Desenlace::NadaQueHacer}}));
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "ecommerce", "sin enlace de pago"));
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 0);
  EXPECT_EQ(datos_de("ecommerce"), json({{"nombre", "Ana"}}));
}

}  // namespace

namespace {

TEST_F(Ejecutar, TheTestBenchShowsEachCatalogueRequestWithEveryKeyAndRunsNothing) {
  habilidad("ecommerce", 1, {{"payment_url", std::string(prueba_habilidades::ENLACE)}});
  habilidad("seguimiento", 1);
  // Four requests go in and three views come out, because "ventas" is not in the catalogue.
  // "agenda" is off but is still shown, marked as not allowed.
  const auto vista = habilidades::en_prueba(db(), "A",
                                            {{"ventas", {{"a", "b"}}},
                                             {"ecommerce", {{"pedido", "torta"}, {"pago", "sí"}, {"nombre", "Ana"}}},
                                             {"seguimiento", {{"permiso", "si"}}},
                                             {"agenda", {{"nombre", "Ana"}}}});
  ASSERT_EQ(vista.size(), 3u);
  // The dump is compared as text, so key order is part of the check and keys without a value must
  // appear as null. The order has its own key, and the payment field is missing from datos.
  EXPECT_EQ(vista[0].a_json().dump(),
            R"({"clave":"ecommerce","nombre":"E-commerce","permitida":true,"datos":[["nombre","Ana"]],)"
            R"("reservaria":null,"duracion":null,"pedido":"torta","enlace":")" +
                std::string(prueba_habilidades::ENLACE) + R"(","oportunidad":null,"interes":null})");
  // Here the permission is shown among the data, although ejecutar() treats it as an action field
  // and stores none.
  EXPECT_EQ(vista[1].a_json()["datos"], nlohmann::ordered_json::parse(R"([["permiso","si"]])"));
  EXPECT_FALSE(vista[2].permitida);
  EXPECT_TRUE(anotado("habilidad_pedido_rechazado", "agenda", "apagada (prueba)"));
  EXPECT_EQ(cuenta("dulvo_habilidad_pedidos"), 0);
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0);
}

TEST_F(Ejecutar, AnInterestMarkRecordsOneOpportunityAndNeverReachesTheCustomer) {
  habilidad("crm", 1);
  // The tagged block is cut from the reply together with the line break before it. The motive is
  // lower-cased and the product list becomes one plain string.
  const auto [texto, pedidos] = habilidades::separar(
      "Sí, la tenemos en azul.\n[CRM_INTERES]{\"motivo\": \"Precio\", \"resumen\": \"Pregunta por la remera\", "
      "\"productos\": [\"remera azul\"]}[/CRM_INTERES]");
  EXPECT_EQ(texto, "Sí, la tenemos en azul.");
  ASSERT_EQ(pedidos,
            (std::vector<Pedido>{
                {"crm", {{"motivo", "precio"}, {"resumen", "Pregunta por la remera"}, {"productos", "remera azul"}}}}));
  EXPECT_EQ(ejecutar(pedidos), (std::vector<Resultado>{{"crm", Desenlace::Hecho}}));
  EXPECT_EQ(cuenta("dulvo_crm_oportunidades"), 1);
  // The string of the request is turned back into a JSON list for the opportunity row.
  EXPECT_EQ(columna("SELECT productos FROM dulvo_crm_oportunidades WHERE conversacion_id = 'c1'", json::array()),
            R"(["remera azul"])");
  EXPECT_EQ(cuenta("dulvo_habilidad_datos"), 0) << "the interest's fields are the action's own";

  // The test bench shows the line the link would register, and the interest only while the skill is on.
  const std::vector<Pedido> pedido = {{"crm", {{"motivo", "cita"}, {"resumen", "el martes"}}}};
  auto vista = habilidades::en_prueba(db(), "A", pedido);
  ASSERT_EQ(vista.size(), 1u);
  // The line is made from the motive and the summary: "cita" and "el martes" give "Pidió una cita:
  // el martes".
  EXPECT_EQ(vista[0].oportunidad, "Pidió una cita: el martes");
  EXPECT_EQ(vista[0].a_json()["interes"].dump(), R"({"motivo":"cita","resumen":"el martes","productos":[]})");
  // Switching the skill off removes the structured interest but not the line, so a reader must not
  // take oportunidad as proof that the skill is on.
  habilidad("crm", 0);
  vista = habilidades::en_prueba(db(), "A", pedido);
  EXPECT_EQ(vista[0].oportunidad, "Pidió una cita: el martes");
  EXPECT_TRUE(vista[0].a_json()["interes"].is_null());
  // The one opportunity comes from the earlier ejecutar() call; neither preview added another.
  EXPECT_EQ(cuenta("dulvo_crm_oportunidades"), 1);
}

}  // namespace
