// The bounds of the agent's own follow-ups on the real schema: the skill's limits as the owner may have written
// them, the deadline of a follow-up about to be queued, the repair of queued ones without a deadline, and which
// conversations may get one under each regime.
#include <gtest/gtest.h>

#include "src/seguimiento/plazos.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using crm_seguimiento::Plazo;
using nlohmann::json;

class PlazosLocales : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // Inserting or updating lets a test call this several times to switch the skill on or off. An
  // update changes only enabled and settings; revision and updated_at keep the values of the first
  // insert.
  void habilidad(bool encendida, const std::string& ajustes = "{}") {
    ejecutar(
        "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
        "('A', 'seguimiento', ?, ?, 1, ?) ON CONFLICT (agente_id, clave) DO UPDATE SET enabled = excluded.enabled, "
        "settings = excluded.settings",
        json::array({encendida ? 1 : 0, ajustes, mundo::HORA}));
  }
  // SQLite does the sum, so the result has its text format with milliseconds and can be compared
  // as a string. The modifier needs a sign: 5 becomes "+5 days", while -2 already carries its own.
  std::string mas(const std::string& base, std::int64_t dias) {
    return fila("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, ?) AS t",
                json::array({base, (dias < 0 ? "" : "+") + std::to_string(dias) + " days"}))["t"];
  }
  // A local follow-up of the conversation: sent at `enviado`, or queued (its message waiting in the outbox).
  void seguimiento(const std::string& cv, int ordinal, const json& enviado, const json& vence_at = nullptr) {
    const std::string id = "fu_" + cv + "_" + std::to_string(ordinal);
    json mensaje = nullptr;
    // A null send time means still queued, so the message and its outbox row are created before
    // the follow-up that names them. The 100 added to the ordinal keeps these messages apart from
    // the incoming ones, which use 1.
    if (enviado.is_null()) {
      saliente("m-" + id, cv, 100 + ordinal);
      en_cola("m-" + id, "pending", cv);
      mensaje = "m-" + id;
    }
    ejecutar(
        "INSERT INTO dulvo_seguimientos (id, conversacion_id, agente_id, ordinal, mensaje_id, scheduled_for, sent_at, "
        "vence_at, created_at, updated_at) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?)",
        json::array({id, cv, ordinal, mensaje, prueba_seguimiento::AHORA, enviado, vence_at, prueba_seguimiento::AHORA,
                     prueba_seguimiento::AHORA}));
  }
  // Unwraps the result of a transaction. A failure is thrown with its text, so the test stops with
  // the cause and no caller reads a value that is not there.
  template <class F>
  auto en(F&& f) {
    auto r = en_tx(std::forward<F>(f));
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  // Keeps the order of the result, because the tests also check which conversation comes first.
  std::vector<std::string> candidatas() {
    auto r = crm_seguimiento::conversaciones_para_seguimiento_local(db(), "A");
    if (!r) throw std::runtime_error(r.error());
    std::vector<std::string> ids;
    for (const auto& c : *r) ids.push_back(c.id);
    return ids;
  }
};

TEST_F(PlazosLocales, TheSkillsLimitsAreReadLenientlyAndBounded) {
  struct Caso {
    std::string ajustes;  // empty: no settings row
    std::int64_t mensajes;
    std::int64_t dias;
  };
  // The defaults are 3 messages and 7 days, the ceilings 20 and 90. Zero, negative, boolean or
  // unreadable values give the default, while values that are too large give the ceiling, even
  // 18446744073709551615, which does not fit in a signed 64-bit integer. Decimals lose their
  // fraction, so 2.9 is 2, and text may have outer blanks or a plus sign but not a blank inside,
  // as in "4 5".
  const std::vector<Caso> casos = {
      {"", 3, 7},
      {R"({"max_messages": 50, "max_days": 0})", 20, 7},
      {R"({"max_messages": " 4 ", "max_days": "+10"})", 4, 10},
      {R"({"max_messages": 2.9, "max_days": 1e30})", 2, 90},
      {R"({"max_messages": "cuatro", "max_days": true})", 3, 7},
      {R"({"max_messages": -2, "max_days": "-5"})", 3, 7},
      {R"({"max_messages": "99999999999999999999999", "max_days": 18446744073709551615})", 20, 90},
      {R"({"max_messages": "4 5", "max_days": ""})", 3, 7},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ajustes);
    // Clears the row of the previous case; otherwise the case meant to run without a row would
    // read old settings.
    ejecutar("DELETE FROM dulvo_agente_habilidades");
    if (!c.ajustes.empty()) habilidad(true, c.ajustes);
    const auto l = en([](tl_db::Conexion& tx) { return crm_seguimiento::limites_de_la_habilidad_en(tx, "A"); });
    EXPECT_EQ(l, (crm_seguimiento::Limites{.max_messages = c.mensajes, .max_days = c.dias}));
  }
}

