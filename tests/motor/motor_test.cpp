// The engines' health record and its breaker, on a real migrated store.
#include "src/motor/motor.h"

#include <gtest/gtest.h>

#include <future>

#include "app/registro.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace {

using motor::Estado;
using motor::Fila;
using nlohmann::json;

// All times are fixed and passed in, so no test in this fixture waits for a clock. The breaker
// stays open 120 s, which makes +119.999 s the last instant tested as open and +120 s the first
// tested as closed. +150 s is the open-until of a failure recorded at +30 s.
constexpr std::string_view T0_MOTOR = "2030-01-01T00:00:00.000Z";
constexpr std::string_view T0_MAS_30 = "2030-01-01T00:00:30.000Z";
constexpr std::string_view T0_MAS_119 = "2030-01-01T00:01:59.999Z";
constexpr std::string_view T0_MAS_120 = "2030-01-01T00:02:00.000Z";
constexpr std::string_view T0_MAS_150 = "2030-01-01T00:02:30.000Z";
// The prefix is what marks a busy row as a quota problem; the words after it are free text.
const std::string CUPO = std::string(motor::PREFIJO_CUPO) + "usage limit";

// Each test gets its own migrated store and starts with no engine row. The helpers turn a store
// error into a test failure and still return a value, so the test goes on to its remaining checks.
class Motor : public ::testing::Test {
 protected:
  tl_db::DbOwner& db() { return store_.db(); }
  // The result has two layers: an error when the read failed, and an empty optional when there is
  // no row. Both fail the test here, so a test that expects no row calls motor::leer itself.
  Fila fila(std::string_view cli = "claude") {
    auto f = motor::leer(db(), cli);
    EXPECT_TRUE(f && *f) << (f ? "no row" : f.error());
    return f && *f ? **f : Fila{};
  }
  bool usable(std::string_view ahora, std::string_view cli = "claude") {
    auto u = motor::usable(db(), cli, ahora);
    EXPECT_TRUE(u) << u.error();
    return u.value_or(true);
  }
  bool proactivo(std::string_view ahora, std::string_view cli = "claude") {
    auto u = motor::usable_proactivo(db(), cli, ahora);
    EXPECT_TRUE(u) << u.error();
    return u.value_or(true);
  }
  // Leaves an available row with no failures, the usual starting point. ASSERT_TRUE returns from
  // this helper alone, not from the test that called it.
  void disponible(std::string_view ahora = T0_MOTOR) {
    ASSERT_TRUE(motor::registrar_respuesta_real(db(), "claude", ahora));
  }

  prueba::StoreTemporal store_;
};

// Breaker::siguiente is called directly with a made-up previous row, so these cases check the
// counting rule without storing anything.
TEST_F(Motor, TheBreakerFollowsThePreviousRowAndTheNewState) {
  // Sets just the two fields the breaker carries over; the rest is the unmeasured row of
  // fila_sin_medicion.
  const auto previa = [](std::int64_t fallos, std::string abierto) {
    Fila f = motor::fila_sin_medicion("claude", T0_MOTOR);
    f.fallos = fallos;
    f.abierto_hasta = std::move(abierto);
    return std::optional<Fila>(f);
  };
  // One minute before T0, so already expired. Being different from both empty and T0 + 120 s, it
  // shows whether an open-until was carried over, cleared or computed anew.
  const std::string viejo = "2029-12-31T23:59:00.000Z";
  struct Caso {
    const char* que;
    std::optional<Fila> previa;
    Estado nuevo;
    motor::Breaker esperado;
  } casos[] = {
      {"first counted failure ever", std::nullopt, Estado::timeout, {1, ""}},
      {"second failure keeps the old open-until", previa(1, viejo), Estado::ocupado, {2, viejo}},
      {"third failure opens for 120 s", previa(2, ""), Estado::inservible, {3, std::string(T0_MAS_120)}},
      {"a later failure re-opens from now", previa(7, viejo), Estado::timeout, {8, std::string(T0_MAS_120)}},
      {"available resets", previa(5, viejo), Estado::disponible, {0, ""}},
      {"available without a row", std::nullopt, Estado::disponible, {0, ""}},
      {"signed out neither counts nor resets", previa(2, viejo), Estado::deslogueado, {2, viejo}},
      {"expired neither counts nor resets", previa(4, viejo), Estado::vencido, {4, viejo}},
      {"absent without a row", std::nullopt, Estado::ausente, {0, ""}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    // From the third counted failure on, the open-until is now + 120 s, whatever it was before: 7
    // failures plus a timeout give 8 and 00:02:00. Below three, the old value is carried over: 1
    // plus a busy failure gives 2 and still 23:59:00.
    auto b = motor::Breaker::siguiente(db(), c.previa, c.nuevo, T0_MOTOR);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->fallos, c.esperado.fallos);
    EXPECT_EQ(b->abierto_hasta, c.esperado.abierto_hasta);
  }
}

