// The interface's SQL commands through the real dispatcher, on a real encrypted store opened with a test key and a
// lease clock moved by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "app/registro.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/apoyo.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Used both as the dispatcher's own origin and as the sender's origin in the request built by hand
// further down, so the two match.
const std::string ORIGEN = "tirsa://localhost";

// A reply as the page would see it: the JSON text of a success, or the failure text.
struct Eco {
  bool ok;
  std::string texto;
};

// Key order is part of what the tests compare, because `ordered_json` dumps keys in the order they
// were inserted. A success holding any other alternative of the variant makes `std::get` throw,
// which fails the test.
Eco eco(const despacho::Respuesta& r) {
  if (!r) return {false, r.error()};
  return {true, std::get<nlohmann::ordered_json>(*r).dump()};
}

// GoogleTest builds a new fixture for each test, so each one starts with its own directory, clock,
// store and dispatcher.
class SqlComandos : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store reads its time from `reloj_` through this lambda, so a window expires only when a
    // test calls `avanzar`, however slowly the test runs.
    auto o = tl_db::DbOwner::open(
        {.ruta = dir_.ruta() / "dulvo.db", .clave = std::string(64, 'q'), .espera_ms = 5000, .reloj = [this] {
           return reloj_.ahora();
         }});
    ASSERT_TRUE(o) << o.error();
    // Ownership is shared with the `EstadoDb` given to `app_`. The tests can therefore write
    // straight to the store the commands use, or ask how many callers are waiting on it.
    owner_ = std::shared_ptr<tl_db::DbOwner>(std::move(*o));
    app_.administrar(std::make_shared<db::EstadoDb>(owner_));
    comandos::registrar(d_);
    ASSERT_TRUE(owner_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", json::array()));
  }

  std::future<despacho::Respuesta> enviar(const std::string& nombre, json args) {
    return prueba::enviar(d_, nombre, std::move(args));
  }
  // The 30 seconds are real time, not `reloj_` time. A command that never answers becomes a failed
  // `Eco` with its own text instead of blocking in `get()`.
  Eco llamar(const std::string& nombre, json args) {
    auto f = enviar(nombre, std::move(args));
    if (f.wait_for(30s) != std::future_status::ready) return {false, "sin respuesta"};
    return eco(f.get());
  }
  // Without `tx` the `transaccion` key is still sent, as JSON null, which the commands treat as
  // having no window id.
  Eco select(const std::string& sql, json params = json::array(), json tx = nullptr) {
    return llamar("dulvo_db_select", {{"sql", sql}, {"params", params}, {"transaccion", tx}});
  }
  Eco execute(const std::string& sql, json params = json::array(), json tx = nullptr) {
    return llamar("dulvo_db_execute", {{"sql", sql}, {"params", params}, {"transaccion", tx}});
  }

  // Order matters here: members are destroyed in reverse, so the dispatcher and the app go before
  // the store, and the clock and directory the store relies on go last. `d_` also needs `app_` to
  // be constructed first.
  prueba::DirTemporal dir_;
  prueba::RelojFalso reloj_;
  std::shared_ptr<tl_db::DbOwner> owner_;
  despacho::App app_;
  despacho::Despachador d_{app_, ORIGEN};
};

// A function despite its macro-like name, so a mismatch is reported at these lines and not at the
// caller's. The checks are not fatal, and the test goes on after one fails.
void EXPECT_ECO(const Eco& e, bool ok, const std::string& texto) {
  EXPECT_EQ(e.ok, ok) << e.texto;
  EXPECT_EQ(e.texto, texto);
}

