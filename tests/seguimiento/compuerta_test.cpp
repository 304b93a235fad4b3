// The follow-ups' gate inside the outbox dispatch, on the real schema with a scripted wire: each case seeds one
// queued row (an ordinary reply, a CRM follow-up send or a local automatic follow-up), runs the pump's dispatch once
// and checks what became of the row and of its request. Times are counted from the CRM's presence mark, so that the
// CRM reads as open.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "src/crm/enlace.h"
#include "src/salida/lote.h"
#include "src/salida/outbox.h"
#include "src/salida/seleccion.h"
#include "src/seguimiento/compuerta.h"
#include "src/seguimiento/negativas.h"
#include "tests/salida/mundo_salida.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Seeds a conversation, a follow-up and a queued outbox row, then dispatches and reads back the
// row, the CRM request and the wire's calls. The gate ties a row to its follow-up through the send
// key, "seguimiento-crm:<plan>:<step>" or "followup:<conversation>:<ordinal>", and lets it leave,
// holds it for later or refuses it with a reason. Two cases call the gate's own functions in a
// transaction instead, to try the reasons one by one and to run it against a second thread. The
// digits here are the agent's own number, which requests and permissions are compared with.
constexpr std::string_view DIGITOS_PROPIOS = "5491155550000";

// Keeps the CRM's directory, its presence file and the instant every case counts from. `SetUp`
// must run first, because `ahora` and `marcador` are empty until it has marked the CRM as present.
class CompuertaDeSeguimiento : public prueba_seguimiento::MundoSeguimiento {
 protected:
  void SetUp() override {
    MundoSeguimiento::SetUp();
    enlace::Buzon crm{raiz.ruta(), true};
    ASSERT_TRUE(crm.preparar());
    ASSERT_TRUE(crm.marcar_presencia());
    // The mark is read back through a second `Buzon` built with the opposite flag, and its Unix
    // seconds become `ahora`. Taking the clock from the mark keeps the two from drifting apart,
    // which would make the CRM look closed.
    const auto marca = enlace::Buzon{raiz.ruta(), false}.presencia_de(true);
    ASSERT_TRUE(marca);
    ahora = mas(fila("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, 'unixepoch') AS t", json::array({*marca}))["t"], 0);
    // The presence file is found by its prefix and remembered so that a case can delete it and so
    // close the CRM.
    for (const auto& f : std::filesystem::directory_iterator(raiz.ruta())) {
      if (f.path().filename().string().starts_with("presente-")) marcador = f.path();
    }
    ASSERT_FALSE(marcador.empty());
    // Both skills are switched on, since a request is refused with "habilidad_apagada" when the
    // CRM one is off.
    for (const char* clave : {"seguimiento", "crm"}) {
      ejecutar(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, 1, "
          "1, ?)",
          json::array({clave, mundo::HORA}));
    }
    crm_seguimiento::instalar_compuerta(raiz.ruta());
  }
  void TearDown() override {
    // The installed gate is not part of the fixture object and would outlive it, still bound to
    // this case's directory. Clearing it keeps later tests in the same process from dispatching
    // through it.
    salida::instalar_compuertas({});
    MundoSeguimiento::TearDown();
  }

