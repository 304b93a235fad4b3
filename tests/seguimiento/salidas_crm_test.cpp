// The events the follow-ups send to the companion CRM, checked by SQL on a real store: one row per key, the keys of
// re-armed attempts, activity notices held back while one is in flight and pruned once superseded, the customer's
// first answer, omissions with their outbox row and result, the counts, and the link's view of all of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/arranque.h"
#include "src/crm/crm_local.h"
#include "src/handoff/crm.h"
#include "src/seguimiento/salidas_crm.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Two later instants, different from each other and from AHORA, so a stored time shows which call
// wrote it.
constexpr std::string_view DESPUES = "2026-06-01T12:00:05.000Z";
constexpr std::string_view TARDE = "2026-06-01T12:01:00.000Z";

// Each helper runs its call in a transaction of its own, so a check made afterwards sees what was
// committed. `eventos` lists the keys in any state, while `pendientes` gives only those that may
// go out now; the tests tell held-back rows apart by comparing the two.
class CrmSalidas : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // Only c1 gets an opportunity. Activity is reported just for conversations that have one, and
  // its id, opo_c1, travels as the notice's `referencia`.
  void SetUp() override {
    MundoSeguimiento::SetUp();
    ejecutar(
        "INSERT INTO dulvo_crm_oportunidades (id, canal, conversacion_id, contacto_id, agente_id, motivo, "
        "estado, turno_id, created_at, updated_at) VALUES ('opo_c1', 'whatsapp', 'c1', 'ct_c1', 'A', 'precio', "
        "'en_espera', 't', ?, ?)",
        json::array({prueba_seguimiento::AHORA, prueba_seguimiento::AHORA}));
  }
  // True when the key was new and a row was added, false when the key was already there and
  // nothing changed.
  std::expected<bool, std::string> encolar(const std::string& evento, const json& cuerpo,
                                           std::string_view ahora = prueba_seguimiento::AHORA) {
    return en_tx([&](tl_db::Conexion& c) {
      return crm_seguimiento::encolar_salida_en(c, "seguimiento_resultado", evento, cuerpo, ahora);
    });
  }
  // Returns how many notices were queued. A failure gives -1, which no expected count equals, so
  // the caller's check fails as well.
  std::int64_t actividad(const tl_db::Filas& entrantes, std::string_view ahora = prueba_seguimiento::AHORA) {
    auto r = en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::avisar_actividad_en(c, entrantes, ahora); });
    EXPECT_TRUE(r) << r.error();
    return r.value_or(-1);
  }
  std::vector<std::string> pendientes() {
    auto r = en_tx([](tl_db::Conexion& c) { return crm_seguimiento::salidas_pendientes(c); });
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> eventos;
    for (const auto& s : r.value_or(std::vector<crm_seguimiento::Salida>{})) eventos.push_back(s.evento);
    return eventos;
  }
  // Row ids are made when the row is queued, so tests find them by key. A key without a row throws
  // here, because a JSON null does not convert to a string.
  std::string id_de(const std::string& evento) {
    return fila("SELECT id FROM dulvo_crm_salidas WHERE evento = ?", json::array({evento}))["id"];
  }
  // Sorted by key and not by time, so the expected lists don't depend on the order of insertion.
  std::vector<std::string> eventos() {
    std::vector<std::string> todos;
    for (const auto& f : leer("SELECT evento FROM dulvo_crm_salidas ORDER BY evento")) todos.push_back(f["evento"]);
    return todos;
  }
  // Covers step 1 of type "envio" only. The step is stamped DESPUES, which lets a test see that
  // the omission touched it.
  std::expected<void, std::string> omitir(const std::string& motivo, const std::string& plan = "p1") {
    return en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::omitir_en(c, plan, 1, "envio", motivo, DESPUES); });
  }
};

json entrada_crm(const std::string& conv, int orden, const std::string& at = "t") {
  return {{"conversacion_id", conv}, {"orden", orden}, {"created_at", at}};
}

