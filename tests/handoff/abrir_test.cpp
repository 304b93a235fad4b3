/*
 * Checks what opening a hand-over leaves behind: the id it carries, the type and quotes worth
 * storing, and the rows written for a first, repeated or rejected opening. The fixture creates an
 * automatic customer conversation, the abrir helper runs handoff::abrir_dentro on one connection,
 * and the tests read the tables back with fila and cuenta. Mail is not sent here; the opening only
 * returns a plan for it next to the record. The CRM handler is installed through a free function
 * outside the fixture, so a test that sets one must clear it again.
 */
#include <gtest/gtest.h>

#include "src/handoff/abrir.h"
#include "src/handoff/crm.h"
#include "src/salida/outbox.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;
using prueba_handoff::AHORA;
using prueba_handoff::CLIENTE;

using ResultadoApertura = std::expected<std::pair<handoff::Abierto, std::optional<handoff::PlanDeCorreo>>, std::string>;

class Abrir : public prueba_handoff::MundoHandoff {
 protected:
  // The base SetUp has to run first, because conversacion writes to the database that it prepares.
  void SetUp() override {
    MundoHandoff::SetUp();
    conversacion(CLIENTE);
  }
  // The result pairs the record with an optional mail plan, so a test can tell a new opening from
  // a repeated one without looking at the tables. The id comes from the caller, which lets each
  // test check which record was answered.
  ResultadoApertura abrir(const std::string& id, const std::string& motivo = "pide hablar con alguien",
                          const handoff::Atribucion& atribucion = {}, const std::string& conv = CLIENTE) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return handoff::abrir_dentro(tx, id, "A", conv, std::nullopt, "agente", motivo, atribucion, AHORA);
    });
  }
  // Goes from the number to its conversation through the contact's jid, as the notice
  // conversation's id is not known beforehand. It yields an empty string when the row has no id,
  // so callers assert on that before using it.
  std::string hilo_de(const std::string& numero) {
    return fila(
               "SELECT c.id FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id "
               "WHERE k.jid = ?",
               json::array({numero + "@s.whatsapp.net"}))
        .value("id", "");
  }
};

TEST(HandoffId, IsHoAnd24HexDigits) {
  auto id = handoff::nuevo_id();
  ASSERT_TRUE(id);
  // Three characters of prefix plus 24 digits make 27.
  EXPECT_EQ(id->size(), 27u);
  EXPECT_TRUE(id->starts_with("ho_"));
  // The search starts at index 3 because the prefix itself holds characters that are not hex
  // digits; upper-case digits would fail too.
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_NE(*handoff::nuevo_id(), *id);
}