TEST_F(SqlComandos, AScriptedWindowTransactionIsSeenByALaterSelect) {
  const json id = "3f1c-uuid";
  EXPECT_ECO(execute("BEGIN IMMEDIATE", json::array(), id), true, R"({"rowsAffected":0,"lastInsertId":0})");
  // The braces turn `{"hola"}` into a one-element JSON array, whose value binds to `?1`.
  EXPECT_ECO(execute("INSERT INTO t (v) VALUES (?1)", {"hola"}, id), true, R"({"rowsAffected":1,"lastInsertId":1})");
  EXPECT_ECO(select("SELECT v FROM t", json::array(), id), true, R"([{"v":"hola"}])");
  // Statements and results outlast the transaction: rowsAffected is the last change, not reset by COMMIT.
  EXPECT_ECO(execute("COMMIT", json::array(), id), true, R"({"rowsAffected":1,"lastInsertId":1})");
  EXPECT_ECO(select("SELECT id, v FROM t"), true, R"([{"id":1,"v":"hola"}])");
  // No row has id 99, so `rowsAffected` drops to 0, while `lastInsertId` still reports the earlier
  // insert.
  EXPECT_ECO(execute("UPDATE t SET v = 'x' WHERE id = 99"), true, R"({"rowsAffected":0,"lastInsertId":1})");
  EXPECT_ECO(execute("COMMIT", json::array(), id), false, "la transacción de la ventana venció o ya terminó");
}

TEST_F(SqlComandos, AnExpiredWindowIsRolledBackAndItsIdNoLongerWorks) {
  const json id = "vieja";
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", json::array(), id).ok);
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES ('perdida')", json::array(), id).ok);
  // The extra millisecond puts the clock just past 15 s, so the window has expired without the
  // test sleeping.
  reloj_.avanzar(15s + 1ms);
  // The screen arrives after the term: it runs at once and the window's row is gone.
  EXPECT_ECO(select("SELECT count(*) AS n FROM t"), true, R"([{"n":0}])");
  // A late statement has to fail. Run outside its lost transaction, it would be committed on its
  // own.
  EXPECT_ECO(execute("INSERT INTO t (v) VALUES ('x')", json::array(), id), false,
             "la transacción de la ventana venció o ya terminó");
  EXPECT_ECO(execute("COMMIT", json::array(), id), false, "la transacción de la ventana venció o ya terminó");
  // A fresh BEGIN under the same id starts over.
  EXPECT_TRUE(execute("BEGIN IMMEDIATE", json::array(), id).ok);
  EXPECT_TRUE(execute("ROLLBACK", json::array(), id).ok);
}

TEST_F(SqlComandos, BeginTwiceAnswersWithinATransactionAsTheInterfaceExpects) {
  const json id = "doble";
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", json::array(), id).ok);
  // The id already owns an open transaction, so the refusal carries SQLite's own message behind an
  // `execute: ` prefix.
  const Eco otra = execute("BEGIN IMMEDIATE", json::array(), id);
  EXPECT_FALSE(otra.ok);
  EXPECT_EQ(otra.texto, "execute: cannot start a transaction within a transaction");
  // The rollback succeeds because the failed second BEGIN left the first transaction open.
  EXPECT_TRUE(execute("ROLLBACK", json::array(), id).ok);
}

TEST_F(SqlComandos, TransactionControlWithoutAnIdIsRefusedAndASavepointOpensNothing) {
  // SQLite opens a transaction when SAVEPOINT runs outside one, so it needs an id just as BEGIN
  // does. The last entry checks that a leading comment does not hide the keyword.
  for (const char* sql : {"BEGIN IMMEDIATE", "COMMIT", "SAVEPOINT s", "RELEASE s", "/* x */ SAVEPOINT s"}) {
    EXPECT_ECO(execute(sql), false, "la transacción requiere su identificador de ventana");
    EXPECT_ECO(select(sql), false, "la transacción requiere su identificador de ventana");
  }
  // The program's own write is committed for real, not swallowed by a transaction the screen left open.
  ASSERT_TRUE(owner_->execute("INSERT INTO t (v) VALUES ('programa')", json::array()));
  EXPECT_ECO(execute("ROLLBACK"), false, "la transacción requiere su identificador de ventana");
  EXPECT_ECO(select("SELECT v FROM t"), true, R"([{"v":"programa"}])");
}