TEST_F(PlazosLocales, AFollowUpsDeadlineIsTheFirstSendsWindowWhileTheSkillIsOn) {
  const std::string ahora(prueba_seguimiento::AHORA);
  // Each call works out the deadline again from the current rows, so the steps below change one
  // thing at a time and ask once more.
  const auto plazo = [&](std::int64_t ordinal) {
    return en([&](tl_db::Conexion& tx) { return crm_seguimiento::plazo_local_en(tx, "A", "c1", ordinal, ahora); });
  };
  // Off, even with settings that would refuse: no limit.
  habilidad(false, R"({"max_messages": 1})");
  EXPECT_EQ(plazo(4), Plazo{});

  habilidad(true, R"({"max_messages": 3})");
  // Nothing has been sent yet, so the window starts now: seven days, the default, after noon on 1
  // June. Ordinal 4 is refused because only three messages are allowed.
  EXPECT_EQ(plazo(1), (Plazo{.tipo = Plazo::Tipo::Vence, .valor = "2026-06-08T12:00:00.000Z"}));
  EXPECT_EQ(plazo(4), (Plazo{.tipo = Plazo::Tipo::Rechazado, .valor = "mensajes"}));
  // From the first send on, that send fixes the window: two days ago plus seven leaves five from
  // now, not seven.
  seguimiento("c1", 1, mas(ahora, -2));
  EXPECT_EQ(plazo(2), (Plazo{.tipo = Plazo::Tipo::Vence, .valor = mas(ahora, 5)}));
  // Sent eight days ago, the seven-day window closed yesterday, so ordinal 3 is refused for time
  // although it is within the message limit.
  ejecutar("UPDATE dulvo_seguimientos SET sent_at = ?", json::array({mas(ahora, -8)}));
  EXPECT_EQ(plazo(3), (Plazo{.tipo = Plazo::Tipo::Rechazado, .valor = "vencido"}));
  // A send time that cannot be read gives neither a deadline nor a refusal, but a third outcome
  // that callers have to tell apart.
  ejecutar("UPDATE dulvo_seguimientos SET sent_at = 'ayer'");
  EXPECT_EQ(plazo(2).tipo, Plazo::Tipo::Indeterminado);
}

TEST_F(PlazosLocales, QueuedFollowUpsWithoutADeadlineGetTheirWindowOrLeaveTheOutboxBeyondTheLimit) {
  const std::string ahora(prueba_seguimiento::AHORA);
  habilidad(true, R"({"max_messages": 2, "max_days": 3})");
  // Ordinal 1 went out yesterday and opens a three-day window. Ordinals 2 and 3 wait without a
  // deadline, one within the limit of two messages and one beyond it. Ordinal 4 is beyond it too,
  // but already has a deadline.
  seguimiento("c1", 1, mas(ahora, -1));
  seguimiento("c1", 2, nullptr);
  seguimiento("c1", 3, nullptr);
  seguimiento("c1", 4, nullptr, "2026-06-02T00:00:00.000Z");

  const auto rehacer = [&] {
    return en([&](tl_db::Conexion& tx) { return crm_seguimiento::rehacer_plazos_locales_en(tx, "A", ahora); });
  };
  // Two rows change: ordinal 2 gets its deadline, yesterday plus three days, and ordinal 3 leaves
  // the outbox. Ordinal 4 stays pending because the repair only looks at follow-ups without a
  // deadline.
  EXPECT_EQ(rehacer(), 2);
  EXPECT_EQ(fila("SELECT vence_at FROM dulvo_seguimientos WHERE ordinal = 2")["vence_at"], mas(ahora, 2));
  const json fuera = fila("SELECT estado, last_error FROM dulvo_outbox WHERE mensaje_id = 'm-fu_c1_3'");
  EXPECT_EQ(fuera["estado"], "failed");
  EXPECT_EQ(fuera["last_error"], "seguimiento: no salió porque ya no estaba autorizado (mensajes)");
  EXPECT_EQ(fila("SELECT estado FROM dulvo_outbox WHERE mensaje_id = 'm-fu_c1_4'")["estado"], "pending");
  // A second pass finds nothing to do, so the repair can be repeated without harm.
  EXPECT_EQ(rehacer(), 0);

  habilidad(false);
  // Clearing the deadlines gives the repair rows it would handle if the skill were on; the zero
  // below therefore comes from the skill being off.
  ejecutar("UPDATE dulvo_seguimientos SET vence_at = NULL");
  EXPECT_EQ(rehacer(), 0);
}