TEST_F(CrmSalidas, AKeyIsQueuedOnceAndKeepsItsFirstBody) {
  // The keys go in unsorted, at both levels, and are expected back sorted and without spaces: the
  // body's text depends on its content and not on how it was built.
  EXPECT_TRUE(encolar("resultado:p1:1:envio", {{"z", 1}, {"a", {{"y", "ñ"}, {"b", 2}}}}).value());
  EXPECT_FALSE(encolar("resultado:p1:1:envio", {{"otro", true}}).value());
  EXPECT_EQ(leer("SELECT tipo, evento, cuerpo, estado, seq FROM dulvo_crm_salidas"),
            (tl_db::Filas{{{"tipo", "seguimiento_resultado"},
                           {"evento", "resultado:p1:1:envio"},
                           {"cuerpo", R"({"a":{"b":2,"y":"ñ"},"z":1})"},
                           {"estado", "en_espera"},
                           {"seq", nullptr}}}));
  EXPECT_TRUE(id_de("resultado:p1:1:envio").starts_with("sal_"));
  // Attempts 0 and 1 share the plain key and the number is added from 2 on. Without it the result
  // of a re-armed step would meet the key of the first attempt, and the once-per-key rule would
  // drop it.
  EXPECT_EQ(crm_seguimiento::evento_resultado("p1", 2, "borrador", 0), "resultado:p1:2:borrador");
  EXPECT_EQ(crm_seguimiento::evento_resultado("p1", 2, "borrador", 1), "resultado:p1:2:borrador");
  EXPECT_EQ(crm_seguimiento::evento_resultado("p1", 2, "borrador", 2), "resultado:p1:2:borrador:2");
}

TEST_F(CrmSalidas, SendingAcknowledgingAndSendingAgain) {
  ASSERT_TRUE(encolar("e1", json::object()).value());
  // The body brings an `evento` of its own. When it is read back below, the row's key must replace
  // it, so the CRM gets "e2" and not "falso".
  ASSERT_TRUE(encolar("e2", {{"evento", "falso"}, {"x", 1}}, DESPUES).value());
  EXPECT_EQ(pendientes(), (std::vector<std::string>{"e1", "e2"}));
  auto marcar = [&](const std::string& evento, std::int64_t seq) {
    const std::string id = id_de(evento);
    return en_tx([&](tl_db::Conexion& c) {
             return crm_seguimiento::marcar_enviada_en(c, id, seq, prueba_seguimiento::AHORA);
           })
        .value();
  };
  // Only a waiting row can be marked as sent. The second try, with 5, is refused and the row keeps
  // number 4, the one the acknowledgement below has to match.
  EXPECT_TRUE(marcar("e1", 4));
  EXPECT_FALSE(marcar("e1", 5));
  EXPECT_EQ(pendientes(), (std::vector<std::string>{"e2"}));
  auto acusar = [&](std::int64_t seq) {
    return en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::acusar_en(c, seq, DESPUES); }).value();
  };
  // The result is the number of rows acknowledged; a number that no row carries gives 0 and is not
  // an error.
  EXPECT_EQ(acusar(99), 0);
  EXPECT_EQ(acusar(4), 1);
  EXPECT_EQ(fila("SELECT estado, seq, entregada_at FROM dulvo_crm_salidas WHERE evento = 'e1'"),
            json({{"estado", "entregada"}, {"seq", 4}, {"entregada_at", DESPUES}}));

  // Asks for an event to be sent again. It acts on a row that has already left: e2 is still
  // waiting and keeps its old `updated_at`, and a key nobody has is passed over without an error.
  // The delivered e1 goes back to waiting and loses its number and sending time, so it can be
  // marked anew.
  auto reenviar = [&](const std::string& evento) {
    ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::reenviar_salida_en(c, evento, TARDE); }));
  };
  reenviar("e2");
  reenviar("nadie");
  EXPECT_EQ(fila("SELECT updated_at FROM dulvo_crm_salidas WHERE evento = 'e2'")["updated_at"], DESPUES);
  reenviar("e1");
  EXPECT_EQ(fila("SELECT estado, seq, enviada_at, updated_at FROM dulvo_crm_salidas WHERE evento = 'e1'"),
            json({{"estado", "en_espera"}, {"seq", nullptr}, {"enviada_at", nullptr}, {"updated_at", TARDE}}));

  auto todas = en_tx([](tl_db::Conexion& c) { return crm_seguimiento::salidas_pendientes(c); }).value();
  // e1 still comes before e2 although its `updated_at` is now the later one: sending again does
  // not move an event to the back.
  ASSERT_EQ(todas.size(), 2u);
  EXPECT_EQ(crm_seguimiento::cuerpo_de(todas[1]), json({{"evento", "e2"}, {"x", 1}}));
  // A body that does not parse, such as "[1", still yields an object with the event's key, so one
  // damaged row cannot stop the sending.
  EXPECT_EQ(crm_seguimiento::cuerpo_de(crm_seguimiento::salida_de(json{{"evento", "e3"}, {"cuerpo", "[1"}})),
            json({{"evento", "e3"}}));
  EXPECT_EQ(crm_seguimiento::salida_de(json{{"seq", 3}, {"enviada_at", "t"}}).seq, 3);
  EXPECT_EQ(crm_seguimiento::salida_de(json{{"seq", "3"}, {"enviada_at", nullptr}}).enviada_at, std::nullopt);
}