  std::string mas(const std::string& base, std::int64_t segundos) {
    // Seconds are added as a fraction of a day, so 86400 is one day and a negative value goes
    // back. The result has the same text form as the stored times and can be compared with them
    // directly.
    return fila("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', julianday(?) + ? / 86400.0) AS t",
                json::array({base, segundos}))["t"];
  }
  // A conversation of its own whose customer last wrote `silencio` seconds before now (order 1).
  void conversacion_con_cliente(const std::string& cv, std::int64_t silencio) {
    mundo::conversacion(db(), cv, "A");
    entrante("in-" + cv, cv, 1, mas(ahora, -silencio), "hola");
  }
  // An outbound message and its outbox row, queued under the send key `turno`; the row's id.
  std::string encolar(const std::string& cv, const std::string& turno) {
    const std::string mensaje = "m-" + cv;
    mundo::mensaje(db(), {.id = mensaje, .conversacion_id = cv, .agente_id = "A", .orden = 2});
    // The message is set to pending without a channel id, as one that has yet to leave, whatever
    // the shared helper wrote.
    ejecutar("UPDATE dulvo_mensajes SET status = 'pending', provider_message_id = NULL WHERE id = ?",
             json::array({mensaje}));
    auto e = en_tx([&](tl_db::Conexion& tx) { return salida::encolar_en(tx, "A", cv, mensaje, turno, ahora); });
    if (!e) throw std::runtime_error(e.error());
    return e->id;
  }
  // A first CRM send of plan "p-<cv>" that every check lets through, before the case changes it.
  void pedido_crm(const std::string& cv) {
    paso({.plan = "p-" + cv, .conversacion_id = cv});
    // `hasta_orden` = 1 covers the customer's message, which has order 1, so the customer does not
    // count as having answered since. The deadline lies one day ahead.
    ejecutar("UPDATE dulvo_crm_seguimientos SET emisor = ?, vence_at = ?, hasta_orden = 1 WHERE plan_id = ?",
             json::array({DIGITOS_PROPIOS, mas(ahora, 86400), "p-" + cv}));
  }
  // A local follow-up (ordinal 1) of a contact who said yes under the own number.
  void seguimiento_local(const std::string& cv, const json& vence_at) {
    // The yes is stored together with the number it was given to. The contact's id is "ct_" plus
    // the conversation's.
    ejecutar("UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = ? WHERE id = ?",
             json::array({DIGITOS_PROPIOS, "ct_" + cv}));
    ejecutar(
        "INSERT INTO dulvo_seguimientos (id, conversacion_id, agente_id, ordinal, scheduled_for, vence_at, "
        "created_at, updated_at) VALUES (?, ?, 'A', 1, ?, ?, ?, ?)",
        json::array({"fu-" + cv, cv, ahora, vence_at, ahora, ahora}));
  }
  std::expected<salida::Resumen, std::string> despachar(const std::string& cuando) {
    return salida::despachar_lote(db(), "A", cuando, alambre, std::nullopt, 5, avisos);
  }
  // Every row the follow-ups keep, to show that a dispatch wrote none of them.
  json lo_de_los_seguimientos() {
    json todo = json::object();
    for (const char* tabla : {"dulvo_crm_seguimientos", "dulvo_seguimientos", "dulvo_crm_salidas",
                              "dulvo_crm_negativas", "dulvo_contactos"}) {
      // Ordering by rowid makes two snapshots comparable as whole JSON values.
      todo[tabla] = leer(std::string("SELECT * FROM ") + tabla + " ORDER BY rowid");
    }
    return todo;
  }
  json fila_outbox(const std::string& id) {
    return fila("SELECT estado, last_error, next_attempt_at, attempts FROM dulvo_outbox WHERE id = ?",
                json::array({id}));
  }

  prueba::DirTemporal raiz;
  std::filesystem::path marcador;
  std::string ahora;
  mundo_salida::AlambreGuionado alambre;
  prueba::Anotador avisos;
};

// Builds the text a refused row keeps in `last_error`, so that the cases only name the reason.
std::string error_de(std::string_view motivo) {
  return "seguimiento: no salió porque ya no estaba autorizado (" + std::string(motivo) + ")";
}

