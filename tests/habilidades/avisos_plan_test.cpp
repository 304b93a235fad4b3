// Planning skill notices on a real store: where each event's notices go, how they follow the hand-over settings, and
// how a WhatsApp notice is queued once into the outbox.
#include <gtest/gtest.h>

#include "src/salida/outbox.h"
#include "tests/habilidades/mundo_avisos.h"

namespace {

using nlohmann::json;
using prueba_avisos::Aviso;
using prueba_avisos::MundoAvisos;
using prueba_avisos::T0;

// Fifteen seconds after T0. Planning a second time at this hour shows through updated_at which
// rows a pass wrote.
constexpr std::string_view T1_PLAN = "2026-12-17T10:00:15.000Z";

class PlanAvisos : public MundoAvisos {
 protected:
  std::int64_t outbox_de(const std::string& evento) {
    return columna("SELECT count(*) FROM dulvo_outbox WHERE habilidad_evento_id = ?", json::array({evento}))
        .get<std::int64_t>();
  }
};

// The settings are stored as JSON text, so whatever does not parse to an array must give an empty
// list and not an error. Letter case is kept at this stage, as the first case shows.
TEST(EntradasDeAvisos, KeepTheTrimmedNonBlankStringsOfAnArrayOnly) {
  struct Caso {
    std::string texto;
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {R"([" Dueno@Negocio.CR ", 5, "", "  ", "+506 8888"])", {"Dueno@Negocio.CR", "+506 8888"}},
      {R"({"a": "b"})", {}},
      {"no es json", {}},
      {"", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(avisos_habilidades::entradas(c.texto), c.esperado) << c.texto;
}

// Compares the whole set of rows for an event, so a missing row and an extra one both fail. A
// marker is a row with an empty destination and the state "falta", one per channel at most.
TEST_F(PlanAvisos, EachEventGetsOneRowPerChannelAndDestinationOrAMarkerWhereOneIsMissing) {
  struct Caso {
    std::string nombre;
    json correos;
    json numeros;
    std::string respaldo;        // the mail account's notice address; empty: no account
    std::string cliente_jid;     // the customer's contact
    std::string cliente_correo;  // likewise
    std::string correo_del_evento;
    std::set<Aviso> esperado;
  };
  // Numbers are reduced to their digits, so "+506 8888-7777" becomes 50688887777. Of the three
  // lengths tried, 7 digits are accepted while 6 and 16 are not, and however many entries are
  // unusable they share a single marker.
  const std::vector<Caso> casos = {
      {"nothing configured",
       json::array(),
       json::array(),
       "",
       "",
       "",
       "",
       {{"correo", "", "falta"}, {"whatsapp", "", "falta"}}},
      {"an address and a number",
       {"Dueno@Negocio.CR "},
       {"+506 8888-7777"},
       "",
       "",
       "",
       "",
       {{"correo", "dueno@negocio.cr", "pendiente"}, {"whatsapp", "50688887777", "encolado"}}},
      {"an invalid address keeps the marker beside the valid one",
       {"dueno@negocio.cr", "no-es-correo"},
       {"50688887777"},
       "",
       "",
       "",
       "",
       {{"correo", "dueno@negocio.cr", "pendiente"}, {"correo", "", "falta"}, {"whatsapp", "50688887777", "encolado"}}},
      {"numbers of 6 and 16 digits are no destinations",
       {"dueno@negocio.cr"},
       {"123456", "1234567", "1234567890123456"},
       "",
       "",
       "",
       "",
       {{"correo", "dueno@negocio.cr", "pendiente"}, {"whatsapp", "1234567", "encolado"}, {"whatsapp", "", "falta"}}},
      {"the mail account's address stands in for an empty list",
       json::array(),
       json::array(),
       "avisos@negocio.test",
       "",
       "",
       "",
       {{"correo", "avisos@negocio.test", "pendiente"}, {"whatsapp", "", "falta"}}},
      {"the customer's own number and address are blocked",
       {"Ana@Correo.CR", "dueno@negocio.cr"},
       {"50699990000", "50688887777"},
       "",
       "50699990000@s.whatsapp.net",
       "ana@correo.cr",
       "",
       {{"correo", "ana@correo.cr", "bloqueado"},
        {"correo", "dueno@negocio.cr", "pendiente"},
        {"whatsapp", "50699990000", "bloqueado"},
        {"whatsapp", "50688887777", "encolado"}}},
      {"the address the event recorded is the customer's too",
       {"ana@correo.cr"},
       json::array(),
       "",
       "",
       "",
       "ANA@correo.cr",
       {{"correo", "ana@correo.cr", "bloqueado"}, {"whatsapp", "", "falta"}}},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    SCOPED_TRACE(c.nombre);
    // A separate event id for each case, so that its rows cannot be mistaken for those of an
    // earlier one.
    const std::string id = "ped" + std::to_string(i) + ":pedido_creado";
    ajustes(c.correos, c.numeros);
    mundo::escribir(db(), "DELETE FROM dulvo_correo");
    if (!c.respaldo.empty()) {
      mundo::escribir(db(),
                      "INSERT INTO dulvo_correo (id, servidor, puerto, seguridad, usuario, remitente, nombre, aviso_a, "
                      "created_at, updated_at) VALUES ('local', '127.0.0.1', 25, 'ninguna', 'u', 'u@negocio.test', "
                      "'N', ?, ?, ?)",
                      json::array({c.respaldo, mundo::HORA, mundo::HORA}));
    }
    // Runs for every case: one that names no customer gets the default contact and a null e-mail
    // back, or the blocked address of the case before would still apply.
    mundo::escribir(db(), "UPDATE dulvo_contactos SET jid = ?, email = ? WHERE id = 'ct_c1'",
                    json::array({c.cliente_jid.empty() ? "c1@s.whatsapp.net" : c.cliente_jid,
                                 c.cliente_correo.empty() ? json(nullptr) : json(c.cliente_correo)}));
    // The last argument is the address recorded with the event. The final case has it in another
    // letter case than the settings, and it must still be recognised as the customer's.
    hecho(id, "c1", std::string(T0), c.correo_del_evento);
    ASSERT_TRUE(plan());
    EXPECT_EQ(avisos(id), c.esperado);
    // Otherwise the next pass would go on planning this event under the following case's settings.
    mundo::escribir(db(), "DELETE FROM dulvo_habilidad_eventos");
  }
}

// The marker is what keeps an event open: while one exists, each pass looks at the settings again
// and places what is new; without it, the event's destinations are settled.
TEST_F(PlanAvisos, AMarkerIsRefreshedEachPassAndGoesOnceTheSettingsAreCompleteAndLaterAdditionsArePlacedMeanwhile) {
  ajustes({"dueno@negocio.cr", "malo"}, json::array());
  hecho("p:pedido_creado");
  ASSERT_TRUE(plan(T0));
  // "malo" is no address and there are no numbers, so both channels keep a marker, and the second
  // pass renews the time of each.
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(aviso("p:pedido_creado", "correo", "", "updated_at"), T1_PLAN);
  EXPECT_EQ(aviso("p:pedido_creado", "whatsapp", "", "updated_at"), T1_PLAN);
  EXPECT_EQ(aviso("p:pedido_creado", "correo", "dueno@negocio.cr", "updated_at"), T0) << "a placed row is not touched";

  // While the marker stays, an address added to the settings is placed; once all is usable the marker goes.
  ajustes({"dueno@negocio.cr", "otra@negocio.cr"}, {"50688887777"});
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(avisos("p:pedido_creado"), (std::set<Aviso>{{"correo", "dueno@negocio.cr", "pendiente"},
                                                        {"correo", "otra@negocio.cr", "pendiente"},
                                                        {"whatsapp", "50688887777", "encolado"}}));

  // Complete now: a destination added later no longer gets a row of this event.
  ajustes({"dueno@negocio.cr", "otra@negocio.cr", "tercera@negocio.cr"}, {"50688887777"});
  // Both markers went in the pass before, so the third address will serve later events and not
  // this one.
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(aviso("p:pedido_creado", "correo", "tercera@negocio.cr"), nullptr);
}

// Retiring applies to notices that could still go out, among them a failed one awaiting its retry.
// A sent notice keeps its state as a record of what happened.
TEST_F(PlanAvisos, ADestinationLeftTheSettingsRetiresItsWaitingNoticesOnly) {
  ajustes({"dueno@negocio.cr", "otra@negocio.cr", "tercera@negocio.cr"}, json::array());
  hecho("p:pedido_creado");
  ASSERT_TRUE(plan());
  // The two addresses about to be removed are put in different states first, to tell the retired
  // row from the kept one.
  poner("p:pedido_creado", "correo", "otra@negocio.cr", "fallo", T0, 1);
  poner("p:pedido_creado", "correo", "tercera@negocio.cr", "enviado", T0, 1);
  ajustes({"dueno@negocio.cr"}, json::array());
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(avisos("p:pedido_creado"), (std::set<Aviso>{{"correo", "dueno@negocio.cr", "pendiente"},
                                                        {"correo", "otra@negocio.cr", "retirado"},
                                                        {"correo", "tercera@negocio.cr", "enviado"},
                                                        {"whatsapp", "", "falta"}}));
  EXPECT_EQ(aviso("p:pedido_creado", "correo", "otra@negocio.cr", "updated_at"), T1_PLAN);
}

// Plans the same notice three times and expects one message in the outbox, tied to its notice in
// both directions: by the event id and by the outbox id.
TEST_F(PlanAvisos, AWhatsAppNoticeIsQueuedOnceInTheNoticeConversationWithTheEventsBody) {
  ajustes(json::array(), {"50688887777"});
  hecho("p:pedido_creado");
  ASSERT_TRUE(plan(T0));
  ASSERT_TRUE(plan(T1_PLAN));
  // A notice that a person put back to waiting is found under its key, not queued again.
  poner("p:pedido_creado", "whatsapp", "50688887777", "pendiente");
  ASSERT_TRUE(plan(T1_PLAN));

  const auto filas = mundo::leer(
      db(),
      "SELECT o.id AS id, o.estado AS estado, o.idempotency_key AS clave, o.conversacion_id AS hilo, m.content AS "
      "texto, ct.name AS titulo, cv.status AS status, cv.automatic AS automatic FROM dulvo_outbox o JOIN "
      "dulvo_mensajes m ON m.id = o.mensaje_id JOIN dulvo_conversaciones cv ON cv.id = o.conversacion_id JOIN "
      "dulvo_contactos ct ON ct.id = cv.contacto_id WHERE o.habilidad_evento_id = 'p:pedido_creado'");
  // The joins also require the message, its conversation and the contact to exist; if one were
  // missing the row would drop out and the count would be 0.
  ASSERT_EQ(filas.size(), 1u);
  const json& o = filas.front();
  EXPECT_EQ(o["estado"], "pending");
  EXPECT_EQ(o["texto"], "cuerpo de p:pedido_creado");
  EXPECT_EQ(o["titulo"], "Avisos de Habilidades");
  // The notice conversation has a status of its own and automatic replies off.
  EXPECT_EQ(o["status"], "aviso");
  EXPECT_EQ(o["automatic"], 0);
  // The key is built from the conversation and the event id and holds no time or random part,
  // which is why a later pass finds the same row in place of adding another.
  EXPECT_EQ(o["clave"], salida::clave_intento("baileys", o["hilo"].get<std::string>(), "habilidad:p:pedido_creado"));
  EXPECT_EQ(aviso("p:pedido_creado", "whatsapp", "50688887777", "outbox_id"), o["id"]);
  EXPECT_EQ(aviso("p:pedido_creado", "whatsapp", "50688887777"), "encolado");
  EXPECT_EQ(cuenta("dulvo_outbox"), 1);
}

// One pass is one transaction: a clash on one event also undoes what was placed for the others.
TEST_F(PlanAvisos, AnOutboxRowOfAnotherEventFailsThePassAndLeavesNothingOfIt) {
  ajustes(json::array(), {"50688887777"});
  hecho("p:pedido_creado");
  ASSERT_TRUE(plan(T0));
  mundo::escribir(db(), "UPDATE dulvo_outbox SET habilidad_evento_id = 'otro:pedido_creado'");
  poner("p:pedido_creado", "whatsapp", "50688887777", "pendiente");
  // A second event one second later, with nothing wrong with it, shows whether the rollback
  // reaches beyond the event at fault.
  hecho("q:pedido_creado", "c1", "2026-12-17T10:00:01.000Z");

  // The second round shows that the failure repeats in the same way and that no rows build up from
  // the failed passes.
  for (int pasada = 0; pasada < 2; ++pasada) {
    EXPECT_EQ(plan(T1_PLAN), std::unexpected(std::string("outbox del aviso pertenece a otro hecho")));
    EXPECT_EQ(avisos("q:pedido_creado"), std::set<Aviso>{}) << "the other event's placement rolled back";
    EXPECT_EQ(aviso("p:pedido_creado", "whatsapp", "50688887777"), "pendiente");
    EXPECT_EQ(cuenta("dulvo_outbox"), 1);
  }

  // Once the data change, the next pass goes through from the stored state.
  mundo::escribir(db(), "UPDATE dulvo_outbox SET habilidad_evento_id = NULL");
  // An outbox row that names no event is accepted: p takes up its old message and q gets a new
  // one, which makes two.
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(aviso("p:pedido_creado", "whatsapp", "50688887777"), "encolado");
  EXPECT_EQ(aviso("q:pedido_creado", "whatsapp", "50688887777"), "encolado");
  EXPECT_EQ(cuenta("dulvo_outbox"), 2);
}

// Deleting the agent freezes its notices as they stand, and each of the three steps of a pass is
// given something it would otherwise do.
TEST_F(PlanAvisos, TheNoticesOfADeletedAgentAreNeitherPlacedNorRetiredNorQueued) {
  ajustes({"dueno@negocio.cr"}, {"50688887777"});
  hecho("p:pedido_creado");
  ASSERT_TRUE(plan());
  poner("p:pedido_creado", "whatsapp", "50688887777", "pendiente");
  hecho("q:pedido_creado");
  mundo::a_la_papelera(db(), "A");
  // For a live agent, empty settings would retire both waiting notices of p.
  ajustes(json::array(), json::array());
  ASSERT_TRUE(plan(T1_PLAN));
  EXPECT_EQ(avisos("q:pedido_creado"), std::set<Aviso>{});
  // The WhatsApp notice was put back to waiting above; "encolado" here would mean that the pass
  // had queued it.
  EXPECT_EQ(avisos("p:pedido_creado"),
            (std::set<Aviso>{{"correo", "dueno@negocio.cr", "pendiente"}, {"whatsapp", "50688887777", "pendiente"}}));
}

}  // namespace
