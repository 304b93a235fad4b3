// The owner's reactions on the real schema with a scripted wire: due rows, claims, the retry rule, reconciliation
// after 20 s, and settlement by the drain's confirmation or rejection.
#include <gtest/gtest.h>

#include "src/salida/reacciones.h"
#include "tests/salida/mundo_salida.h"

namespace {

using nlohmann::json;
using T = salida::Entrega::Tipo;

// Seeds reactions straight into the store and takes them through dispatch, confirmation, rejection
// and reconciliation, with every time passed in as an argument so that no case has to wait. A
// dispatch moves a due row from "pendiente" to "enviando" and stores the id the wire handed out.
// That id is what a later confirmation or rejection uses to find the row, while reconciliation
// looks at how long the attempt has been open. The scripted wire and the notifier live in the base
// fixture and gather calls over a whole case.
class Reacciones : public mundo_salida::Mundo {
 protected:
  // A message with its channel id (or none) and the owner's pending reaction to it: the reaction's id.
  std::string reaccion(const std::string& n, const json& provider_id, const std::string& direccion = "inbound",
                       const std::string& emoji = "👍") {
    mundo::escribir(db,
                    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, provider_message_id, "
                    "message_type, content, orden, created_at, updated_at) "
                    "VALUES (?, 'cv1', 'A', ?, ?, 'text', 'x', (SELECT coalesce(max(orden), 0) + 1 FROM "
                    "dulvo_mensajes), ?, ?)",
                    json::array({"rm" + n, direccion, provider_id, mundo_salida::AHORA, mundo_salida::AHORA}));
    // Every reaction gets the same `created_at`, so the order the first case expects rests on how
    // ties are broken, not on time.
    mundo::escribir(db,
                    "INSERT INTO dulvo_reacciones (id, mensaje_id, conversacion_id, agente_id, autor, emoji, estado, "
                    "created_at, updated_at) VALUES (?, ?, 'cv1', 'A', 'propio', ?, 'pendiente', ?, ?)",
                    json::array({"r" + n, "rm" + n, emoji, mundo_salida::AHORA, mundo_salida::AHORA}));
    return "r" + n;
  }
  // Hides the base's `fila`, which reads the outbox table instead.
  json fila(const std::string& id) {
    return mundo::leer(db, "SELECT * FROM dulvo_reacciones WHERE id = ?", json::array({id}))[0];
  }
  std::expected<salida::ReaccionesDespachadas, std::string> despachar(const std::string& ahora = mundo_salida::AHORA) {
    return salida::despachar_reacciones(db, "A", ahora, alambre, 3, avisos);
  }
};

TEST_F(Reacciones, ACycleSendsTheThreeOldestDueAndLeavesTheRestForTheNext) {
  reaccion("1", "W1", "outbound");
  reaccion("2", "W2", "inbound", "");
  reaccion("3", nullptr);  // its message has not left yet: not due
  reaccion("4", "W4");
  reaccion("5", "W5");
  auto r = despachar();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->aceptadas, 3u);
  ASSERT_EQ(alambre.llamadas.size(), 3u);
  // `propia` is true because message 1 is outbound; the inbound message 2 gives false below.
  EXPECT_EQ(alambre.llamadas[0], (json{{"op", "reaccionar"},
                                       {"jid", "cv1@s.whatsapp.net"},
                                       {"emoji", "👍"},
                                       {"objetivo", "W1"},
                                       {"propia", true},
                                       {"id", "p1"}}));
  EXPECT_EQ(alambre.llamadas[1]["emoji"], "") << "a withdrawal is sent like any reaction";
  EXPECT_EQ(alambre.llamadas[1]["propia"], false);
  EXPECT_EQ(alambre.llamadas[2]["objetivo"], "W4");
  EXPECT_EQ(fila("r1")["estado"], "enviando");
  EXPECT_EQ(fila("r1")["attempts"], 1);
  EXPECT_EQ(fila("r1")["provider_message_id"], "p1");
  EXPECT_EQ(fila("r5")["estado"], "pendiente");

  // At the same instant r1, r2 and r4 are already "enviando" and r3 still has no channel id to
  // react to, so r5 is the one row left to send.
  ASSERT_TRUE(despachar());
  EXPECT_EQ(alambre.llamadas.size(), 4u);
  EXPECT_EQ(alambre.llamadas[3]["objetivo"], "W5");
}