// Walks one row through the breaker's whole cycle: counting, opening, expiring, opening again and
// closing on an answer.
TEST_F(Motor, ThreeTimeoutsOpenTheBreakerForTwoMinutesAndAnAnswerClosesIt) {
  disponible();
  for (std::int64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::timeout, "se cortó", T0_MOTOR));
    const Fila f = fila();
    EXPECT_EQ(f.estado, Estado::disponible) << "a timeout of a working engine only counts";
    EXPECT_EQ(f.fallos, i);
    EXPECT_EQ(f.detalle, "se cortó");
    EXPECT_EQ(f.abierto_hasta, i < 3 ? "" : std::string(T0_MAS_120));
    // The state still says available on the third pass, so what makes the engine unusable here is
    // the open breaker alone.
    EXPECT_EQ(usable(T0_MOTOR), i < 3);
  }
  EXPECT_FALSE(usable(T0_MAS_119));
  // Whether the breaker is open is worked out from the stored open-until and the instant passed
  // in. The same row gives true here and false one millisecond later, with no write in between.
  EXPECT_TRUE(motor::vista(fila(), T0_MAS_119).breaker_abierto);
  EXPECT_TRUE(usable(T0_MAS_120)) << "the breaker expires by itself";
  EXPECT_FALSE(motor::vista(fila(), T0_MAS_120).breaker_abierto);

  // A fourth failure 30 s later re-opens from that moment.
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::timeout, "se cortó", T0_MAS_30));
  // Expiry does not reset the count. It goes from 3 to 4, which is past the threshold, so a single
  // failure opens the breaker again until 30 + 120 = 150 s. That is why +120 s, usable a moment
  // ago, is refused now.
  EXPECT_EQ(fila().fallos, 4);
  EXPECT_EQ(fila().abierto_hasta, T0_MAS_150);
  EXPECT_FALSE(usable(T0_MAS_120));

  // The answer carries the same instant as the last failure, with 120 s of open breaker still
  // ahead. It closes the breaker at once, without waiting for it to expire, and sets both proof
  // times.
  ASSERT_TRUE(motor::registrar_respuesta_real(db(), "claude", T0_MAS_30));
  const Fila f = fila();
  EXPECT_EQ(f.fallos, 0);
  EXPECT_EQ(f.abierto_hasta, "");
  EXPECT_EQ(f.comprobado_at, T0_MAS_30);
  EXPECT_EQ(f.intento_generacion_at, T0_MAS_30);
  EXPECT_EQ(f.detalle, "la última respuesta real del agente terminó correctamente");
  EXPECT_TRUE(usable(T0_MAS_30));
  EXPECT_TRUE(proactivo(T0_MAS_30));
}

TEST_F(Motor, SignedOutBetweenFailuresNeitherCountsNorResets) {
  disponible();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::ocupado, "x", T0_MOTOR));
  // Being signed out changes the state but leaves the count at 2. If it reset the count, the busy
  // failure below would be the first and the breaker would stay closed; if it counted, the breaker
  // would already be open here.
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::deslogueado, "pidió iniciar sesión", T0_MOTOR));
  EXPECT_EQ(fila().estado, Estado::deslogueado);
  EXPECT_EQ(fila().fallos, 2);
  EXPECT_EQ(fila().abierto_hasta, "");
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::ocupado, "x", T0_MOTOR));
  EXPECT_EQ(fila().abierto_hasta, T0_MAS_120) << "the third counted failure since the last success opens it";
}