// All cases share one store and one wire, each with a conversation of its own. Rows left by
// earlier cases do not disturb later ones: sent and failed rows are finished with, and the held
// one is not due again at `ahora`.
TEST_F(CompuertaDeSeguimiento, EachSeededRowIsSentHeldOrRefusedAsItsFollowUpAllows) {
  struct Caso {
    std::string nombre;
    std::function<std::string(const std::string& cv)> sembrar;  // the row's id
    std::string estado;                                         // of the outbox row after the dispatch
    std::string motivo;                                         // of a failed row
    std::optional<std::int64_t> retenida;                       // a held row's next attempt, seconds after now
    json pedido = nullptr;                                      // {estado, motivo} of the CRM request
  };
  const auto crm = [&](std::int64_t silencio, std::function<void(const std::string&)> cambiar = {}) {
    // Captures by copy because the returned function runs after `silencio` and `cambiar` have gone
    // out of scope. The change is applied after the valid request is written, so it spoils exactly
    // one thing, and before the row is queued.
    return [=, this](const std::string& cv) {
      conversacion_con_cliente(cv, silencio);
      pedido_crm(cv);
      if (cambiar) cambiar(cv);
      return encolar(cv, "seguimiento-crm:p-" + cv + ":1");
    };
  };
  // `vence_at` is a function so that the deadline is worked out when the case is seeded. `permiso`
  // is pasted into the SQL as a literal, "1" for yes and "0" for no.
  const auto local = [&](std::function<json()> vence_at, std::string permiso = "1") {
    return [=, this](const std::string& cv) {
      conversacion_con_cliente(cv, 2 * 86400);
      seguimiento_local(cv, vence_at());
      ejecutar("UPDATE dulvo_contactos SET follow_up = " + permiso + " WHERE id = ?", json::array({"ct_" + cv}));
      return encolar(cv, "followup:" + cv + ":1");
    };
  };
  const auto en = [](std::string estado, std::string motivo = {}) {
    return json{{"estado", estado}, {"motivo", motivo}};
  };
  // The two first sends around 82,800 s (23 hours) fix the edge: one second less is refused as
  // "aun_no", the exact value leaves. Position in the list matters, because it gives the
  // conversation its number and "cv9" is looked up by name at the end.
  const std::vector<Caso> casos = {
      {"an ordinary reply",
       [&](const std::string& cv) {
         conversacion_con_cliente(cv, 60);
         // This key has neither follow-up prefix, so no follow-up belongs to the row and it leaves
         // although the customer wrote just 60 s ago.
         return encolar(cv, "t_respuesta");
       },
       "sending", "", std::nullopt},
      {"a CRM send that every check lets through", crm(2 * 86400), "sending", "", std::nullopt, en("encolado")},
      {"a CRM send already omitted",
       crm(2 * 86400,
           [&](const std::string& cv) {
             // An omitted request keeps its own reason, "vencido", while the outbox row reports
             // "cancelado".
             ejecutar("UPDATE dulvo_crm_seguimientos SET estado = 'omitido', motivo = 'vencido' WHERE plan_id = ?",
                      json::array({"p-" + cv}));
           }),
       "failed", "cancelado", std::nullopt, en("omitido", "vencido")},
      {"a first send 82,799 s after the customer wrote", crm(82799), "failed", "aun_no", std::nullopt,
       en("omitido", "aun_no")},
      {"a first send 82,800 s after the customer wrote", crm(82800), "sending", "", std::nullopt, en("encolado")},
      {"a CRM send without a deadline",
       crm(2 * 86400,
           [&](const std::string& cv) {
             ejecutar("UPDATE dulvo_crm_seguimientos SET vence_at = NULL WHERE plan_id = ?", json::array({"p-" + cv}));
           }),
       "failed", "sin_plazo", std::nullopt, en("omitido", "sin_plazo")},
      {"a CRM send from another business number",
       crm(2 * 86400,
           [&](const std::string& cv) {
             ejecutar("UPDATE dulvo_crm_seguimientos SET emisor = '5491100000000' WHERE plan_id = ?",
                      json::array({"p-" + cv}));
           }),
       "failed", "otro_numero", std::nullopt, en("omitido", "otro_numero")},
      {"a CRM send after the customer answered",
       crm(2 * 86400,
           [&](const std::string& cv) {
             // The customer's message has order 1, which is above 0, so it counts as an answer
             // that came after the request.
             ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = 0 WHERE plan_id = ?", json::array({"p-" + cv}));
           }),
       "failed", "contesto", std::nullopt, en("omitido", "contesto")},
      {"a local follow-up without its deadline yet", local([] { return json(nullptr); }), "pending", "", 30},
      {"a local follow-up past its deadline", local([&] { return json(mas(ahora, -1)); }), "failed", "vencido",
       std::nullopt},
      {"a local follow-up within its deadline", local([&] { return json(mas(ahora, 3600)); }), "sending", "",
       std::nullopt},
      {"a local follow-up to a contact who said no", local([&] { return json(mas(ahora, 3600)); }, "0"), "failed",
       "pidio_no_escribir", std::nullopt},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string cv = "cv" + std::to_string(++n);
    const std::string id = c.sembrar(cv);
    // The wire is shared by the cases, so sends are counted from here and not from zero.
    const auto llamadas = alambre.llamadas.size();
    const json antes = lo_de_los_seguimientos();
    auto r = despachar(ahora);
    ASSERT_TRUE(r) << r.error();
    const json f = fila_outbox(id);
    EXPECT_EQ(f["estado"], c.estado);
    if (n == 1) {
      EXPECT_EQ(lo_de_los_seguimientos(), antes) << "an ordinary reply writes nothing of the follow-ups";
    }
    EXPECT_EQ(alambre.llamadas.size(), llamadas + (c.estado == "sending" ? 1 : 0));
    if (c.estado == "failed") {
      // A refusal is final: it uses one attempt and leaves no time for a next one.
      EXPECT_EQ(f["last_error"], error_de(c.motivo));
      EXPECT_EQ(f["attempts"], 1);
      EXPECT_EQ(f["next_attempt_at"], nullptr);
    }
    if (c.retenida) {
      EXPECT_EQ(f["next_attempt_at"], mas(ahora, *c.retenida));
      EXPECT_EQ(f["attempts"], 0) << "holding uses up no attempt";
    }
    if (!c.pedido.is_null()) {
      // A request that passes stays "encolado" after the dispatch, and one that is refused becomes
      // "omitido" with the same reason as the row.
      EXPECT_EQ(fila("SELECT estado, motivo FROM dulvo_crm_seguimientos WHERE plan_id = ?", json::array({"p-" + cv})),
                c.pedido);
      EXPECT_EQ(fila("SELECT mensaje_id FROM dulvo_crm_seguimientos WHERE plan_id = ?",
                     json::array({"p-" + cv}))["mensaje_id"],
                "m-" + cv)
          << "linked by its send key";
    }
  }
  // Each CRM request the gate omitted queued its result; the one already omitted did not.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_resultado'"), 4);
  // Case 9 is the follow-up held for lack of a deadline, so the link is written even when the row
  // does not leave.
  EXPECT_EQ(fila("SELECT mensaje_id, sent_at FROM dulvo_seguimientos WHERE id = 'fu-cv9'"),
            (json{{"mensaje_id", "m-cv9"}, {"sent_at", ahora}}))
      << "a local follow-up is linked to its message, sent at the row's creation";
}

