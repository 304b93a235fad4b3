// The follow-ups' shared helpers on a real store: cleaning, the deadline and CRM-open checks, the lookups over
// messages and numbers, the permission read and the two ways queued follow-ups leave the outbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/crm/enlace.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Runs the helpers of crm_seguimiento against a store and checks both what they return and what
// they leave behind. The fixture tests seed rows with the writers of MundoSeguimiento, call the
// helper inside en_tx, and then compare the result, the outbox rows or the log lines. Text
// cleaning and the rules about reasons need no store, so they stand in a plain TEST. The current
// time is handed to the helpers as text, so each limit can be tried exactly on its edge and just
// beyond it.
class CrmSeguimiento : public prueba_seguimiento::MundoSeguimiento {};

TEST(CrmSeguimientoTexto, CleaningKeepsLineFeedsAndCountsLeadingBlanks) {
  // The cap counts characters before the ends are trimmed: with 3, "  hola" is cut to two blanks
  // and "h", and trimming leaves "h". It counts code points and not bytes, since "ñandú" cut at 2
  // gives "ña", which takes three bytes. Tabs, carriage returns, DEL and the controls U+0085 and
  // U+009F vanish, while an inner line feed stays.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> casos = {
      {"  hola\r\n", 3, "h"},    {"uno\tdos\r\ntres", 100, "unodos\ntres"},
      {"  \n a \n  ", 100, "a"}, {"x\u0085\u009fy\u007f", 100, "xy"},
      {"ñandú", 2, "ña"},        {"a < b", 100, "a < b"},
  };
  for (const auto& [texto, maximo, limpio] : casos) EXPECT_EQ(crm_seguimiento::limpio(texto, maximo), limpio) << texto;
  // A follow-up stopped for a passing cause may be armed again. A reply, a request not to be
  // written to or a doubtful send is final, and arming after one of those could write to the
  // person again.
  EXPECT_TRUE(crm_seguimiento::rearmable("aun_no"));
  EXPECT_TRUE(crm_seguimiento::rearmable("crm_cerrada"));
  EXPECT_FALSE(crm_seguimiento::rearmable("contesto"));
  EXPECT_FALSE(crm_seguimiento::rearmable("pidio_no_escribir"));
  EXPECT_FALSE(crm_seguimiento::rearmable("envio_dudoso"));
  const auto id = crm_seguimiento::id_nuevo("sg");
  ASSERT_TRUE(id);
  // Three characters of "sg_" and 24 after them.
  EXPECT_EQ(id->size(), 27u);
  EXPECT_TRUE(id->starts_with("sg_"));
  // Not each reason is handed on as it came: "vencido" is recorded as the general "cancelado",
  // while the two below keep their own name. An empty or non-text reason gives nullopt, which
  // callers must tell apart from a cancellation.
  EXPECT_EQ(crm_seguimiento::motivo_anotado(json{{"motivo", "vencido"}}), "cancelado");
  EXPECT_EQ(crm_seguimiento::motivo_anotado(json{{"motivo", "pidio_no_escribir"}}), "pidio_no_escribir");
  EXPECT_EQ(crm_seguimiento::motivo_anotado(json{{"motivo", "cancelado_por_crm"}}), "cancelado_por_crm");
  EXPECT_EQ(crm_seguimiento::motivo_anotado(json{{"motivo", ""}}), std::nullopt);
  EXPECT_EQ(crm_seguimiento::motivo_anotado(json{{"motivo", 3}}), std::nullopt);
}

TEST_F(CrmSeguimiento, DeadlinesAnswerYesNoOrUnknownWithOneNotice) {
  // A deadline equal to the current time has already passed, and one a millisecond later has not.
  // Text that is no date gives nullopt inside a successful result, so a caller has three answers
  // to handle besides an error.
  const std::vector<std::pair<std::string, std::optional<bool>>> casos = {
      {std::string(prueba_seguimiento::AHORA), true},
      {"2026-06-01T11:59:59.999Z", true},
      {"2026-06-01T12:00:00.001Z", false},
      {"mañana", std::nullopt},
  };
  for (const auto& [vence, vencido] : casos) {
    auto r =
        en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::vencido_en(c, vence, prueba_seguimiento::AHORA); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, vencido) << vence;
  }
  // The log is counted over all four cases, so the single notice comes from the unreadable
  // deadline and the readable ones add none.
  EXPECT_EQ(veces("seguimiento_plazo_ilegible"), 1u);
  EXPECT_NE(linea("seguimiento_plazo_ilegible").find("plazo="), std::string::npos);
}

