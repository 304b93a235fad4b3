// The inbox maintenance sweep on the real schema: rows a pass left in 'processing', pruning of old finished rows,
// the store's clock and the spacing of warnings.
#include <gtest/gtest.h>

#include <string>

#include "src/canal/barrido.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

// The sweep gets its time as an argument, so every age in these tests is counted from this
// instant: a row touched at 09:59:30 is 30 seconds old. A row the sweep changes carries this same
// text in updated_at.
constexpr std::string_view AHORA_BARRIDO = "2026-12-16T10:00:00.000Z";
const std::string SHA_BARRIDO(64, 'c');

// Each test runs on a new fixture with its own store, so no row or count carries over. A test
// writes rows with fila, runs the sweep at a stated time, then compares the returned Informe and
// reads the rows back with leer.
class Barrido : public testing::Test {
 protected:
  // Inbox rows name agent A, and done rows also name msg_1, so these records exist before a test
  // body calls fila.
  void SetUp() override {
    mundo::agente(db, "A");
    mundo::conversacion(db, "cv_1", "A");
    mundo::mensaje(db, {.id = "msg_1", .conversacion_id = "cv_1", .agente_id = "A"});
  }

  // One inbox row of agent A in `estado`, last touched at `tocado`.
  void fila(const std::string& id, const std::string& estado, int intentos, const std::string& tocado,
            bool con_medio = false) {
    // Only finished rows get a processed_at, equal to `tocado` like the other times. A failed row
    // starts with the error "antes", and the four media columns are either all filled or all null.
    const bool terminada = estado == "done" || estado == "discarded";
    mundo::escribir(
        db,
        "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, attempts, last_error, "
        "mensaje_id, received_at, processed_at, created_at, updated_at, media_path, media_mime, media_size, "
        "media_sha256) VALUES (?, 'A', ?, 'x@s.whatsapp.net', '{}', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        json::array({id, "ev-" + id, estado, intentos, estado == "failed" ? json("antes") : json(nullptr),
                     estado == "done" ? json("msg_1") : json(nullptr), tocado, terminada ? json(tocado) : json(nullptr),
                     tocado, tocado, con_medio ? json("/m/a.jpg") : json(nullptr),
                     con_medio ? json("image/jpeg") : json(nullptr), con_medio ? json(10) : json(nullptr),
                     con_medio ? json(SHA_BARRIDO) : json(nullptr)}));
  }

  json leer(const std::string& id) {
    auto f = mundo::leer(db, "SELECT estado, attempts, last_error, updated_at FROM dulvo_inbox WHERE id = ?",
                         json::array({id}));
    // A deleted row reads as null, and asking that null for ["estado"] gives null again, so a
    // comparison fails cleanly where f[0] on an empty result would be undefined.
    return f.empty() ? json(nullptr) : f[0];
  }

  prueba::StoreTemporal store;
  // Bound to the store above, so it must stay declared after it: members are initialised in
  // declaration order.
  tl_db::DbOwner& db = store.db();
};

TEST_F(Barrido, RowsLeftProcessingGoBackOrFailByTheirAttempts) {
  fila("agotada", "processing", 5, "2026-12-16T09:59:30.000Z");
  fila("con_intentos", "processing", 4, "2026-12-16T09:59:30.000Z");
  fila("reciente", "processing", 1, "2026-12-16T09:59:50.000Z");
  fila("pendiente", "pending", 0, "2026-12-16T09:00:00.000Z");
  fila("fallida", "failed", 5, "2026-12-16T09:00:00.000Z");

  // With 20 seconds of grace the limit is 09:59:40. The two rows touched at 09:59:30 are past it,
  // while the one touched at 09:59:50 is not.
  auto periodico = barrido::barrer(db, "A", AHORA_BARRIDO, true, 20, false, 7);
  ASSERT_TRUE(periodico) << periodico.error();
  // The row with 5 attempts is given up and the one with 4 goes back to pending. `fallidos` counts
  // the rows standing as failed afterwards, so it is 2: "agotada" plus "fallida", which had failed
  // before.
  EXPECT_EQ(*periodico, (barrido::Informe{.rescatados = 1, .abandonados = 1, .fallidos = 2}));
  EXPECT_EQ(leer("agotada"), (json{{"estado", "failed"},
                                   {"attempts", 5},
                                   {"last_error", "3l: sin intentos restantes tras rescatarlo del pase anterior"},
                                   {"updated_at", AHORA_BARRIDO}}));
  EXPECT_EQ(leer("con_intentos"), (json{{"estado", "pending"},
                                        {"attempts", 4},
                                        {"last_error", "3l: rescatado, el pase que lo tomó no llegó a terminar"},
                                        {"updated_at", AHORA_BARRIDO}}));
  // Touched 10 s ago: perhaps still in the hands of a running pass.
  EXPECT_EQ(leer("reciente")["estado"], "processing");
  // A row that was already pending is no rescue, however old, so it gains no error text.
  EXPECT_EQ(leer("pendiente")["last_error"], nullptr);

  // The first sweep after start knows no pass is running and takes it at once.
  auto inicial = barrido::barrer(db, "A", AHORA_BARRIDO, false, 0, false, 0);
  ASSERT_TRUE(inicial) << inicial.error();
  // Only "reciente" was still processing. "con_intentos" became pending in the sweep before and is
  // not counted again.
  EXPECT_EQ(*inicial, (barrido::Informe{.rescatados = 1, .fallidos = 2}));
  EXPECT_EQ(leer("reciente")["estado"], "pending");
  EXPECT_EQ(*barrido::fallidos(db, "A"), 2u);
  EXPECT_EQ(*barrido::fallidos(db, "B"), 0u);
}