TEST_F(CrmSalidas, OneActivityNoticePerConversationAndOnlyWithAnOpportunity) {
  mundo::conversacion(db(), "c2", "A");
  // Five messages give one notice. In c1 the highest `orden` wins wherever it stands in the list:
  // of 5, 7 and 6 it is 7, and the time "a7" comes from that same message. c2 has no opportunity
  // and the last entry has no conversation, so their higher numbers count for nothing.
  EXPECT_EQ(actividad({entrada_crm("c1", 5, "a5"), entrada_crm("c1", 7, "a7"), entrada_crm("c1", 6, "a6"),
                       entrada_crm("c2", 9), entrada_crm("", 10)}),
            1);
  EXPECT_EQ(eventos(), std::vector<std::string>{"actividad:c1:7"});
  EXPECT_EQ(json::parse(fila("SELECT cuerpo FROM dulvo_crm_salidas")["cuerpo"].get<std::string>()),
            json({{"actividad",
                   {{"referencia", "opo_c1"},
                    {"conversacion_id", "c1"},
                    {"canal", "whatsapp"},
                    {"at", "a7"},
                    {"orden", 7},
                    {"emisor", ""}}}}));
  // The key holds the message's number, so seeing 7 again finds actividad:c1:7 already queued.
  EXPECT_EQ(actividad({entrada_crm("c1", 7)}), 0);
}

TEST_F(CrmSalidas, ActivityInFlightHoldsTheNextBackAndIsPrunedOnceAcknowledgedOrPutBack) {
  // A notice in flight can be acknowledged or put back, and both must end the same way. The table
  // is emptied first because the second round uses the same keys again.
  for (const bool acusando : {true, false}) {
    SCOPED_TRACE(acusando ? "acknowledged" : "put back");
    ejecutar("DELETE FROM dulvo_crm_salidas");
    ASSERT_EQ(actividad({entrada_crm("c1", 7)}), 1);
    // Taken now, since the row is gone by the end of the round.
    const std::string siete = id_de("actividad:c1:7");
    ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) {
                  return crm_seguimiento::marcar_enviada_en(c, siete, 11, prueba_seguimiento::AHORA);
                }).value());
    ASSERT_EQ(actividad({entrada_crm("c1", 9)}, DESPUES), 1);
    EXPECT_EQ(eventos(), (std::vector<std::string>{"actividad:c1:7", "actividad:c1:9"}));
    // Both rows exist but none may go: 7 is already on its way and 9 is held until 7 is settled.
    EXPECT_TRUE(pendientes().empty());
    if (acusando) {
      ASSERT_EQ(en_tx([](tl_db::Conexion& c) { return crm_seguimiento::acusar_en(c, 11, DESPUES); }).value(), 1);
    } else {
      // Putting 7 back would make two notices wait for one conversation. As 9 already says
      // something newer, 7 is deleted instead.
      ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) { return crm_seguimiento::volver_a_esperar_en(c, siete); }));
    }
    EXPECT_EQ(eventos(), std::vector<std::string>{"actividad:c1:9"});
    EXPECT_EQ(pendientes(), std::vector<std::string>{"actividad:c1:9"});
  }
}