TEST(HandoffAtribucion, OnlyTheThreeExactWordsAndTheFirstSixNonBlankQuotesAreStored) {
  struct CasoTipo {
    std::string tipo;
    std::optional<std::string> esperado;
  };
  // The match is exact: a capital letter or a trailing space gives no type at all instead of being
  // normalized to the nearest word.
  for (const auto& c : std::vector<CasoTipo>{{"queja", "queja"},
                                             {"salud", "salud"},
                                             {"otra", "otra"},
                                             {"Queja", std::nullopt},
                                             {"queja ", std::nullopt},
                                             {"", std::nullopt}}) {
    EXPECT_EQ(handoff::tipo_guardado(c.tipo), c.esperado) << c.tipo;
  }
  struct CasoEvidencia {
    const char* nombre;
    std::vector<std::string> citas;
    std::optional<json> esperado;
  };
  const std::string larga(400, 'x');
  // Blank quotes are dropped before the limit of six applies. In the first case the first six raw
  // entries hold only 1, 2, 3 and 4, yet 5 and 6 are kept as well. The long quote is a space plus
  // 400 letters, and its cut at 300 leaves the space and 299 letters, so the stored text is not
  // trimmed.
  const std::vector<CasoEvidencia> casos = {
      {"ocho con dos en blanco", {"1", " ", "2", "3", "\t", "4", "5", "6"}, json{"1", "2", "3", "4", "5", "6"}},
      {"más de seis", {"1", "2", "3", "4", "5", "6", "7"}, json{"1", "2", "3", "4", "5", "6"}},
      {"una de 400 queda en 300 sin recortar", {" " + larga}, json{" " + std::string(299, 'x')}},
      {"vacía", {}, std::nullopt},
      {"todas en blanco", {" ", ""}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto guardada = handoff::evidencia_guardada(c.citas);
    // Presence is compared before either side is dereferenced. With no usable quote the result is
    // absent, not an empty JSON array.
    ASSERT_EQ(guardada.has_value(), c.esperado.has_value());
    if (guardada) {
      EXPECT_EQ(json::parse(*guardada), *c.esperado);
    }
  }
}

TEST_F(Abrir, ANewHandOverTurnsTheConversationManualRecordsThePaseAndNotifiesEveryNumberButTheCustomers) {
  // Four numbers are configured but only two can be notified: the customer's own is left out, and
  // the last entry has no digits. The first one is reduced to 5491100000002.
  ajustes({.numeros = R"(["+54 9 11-0000-0002", "5491100000003", ")" + CLIENTE + R"(", "sin dígitos"])",
           .aviso_wa = "  Un cliente pasó a una persona  ",
           .correos = R"(["Dueno@Negocio.test"])",
           .aviso_correo = "Mirá la bandeja"});
  // One hundred characters over the limit: both the returned reason and the stored one must stop
  // at 500.
  const std::string motivo(600, 'm');
  auto r = abrir("ho_000000000000000000000001", motivo, {"queja", {"está todo mal"}});
  ASSERT_TRUE(r) << r.error();
  const auto& [abierto, plan] = *r;
  EXPECT_TRUE(abierto.nuevo);
  EXPECT_EQ(abierto.id, "ho_000000000000000000000001");
  EXPECT_EQ(abierto.motivo, std::string(500, 'm'));
  EXPECT_EQ(abierto.avisos, 2u);
  // Stays at zero although an address is configured, since the opening only plans the mail;
  // handoff::despachar_correo fills in this count later.
  EXPECT_EQ(abierto.destinos_correo, 0u);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->destinos, std::vector<std::string>{"dueno@negocio.test"});
  EXPECT_EQ(plan->mensaje, "Mirá la bandeja");

  const json h = fila("SELECT * FROM dulvo_handoff");
  EXPECT_EQ(h["origen"], "agente");
  EXPECT_EQ(h["motivo"], std::string(500, 'm'));
  EXPECT_EQ(h["tipo_condicion"], "queja");
  EXPECT_EQ(h["evidencia"], R"(["está todo mal"])");
  EXPECT_TRUE(h["mensaje_id"].is_null());
  EXPECT_TRUE(h["resolved_at"].is_null());
  const json c = fila("SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE}));
  EXPECT_EQ(c["automatic"], 0);
  const json e = fila("SELECT * FROM dulvo_control_eventos");
  EXPECT_EQ(e["tipo"], "pase");
  EXPECT_EQ(e["origen"], "agente");
  // The event carries the same sequence number as the conversation, which ties it to this
  // particular change to manual.
  EXPECT_EQ(e["seq"], c["automatic_seq"]);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_control_eventos"), 1);

  // One notice per business number, in its own notice conversation, keyed by the hand-over.
  for (const std::string numero : {"5491100000002", "5491100000003"}) {
    SCOPED_TRACE(numero);
    const std::string hilo = hilo_de(numero);
    ASSERT_FALSE(hilo.empty());
    const json o = fila(
        "SELECT o.idempotency_key, m.content, m.automatic, c.status, c.automatic AS conv_automatica, "
        "k.name FROM dulvo_outbox o JOIN dulvo_mensajes m ON m.id = o.mensaje_id "
        "JOIN dulvo_conversaciones c ON c.id = o.conversacion_id "
        "JOIN dulvo_contactos k ON k.id = c.contacto_id WHERE o.conversacion_id = ?",
        json::array({hilo}));
    // The key includes the notice conversation as well as the hand-over id, so two numbers
    // notified of the same hand-over do not collide.
    EXPECT_EQ(o["idempotency_key"], salida::clave_intento("baileys", hilo, "aviso:ho_000000000000000000000001"));
    EXPECT_EQ(o["content"], "Un cliente pasó a una persona");
    EXPECT_EQ(o["automatic"], 0);
    // The notice conversation has a status of its own and is created manual, unlike a customer
    // conversation, which starts active and automatic.
    EXPECT_EQ(o["status"], "aviso");
    EXPECT_EQ(o["conv_automatica"], 0);
    EXPECT_EQ(o["name"], "Avisos de traspaso");
  }
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 2);
  // The customer's conversation must get no outbox row, even though its number was on the
  // configured list.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox WHERE conversacion_id = ?", json::array({CLIENTE})), 0);
}