TEST_F(CrmSeguimiento, TheCrmIsOpenWithinSixtySecondsOfItsPresenceMark) {
  prueba::DirTemporal raiz;
  // Answers whether the CRM counts as open when its mark is `edad` seconds old. The mark is
  // written with the real clock, so the lambda moves the time it asks about instead: it reads the
  // mark, adds `edad` and has SQLite turn the sum into the same ISO text that AHORA uses. Without
  // a mark there is nothing to add to, and AHORA serves.
  auto abierta = [&](std::int64_t edad) {
    return en_tx([&](tl_db::Conexion& c) -> std::expected<bool, std::string> {
      auto marca = enlace::Buzon{raiz.ruta(), false}.presencia_de(true);
      if (!marca) return crm_seguimiento::crm_abierta_en(c, raiz.ruta(), prueba_seguimiento::AHORA);
      auto hora = tl_db::select_on(c, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ? + ?, 'unixepoch') AS h",
                                   json::array({*marca, edad}));
      return crm_seguimiento::crm_abierta_en(c, raiz.ruta(), hora->front()["h"].get<std::string>());
    });
  };
  // Asked before the mailbox is prepared, so a folder without a presence mark must read as closed
  // and not as an error.
  EXPECT_FALSE(abierta(0).value());
  enlace::Buzon crm{raiz.ruta(), true};
  ASSERT_TRUE(crm.preparar());
  ASSERT_TRUE(crm.marcar_presencia());
  // The limit is inclusive and works on both sides: 60 seconds is open and 61 is closed, and a
  // mark up to 60 seconds ahead of the given time is accepted too.
  const std::vector<std::pair<std::int64_t, bool>> casos = {{0, true},   {60, true},  {61, false},
                                                            {-30, true}, {-60, true}, {-61, false}};
  for (const auto& [edad, abre] : casos) EXPECT_EQ(abierta(edad).value(), abre) << edad;
}

TEST_F(CrmSeguimiento, LookupsReadTheFirstRowAndNumbersAsDigits) {
  // Inbound, outbound, inbound, in that order, so that a lookup that forgot to filter by direction
  // would meet "m2" first.
  entrante("m1", "c1", 1, "2026-06-01T10:00:00.000Z", "primero");
  saliente("m2", "c1", 2);
  entrante("m3", "c1", 3, "2026-06-01T10:05:00.000Z", "segundo");
  auto r = en_tx([](tl_db::Conexion& c) -> std::expected<json, std::string> {
    // The search starts strictly after the given position: after 1 it passes over the outbound
    // "m2" and finds "segundo", and after 3 it finds nothing because "m3" itself does not count.
    auto despues = crm_seguimiento::entrante_despues_de(c, "c1", 1);
    auto ninguno = crm_seguimiento::entrante_despues_de(c, "c1", 3);
    return json{{"despues", despues->value().content},
                {"ninguno", ninguno->has_value()},
                {"ultimo", *crm_seguimiento::ultimo_del_cliente(c, "c1")},
                {"cuando", *crm_seguimiento::ultimo_mensaje_de_la_persona_en(c, "c1")},
                {"sin_mensajes", *crm_seguimiento::ultimo_mensaje_de_la_persona_en(c, "otra")},
                {"orden", *crm_seguimiento::ultimo_orden_en(c, "c1")},
                {"orden_vacio", *crm_seguimiento::ultimo_orden_en(c, "otra")},
                {"propio", *crm_seguimiento::numero_propio_en(c)},
                {"hilo", *crm_seguimiento::numero_del_hilo_en(c, "c1")},
                {"hilo_sin_fila", *crm_seguimiento::numero_del_hilo_en(c, "otra")}};
  });
  ASSERT_TRUE(r) << r.error();
  // An unknown conversation gives empty text or 0 and not an error, so 0 means that no message has
  // a position yet. The channel's number is stored as "+54 9 11-5555-0000" and comes back with its
  // digits only.
  EXPECT_EQ(*r, json({{"despues", "segundo"},
                      {"ninguno", false},
                      {"ultimo", "segundo"},
                      {"cuando", "2026-06-01T10:05:00.000Z"},
                      {"sin_mensajes", ""},
                      {"orden", 3},
                      {"orden_vacio", 0},
                      {"propio", "5491155550000"},
                      {"hilo", "5491155550000"},
                      {"hilo_sin_fila", ""}}));
  // The trigger goes before the table: SQLite looks over the schema's triggers when a column is
  // renamed, and one that still named a dropped table could make the RENAME COLUMN below fail for
  // the wrong reason.
  ejecutar("DROP TRIGGER dulvo_crm_hilos_entrante");
  ejecutar("DROP TABLE dulvo_crm_hilos");
  // A store without the threads table is read like a thread without a row: empty text, no error.
  EXPECT_EQ(en_tx([](tl_db::Conexion& c) { return crm_seguimiento::numero_del_hilo_en(c, "c1"); }).value(), "");
  // A channel that can't be read is a real failure, unlike the missing threads table. Renaming the
  // column breaks the query, and the error must open with the SQL that failed, so that a log shows
  // which read it was.
  ejecutar("ALTER TABLE dulvo_canal RENAME COLUMN numero_propio TO numero_viejo");
  auto fallo = en_tx([](tl_db::Conexion& c) { return crm_seguimiento::numero_propio_en(c); });
  ASSERT_FALSE(fallo);
  EXPECT_TRUE(fallo.error().starts_with("SELECT numero_propio FROM dulvo_canal LIMIT 1: ")) << fallo.error();
}