TEST_F(CrmSalidas, TheCustomersFirstAnswerAfterAStepIsReportedOnce) {
  paso({});
  // Read once and used for both calls, so the second one gets a copy from before the answer. Its
  // false result therefore has to come from the store and not from the row passed in.
  const json fila_paso = fila("SELECT * FROM dulvo_crm_seguimientos");
  auto avisar = [&](int orden, std::string at) {
    return en_tx([&](tl_db::Conexion& c) {
             return crm_seguimiento::avisar_respuesta_en(c, fila_paso, orden, at, DESPUES);
           })
        .value();
  };
  EXPECT_TRUE(avisar(4, "r4"));
  EXPECT_FALSE(avisar(5, "r5"));
  // The customer's first answer stays: r4, not r5, and not the time at which it was reported.
  EXPECT_EQ(fila("SELECT respondido_at FROM dulvo_crm_seguimientos")["respondido_at"], "r4");
  EXPECT_EQ(leer("SELECT tipo, evento, cuerpo FROM dulvo_crm_salidas"),
            (tl_db::Filas{{{"tipo", "seguimiento_respuesta"},
                           {"evento", "respuesta:p1:1:envio"},
                           {"cuerpo", R"({"at":"r4","conversacion_id":"c1","orden":4,"paso":1,"plan_id":"p1",)"
                                      R"("referencia":"opo_r"})"}}}));
}

TEST_F(CrmSalidas, AStepOnItsWayOnlyGetsTheReasonAndAPendingOneIsFailedAndReported) {
  // The first half has a message in "sending", which can no longer be called back. The step stays
  // queued and only notes the reason, and no result is reported, because the outcome is not known
  // yet.
  saliente("m1", "c1", 1);
  en_cola("m1", "sending");
  paso({.estado = "encolado", .mensaje_id = "m1"});
  ASSERT_TRUE(omitir("vencido"));
  EXPECT_EQ(fila("SELECT estado, motivo, updated_at FROM dulvo_crm_seguimientos"),
            json({{"estado", "encolado"}, {"motivo", "vencido"}, {"updated_at", DESPUES}}));
  EXPECT_EQ(fila("SELECT estado FROM dulvo_outbox")["estado"], "sending");
  EXPECT_TRUE(eventos().empty());

  // This one is still "pending", so it can be stopped: the outbox row fails with the reason in its
  // text, the step ends as omitted and the CRM is told. The step is on attempt 2, hence the ":2"
  // at the end of the key.
  saliente("m2", "c1", 2);
  en_cola("m2", "pending");
  paso({.plan = "p2", .estado = "encolado", .mensaje_id = "m2", .intento = 2});
  ASSERT_TRUE(omitir("vencido", "p2"));
  EXPECT_EQ(fila("SELECT estado, motivo FROM dulvo_crm_seguimientos WHERE plan_id = 'p2'"),
            json({{"estado", "omitido"}, {"motivo", "vencido"}}));
  EXPECT_EQ(
      fila("SELECT estado, last_error FROM dulvo_outbox WHERE mensaje_id = 'm2'"),
      json({{"estado", "failed"}, {"last_error", "seguimiento: no salió porque ya no estaba autorizado (vencido)"}}));
  EXPECT_EQ(leer("SELECT tipo, evento, cuerpo FROM dulvo_crm_salidas"),
            (tl_db::Filas{{{"tipo", "seguimiento_resultado"},
                           {"evento", "resultado:p2:1:envio:2"},
                           {"cuerpo", R"({"motivo":"vencido","paso":1,"plan_id":"p2","resultado":"omitido",)"
                                      R"("tipo":"envio"})"}}}));
  // Already finished: nothing changes, nothing is queued.
  ASSERT_TRUE(omitir("cancelado", "p2"));
  // A plan that does not exist is accepted in silence, like one already finished.
  ASSERT_TRUE(omitir("cancelado", "nadie"));
  EXPECT_EQ(fila("SELECT motivo FROM dulvo_crm_seguimientos WHERE plan_id = 'p2'")["motivo"], "vencido");
  EXPECT_EQ(eventos().size(), 1u);
}

TEST_F(CrmSalidas, AnUnknownSendTheOwnerChoseNotToRepeatIsOmittedAsDoubtful) {
  saliente("m1", "c1", 1);
  // The outbox text says that nobody knows whether the message arrived. A reason such as
  // "crm_cerrada" would tell the CRM that it never went out, so "envio_dudoso" takes its place.
  en_cola("m1", "failed", "c1", "El operador resolvió no reenviar un envío de resultado desconocido.");
  paso({.estado = "encolado", .mensaje_id = "m1"});
  ASSERT_TRUE(omitir("crm_cerrada"));
  EXPECT_EQ(fila("SELECT estado, motivo FROM dulvo_crm_seguimientos"),
            json({{"estado", "omitido"}, {"motivo", "envio_dudoso"}}));
  // A final reason stays itself.
  saliente("m2", "c1", 2);
  en_cola("m2", "failed", "c1", "El operador resolvió no reenviar un envío de resultado desconocido.");
  paso({.plan = "p2", .estado = "encolado", .mensaje_id = "m2"});
  // "contesto" holds whether or not the message arrived, so it is kept.
  ASSERT_TRUE(omitir("contesto", "p2"));
  EXPECT_EQ(fila("SELECT motivo FROM dulvo_crm_seguimientos WHERE plan_id = 'p2'")["motivo"], "contesto");
}

