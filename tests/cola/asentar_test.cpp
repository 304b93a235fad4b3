/*
 * Exercises settling a reply, which means writing the outbound message and its outbox row together
 * or writing nothing. The fixture stores conversation c1 with two pending events. Tests then
 * change the store behind a snapshot (the burst's event ids plus the control version) and check
 * whether the settle still goes through. A turn already settled is answered with its stored id,
 * and a new one must pass the barriers first. The tables are read directly, so a refusal is judged
 * by the rows as well as by its text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "src/cola/asentar.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "src/salida/outbox.h"
#include "src/salida/seleccion.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
using prueba_cola::jid_de;
using prueba_cola::MundoCola;

// Passed as the current time to the settling calls, so stored times such as last_interaction_at
// can be compared exactly.
const std::string AHORA_ASIENTO = "2026-12-16T08:00:00.000Z";

class Asentar : public MundoCola {
 protected:
  // The base SetUp runs first because the helpers below write through the store it provides.
  void SetUp() override {
    MundoCola::SetUp();
    conversacion("c1");
    evento({.id = "e1"});
    evento({.id = "e2"});
  }

  // The defaults describe exactly what SetUp stored, both events at control version 0, so a plain
  // foto() is a snapshot that still holds. A test passes other values to make it stale or to
  // follow a version it has set.
  cola::Foto foto(std::vector<std::string> filas = {"e1", "e2"}, std::int64_t seq = 0) {
    return cola::Foto{jid_de("c1"), std::move(filas), seq};
  }
  // The default turn is t_1, so two calls that leave it out are the same turn and the second one
  // inserts nothing. A test that needs a second reply must name another turn.
  std::expected<std::string, std::string> asentar(const std::optional<cola::Foto>& f, const std::string& turno = "t_1",
                                                  const std::optional<nlohmann::ordered_json>& meta = std::nullopt) {
    return cola::asentar_con_foto_y(db(), "A", "c1", "hola", turno, AHORA_ASIENTO, f, meta);
  }
  // The table name is joined into the SQL because a name cannot be a bound parameter. Pass
  // literals only.
  std::int64_t cuenta(const std::string& tabla) {
    return columna("SELECT count(*) FROM " + tabla, json::array()).get<std::int64_t>();
  }
  void ejecutar(const std::string& sql, const json& params = json::array()) { mundo::escribir(db(), sql, params); }
  // A message sent from the phone the channel is linked to, landed the way the landing stores it: an inbox row of
  // its own (from_me) that ends done, pointing at an outbound message; not automatic when the owner wrote it,
  // automatic when it is the echo of our own reply.
  void del_telefono(const std::string& conv, const std::string& id, bool automatica) {
    // The row starts as processing and becomes done only in the last update, once the message it
    // points at exists.
    evento({.id = id, .conversacion = conv, .estado = "processing", .from_me = 1});
    mundo::mensaje(db(), {.id = "m_" + id, .conversacion_id = conv, .agente_id = "A"});
    ejecutar("UPDATE dulvo_mensajes SET automatic = ? WHERE id = ?", json::array({automatica ? 1 : 0, "m_" + id}));
    ejecutar("UPDATE dulvo_inbox SET estado = 'done', mensaje_id = ?, processed_at = ? WHERE id = ?",
             json::array({"m_" + id, AHORA_ASIENTO, id}));
  }
};

// Only a reply stopped by a take-over frees its burst's turn; under one control version the new turn is stable, so a
// retry after a crash still finds the reply it settled.
TEST_F(Asentar, ABurstKeepsItsTurnUnlessItsReplyWasStoppedByATakeOver) {
  const std::vector<std::string> filas = {"e1", "e2"};
  const std::string propio = cola::turno_de("c1", filas);
  // A null estado means that no reply is settled at all. An empty causa is stored as a null
  // last_error, and nuevo tells whether the burst must get a turn other than its own.
  struct Caso {
    const char* nombre;
    const char* estado;
    std::string_view causa;
    bool nuevo;
  };
  for (const Caso& c : {Caso{"never settled", nullptr, "", false}, Caso{"sent", "sent", "", false},
                        Caso{"failed to send", "failed", "el servidor lo rechazó", false},
                        Caso{"stopped by a take-over", "failed", salida::INTERVINO, true}}) {
    SCOPED_TRACE(c.nombre);
    ejecutar("DELETE FROM dulvo_outbox");
    ejecutar("DELETE FROM dulvo_mensajes");
    if (c.estado) {
      // The reply is settled under the burst's own turn, which is how turno_para can find it again
      // from the conversation and the rows.
      ASSERT_TRUE(asentar(foto(), propio));
      const bool enviado = std::string_view(c.estado) == "sent";
      // No WHERE is needed: the outbox was emptied above, so this reply's row is the only one.
      ejecutar(
          "UPDATE dulvo_outbox SET estado = ?, attempts = 1, attempt_started_at = ?, last_error = ?, sent_at = ?, "
          "provider_message_id = ?",
          json::array({c.estado, AHORA_ASIENTO, c.causa.empty() ? json(nullptr) : json(c.causa),
                       enviado ? json(AHORA_ASIENTO) : json(nullptr), enviado ? json("p1") : json(nullptr)}));
    }
    auto en_3 = cola::turno_para(db(), "A", "c1", filas, 3);
    // The streamed error() is evaluated only when the assertion fails, so it is not read from a
    // result that holds a value.
    ASSERT_TRUE(en_3) << en_3.error();
    EXPECT_EQ(*en_3 != propio, c.nuevo);
    EXPECT_TRUE(en_3->starts_with("t_"));
    EXPECT_EQ(cola::turno_para(db(), "A", "c1", filas, 3), en_3);
    // After a take-over, versions 3 and 4 must give different turns. In the other cases both calls
    // return the burst's own turn, so the comparison is false, as nuevo is.
    EXPECT_EQ(*cola::turno_para(db(), "A", "c1", filas, 4) != *en_3, c.nuevo);
  }
}

TEST_F(Asentar, TheSameTurnSettlesOnceAndAnswersTheFirstIdEvenAfterTheConversationTurnedManual) {
  auto primero = asentar(foto());
  ASSERT_TRUE(primero) << primero.error();
  EXPECT_TRUE(primero->starts_with("msg_"));
  // The four characters of the prefix plus 24 more.
  EXPECT_EQ(primero->size(), 28u);
  // A new reply would now be refused, as the barrier cases further down show. The second call
  // succeeds only because a turn already settled is recognised before the barriers are applied.
  ejecutar("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c1'");
  auto segundo = asentar(foto());
  ASSERT_TRUE(segundo) << segundo.error();
  EXPECT_EQ(*segundo, *primero);
  EXPECT_EQ(cuenta("dulvo_mensajes"), 1);
  EXPECT_EQ(cuenta("dulvo_outbox"), 1);

  const auto fila = mundo::leer(db(), "SELECT * FROM dulvo_outbox")[0];
  // The key joins channel, conversation and turn, so repeating the turn yields the same key, while
  // the same turn name in another conversation does not collide.
  EXPECT_EQ(fila["idempotency_key"], salida::clave_intento("baileys", "c1", "t_1"));
  EXPECT_EQ(fila["mensaje_id"], *primero);
  EXPECT_EQ(fila["control_seq"], 0);
  const auto m = mundo::leer(db(), "SELECT * FROM dulvo_mensajes")[0];
  EXPECT_EQ(m["direction"], "outbound");
  EXPECT_EQ(m["status"], "pending");
  EXPECT_EQ(m["automatic"], 1);
  EXPECT_EQ(m["orden"], 1);
  EXPECT_EQ(m["content"], "hola");
  EXPECT_TRUE(m["metadata"].is_null());
  EXPECT_EQ(columna("SELECT last_interaction_at FROM dulvo_conversaciones WHERE id = 'c1'", json::array()),
            AHORA_ASIENTO);
}

TEST_F(Asentar, OrderFollowsTheHighestAndTheRecordIsStoredAsCompactJson) {
  // With a single message at order 7, the highest plus one gives 8 while a count plus one would
  // give 2, so the expected 8 tells the two rules apart.
  mundo::mensaje(db(), {.id = "m7", .conversacion_id = "c1", .agente_id = "A", .orden = 7});
  const nlohmann::ordered_json meta = {{"cerebro", {{"fuentes", json::array()}}}};
  auto id = asentar(foto(), "t_2", meta);
  ASSERT_TRUE(id) << id.error();
  const auto m = mundo::leer(db(), "SELECT orden, metadata FROM dulvo_mensajes WHERE id = ?", json::array({*id}))[0];
  EXPECT_EQ(m["orden"], 8);
  EXPECT_EQ(m["metadata"], R"({"cerebro":{"fuentes":[]}})");
}

TEST_F(Asentar, TheBarriersRefuseWhateverMovedSinceTheSnapshotAndWriteNothing) {
  const std::string dejo(cola::textos::DEJO_DE_SER_AUTOMATICA);
  const std::string crecio(cola::textos::RAFAGA_CRECIO);
  const std::string dueno(cola::textos::DUENO_CONTESTO);
  using Preparar = std::function<void(const std::string&)>;
  // The defaults are those of a snapshot that still holds, so a row that must settle needs only a
  // name and a preparation.
  struct Caso {
    const char* nombre;
    Preparar preparar;
    std::vector<std::string> filas = {"e1", "e2"};  // suffixes of the conversation's event ids
    std::int64_t seq = 0;
    std::string agente = "A";
    std::string esperado = {};  // empty: settles
  };
  const auto del_telefono_de = [this](bool automatica) {
    return [this, automatica](const std::string& c) { del_telefono(c, c + "d1", automatica); };
  };
  const Preparar nada = [](const std::string&) {};
  // The stale rows change one thing each. In the control version row, for example, the
  // conversation stays automatic, but the store says 5 and the snapshot 4, and that alone is
  // refused. Reordering the ids changes nothing, because the burst is compared as a set.
  const std::vector<Caso> casos = {
      {"vigente", nada},
      {"mismas filas en otro orden", nada, {"e2", "e1"}},
      {"conversación manual",
       [this](const std::string& c) {
         ejecutar("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = ?", json::array({c}));
       },
       {"e1", "e2"},
       1,
       "A",
       dejo},
      {"IA del agente apagada",
       [this](const std::string&) { ejecutar("UPDATE dulvo_agentes SET ai_enabled = 0 WHERE id = 'A'"); },
       {"e1", "e2"},
       0,
       "A",
       dejo},
      {"versión de control movida",
       [this](const std::string& c) {
         ejecutar("UPDATE dulvo_conversaciones SET automatic_seq = 5 WHERE id = ?", json::array({c}));
       },
       {"e1", "e2"},
       4,
       "A",
       dejo},
      {"el cliente escribió otra vez",
       [this](const std::string& c) { evento({.id = c + "e3", .conversacion = c}); },
       {"e1", "e2"},
       0,
       "A",
       crecio},
      {"una fila de la ráfaga ya cubierta",
       [this](const std::string& c) {
         ejecutar("UPDATE dulvo_inbox SET covered_by = 'otro' WHERE id = ?", json::array({c + "e2"}));
       },
       {"e1", "e2"},
       0,
       "A",
       crecio},
      {"conversación de otro agente", nada, {"e1", "e2"}, 0, "B", "la conversación k7 no es del agente B"},
      {"el dueño contestó desde su teléfono", del_telefono_de(false), {"e1", "e2"}, 0, "A", dueno},
      {"el eco de nuestra propia respuesta", del_telefono_de(true)},
  };
  // B has to exist with its AI on, so that its case fails over who owns the conversation and not
  // over a missing agent.
  mundo::agente(db(), "B", true);
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const Caso& c = casos[i];
    SCOPED_TRACE(c.nombre);
    // A conversation of its own keeps one case from disturbing the next. The number is the
    // position in the table, and the other agent's case expects k7 in its error text, so a row
    // inserted above it means changing that text.
    const std::string conv = "k" + std::to_string(i);
    // The agent is shared by the cases, and one of them turns its AI off, so it is turned on again
    // each time.
    ejecutar("UPDATE dulvo_agentes SET ai_enabled = 1 WHERE id = 'A'");
    conversacion(conv);
    evento({.id = conv + "e1", .conversacion = conv});
    evento({.id = conv + "e2", .conversacion = conv});
    c.preparar(conv);
    std::vector<std::string> filas;
    for (const auto& f : c.filas) filas.push_back(conv + f);
    // Counted after the preparation, because a phone message inserts a message row of its own that
    // must not be blamed on the settle.
    const auto mensajes = cuenta("dulvo_mensajes");
    auto r = cola::asentar_con_foto_y(db(), c.agente, conv, "hola", "t_1", AHORA_ASIENTO,
                                      cola::Foto{jid_de(conv), filas, c.seq}, std::nullopt);
    // Limited to this conversation, since earlier cases that settled have left their outbox rows
    // behind.
    const auto filas_outbox =
        columna("SELECT count(*) FROM dulvo_outbox WHERE conversacion_id = ?", json::array({conv}));
    if (c.esperado.empty()) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(filas_outbox, 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.esperado);
      EXPECT_EQ(cuenta("dulvo_mensajes"), mensajes);
      EXPECT_EQ(filas_outbox, 0);
    }
  }
}

TEST_F(Asentar, AnOwnersReplyBeforeTheBurstStartedDoesNotHoldTheAnswer) {
  // The owner answered an earlier burst; the customer wrote again afterwards.
  ejecutar("DELETE FROM dulvo_inbox");
  // Order is the point here: d0 is stored before e5, so it precedes the open burst. In the barrier
  // table d1 is stored after the burst's rows, and there the reply is held.
  del_telefono("c1", "d0", false);
  evento({.id = "e5"});
  auto r = asentar(foto({"e5"}));
  EXPECT_TRUE(r) << r.error();
}

TEST_F(Asentar, AFaultAfterTheMessageInsertLeavesNoRowAnywhere) {
  // The trigger aborts the outbox insert, so the message and the conversation update have to be
  // undone with it.
  ejecutar("CREATE TRIGGER falla_outbox BEFORE INSERT ON dulvo_outbox BEGIN SELECT RAISE(ABORT, 'outbox caída'); END");
  const auto antes = mundo::leer(db(), "SELECT * FROM dulvo_conversaciones WHERE id = 'c1'")[0];
  auto r = asentar(foto());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("outbox caída"), std::string::npos) << r.error();
  EXPECT_EQ(cuenta("dulvo_mensajes"), 0);
  EXPECT_EQ(cuenta("dulvo_outbox"), 0);
  EXPECT_EQ(mundo::leer(db(), "SELECT * FROM dulvo_conversaciones WHERE id = 'c1'")[0], antes);
}

TEST_F(Asentar, TheControlVersionIsWrittenOnlyBehindTheBarriersAndAStoreWithoutItSettles) {
  ejecutar("UPDATE dulvo_conversaciones SET automatic_seq = 3 WHERE id = 'c1'");
  auto con = asentar(foto({"e1", "e2"}, 3));
  ASSERT_TRUE(con) << con.error();
  EXPECT_EQ(columna("SELECT control_seq FROM dulvo_outbox WHERE mensaje_id = ?", json::array({*con})), 3);

  // asentar_en works on the connection it is handed and takes the message id from its caller. With
  // no snapshot behind it, control_seq stays null.
  auto sin = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    return cola::asentar_en(tx, "msg_pase", "A", "c1", "aviso", "pase:ho_1", AHORA_ASIENTO, std::nullopt, false,
                            std::nullopt, std::nullopt);
  });
  ASSERT_TRUE(sin) << sin.error();
  EXPECT_TRUE(columna("SELECT control_seq FROM dulvo_outbox WHERE mensaje_id = 'msg_pase'", json::array()).is_null());

  // Dropped last, because the checks above read the column. The call after it uses t_3, since t_1
  // is already settled and would return its id without inserting.
  ejecutar("ALTER TABLE dulvo_outbox DROP COLUMN control_seq");
  auto viejo = asentar(foto({"e1", "e2"}, 3), "t_3");
  EXPECT_TRUE(viejo) << viejo.error();
}

TEST_F(Asentar, AComposedMessageSettlesOnlyAtTheVersionItsCallerRead) {
  ejecutar("UPDATE dulvo_conversaciones SET automatic_seq = 2 WHERE id = 'c1'");
  const auto vigente = [&](std::int64_t seq, const std::string& turno) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return cola::asentar_vigente_en(tx, "A", "c1", "seguimiento", turno, AHORA_ASIENTO, seq);
    });
  };
  // The store is at version 2 and the caller read 1, so the message is refused although the
  // conversation is still automatic.
  auto atrasado = vigente(1, "s_1");
  ASSERT_FALSE(atrasado);
  EXPECT_EQ(atrasado.error(), cola::textos::DEJO_DE_SER_AUTOMATICA);
  EXPECT_EQ(cuenta("dulvo_mensajes"), 0);
  // The same turn s_1 works now, which shows that the refusal left nothing that would occupy it.
  auto al_dia = vigente(2, "s_1");
  ASSERT_TRUE(al_dia) << al_dia.error();
  EXPECT_EQ(cuenta("dulvo_outbox"), 1);
}

TEST_F(Asentar, WithoutCopiesOrRequestsTheTurnsEntrySettlesLikeAnyReply) {
  auto& disco = archivos_agente::disco_real();
  auto r =
      cola::asentar_con_archivos(db(), "A", "c1", "hola", "t_1", AHORA_ASIENTO, foto(), std::nullopt, {}, {}, disco);
  ASSERT_TRUE(r) << r.error();
  auto otra_vez =
      cola::asentar_con_archivos(db(), "A", "c1", "hola", "t_1", AHORA_ASIENTO, foto(), std::nullopt, {}, {}, disco);
  ASSERT_TRUE(otra_vez) << otra_vez.error();
  EXPECT_EQ(*otra_vez, *r);
  EXPECT_EQ(cuenta("dulvo_mensajes"), 1);
  // A skill request that cannot run does not hold the reply back: it settles.
  auto con_pedido = cola::asentar_con_archivos(db(), "A", "c1", "hola", "t_2", AHORA_ASIENTO, foto(), std::nullopt, {},
                                               {habilidades::Pedido{"agenda", {}}}, disco);
  // The turn is t_2 because t_1 would only return the id already stored.
  EXPECT_TRUE(con_pedido) << con_pedido.error();
}

}  // namespace