// Seven days before the sweep is 2026-12-09T10:00, so rows of the 8th are old and rows of the 10th
// are not. The failed row is older than all of them and still stays, because only done and
// discarded rows are pruned.
TEST_F(Barrido, PruningDeletesOldFinishedRowsButKeepsThoseWithMedia) {
  fila("vieja", "done", 1, "2026-12-08T10:00:00.000Z");
  fila("vieja_descartada", "discarded", 1, "2026-12-08T10:00:00.000Z");
  fila("vieja_con_medio", "done", 1, "2026-12-08T10:00:00.000Z", true);
  fila("reciente", "done", 1, "2026-12-10T10:00:00.000Z");
  fila("reciente_con_medio", "done", 1, "2026-12-10T10:00:00.000Z", true);
  fila("vieja_fallida", "failed", 5, "2026-12-01T10:00:00.000Z");

  auto sin_poda = barrido::barrer(db, "A", AHORA_BARRIDO, true, 20, false, 7);
  ASSERT_TRUE(sin_poda);
  // With pruning switched off even the old row with media goes unreported, so medios_conservados
  // stays 0.
  EXPECT_EQ(*sin_poda, (barrido::Informe{.fallidos = 1}));

  auto r = barrido::barrer(db, "A", AHORA_BARRIDO, true, 20, true, 7);
  ASSERT_TRUE(r) << r.error();
  // The media count covers just the row that age alone would have deleted; "reciente_con_medio" is
  // not part of it.
  EXPECT_EQ(*r, (barrido::Informe{.podados = 2, .medios_conservados = 1, .fallidos = 1}));
  auto quedan = mundo::leer(db, "SELECT id FROM dulvo_inbox ORDER BY id");
  EXPECT_EQ(quedan, (tl_db::Filas{{{"id", "reciente"}},
                                  {{"id", "reciente_con_medio"}},
                                  {{"id", "vieja_con_medio"}},
                                  {{"id", "vieja_fallida"}}}));
}

// Both rows would change under a readable time: one would fail for its 5 attempts and the other
// would be pruned. Finding them as they were shows that the time is checked before anything is
// written.
TEST_F(Barrido, ATimeTheStoreCannotReadChangesNothing) {
  fila("agotada", "processing", 5, "2026-12-16T09:59:30.000Z");
  fila("vieja", "done", 1, "2026-12-01T10:00:00.000Z");
  auto r = barrido::barrer(db, "A", "ayer a la tarde", true, 20, true, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "barrido: `ayer a la tarde` no es una fecha que la base entienda");
  EXPECT_EQ(leer("agotada")["estado"], "processing");
  EXPECT_EQ(leer("vieja")["estado"], "done");

  EXPECT_EQ(*barrido::corrido(db, AHORA_BARRIDO, -20), "2026-12-16T09:59:40.000Z");
  EXPECT_EQ(*barrido::corrido(db, AHORA_BARRIDO, 86'400), "2026-12-17T10:00:00.000Z");
}

TEST_F(Barrido, AWarningComesAtMostOncePerSpacing) {
  barrido::Alertas alertas;
  // A lambda that returns a value cannot use ASSERT, so an error is recorded here and then read as
  // false.
  const auto toca = [&](const char* clave, const char* cuando) {
    auto r = alertas.toca(db, clave, cuando, 300);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(false);
  };
  EXPECT_TRUE(toca("inbox_fallidos", "2026-12-16T10:00:00.000Z"));
  EXPECT_FALSE(toca("inbox_fallidos", "2026-12-16T10:04:59.000Z"));
  EXPECT_TRUE(toca("motor_no_disponible", "2026-12-16T10:04:59.000Z"));  // keys are spaced apart on their own
  // Exactly 300 seconds after the first warning is enough. The refused call at 10:04:59 did not
  // restart the spacing, or this one would be refused too.
  EXPECT_TRUE(toca("inbox_fallidos", "2026-12-16T10:05:00.000Z"));
  EXPECT_FALSE(toca("inbox_fallidos", "2026-12-16T10:09:59.999Z"));
  auto mala = alertas.toca(db, "inbox_fallidos", "nunca", 300);
  ASSERT_FALSE(mala);
  EXPECT_EQ(mala.error(), "barrido: `nunca` no es una fecha que la base entienda");
  // 300 seconds after the warning of 10:05:00, so neither the refused call nor the unreadable time
  // moved the mark.
  EXPECT_TRUE(toca("inbox_fallidos", "2026-12-16T10:10:00.000Z"));
}

}  // namespace