TEST_F(SqlComandos, ValuesRoundTripAsTheirJsonTypes) {
  // The last number is 2^63, one more than a signed 64-bit integer can hold, so it binds as a
  // real. `[1, 2]` binds as a blob, while `[1, "a"]` and the object bind as their JSON text.
  const json params =
      json::parse(R"([true, 42, 1.5, "texto", [1, 2], [1, "a"], {"k": [1]}, null, 9223372036854775808])");
  // The reply lists its keys alphabetically, not in column order. True comes back as 1, the empty
  // blob as `[]`, and of the two columns named `z` the later one wins, giving 2.
  EXPECT_ECO(select("SELECT typeof(?1) || typeof(?2) || typeof(?3) || typeof(?4) || typeof(?5) || typeof(?6) || "
                    "typeof(?7) || typeof(?8) || typeof(?9) AS tipos, ?1 AS a, ?5 AS e, ?6 AS f, ?7 AS g, "
                    "x'' AS vacio, 1 AS z, 2 AS z",
                    params),
             true,
             R"([{"a":1,"e":[1,2],"f":"[1,\"a\"]","g":"{\"k\":[1]}",)"
             R"("tipos":"integerintegerrealtextblobtexttextnullreal","vacio":[],"z":2}])");
}

TEST_F(SqlComandos, ABatchAcceptsObjectsAndArraysAndFailsAsAWhole) {
  EXPECT_ECO(llamar("dulvo_db_leer", {{"consultas", json::array()}}), true, "[]");
  // A query may be an array or an object, and its parameters may be left out in either form. The
  // unknown key `otra` is ignored.
  EXPECT_ECO(llamar("dulvo_db_leer",
                    {{"consultas", json::parse(R"([["SELECT 1 AS a"], ["SELECT ?1 AS b", [5]], )"
                                               R"({"sql": "SELECT 2 AS c", "otra": 1}, {"sql": "SELECT 3 AS d"}])")}}),
             true, R"([[{"a":1}],[{"b":5}],[{"c":2}],[{"d":3}]])");
  // The raw string needs the `j` delimiter because the SQL inside contains `)"`, which would end a
  // plain one. The valid first SELECT returns nothing once the second query is refused.
  EXPECT_ECO(
      llamar("dulvo_db_leer", {{"consultas", json::parse(R"j([["SELECT 1"], ["INSERT INTO t (v) VALUES ('x')"]])j")}}),
      false, "una lectura no escribe → INSERT INTO t (v) VALUES ('x')");
  EXPECT_ECO(select("SELECT count(*) AS n FROM t"), true, R"([{"n":0}])");
}

TEST_F(SqlComandos, ArgumentsAreCheckedBeforeAnythingRuns) {
  // Each case pairs a malformed call with the exact error text, which names the argument and the
  // command. Leaving `params` out of a batch object is allowed, but an explicit null is not.
  struct {
    const char* comando;
    json args;
    const char* error;
  } casos[] = {
      {"dulvo_db_select",
       {{"params", json::array()}},
       "invalid args `sql` for command `dulvo_db_select`: command dulvo_db_select missing required key sql"},
      {"dulvo_db_execute",
       {{"sql", "SELECT 1"}},
       "invalid args `params` for command `dulvo_db_execute`: command dulvo_db_execute missing required key params"},
      {"dulvo_db_execute",
       {{"sql", "SELECT 1"}, {"params", "x"}},
       "invalid args `params` for command `dulvo_db_execute`: invalid type: string \"x\", expected a list"},
      {"dulvo_db_select",
       {{"sql", 1}, {"params", json::array()}},
       "invalid args `sql` for command `dulvo_db_select`: invalid type: integer 1, expected a string"},
      {"dulvo_db_select",
       {{"sql", "SELECT 1"}, {"params", json::array()}, {"transaccion", 7}},
       "invalid args `transaccion` for command `dulvo_db_select`: invalid type: integer 7, expected a string"},
      {"dulvo_db_leer",
       {{"consultas", json::parse("[[]]")}},
       "invalid args `consultas` for command `dulvo_db_leer`: invalid length 0, expected struct ConsultaLectura "
       "with 2 elements"},
      {"dulvo_db_leer",
       {{"consultas", json::parse(R"([["SELECT 1", [], 3]])")}},
       "invalid args `consultas` for command `dulvo_db_leer`: invalid length 3, expected struct ConsultaLectura "
       "with 2 elements"},
      {"dulvo_db_leer",
       {{"consultas", json::parse(R"([{"params": []}])")}},
       "invalid args `consultas` for command `dulvo_db_leer`: missing field `sql`"},
      {"dulvo_db_leer",
       {{"consultas", json::parse(R"([{"sql": "SELECT 1", "params": null}])")}},
       "invalid args `consultas` for command `dulvo_db_leer`: invalid type: null, expected a list"},
  };
  for (const auto& c : casos) EXPECT_ECO(llamar(c.comando, c.args), false, c.error);
}