TEST_F(Abrir, ASecondHandOverAddsNothingAndAnswersTheFirstButStillTurnsAnAutomaticConversationManual) {
  ajustes({.numeros = R"(["5491100000002"])", .aviso_wa = "Aviso", .aviso_correo = "Mirá"});
  auto primero = abrir("ho_000000000000000000000001", "primero");
  ASSERT_TRUE(primero) << primero.error();
  // A person gave the conversation back without resolving the record.
  const auto seq = cuenta("SELECT automatic_seq FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE}));
  // The event of the return takes the number after the one the first opening left, seq + 1, and is
  // written before the conversation is set back to automatic.
  ejecutar(
      "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
      "VALUES (?, 'A', 'devolucion', 'operador', ?, ?)",
      json::array({CLIENTE, seq + 1, AHORA}));
  ejecutar("UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = ?", json::array({CLIENTE}));

  auto segundo = abrir("ho_000000000000000000000002", "segundo");
  ASSERT_TRUE(segundo) << segundo.error();
  EXPECT_FALSE(segundo->first.nuevo);
  // The second id and reason are discarded: the caller gets the open record's own. The notice
  // count covers this call only, so it is 0 while the outbox still holds the row from the first
  // opening.
  EXPECT_EQ(segundo->first.id, "ho_000000000000000000000001");
  EXPECT_EQ(segundo->first.motivo, "primero");
  EXPECT_EQ(segundo->first.avisos, 0u);
  EXPECT_FALSE(segundo->second);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_handoff"), 1);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 1);
  EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), 0);
  // There is one pase for each change from automatic to manual, so two here, although only one
  // hand-over record exists.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_control_eventos WHERE tipo = 'pase'"), 2);
}

TEST_F(Abrir, AManualConversationWithoutARecordGetsOneAndItsNoticesButNoPaseNorCrmFact) {
  int hechos = 0;
  // The handler captures a local counter by reference, so it must be removed before this function
  // returns. That is done before the first ASSERT, which could leave the test early.
  handoff::instalar_hecho_crm([&](tl_db::Conexion&, std::string_view, std::string_view, std::string_view,
                                  std::string_view) -> std::expected<void, std::string> {
    ++hechos;
    return {};
  });
  ajustes({.numeros = R"(["5491100000002"])", .aviso_wa = "Aviso"});
  // Set by hand without any control event, so the count of 0 below can only hold if the opening
  // writes none.
  ejecutar("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = ?", json::array({CLIENTE}));
  auto r = abrir("ho_000000000000000000000001");
  handoff::instalar_hecho_crm({});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->first.nuevo);
  // The record and its notices depend on there being no open record; the pase and the CRM fact
  // depend on the conversation actually changing from automatic to manual.
  EXPECT_EQ(r->first.avisos, 1u);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_control_eventos"), 0);
  EXPECT_EQ(hechos, 0);
}

TEST_F(Abrir, AFailingCrmFactIsLoggedAndTheHandOverGoesOn) {
  // Puts the name of the fact in its error, so the failure has a reason text while the opening is
  // still expected to succeed.
  handoff::instalar_hecho_crm([](tl_db::Conexion&, std::string_view, std::string_view hecho, std::string_view,
                                 std::string_view) -> std::expected<void, std::string> {
    return std::unexpected("crm caído en " + std::string(hecho));
  });
  auto r = abrir("ho_000000000000000000000001");
  handoff::instalar_hecho_crm({});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->first.nuevo);
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 1u);
  // The reason is the customer's business: the log masks it.
  EXPECT_NE(linea("habilidad_pedido_rechazado").find(R"(habilidad="crm")"), std::string::npos);
}

TEST_F(Abrir, ABlankNoticeQueuesNoneAndAStoreWithoutControlEventsStillOpens) {
  // A number is configured, but the text is blank once trimmed, so there is nothing to queue for
  // it.
  ajustes({.numeros = R"(["5491100000002"])", .aviso_wa = "   "});
  // The trigger goes along with the table: one left behind that named the missing table would make
  // the statement that fires it fail.
  ejecutar("DROP TRIGGER dulvo_conversaciones_devolucion_registrada");
  ejecutar("DROP TABLE dulvo_control_eventos");
  auto r = abrir("ho_000000000000000000000001");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->first.nuevo);
  EXPECT_EQ(r->first.avisos, 0u);
  EXPECT_FALSE(r->second);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 0);
  EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), 0);
}

TEST_F(Abrir, TheStoresChecksSurfaceAsTheOpeningsError) {
  // Calls the opening directly because the helper fixes the origin; this one has a leading space,
  // and the id is short.
  auto r = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    return handoff::abrir_dentro(tx, "ho_1", "A", CLIENTE, std::nullopt, " agente", "motivo", {}, AHORA);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("abrir handoff: ")) << r.error();
  // The conversation is still automatic, so a rejected opening does not leave the customer without
  // both the agent and a hand-over record.
  EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), 1);
}

}  // namespace