TEST_F(CompuertaDeSeguimiento, ACrmSendWaitsWhileTheCrmIsClosedAndLeavesOnceItIsOpenAgain) {
  conversacion_con_cliente("cv1", 2 * 86400);
  pedido_crm("cv1");
  const std::string id = encolar("cv1", "seguimiento-crm:p-cv1:1");
  // Deleting the presence file after queueing closes the CRM for a request that is otherwise in
  // order.
  std::filesystem::remove(marcador);

  auto r = despachar(ahora);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      fila_outbox(id),
      (json{{"estado", "pending"}, {"last_error", nullptr}, {"next_attempt_at", mas(ahora, 30)}, {"attempts", 0}}));
  // Holding leaves the request untouched, so it can still be sent later.
  EXPECT_EQ(fila("SELECT estado FROM dulvo_crm_seguimientos")["estado"], "encolado");
  EXPECT_TRUE(alambre.llamadas.empty());
  r = despachar(mas(ahora, 29));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fila_outbox(id)["next_attempt_at"], mas(ahora, 30)) << "not due before its next attempt";

  // The CRM comes back: its mark is rewritten and the next due dispatch sends the row.
  enlace::Buzon crm{raiz.ruta(), true};
  ASSERT_TRUE(crm.marcar_presencia());
  // The row was held until 30 s after `ahora` and is due at exactly that time.
  r = despachar(mas(ahora, 30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fila_outbox(id)["estado"], "sending");
  EXPECT_EQ(alambre.llamadas.size(), 1u);
}

TEST_F(CompuertaDeSeguimiento, AStoreWithoutTheFollowUpTablesLetsEveryRowThrough) {
  conversacion_con_cliente("cv1", 60);
  const std::string id = encolar("cv1", "followup:cv1:1");
  // The tables go after the row is queued under a follow-up key. The dispatch must then treat the
  // row as an ordinary one and not fail on a missing table.
  ejecutar("DROP TABLE dulvo_seguimientos");
  ejecutar("DROP TABLE dulvo_crm_seguimientos");
  auto r = despachar(ahora);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fila_outbox(id)["estado"], "sending");
}