// Usable and proactively usable are separate questions, and a quota failure is where they part:
// the first still says yes, the second says no. The view reports the engine as not ready as well.
TEST_F(Motor, AQuotaFailureShowsBusyButStaysUsableForReplies) {
  disponible();
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::ocupado, CUPO, T0_MOTOR));
  const Fila f = fila();
  EXPECT_EQ(f.estado, Estado::ocupado);
  EXPECT_EQ(f.fallos, 1);
  EXPECT_EQ(f.abierto_hasta, "");
  EXPECT_TRUE(usable(T0_MOTOR));
  EXPECT_FALSE(proactivo(T0_MOTOR));
  const auto v = motor::vista(f, T0_MOTOR);
  EXPECT_TRUE(v.sin_cupo);
  EXPECT_FALSE(v.listo);

  // Busy without the quota prefix is not usable.
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "codex", Estado::deslogueado, "x", T0_MOTOR));
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "codex", Estado::ocupado, "el CLI está ocupado", T0_MOTOR));
  EXPECT_FALSE(usable(T0_MOTOR, "codex"));
}

TEST_F(Motor, AFirstEverTimeoutCreatesAnUnusableRowWithOneFailure) {
  ASSERT_TRUE(motor::registrar_fallo_real(db(), "codex", Estado::timeout, "codex no contestó", T0_MOTOR));
  const Fila f = fila("codex");
  // With no earlier row there is no working state to keep, so the timeout is stored as unusable.
  // An available row would have stayed available and merely counted it.
  EXPECT_EQ(f.estado, Estado::inservible);
  EXPECT_EQ(f.fallos, 1);
  EXPECT_EQ(f.detalle, "codex no contestó");
  EXPECT_EQ(f.medido_at, T0_MOTOR);
  EXPECT_FALSE(usable(T0_MOTOR, "codex"));
}

TEST_F(Motor, NoRowIsNeitherUsableNorReady) {
  // A missing row is a normal result, not an error: value() would throw if the read had failed.
  EXPECT_EQ(motor::leer(db(), "claude").value(), std::nullopt);
  EXPECT_FALSE(usable(T0_MOTOR));
  EXPECT_FALSE(proactivo(T0_MOTOR));
}

TEST_F(Motor, AMissingTableReadsAsNoRowAndAnOlderSchemaDropsTheProofTimes) {
  ASSERT_TRUE(db().execute("DROP TABLE dulvo_motor_cli", json::array()));
  EXPECT_EQ(motor::leer(db(), "claude").value(), std::nullopt);
  EXPECT_FALSE(usable(T0_MOTOR));
  // Reading and writing treat a missing table differently. A read gives no row, while a write has
  // nowhere to go and must return an error with the module's prefix.
  auto sin_tabla = motor::guardar(db(), motor::fila_sin_medicion("claude", T0_MOTOR));
  ASSERT_FALSE(sin_tabla);
  EXPECT_TRUE(sin_tabla.error().starts_with("motor: ")) << sin_tabla.error();

  // This table has no comprobado_at and no intento_generacion_at. Recording an answer must still
  // succeed, leaving out the two columns, and reading must give them back as empty text.
  ASSERT_TRUE(
      db().execute("CREATE TABLE dulvo_motor_cli (cli TEXT PRIMARY KEY, estado TEXT NOT NULL, detalle TEXT "
                   "NOT NULL DEFAULT '', ruta TEXT NOT NULL DEFAULT '', version TEXT NOT NULL DEFAULT '', "
                   "medido_at TEXT NOT NULL, fallos INTEGER NOT NULL DEFAULT 0, abierto_hasta TEXT NOT NULL "
                   "DEFAULT '')",
                   json::array()));
  disponible();
  const Fila f = fila();
  EXPECT_EQ(f.estado, Estado::disponible);
  EXPECT_EQ(f.medido_at, T0_MOTOR);
  EXPECT_EQ(f.comprobado_at, "");
  EXPECT_FALSE(proactivo(T0_MOTOR)) << "nothing proves the engine without the proof column";
}

