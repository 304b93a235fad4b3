// Outbox rows on the real schema: the key every writer derives, queueing that adopts an existing key, and the
// schema test of the control columns.
#include <gtest/gtest.h>

#include "src/nucleo/salida.h"
#include "src/salida/outbox.h"
#include "tests/apoyo/apoyo.h"
#include "tests/salida/mundo_salida.h"

namespace {

using nlohmann::json;

// Runs the outbox functions inside real transactions on a temporary store, then reads the rows
// back with SQL. The fixture class adds nothing to its base. The base's `encolar` writes a message
// and queues its row under the turn "t_<message id>", so a case that repeats that turn by hand
// meets the same row again. The last case works on error texts alone and needs no store.
class Outbox : public mundo_salida::Mundo {};

TEST_F(Outbox, TheKeyIsTheDigestOfTheTurnTextAsSha256sumComputesIt) {
  // printf adds no newline, so the digest covers exactly channel, conversation and "turn:" plus
  // the turn, joined by bars.
  const auto r = prueba::correr({"/bin/sh", "-c", "printf 'baileys|cv1|turn:t_x' | sha256sum"});
  ASSERT_EQ(r.codigo, 0) << r.errores;
  // sha256sum prints 64 hex digits and then a file marker, which is cut off here.
  const std::string esperada = r.salida.substr(0, 64);
  EXPECT_EQ(salida::clave_intento("baileys", "cv1", "t_x"), esperada);
  // Blanks around the turn are trimmed before hashing, so a sloppy caller still lands on the same
  // key.
  EXPECT_EQ(salida::clave_intento("baileys", "cv1", "  t_x \n"), esperada);

  const std::string id = encolar("m1");
  EXPECT_EQ(id, "ob_" + salida::clave_intento("baileys", "cv1", "t_m1").substr(0, 24));
  EXPECT_EQ(fila(id)["idempotency_key"], salida::clave_intento("baileys", "cv1", "t_m1"));
}

TEST_F(Outbox, TheClockGivesTheStoresFixedWidthTimeTextOrSaysItCannotReadTheBase) {
  const auto ahora = salida::reloj_mas(db, "now", 0);
  ASSERT_TRUE(ahora);
  // 10 characters of date, the T, 12 of time with milliseconds and the Z make 24. With a fixed
  // width, comparing the texts compares the times.
  EXPECT_EQ(ahora->size(), 24u);
  EXPECT_EQ(ahora->back(), 'Z');
  EXPECT_EQ(salida::reloj_mas(db, "2026-01-01T00:00:00.000Z", -120), "2025-12-31T23:58:00.000Z");
  EXPECT_EQ(salida::reloj_mas(db, "mañana", 0).error(), "reloj: `mañana` no es una fecha que la base entienda");
}

TEST_F(Outbox, QueueingATurnTwiceLeavesOneRowAndRepointsItOnlyWhilePending) {
  const std::string id = encolar("m1");
  ASSERT_EQ(fila(id)["estado"], "pending");
  EXPECT_EQ(fila(id)["attempts"], 0);
  // The same turn with another message, while pending: adopted and pointed at the new message.
  mundo::escribir(
      db,
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, message_type, content, orden, "
      "created_at, updated_at) VALUES ('m2', 'cv1', 'A', 'outbound', 'text', 'otra', 2, ?, ?)",
      json::array({mundo_salida::AHORA, mundo_salida::AHORA}));
  const auto en = [&](const std::string& mensaje) {
    return db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      // The padded turn trims to "t_m1", the one `encolar` used, so this finds the first row.
      return salida::encolar_en(tx, "A", "cv1", mensaje, " t_m1 ", mundo_salida::AHORA);
    });
  };
  EXPECT_EQ(en("m2"), (salida::Encolado{id, "pending", true}));
  EXPECT_EQ(fila(id)["mensaje_id"], "m2");
  EXPECT_EQ(mundo::leer(db, "SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 1);

  // Past pending the row keeps what it was sending, and its state is told as read.
  mundo::escribir(db,
                  "UPDATE dulvo_outbox SET estado = 'sending', attempts = 1, attempt_started_at = ?, "
                  "provider_message_id = 'p1'",
                  json::array({mundo_salida::AHORA}));
  EXPECT_EQ(en("m1"), (salida::Encolado{id, "sending", true}));
  EXPECT_EQ(fila(id)["mensaje_id"], "m2");
}

TEST_F(Outbox, AnInvalidIntentWritesNothing) {
  // The third turn is all blanks and counts as empty, yet the error quotes it untrimmed.
  for (const auto& [conv, mensaje, turno] : {std::tuple{"", "m1", "t"}, {"cv1", "", "t"}, {"cv1", "m1", "  "}}) {
    auto e = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
      return salida::encolar_en(tx, "A", conv, mensaje, turno, mundo_salida::AHORA);
    });
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), std::string("encolar: intent inválido (conv=") + conv + ", mensaje=" + mensaje +
                             ", turno=" + turno + ")");
  }
  EXPECT_EQ(mundo::leer(db, "SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 0);
}

TEST(FaltaControlSeq, RecognisesOnlyAMissingControlColumn) {
  EXPECT_TRUE(salida::falta_control_seq("no such column: control_seq"));
  // The match ignores case, accepts a table prefix and covers `automatic` as well as
  // `control_seq`.
  EXPECT_TRUE(salida::falta_control_seq("NO SUCH COLUMN: c.automatic"));
  EXPECT_FALSE(salida::falta_control_seq("no such column: foo"));
  EXPECT_FALSE(salida::falta_control_seq("no such table: dulvo_outbox"));
}

}  // namespace