TEST_F(SqlComandos, AStoreThatCannotOpenAnswersWithItsOwnText) {
  prueba::HogarTemporal hogar;
  despacho::App app;
  // Built without an owner, this state has no open store. The fixture's `app_` already holds a
  // working one, hence the separate app and dispatcher.
  app.administrar(std::make_shared<db::EstadoDb>());
  despacho::Despachador d(app, ORIGEN);
  comandos::registrar(d);
  std::promise<despacho::Respuesta> p;
  // An empty batch succeeds with `[]` on an open store, so a failure here can only come from
  // opening it.
  d.entregar({"dulvo_db_leer", json{{"consultas", json::array()}}, {"main", ORIGEN, true}, [&](despacho::Respuesta r) {
                p.set_value(std::move(r));
              }});
  EXPECT_ECO(eco(p.get_future().get()), false, "7a: se intentó abrir la base sin pasar por el llavero; no se abre");
}

// A hundred screen commands pile up behind a window transaction: none runs before it ends, and all of them finish
// once it does, each on a thread of its own.
TEST_F(SqlComandos, AHundredCommandsWaitingOnAHeldLeaseAllFinishOnceItIsReleased) {
  const json id = "larga";
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", json::array(), id).ok);
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES ('ventana')", json::array(), id).ok);
  constexpr int N = 100;
  std::vector<std::future<despacho::Respuesta>> pendientes;
  for (int i = 0; i < N; ++i) {
    // The remainder spreads the calls over the three commands: with N = 100, i = 0, 3, ..., 99
    // gives 34 inserts, and the two kinds of read get 33 each.
    switch (i % 3) {
      case 0:
        pendientes.push_back(
            enviar("dulvo_db_execute", {{"sql", "INSERT INTO t (v) VALUES (?1)"}, {"params", {std::to_string(i)}}}));
        break;
      case 1:
        pendientes.push_back(
            enviar("dulvo_db_select", {{"sql", "SELECT count(*) AS n FROM t"}, {"params", json::array()}}));
        break;
      default:
        pendientes.push_back(enviar("dulvo_db_leer", {{"consultas", {{"SELECT max(id) AS m FROM t"}}}}));
    }
  }
  // Every one of them waits for the lease; none has answered.
  EXPECT_TRUE(prueba::esperar_hasta([&] { return owner_->esperando() == N; })) << owner_->esperando();
  // A zero wait only polls. It proves something because the check above has already seen all N
  // callers queued.
  for (auto& p : pendientes) EXPECT_EQ(p.wait_for(0s), std::future_status::timeout) << "ran inside the window";
  // The window's own COMMIT has to get past the hundred waiting callers, since they can run only
  // after it.
  ASSERT_TRUE(execute("COMMIT", json::array(), id).ok);
  int escrituras = 0;
  for (int i = 0; i < N; ++i) {
    // Being fatal, this check stops the test before `get()` could block on a reply that never
    // came.
    ASSERT_EQ(pendientes[static_cast<std::size_t>(i)].wait_for(60s), std::future_status::ready) << i;
    const Eco e = eco(pendientes[static_cast<std::size_t>(i)].get());
    EXPECT_TRUE(e.ok) << i << ": " << e.texto;
    if (i % 3 == 0) ++escrituras;
  }
  // The extra one is the window's own row, so the count is 34 + 1 = 35.
  EXPECT_ECO(select("SELECT count(*) AS n FROM t"), true, "[{\"n\":" + std::to_string(escrituras + 1) + "}]");
}

}  // namespace