TEST_F(Motor, OddStoredValuesReadAsUnusableAndNoFailures) {
  // Rebuilt without checks: the reader must cope with whatever an older writer left.
  ASSERT_TRUE(db().execute("DROP TABLE dulvo_motor_cli", json::array()));
  // Columns declared without type or constraint let SQLite keep numbers, text and NULL just as
  // they are inserted.
  ASSERT_TRUE(
      db().execute("CREATE TABLE dulvo_motor_cli (cli TEXT PRIMARY KEY, estado, detalle, ruta, version, "
                   "medido_at, fallos, abierto_hasta, comprobado_at, intento_generacion_at)",
                   json::array()));
  // States are matched exactly, so a capital letter is enough to make one unknown. A count that is
  // not an integer, be it 2.5, the text "3" or NULL, reads as 0 and is neither rounded nor parsed.
  struct Caso {
    const char* cli;
    json estado;
    json fallos;
  } casos[] = {{"a", "Disponible", 2.5}, {"b", nullptr, "3"}, {"c", 7, nullptr}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cli);
    // The detail is stored as the number 5 and the path as NULL, so the text fields meet wrong
    // types too.
    ASSERT_TRUE(db().execute("INSERT INTO dulvo_motor_cli VALUES (?, ?, 5, NULL, '', ?, ?, '', '', '')",
                             json::array({c.cli, c.estado, T0_MOTOR, c.fallos})));
    const Fila f = fila(c.cli);
    EXPECT_EQ(f.estado, Estado::inservible);
    EXPECT_EQ(f.fallos, 0);
    EXPECT_EQ(f.detalle, "");
  }
}

TEST_F(Motor, OwnerTestsProveOrUnproveTheEngine) {
  disponible();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::timeout, "x", T0_MOTOR));
  // The three timeouts hold the breaker open until +120 s. A finished test at +30 s closes it
  // early, just as a real answer does.
  auto termino = motor::registrar_prueba(db(), "claude", true, T0_MAS_30);
  ASSERT_TRUE(termino) << termino.error();
  EXPECT_TRUE(termino->listo);
  EXPECT_TRUE(termino->probado);
  EXPECT_FALSE(termino->breaker_abierto);
  EXPECT_EQ(fila().fallos, 0);
  // The texts are compared because ordered_json keeps the order of insertion; plain json would
  // sort the keys and hide a change of order.
  EXPECT_EQ(motor::a_json(*termino).dump(),
            nlohmann::ordered_json::parse(
                R"({"cli":"claude","estado":"disponible","detalle":"la última prueba terminó con una )"
                R"(respuesta","ruta":"","version":"","medidoAt":"2030-01-01T00:00:30.000Z",)"
                R"("comprobadoAt":"2030-01-01T00:00:30.000Z","listo":true,"probado":true,)"
                R"("breakerAbierto":false,"sinCupo":false})")
                .dump())
      << "keys in the interface's order";

  ASSERT_TRUE(motor::registrar_fallo_real(db(), "claude", Estado::ocupado, CUPO, T0_MAS_30));
  // An unfinished test clears both proof times and moves the measuring time, but it keeps the busy
  // state and the quota detail. Replacing that detail would lose the prefix that marks the row as
  // a quota problem.
  auto no_termino = motor::registrar_prueba(db(), "claude", false, T0_MAS_120);
  ASSERT_TRUE(no_termino) << no_termino.error();
  const Fila f = fila();
  EXPECT_EQ(f.estado, Estado::ocupado);
  EXPECT_EQ(f.detalle, CUPO) << "a quota detail stays";
  EXPECT_EQ(f.comprobado_at, "");
  EXPECT_EQ(f.intento_generacion_at, "");
  EXPECT_EQ(f.medido_at, T0_MAS_120);
  EXPECT_FALSE(no_termino->probado);

  ASSERT_TRUE(motor::registrar_fallo_real(db(), "codex", Estado::timeout, "x", T0_MOTOR));
  ASSERT_TRUE(motor::registrar_prueba(db(), "codex", false, T0_MOTOR));
  EXPECT_EQ(fila("codex").detalle, "la última prueba no terminó; la app volverá a verificar");
}

// Names are compared by case, so "Claude" is refused like an unknown engine. The refusal comes
// before any write, which the empty table at the end confirms.
TEST_F(Motor, OnlyExactProviderNamesAreRecordedAsProven) {
  for (std::string_view cli : {"Claude", "CODEX", "gemini", ""}) {
    SCOPED_TRACE(cli);
    auto r = motor::registrar_respuesta_real(db(), cli, T0_MOTOR);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Ese proveedor no está disponible");
    auto p = motor::registrar_prueba(db(), cli, true, T0_MOTOR);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Ese proveedor no está disponible");
  }
  EXPECT_TRUE(db().select("SELECT * FROM dulvo_motor_cli", json::array())->empty());
}