TEST_F(PlazosLocales, TheCandidatesFollowTheRegimeAndLeaveOutManualHandedOverAndRefusedConversations) {
  // c1 (from the world) said nothing; each other conversation shows one reason to be left out or kept.
  const auto nueva = [&](const std::string& cv, const std::string& ultimo) {
    mundo::conversacion(db(), cv, "A");
    entrante("in-" + cv, cv, 1, ultimo);
  };
  entrante("in-c1", "c1", 1, "2026-05-01T00:00:00.000Z");
  nueva("no", "2026-05-02T00:00:00.000Z");
  ejecutar("UPDATE dulvo_contactos SET follow_up = 0 WHERE id = 'ct_no'");
  nueva("manual", "2026-05-03T00:00:00.000Z");
  ejecutar("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'manual'");
  nueva("pase", "2026-05-04T00:00:00.000Z");
  ejecutar(
      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, created_at, updated_at) VALUES "
      "('h1', 'pase', 'A', 'agente', 'pidió una persona', ?, ?)",
      json::array({prueba_seguimiento::AHORA, prueba_seguimiento::AHORA}));
  mundo::conversacion(db(), "muda", "A");
  nueva("si", "2026-04-01T00:00:00.000Z");
  // This yes is tied to the number that sends now; the one of "viejo" below names another number
  // and stops counting once the skill is on.
  ejecutar("UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '5491155550000' WHERE id = 'ct_si'");
  seguimiento("si", 1, "2026-04-02T00:00:00.000Z");
  nueva("viejo", "2026-05-05T00:00:00.000Z");
  ejecutar("UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '5491100000000' WHERE id = 'ct_viejo'");
  nueva("opo", "2026-05-06T00:00:00.000Z");
  ejecutar("UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '5491155550000' WHERE id = 'ct_opo'");
  ejecutar(
      "INSERT INTO dulvo_crm_oportunidades (id, canal, conversacion_id, contacto_id, agente_id, motivo, estado, "
      "turno_id, created_at, updated_at) VALUES ('opo_1', 'whatsapp', 'opo', 'ct_opo', 'A', 'precio', 'en_espera', "
      "'t', ?, ?)",
      json::array({prueba_seguimiento::AHORA, prueba_seguimiento::AHORA}));
  nueva("negada", "2026-05-07T00:00:00.000Z");
  ejecutar("UPDATE dulvo_contactos SET phone = '+54 9 11 2222-3333' WHERE id = 'ct_negada'");
  // The denial is stored only as a key, so the listing has to reduce the contact's formatted phone
  // to the same digits to find it.
  ejecutar("INSERT INTO dulvo_crm_negativas (clave, canal, created_at) VALUES ('tel:5491122223333', 'crm', ?)",
           json::array({prueba_seguimiento::AHORA}));

  // The oldest last message comes first: "si" from April, then c1, "viejo" and "opo" from May.
  // With the skill off, a missing yes, a yes for another number or an open opportunity does not
  // exclude anyone.
  EXPECT_EQ(candidatas(), (std::vector<std::string>{"si", "c1", "viejo", "opo"}));
  // After the listing the refusal is also on the contact, although the test wrote it only to the
  // denials table.
  EXPECT_EQ(cuenta("SELECT follow_up FROM dulvo_contactos WHERE id = 'ct_negada'"), 0);

  // With the skill on, a yes for the current number is required: c1 has none and the one of
  // "viejo" is for another. "opo" has a valid yes but drops out because of its waiting
  // opportunity.
  habilidad(true);
  const auto r = crm_seguimiento::conversaciones_para_seguimiento_local(db(), "A");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1U);
  EXPECT_EQ(r->front(), (crm_seguimiento::Candidata{.id = "si",
                                                    .contacto = "si@s.whatsapp.net",
                                                    .jid = "si@s.whatsapp.net",
                                                    .ultimo = "2026-04-01T00:00:00.000Z",
                                                    .enviados = 1}));
  // Once the channel's own number is no longer the one the yes was given to, that permission stops
  // counting and even "si" drops out.
  ejecutar("UPDATE dulvo_canal SET numero_propio = ''");
  EXPECT_TRUE(candidatas().empty());
}

}  // namespace