// Calls the check directly with a request built as JSON, without an outbox row. With `exigir` set,
// a missing or unreadable deadline is an impediment; without it both pass, though a deadline that
// has gone by still counts.
TEST_F(CompuertaDeSeguimiento, TheImpedimentOfARequestIsTheFirstReasonThatApplies) {
  conversacion_con_cliente("cv1", 2 * 86400);
  const json base{
      {"plan_id", "p"},           {"paso", 1},        {"tipo", "envio"},           {"canal", "whatsapp"},
      {"conversacion_id", "cv1"}, {"contexto", "{}"}, {"emisor", DIGITOS_PROPIOS}, {"vence_at", mas(ahora, 86400)}};
  struct Caso {
    std::string nombre;
    json cambios;     // merged into the base request
    std::string sql;  // statements (";" between them) run first, in the same transaction, then rolled back
    bool exigir;
    std::string motivo;  // empty: no impediment
  };
  // A first step passes without a recorded yes and is stopped by a no; a second step needs the
  // yes. The stored denial matches although the contact's jid differs in case, and "+54 9 11 5555
  // 0000" equals the own number once reduced to digits.
  const std::vector<Caso> casos = {
      {"everything in place", json::object(), "", true, ""},
      {"no deadline at dispatch", {{"vence_at", nullptr}}, "", true, "sin_plazo"},
      {"no deadline in a verification", {{"vence_at", nullptr}}, "", false, ""},
      {"an unreadable deadline at dispatch", {{"vence_at", "mañana"}}, "", true, "sin_plazo"},
      {"an unreadable deadline in a verification", {{"vence_at", "mañana"}}, "", false, ""},
      {"a passed deadline", {{"vence_at", mas(ahora, -1)}}, "", false, "vencido"},
      {"an e-mail verification without conversation",
       {{"conversacion_id", ""}, {"canal", "email"}, {"tipo", "verificar"}},
       "",
       false,
       ""},
      {"a WhatsApp verification without conversation",
       {{"conversacion_id", ""}, {"tipo", "verificar"}},
       "",
       false,
       "sin_whatsapp"},
      {"a request flagged as of an unknown conversation",
       {{"conversacion_id", ""}, {"contexto", R"({"conversacion_desconocida":true})"}},
       "",
       false,
       "conversacion_desconocida"},
      {"a conversation that does not exist", {{"conversacion_id", "nada"}}, "", false, "conversacion_desconocida"},
      {"the agent's AI switched off", json::object(), "UPDATE dulvo_agentes SET ai_enabled = 0", false,
       "agente_apagado"},
      {"the CRM skill off", json::object(), "UPDATE dulvo_agente_habilidades SET enabled = 0 WHERE clave = 'crm'",
       false, "habilidad_apagada"},
      {"a second step without a yes", {{"paso", 2}}, "", true, "sin_permiso"},
      {"a first step to a contact who said no", json::object(),
       "UPDATE dulvo_contactos SET follow_up = 0 WHERE id = 'ct_cv1'", false, "pidio_no_escribir"},
      {"a first step to a contact under a stored denial", json::object(),
       "INSERT INTO dulvo_crm_negativas (clave, canal, created_at) VALUES ('jid:cv1@lid', 'crm', '');"
       "UPDATE dulvo_contactos SET jid = 'CV1@lid' WHERE id = 'ct_cv1'",
       false, "pidio_no_escribir"},
      {"a conversation a person took over", json::object(), "UPDATE dulvo_conversaciones SET automatic = 0", false,
       "con_persona"},
      {"the CRM asks to send from another number", {{"emisor", "5491100000000"}}, "", true, "otro_numero"},
      {"the CRM names no number", {{"emisor", ""}}, "", true, "numero_desconocido"},
      {"a second step whose yes came under the own number",
       {{"paso", 2}},
       "UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '+54 9 11 5555 0000'",
       true,
       ""},
      {"a second step whose yes came under another number",
       {{"paso", 2}},
       "UPDATE dulvo_contactos SET follow_up = 1, follow_up_emisor = '5491100000000'",
       true,
       "otro_numero"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    json pedido = base;
    // `update` overwrites key by key, and a null in the changes is stored as null, which is how
    // the cases without a deadline are made.
    pedido.update(c.cambios);
    std::optional<std::string> motivo;
    std::string error;
    (void)en_tx([&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
      for (std::size_t desde = 0; desde < c.sql.size();) {
        // Without a further ";" `find` returns npos and `min` turns it into the end of the text.
        // For "A;B" the pieces are 0 to 1 and 2 to 3, then `desde` is 4 and the loop ends. A ";"
        // inside a quoted value would be split too.
        const std::size_t fin = std::min(c.sql.find(';', desde), c.sql.size());
        if (auto r = tl_db::exec_on(tx, c.sql.substr(desde, fin - desde), json::array()); !r) error = r.error();
        desde = fin + 1;
      }
      // Runs on the same transaction, so it sees the changes just made although they are never
      // committed.
      auto r = crm_seguimiento::impedimento_en(tx, pedido, c.exigir, ahora);
      if (r) {
        motivo = *r;
      } else {
        error = r.error();
      }
      // Returning an error makes the transaction roll back, so the next case starts from the same
      // store.
      return std::unexpected(std::string("deshacer"));
    });
    // Checked before the reason, because a failed call leaves `motivo` empty and would otherwise
    // pass for "no impediment".
    ASSERT_EQ(error, "");
    EXPECT_EQ(motivo.value_or(""), c.motivo);
  }
}

TEST_F(CompuertaDeSeguimiento, ARequestOnItsSecondAttemptIsLinkedByTheSecondSendKey) {
  conversacion_con_cliente("cv1", 2 * 86400);
  pedido_crm("cv1");
  // The request is still "encolado" but already carries a reason; the gate then omits it and keeps
  // that reason.
  ejecutar("UPDATE dulvo_crm_seguimientos SET intento = 2, motivo = 'cancelado_por_crm'");
  // From the second attempt on the key ends in the attempt number, here ":2", so it differs from
  // the first attempt's key.
  const std::string id = encolar("cv1", "seguimiento-crm:p-cv1:1:2");
  auto r = despachar(ahora);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fila("SELECT estado, motivo, mensaje_id FROM dulvo_crm_seguimientos"),
            (json{{"estado", "omitido"}, {"motivo", "cancelado_por_crm"}, {"mensaje_id", "m-cv1"}}));
  EXPECT_EQ(fila_outbox(id)["last_error"], error_de("cancelado_por_crm"));
}