TEST_F(Motor, AGenerationIsRecordedOnlyWhenItFailedAndWasNotCancelled) {
  disponible();
  const Fila antes = fila();
  cli::SalidaCli agotada;
  agotada.agotado = true;
  agotada.ms = 120000;
  // A copy of the timed-out run with the cancel flag added. It is still classified as a timeout,
  // so the flag alone decides that nothing is recorded.
  cli::SalidaCli cancelada = agotada;
  cancelada.abortado = true;
  cli::SalidaCli buena;
  buena.status = 0;

  auto c = motor::registrar_generacion(db(), "claude", "claude", cancelada, "", T0_MAS_30);
  EXPECT_EQ(c.estado, Estado::timeout);
  EXPECT_EQ(fila(), antes) << "a cancellation is not the engine's failure";

  c = motor::registrar_generacion(db(), "claude", "claude", buena, " hola ", T0_MAS_30);
  EXPECT_EQ(c, (motor::Clasificacion{Estado::disponible, "claude respondió con exit=0 y texto no vacío"}));
  // The whole row is compared, so not even a time may move. The caller that accepts the text
  // records the answer, through registrar_respuesta_real.
  EXPECT_EQ(fila(), antes) << "an answer is recorded by whoever accepts it";

  c = motor::registrar_generacion(db(), "claude", "claude", agotada, "", T0_MAS_30);
  EXPECT_EQ(c, (motor::Clasificacion{Estado::timeout, "claude no contestó en 120000 ms y se cortó el proceso"}));
  const Fila despues = fila();
  EXPECT_EQ(despues.fallos, 1);
  EXPECT_EQ(despues.detalle, c.detalle);
  EXPECT_EQ(despues.medido_at, T0_MAS_30);
  EXPECT_EQ(despues.estado, Estado::disponible);

  // An engine that says its quota ran out moves the state.
  cli::SalidaCli sin_cupo;
  sin_cupo.status = 1;
  sin_cupo.stderr_ = "Error: usage limit reached";
  c = motor::registrar_generacion(db(), "claude", "claude", sin_cupo, "", T0_MAS_30);
  EXPECT_EQ(c.detalle, std::string(motor::PREFIJO_CUPO) + "Error: usage limit reached");
  EXPECT_EQ(fila().estado, Estado::ocupado);
  EXPECT_EQ(fila().fallos, 2);
}

TEST_F(Motor, AFailedRecordingIsSwallowedAndTheClassificationStillReturned) {
  ASSERT_TRUE(db().execute("DROP TABLE dulvo_motor_cli", json::array()));
  // With the table gone the write fails, but the function returns a plain classification with no
  // place for an error. The text ends in ": " because the error output, which would follow, is
  // empty.
  cli::SalidaCli senal;  // ended by a signal: no exit code
  const auto c = motor::registrar_generacion(db(), "claude", "claude", senal, "", T0_MOTOR);
  EXPECT_EQ(c, (motor::Clasificacion{Estado::inservible,
                                     "claude terminó sin respuesta usable (exit=señal, respuesta=0B): "}));
}

// The database state holds no store and the program path does not exist. The expected errors name
// the argument, which shows that the arguments are checked before either is needed.
TEST(MotorComando, TheGenerationCommandRefusesABadArgumentBeforeAnythingRuns) {
  despacho::App app;
  app.administrar(std::make_shared<db::EstadoDb>());
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  const auto llamar = [&d](json args) { return prueba::llamar(d, "dulvo_motor_generar", std::move(args)); };
  const json bien = {{"bin", "claude"}, {"ruta", "/no/existe/claude"}, {"prompt", "hola"}, {"timeoutMs", 1000}};
  struct Caso {
    const char* clave;
    json valor;  // null: the key is removed
    std::string error;
  } casos[] = {
      {"timeoutMs", -1, "invalid args `timeoutMs` for command `dulvo_motor_generar`: "},
      {"timeoutMs", "1000", "invalid args `timeoutMs` for command `dulvo_motor_generar`: "},
      {"prompt", 3, "invalid args `prompt` for command `dulvo_motor_generar`: "},
      {"bin", nullptr,
       "invalid args `bin` for command `dulvo_motor_generar`: command dulvo_motor_generar missing "
       "required key bin"},
  };
  // Each case starts from the valid arguments and spoils one key, so the error can come from
  // nowhere else. Just the beginning is compared, since the type errors go on with a reason of
  // their own.
  for (const auto& c : casos) {
    json args = bien;
    if (c.valor.is_null()) {
      args.erase(c.clave);
    } else {
      args[c.clave] = c.valor;
    }
    auto r = llamar(args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
}

}  // namespace