TEST_F(Reacciones, FiveRefusalsFailTheReactionAndALateConfirmationChangesNothing) {
  const std::string id = reaccion("1", "W1");
  std::string ahora = mundo_salida::AHORA;
  for (int n = 1; n <= 5; ++n) {
    // The last refusal carries 800 characters to show that the stored error is cut to 500.
    alambre.guion.push_back({T::Rechazado, n == 5 ? std::string(800, 'm') : "sin motivo"});
    ASSERT_TRUE(despachar(ahora));
    const json f = fila(id);
    EXPECT_EQ(f["attempts"], n);
    if (n < 5) {
      EXPECT_EQ(f["estado"], "pendiente");
      // The wait grows with the attempts: 120, 240, 360 and 480 s after the refusals that are
      // retried.
      EXPECT_EQ(f["next_attempt_at"], reloj(ahora, 120 * n));
      EXPECT_EQ(f["provider_message_id"], nullptr);
      EXPECT_EQ(f["attempt_started_at"], nullptr);
      // The refused id no longer settles anything.
      EXPECT_EQ(salida::confirmar_reaccion(db, "A", "p" + std::to_string(n), ahora), std::nullopt);
      // The next round runs at exactly the stored time, which shows that a row is due at that
      // instant and not just after it.
      ahora = f["next_attempt_at"];
    } else {
      EXPECT_EQ(f["estado"], "fallida");
      EXPECT_EQ(f["last_error"], std::string(500, 'm'));
    }
  }
  // Every refusal is announced, the four that will be retried as well as the final one.
  EXPECT_EQ(avisos.actualizados.size(), 5u);
  EXPECT_EQ(avisos.actualizados[0], (aviso::Novedad{"cv1", "rm1"}));
  EXPECT_EQ(fila(id)["estado"], "fallida");
}

TEST_F(Reacciones, AReactionWithoutConfirmationFor20SecondsIsRetriedAndTheDrainSettlesTheOthers) {
  reaccion("1", "W1");
  reaccion("2", "W2");
  reaccion("3", "W3");
  ASSERT_TRUE(despachar());
  // The attempts began at AHORA, so at 19 s none has used up its 20 s window.
  EXPECT_EQ(salida::reconciliar_reacciones(db, "A", reloj(mundo_salida::AHORA, 19), avisos), 0u);
  // Confirmed and rejected by the server (whatever its attempts) before the window closes.
  EXPECT_EQ(salida::confirmar_reaccion(db, "A", " p1 ", mundo_salida::AHORA), (aviso::Novedad{"cv1", "rm1"}));
  EXPECT_EQ(salida::confirmar_reaccion(db, "A", "p1", mundo_salida::AHORA), std::nullopt);
  // A rejection from the server is final even on the first attempt, unlike a refusal by the wire,
  // which leads to a retry.
  EXPECT_EQ(salida::rechazo_de_reaccion(db, "A", "p2", "bloqueado", mundo_salida::AHORA),
            (aviso::Novedad{"cv1", "rm2"}));
  EXPECT_EQ(fila("r1")["estado"], "puesta");
  EXPECT_EQ(fila("r2")["estado"], "fallida");
  EXPECT_EQ(fila("r2")["last_error"], "bloqueado");

  // The window closes at 20 s inclusive. Only r3 is still "enviando", since the other two were
  // settled above.
  EXPECT_EQ(salida::reconciliar_reacciones(db, "A", reloj(mundo_salida::AHORA, 20), avisos), 1u);
  EXPECT_EQ(fila("r3")["estado"], "pendiente");
  EXPECT_EQ(fila("r3")["last_error"], salida::REACCION_PERDIDA);
  // The retry wait counts from the reconciliation, not from the attempt: 20 + 120 = 140 s after
  // AHORA.
  EXPECT_EQ(fila("r3")["next_attempt_at"], reloj(reloj(mundo_salida::AHORA, 20), 120));
  // Confirming and rejecting return their news to the caller without notifying, so the notifier
  // holds just the one from the reconciliation.
  EXPECT_EQ(avisos.actualizados, (std::vector<aviso::Novedad>{{"cv1", "rm3"}}));
}

}  // namespace