TEST_F(CrmSalidas, NotYetCarriesTheCustomersLastMessageAndTheThreadsNumber) {
  entrante("in1", "c1", 3, "2026-06-01T11:00:00.000Z");
  paso({});
  // p2 has no conversation in this store. Its result still carries both fields, with a null time
  // and an empty number, so the reader finds the same shape in both cases.
  paso({.plan = "p2", .conversacion_id = nullptr});
  ASSERT_TRUE(omitir("aun_no"));
  ASSERT_TRUE(omitir("aun_no", "p2"));
  auto cuerpo = [&](const std::string& evento) {
    return json::parse(fila("SELECT cuerpo FROM dulvo_crm_salidas WHERE evento = ?", json::array({evento}))["cuerpo"]
                           .get<std::string>());
  };
  EXPECT_EQ(cuerpo("resultado:p1:1:envio")["ultimo_mensaje_at"], "2026-06-01T11:00:00.000Z");
  EXPECT_EQ(cuerpo("resultado:p1:1:envio")["emisor_hilo"], "5491155550000");
  EXPECT_TRUE(cuerpo("resultado:p2:1:envio")["ultimo_mensaje_at"].is_null());
  EXPECT_EQ(cuerpo("resultado:p2:1:envio")["emisor_hilo"], "");
}

TEST_F(CrmSalidas, CountsAndTheLinksViewOfThem) {
  auto contar = [&] { return en_tx([](tl_db::Conexion& c) { return crm_seguimiento::conteo(c); }).value(); };
  EXPECT_EQ(contar(), crm_seguimiento::Conteo{});
  // The fields come in their own order and not the alphabetical one, and zeros are written out
  // too.
  EXPECT_EQ(contar().a_json().dump(), R"({"recibidos":0,"listos":0,"encolados":0,"enviados":0,"omitidos":0})");
  paso({.plan = "a"});
  paso({.plan = "b"});
  paso({.plan = "c", .estado = "listo"});
  paso({.plan = "d", .estado = "omitido"});
  // a and b have the default state, which counts as received; c is ready and d is omitted, giving
  // 2, 1, 0, 0, 1.
  EXPECT_EQ(contar(), (crm_seguimiento::Conteo{2, 1, 0, 0, 1}));

  // Connects the follow-ups to the link for the whole process. Both hooks are cleared below before
  // the result is asserted, so a failure here does not leave them set for other tests.
  tl::instalar_enlace_crm();
  ASSERT_TRUE(encolar("e1", json::object()).value());
  const std::string e1 = id_de("e1");
  ASSERT_TRUE(en_tx([&](tl_db::Conexion& c) {
                return crm_seguimiento::marcar_enviada_en(c, e1, 3, prueba_seguimiento::AHORA);
              }).value());
  // Goes through the link's own entry points and not the functions used so far, with the count and
  // the putting back in one transaction. The count is dumped and parsed again to turn its ordered
  // object into the plain `json` that the test compares.
  auto visto = en_tx([](tl_db::Conexion& c) -> std::expected<json, std::string> {
    auto conteo = crm_local::seguimientos().conteo(c);
    if (!conteo) return std::unexpected(conteo.error());
    if (auto v = crm_local::volver_a_esperar(c); !v) return std::unexpected(v.error());
    return json::parse(conteo->dump());
  });
  crm_local::instalar_seguimientos({});
  handoff::instalar_hecho_crm({});
  ASSERT_TRUE(visto) << visto.error();
  EXPECT_EQ(*visto, json({{"recibidos", 2}, {"listos", 1}, {"encolados", 0}, {"enviados", 0}, {"omitidos", 1}}));
  // e1 was in flight with number 3; putting it back clears the number, so it will be given a new
  // one.
  EXPECT_EQ(fila("SELECT estado, seq FROM dulvo_crm_salidas"), json({{"estado", "en_espera"}, {"seq", nullptr}}));
}

}  // namespace