TEST_F(CrmSeguimiento, ThePermissionOfAConversation) {
  // Of the integers tried only 1 grants permission, and 2 is a no just like 0. Null and text mean
  // that nothing is known, which must stay apart from a refusal.
  const std::vector<std::pair<json, std::optional<bool>>> casos = {
      {1, true}, {0, false}, {2, false}, {nullptr, std::nullopt}, {"sí", std::nullopt}};
  for (const auto& [valor, permiso] : casos) {
    ejecutar("UPDATE dulvo_contactos SET follow_up = ? WHERE id = 'ct_c1'", json::array({valor}));
    EXPECT_EQ(en_tx([](tl_db::Conexion& c) { return crm_seguimiento::permiso_en(c, "c1"); }).value(), permiso) << valor;
  }
  // A conversation that doesn't exist has an unknown permission and gives no error.
  EXPECT_EQ(en_tx([](tl_db::Conexion& c) { return crm_seguimiento::permiso_en(c, "nada"); }).value(), std::nullopt);
}

TEST_F(CrmSeguimiento, OnlyAPendingRowLeavesTheOutboxAndItKeepsTheTablesRules) {
  saliente("m1", "c1", 1);
  saliente("m2", "c1", 2);
  // One row that still waits and one whose send has begun. The second may already be on its way,
  // so cancelling must not touch it.
  en_cola("m1", "pending");
  en_cola("m2", "sending");
  // Returns true only when the call itself took the row out. An empty id, a row being sent and a
  // row already cancelled all give false without an error, so repeating a cancellation does no
  // harm.
  auto cancelar = [&](std::string id) {
    return en_tx([&](tl_db::Conexion& c) {
      return crm_seguimiento::cancelar_en_cola_en(c, id, "vencido", prueba_seguimiento::AHORA);
    });
  };
  EXPECT_FALSE(cancelar("").value());
  EXPECT_FALSE(cancelar("m2").value());
  EXPECT_TRUE(cancelar("m1").value());
  EXPECT_FALSE(cancelar("m1").value());
  // The cancelled row goes from 0 attempts to 1 and gets a start time although nothing was sent,
  // and it has no next attempt that could bring it back. The row being sent keeps exactly the
  // values that en_cola gave it.
  EXPECT_EQ(leer("SELECT mensaje_id, estado, attempts, last_error, next_attempt_at, attempt_started_at FROM "
                 "dulvo_outbox ORDER BY mensaje_id"),
            (tl_db::Filas{{{"mensaje_id", "m1"},
                           {"estado", "failed"},
                           {"attempts", 1},
                           {"last_error", "seguimiento: no salió porque ya no estaba autorizado (vencido)"},
                           {"next_attempt_at", nullptr},
                           {"attempt_started_at", prueba_seguimiento::AHORA}},
                          {{"mensaje_id", "m2"},
                           {"estado", "sending"},
                           {"attempts", 1},
                           {"last_error", nullptr},
                           {"next_attempt_at", nullptr},
                           {"attempt_started_at", prueba_seguimiento::AHORA}}}));
}

TEST_F(CrmSeguimiento, AContactWhoSaysNoLosesThePendingLocalFollowUpsOfAllItsConversations) {
  // A second conversation of the same contact, with another agent.
  mundo::agente(db(), "B", true);
  ejecutar(
      "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
      "VALUES ('c2', 'ct_c1', 'B', ?, ?)",
      json::array({mundo::HORA, mundo::HORA}));
  // Belongs to a contact of its own but to the same agent "A" as "c1", which shows that the
  // cancelling goes by contact and not by agent.
  mundo::conversacion(db(), "otro", "A");
  for (const auto& [conv, agente] :
       std::vector<std::pair<std::string, std::string>>{{"c1", "A"}, {"c2", "B"}, {"otro", "A"}}) {
    saliente("f-" + conv, conv, 1, agente);
    en_cola("f-" + conv, "pending", conv, "", agente);
    // This row ties the message to a local follow-up. No CRM step is written, so the helper has to
    // find the outbox rows from here.
    ejecutar(
        "INSERT INTO dulvo_seguimientos (id, conversacion_id, agente_id, ordinal, mensaje_id, scheduled_for, "
        "created_at, updated_at) VALUES (?, ?, ?, 1, ?, ?, ?, ?)",
        json::array({"s-" + conv, conv, agente, "f-" + conv, prueba_seguimiento::AHORA, prueba_seguimiento::AHORA,
                     prueba_seguimiento::AHORA}));
  }
  auto r = en_tx([](tl_db::Conexion& c) {
    return crm_seguimiento::cancelar_seguimiento_local_en(c, "ct_c1", prueba_seguimiento::AHORA);
  });
  ASSERT_TRUE(r) << r.error();
  // The result counts the rows cancelled: "c1" and "c2" share the contact, while "otro" stays
  // pending.
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox WHERE estado = 'failed' AND last_error = "
                   "'seguimiento: no salió porque ya no estaba autorizado (pidio_no_escribir)'"),
            2);
  EXPECT_EQ(fila("SELECT estado FROM dulvo_outbox WHERE mensaje_id = 'f-otro'")["estado"], "pending");
}

}  // namespace