TEST_F(CompuertaDeSeguimiento, TheGateAndDenialsOnAnotherThreadRunAThousandTransactionsEachWithoutLosingAWrite) {
  conversacion_con_cliente("cv1", 2 * 86400);
  seguimiento_local("cv1", nullptr);
  // The denial below gives 91122223333, the same number without the leading 54, and must still
  // find this contact.
  ejecutar("UPDATE dulvo_contactos SET phone = '+54 9 11 2222-3333' WHERE id = 'ct_cv1'");
  const std::string id = encolar("cv1", "followup:cv1:1");
  constexpr int VUELTAS = 1000;
  std::vector<std::string> horas;
  // The times are worked out beforehand, since `mas` queries the store and would add reads to the
  // thread's transactions.
  for (int i = 0; i < VUELTAS; ++i) horas.push_back(mas(ahora, i));
  std::atomic<int> fallos{0};
  std::thread negativas([&] {
    for (int i = 0; i < VUELTAS; ++i) {
      const std::string& cuando = horas[static_cast<std::size_t>(i)];
      auto r = en_tx([&](tl_db::Conexion& tx) -> std::expected<std::uint64_t, std::string> {
        // The reset and the new denial share one transaction, so the other thread never sees the
        // contact back at no answer. It also gives every round a fresh change to make, hence the
        // expected count of 1.
        for (const char* sql :
             {"DELETE FROM dulvo_crm_negativas", "UPDATE dulvo_contactos SET follow_up = NULL WHERE id = 'ct_cv1'"}) {
          if (auto e = tl_db::exec_on(tx, sql, json::array()); !e) return std::unexpected(e.error());
        }
        return crm_seguimiento::atender_negativa_en(tx, {{"contacto", {{"telefono", "91122223333"}}}}, cuando);
      });
      if (!r || *r != 1) ++fallos;
    }
  });
  for (int i = 0; i < VUELTAS; ++i) {
    auto r =
        en_tx([&](tl_db::Conexion& tx) { return crm_seguimiento::autorizar_despacho_en(tx, id, raiz.ruta(), ahora); });
    // Only errors count here. The verdict depends on whether the first denial has been committed
    // yet, so it is checked once the thread has ended.
    if (!r) ++fallos;
  }
  // The join must come before the checks, so that all the denials are in and the failure count is
  // final.
  negativas.join();
  EXPECT_EQ(fallos.load(), 0);
  // However the two interleaved, the contact has now said no, and the gate refuses the row.
  auto ultima =
      en_tx([&](tl_db::Conexion& tx) { return crm_seguimiento::autorizar_despacho_en(tx, id, raiz.ruta(), ahora); });
  ASSERT_TRUE(ultima) << ultima.error();
  EXPECT_EQ(ultima->tipo, crm_seguimiento::Veredicto::Tipo::Rechazar);
  EXPECT_EQ(fila("SELECT follow_up FROM dulvo_contactos WHERE id = 'ct_cv1'")["follow_up"], 0);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso'"), VUELTAS)
      << "every denial turned the contact from no answer to no exactly once";
  // No dispatch ran in this case, so the error text was written by the gate itself within the
  // caller's transaction.
  EXPECT_EQ(fila_outbox(id)["last_error"], error_de("pidio_no_escribir"));
}

}  // namespace
