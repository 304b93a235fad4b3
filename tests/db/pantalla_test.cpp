// The interface's guarded SQL on a real encrypted store: the screen guard, the one-statement rule as the screen meets
// it, the read-only rules of single and batch reads, and the order in which the checks speak.
#include "store/pantalla.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "tests/apoyo/apoyo.h"
#include "tests/db/motor_testigo.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string RECHAZO = "la pantalla no puede pedir esta operación de la base → ";
const std::string VARIAS = "una sentencia por llamada: el resto se descartaría en silencio → ";

enum class Juicio { Pasa, Pantalla, Varias };

struct CasoPantalla {
  std::string sql;
  Juicio juicio;
};

// Every text the screen may or may not send, with the verdict it gets: Pantalla is refused by the screen guard,
// Varias passes the guard but holds more than one statement.
const CasoPantalla CASOS_PANTALLA[] = {
    // What the interface sends every day.
    {"SELECT 1", Juicio::Pasa},
    {"select * from t where a = ?1", Juicio::Pasa},
    {"  \n\t SELECT 1;  \n", Juicio::Pasa},
    {"/* nota */ SELECT 1", Juicio::Pasa},
    {"-- nota\nSELECT 1", Juicio::Pasa},
    {"WITH x AS (SELECT 1) SELECT * FROM x", Juicio::Pasa},
    {"INSERT INTO t (a) VALUES ('attach; vacuum')", Juicio::Pasa},
    {"UPDATE t SET a = 'PRAGMA key' WHERE b = \"key\"", Juicio::Pasa},
    {"DELETE FROM t", Juicio::Pasa},
    {"CREATE TABLE w (id INTEGER PRIMARY KEY, cipher TEXT, kdf TEXT)", Juicio::Pasa},
    {"BEGIN IMMEDIATE", Juicio::Pasa},
    {"EXPLAIN QUERY PLAN SELECT * FROM t", Juicio::Pasa},
    // The first word.
    {"", Juicio::Pantalla},
    {"   \n ", Juicio::Pantalla},
    {"-- solo un comentario", Juicio::Pantalla},
    {"(SELECT 1)", Juicio::Pantalla},
    {"_x", Juicio::Pantalla},
    {"1 SELECT", Juicio::Pantalla},
    {"; SELECT 1", Juicio::Pantalla},
    {"'SELECT' 1", Juicio::Pasa},  // quotes are dropped before the first word is taken
    // ATTACH, DETACH, VACUUM, whatever hides them.
    {"ATTACH DATABASE 'a' AS b", Juicio::Pantalla},
    {"attach 'a' as b", Juicio::Pantalla},
    {"/* x */ ATTACH 'a' AS b", Juicio::Pantalla},
    {"-- x\n  Attach 'a' AS b", Juicio::Pantalla},
    {"DETACH b", Juicio::Pantalla},
    {"VACUUM", Juicio::Pantalla},
    {"vacuum INTO '/tmp/copia.db'", Juicio::Pantalla},
    {"EXPLAIN VACUUM", Juicio::Pantalla},
    {"\uFEFFVACUUM", Juicio::Pantalla},
    // sqlcipher_export anywhere, even as text.
    {"SELECT sqlcipher_export('b')", Juicio::Pantalla},
    {"SELECT 'sqlcipher_export'", Juicio::Pantalla},
    {"SELECT \"SQLCIPHER_EXPORT\"('b')", Juicio::Pantalla},
    {"SELECT 1 -- sqlcipher_export", Juicio::Pasa},
    {"SELECT 1 /* sqlcipher_export */", Juicio::Pasa},
    {"SELECT sqlcipher_exported FROM t", Juicio::Pasa},
    // The key, in every spelling.
    {"PRAGMA key = 'x'", Juicio::Pantalla},
    {"pragma KEY", Juicio::Pantalla},
    {"PRAGMA main.key = 'x'", Juicio::Pantalla},
    {"PRAGMA main . rekey = 'x'", Juicio::Pantalla},
    {"PRAGMA \"main\".\"hexkey\" = 'ab'", Juicio::Pantalla},
    {"PRAGMA [temp].textkey = 'x'", Juicio::Pantalla},
    {"PRAGMA `hexrekey` = 'ab'", Juicio::Pantalla},
    {"PRAGMA textrekey = 'x'", Juicio::Pantalla},
    {"/* hola */ PRAGMA key = 'x'", Juicio::Pantalla},
    {"-- hola\nPRAGMA key = 'x'", Juicio::Pantalla},
    {"\uFEFFPRAGMA key = 'x'", Juicio::Pantalla},
    {"\u200BPRAGMA rekey = 'x'", Juicio::Pantalla},
    {"PRAGMA\u00A0key", Juicio::Pantalla},
    {"PRAGMA\u2003main.rekey = 'x'", Juicio::Pantalla},
    {"PRAGMA \u212AEY = 'x'", Juicio::Pantalla},  // the Kelvin sign lower-cases to "k"
    // Cipher, key-derivation and storage settings, read or set.
    {"PRAGMA cipher_version", Juicio::Pantalla},
    {"PRAGMA Cipher_Page_Size = 4096", Juicio::Pantalla},
    {"PRAGMA cipher_memory_security = OFF", Juicio::Pantalla},
    {"PRAGMA rekey_cipher = 'aes-256-cbc'", Juicio::Pantalla},
    {"PRAGMA cipher", Juicio::Pantalla},
    {"PRAGMA kdf_iter = 1", Juicio::Pantalla},
    {"PRAGMA fast_kdf_iter = 1", Juicio::Pantalla},
    {"PRAGMA temp_store = FILE", Juicio::Pantalla},
    {"PRAGMA temp_store", Juicio::Pantalla},
    {"PRAGMA temp_store_directory = '/tmp'", Juicio::Pantalla},
    {"PRAGMA data_store_directory", Juicio::Pantalla},
    {"PRAGMA journal_mode", Juicio::Pantalla},
    {"PRAGMA main.journal_mode = DELETE", Juicio::Pantalla},
    {"PRAGMA database_list", Juicio::Pantalla},
    // An explained pragma is applied while it is prepared.
    {"EXPLAIN PRAGMA rekey = 'x'", Juicio::Pantalla},
    {"explain query plan pragma foreign_keys = off", Juicio::Pantalla},
    {"EXPLAIN /* x */ PRAGMA main.cipher_kdf_algorithm", Juicio::Pantalla},
    {"EXPLAIN PRAGMA user_version = 3", Juicio::Pasa},
    // Table-valued pragma functions.
    {"SELECT * FROM pragma_cipher_version", Juicio::Pantalla},
    {"SELECT * FROM pragma_database_list", Juicio::Pantalla},
    {"select * from main.PRAGMA_JOURNAL_MODE", Juicio::Pantalla},
    {"SELECT * FROM \"pragma_database_list\"", Juicio::Pantalla},
    {"SELECT * FROM [pragma_temp_store]", Juicio::Pantalla},
    {"CREATE VIEW v AS SELECT * FROM pragma_database_list", Juicio::Pantalla},
    {"SELECT * FROM pragma_foreign_keys", Juicio::Pasa},
    {"SELECT * FROM pragma_user_version", Juicio::Pasa},
    {"SELECT * FROM pragma_foreign_key_check('t')", Juicio::Pasa},
    {"SELECT 'pragma_' AS p", Juicio::Pasa},
    // A variable's "(...)" suffix may hold a comment opener that the engine does not read as one.
    {"SELECT $a(--), * FROM pragma_database_list", Juicio::Pantalla},
    {"SELECT :b(/*), * FROM pragma_database_list, (SELECT '*/')", Juicio::Pantalla},
    {"SELECT a$b FROM t -- pragma_database_list", Juicio::Pasa},
    // Foreign keys: on, or only asked about.
    {"PRAGMA foreign_keys = ON", Juicio::Pasa},
    {"PRAGMA foreign_keys=1;", Juicio::Pasa},
    {"PRAGMA foreign_keys = 1 ;  ", Juicio::Pasa},
    {"PRAGMA foreign_keys(true)", Juicio::Pasa},
    {"PRAGMA foreign_keys = yes -- siempre", Juicio::Pasa},
    {"PRAGMA FOREIGN_KEYS = 'on'", Juicio::Pasa},
    {"PRAGMA main.foreign_keys = TRUE", Juicio::Pasa},
    {"PRAGMA foreign_keys", Juicio::Pasa},
    {"PRAGMA foreign_keys;", Juicio::Pasa},
    {"PRAGMA foreign_keys = 0", Juicio::Pantalla},
    {"PRAGMA foreign_keys=off", Juicio::Pantalla},
    {"PRAGMA foreign_keys = 'off'", Juicio::Pantalla},
    {"PRAGMA foreign_keys =", Juicio::Pantalla},
    {"PRAGMA foreign_keys()", Juicio::Pantalla},
    {"PRAGMA foreign_keys = no", Juicio::Pantalla},
    {"PRAGMA main.foreign_keys = false", Juicio::Pantalla},
    {"PRAGMA foreign_keys = /* on */ 0", Juicio::Pantalla},
    {"PRAGMA foreign_keys = -1", Juicio::Pantalla},
    // Values the engine reads as off although they look like on once blanks are folded.
    {"PRAGMA foreign_keys = 'on '", Juicio::Pantalla},
    {"PRAGMA foreign_keys = ' on'", Juicio::Pantalla},
    {"PRAGMA foreign_keys = on\u00A0", Juicio::Pantalla},
    {"PRAGMA foreign_keys = on\u200B", Juicio::Pantalla},
    // Settings the schema's migrations need.
    {"PRAGMA user_version = 42", Juicio::Pasa},
    {"PRAGMA main.user_version", Juicio::Pasa},
    {"PRAGMA writable_schema = ON", Juicio::Pasa},
    {"PRAGMA writable_schema = OFF", Juicio::Pasa},
    {"PRAGMA schema_version", Juicio::Pasa},
    {"PRAGMA schema_version = 8", Juicio::Pasa},
    {"PRAGMA integrity_check", Juicio::Pasa},
    {"PRAGMA foreign_key_check", Juicio::Pasa},
    // Every other pragma, in either form: many change the whole connection or process, some while only prepared.
    {"PRAGMA hard_heap_limit = 1", Juicio::Pantalla},
    {"SELECT * FROM pragma_hard_heap_limit", Juicio::Pantalla},
    {"PRAGMA soft_heap_limit = 1", Juicio::Pantalla},
    {"PRAGMA query_only = 1", Juicio::Pantalla},
    {"PRAGMA main.Query_Only(ON)", Juicio::Pantalla},
    {"SELECT * FROM pragma_query_only", Juicio::Pantalla},
    {"PRAGMA \"ignore_check_constraints\" = ON", Juicio::Pantalla},
    {"EXPLAIN PRAGMA hard_heap_limit = 1", Juicio::Pantalla},
    {"PRAGMA defer_foreign_keys = 1", Juicio::Pantalla},
    {"PRAGMA trusted_schema = ON", Juicio::Pantalla},
    {"PRAGMA busy_timeout = 0", Juicio::Pantalla},
    {"PRAGMA locking_mode = EXCLUSIVE", Juicio::Pantalla},
    {"PRAGMA wal_checkpoint(TRUNCATE)", Juicio::Pantalla},
    {"PRAGMA table_info(t)", Juicio::Pantalla},
    {"SELECT * FROM pragma_table_info('t')", Juicio::Pantalla},
    {"SELECT name FROM pragma_compile_options", Juicio::Pantalla},
    {"PRAGMA no_existe", Juicio::Pantalla},
    // Triggers.
    {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN UPDATE u SET n = n + 1; INSERT INTO u VALUES (1); END", Juicio::Pasa},
    {"create temp trigger tg after insert on t begin delete from u; end;", Juicio::Pasa},
    {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN SELECT sqlcipher_export('b'); END", Juicio::Pantalla},
    {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN INSERT INTO u SELECT seq FROM pragma_database_list; END",
     Juicio::Pantalla},
    // Several statements: the guard judges the first word, the one-statement rule the rest.
    {"SELECT 1; SELECT 2", Juicio::Varias},
    {"SELECT 1; PRAGMA key = 'x'", Juicio::Varias},
    {"SELECT 1; -- nota", Juicio::Varias},
    {"SELECT 1;;", Juicio::Varias},
    {"UPDATE t SET a = 1; END", Juicio::Varias},
    {"SELECT [a;b] FROM t", Juicio::Pasa},
    {"SELECT $v(';'), 1; SELECT 2", Juicio::Varias},
    {"PRAGMA key = 'x'; SELECT 1", Juicio::Pantalla},
    {"SELECT ';' AS a, \"x;y\", `z;` -- ;\n", Juicio::Pasa},
};

TEST(GuardaDePantalla, EveryCaseGetsItsVerdictAndTheExactText) {
  for (const CasoPantalla& c : CASOS_PANTALLA) {
    SCOPED_TRACE(testing::PrintToString(c.sql));
    const auto g = tl_db::guarda_de_pantalla_sql(c.sql);
    if (c.juicio == Juicio::Pantalla) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error(), RECHAZO + tl_db::texto::citar(c.sql));
      continue;
    }
    EXPECT_TRUE(g) << g.error();
    const auto una = tl_db::guarda(c.sql);
    if (c.juicio == Juicio::Varias) {
      ASSERT_FALSE(una);
      EXPECT_EQ(una.error(), VARIAS + tl_db::texto::citar(c.sql));
    } else {
      EXPECT_TRUE(una) << una.error();
    }
  }
}

// The table is checked against the engine itself: nothing the guard lets through may reach a forbidden action, and
// nothing the one-statement rule calls one statement may leave a second one behind.
TEST(GuardaDePantalla, TheEngineAgreesWithEveryCaseThatPasses) {
  testigo::Motor motor;
  int preparadas = 0;
  for (const CasoPantalla& c : CASOS_PANTALLA) {
    SCOPED_TRACE(testing::PrintToString(c.sql));
    const auto p = motor.preparar(c.sql);
    if (c.juicio != Juicio::Pantalla) {
      EXPECT_FALSE(p.prohibido);
    }
    if (p.preparada && !c.sql.contains("rigger")) {
      ++preparadas;
      EXPECT_EQ(c.juicio == Juicio::Varias, !testigo::resto_en_blanco(p.resto));
    }
  }
  EXPECT_GT(preparadas, 20);
  // And the witness does see what the guard is for.
  for (const char* sql : {"PRAGMA main.key = 'x'", "EXPLAIN PRAGMA foreign_keys = off", "ATTACH 'a' AS b",
                          "SELECT $a(--), * FROM pragma_database_list", "PRAGMA foreign_keys = 'on '"}) {
    EXPECT_TRUE(motor.preparar(sql).prohibido) << sql;
  }
}

TEST(GuardaDePantalla, RefusalsQuoteTheFirst80CharactersAfterTrimming) {
  const std::string sql = " \n PRAGMA key = '" + std::string(40, 'n') + "ñ" + std::string(60, 'x') + "'  \n";
  const auto g = tl_db::guarda_de_pantalla_sql(sql);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), RECHAZO + "PRAGMA key = '" + std::string(40, 'n') + "ñ" + std::string(25, 'x'));
}

TEST(PalabrasDelSql, CommentsAndQuotesBecomeSpacesAndEverythingIsLowerCased) {
  struct {
    std::string sql;
    std::string normalizado;
  } casos[] = {
      {"SeLeCt 1", "select 1"},
      {"a/*x*/b--y\nc", "a b c"},
      {"a/*/b", "a "},  // the opening star does not close the comment
      {"'A''B' [C] `D` \"E", " a  b   c   d   e "},
      {"a-b/c", "a-b/c"},
      {"x\u200By\uFEFFz\u00A0w", "x y z w"},
      {"'\u200B'", " \u200B "},  // quoted text is only lower-cased
      {"\u0130\u00C9\u212A", "i\u0307\u00E9k"},
      {"$A(--)B", "$a(--)b"},
      {"\xC3(", "\uFFFD("},
  };
  for (const auto& c : casos) EXPECT_EQ(tl_db::palabras_del_sql(c.sql), c.normalizado) << c.sql;
}

TEST(PragmaNegado, OnlyThePragmasTheInterfaceUsesPass) {
  for (const char* n : {"key",
                        "rekey",
                        "hexkey",
                        "textkey",
                        "hexrekey",
                        "textrekey",
                        "cipher",
                        "cipher_salt",
                        "rekey_cipher",
                        "kdf_iter",
                        "fast_kdf_iter",
                        "temp_store",
                        "journal_mode",
                        "database_list",
                        "temp_store_directory",
                        "data_store_directory",
                        "hard_heap_limit",
                        "soft_heap_limit",
                        "query_only",
                        "ignore_check_constraints",
                        "keys",
                        "journal_size_limit",
                        "table_info",
                        "",
                        "User_Version",
                        "user_version2"}) {
    EXPECT_TRUE(tl_db::pragma_negado(n)) << n;
  }
  for (const char* n :
       {"user_version", "foreign_keys", "schema_version", "writable_schema", "integrity_check", "foreign_key_check"}) {
    EXPECT_FALSE(tl_db::pragma_negado(n)) << n;
  }
}

// Where a trigger definition ends, against the engine: its body closes at the END that matches its BEGIN, past
// every CASE … END pair, quote and comment; after that only white space and comments, then one ";", may follow.
TEST(UnaSolaSentencia, ATriggerDefinitionEndsWhereTheEngineEndsIt) {
  const std::string CAB = "CREATE TRIGGER g AFTER INSERT ON t BEGIN ";
  struct {
    std::string sql;
    bool una;
    bool como_el_motor = true;  // false: refused although the engine reads one statement
  } casos[] = {
      {CAB + "SELECT 1; END", true},
      {CAB + "SELECT 1; END;", true},
      {CAB + "SELECT 1; end ;  \n", true},
      {CAB + "SELECT 1; END /* fin */ ;", true},
      {CAB + "SELECT 1; END -- fin", true},
      {"create temporary trigger g after insert on t begin delete from u; end;", true},
      {CAB + "UPDATE u SET n = CASE WHEN n > 0 THEN CASE n WHEN 1 THEN 2 END ELSE 0 END; SELECT 1; END", true},
      {"CREATE TRIGGER g AFTER INSERT ON t WHEN CASE WHEN new.a THEN 1 END BEGIN SELECT 1; END", true},
      {CAB + "SELECT 'end; x', \"end\", [end], `end` FROM t; END", true},
      {CAB + "SELECT 1 /* end; */; -- end;\n SELECT 2; END", true},
      {CAB + "SELECT \u00E9case, a$case, case_x, x$end FROM t; END", true},
      // Text after the body, however it hides.
      {"CREATE TEMP TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END; DELETE FROM t; END", false},
      {CAB + "SELECT 1; END; DELETE FROM t WHERE a = CASE WHEN 1 THEN 1 END", false},
      {CAB + "SELECT CASE WHEN 1 THEN 1 END; END; DELETE FROM t; SELECT CASE WHEN 1 THEN 1 END", false},
      {CAB + "SELECT \u00E9case; END; DELETE FROM t; END", false},
      {CAB + "SELECT 1; END;;", false},
      {CAB + "SELECT 1; END; -- nota", false},
      {CAB + "SELECT 1; END DELETE FROM t", false},
      // An unquoted column named end closes the body for the scan: one refusal too many, never one too few.
      {CAB + "UPDATE u SET end = 1; END", false, false},
  };
  testigo::Motor motor;
  int juzgados = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::PrintToString(c.sql));
    EXPECT_EQ(tl_db::una_sola_sentencia(c.sql), c.una);
    const auto una = tl_db::guarda(c.sql);
    EXPECT_EQ(una ? "" : una.error(), c.una ? "" : VARIAS + tl_db::texto::citar(c.sql));
    const auto p = motor.preparar(c.sql);
    if (!p.preparada) continue;
    ++juzgados;
    EXPECT_EQ(testigo::resto_en_blanco(p.resto), c.como_el_motor ? c.una : true);
  }
  EXPECT_GE(juzgados, 15);
}

// ---- On a real store ----

const std::string CLAVE_PANTALLA(64, 'p');

class Pantalla : public ::testing::Test {
 protected:
  void SetUp() override {
    auto o = tl_db::DbOwner::open(
        {.ruta = dir_.ruta() / "dulvo.db", .clave = CLAVE_PANTALLA, .espera_ms = 5000, .reloj = [this] {
           return reloj_.ahora();
         }});
    ASSERT_TRUE(o) << o.error();
    db_ = std::move(*o);
    ASSERT_TRUE(db_->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", json::array()));
    ASSERT_TRUE(db_->execute("INSERT INTO t (v) VALUES ('uno'), ('dos')", json::array()));
    // Counts how often a reading ran, to prove that a refused batch runs none.
    auto f = db_->with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [this](tl_db::Conexion& c) {
      const int rc = sqlite3_create_function(
          c.bruta(), "cuenta", 0, SQLITE_UTF8, &corridas_,
          [](sqlite3_context* ctx, int, sqlite3_value**) {
            sqlite3_result_int(ctx, ++*static_cast<std::atomic<int>*>(sqlite3_user_data(ctx)));
          },
          nullptr, nullptr);
      return rc == SQLITE_OK ? std::expected<void, std::string>() : std::unexpected(c.error());
    });
    ASSERT_TRUE(f) << f.error();
  }

  std::expected<tl_db::Filas, std::string> select(std::string_view sql, std::optional<std::string> tx = {},
                                                  json params = json::array()) {
    return tl_db::select_renderer(*db_, tx, sql, params);
  }
  std::expected<tl_db::ExecResult, std::string> execute(std::string_view sql, std::optional<std::string> tx = {},
                                                        json params = json::array()) {
    return tl_db::execute_renderer(*db_, tx, sql, params);
  }
  json user_version() { return (*db_->select("PRAGMA user_version", json::array()))[0]["user_version"]; }
  // The same store opened again, with other limits for the interface's statements.
  void reabrir(std::chrono::milliseconds plazo, std::size_t tope = tl_db::TOPE_RESPUESTA) {
    db_.reset();
    auto o = tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db",
                                   .clave = CLAVE_PANTALLA,
                                   .espera_ms = 5000,
                                   .reloj = [this] { return reloj_.ahora(); },
                                   .plazo_pantalla = plazo,
                                   .tope_respuesta = tope});
    ASSERT_TRUE(o) << o.error();
    db_ = std::move(*o);
  }

  prueba::DirTemporal dir_;
  prueba::RelojFalso reloj_;
  std::atomic<int> corridas_{0};
  std::unique_ptr<tl_db::DbOwner> db_;
};

TEST_F(Pantalla, EveryRefusedCaseIsRefusedByBothStatementPathsWithTheSameText) {
  for (const CasoPantalla& c : CASOS_PANTALLA) {
    if (c.juicio != Juicio::Pantalla) continue;
    SCOPED_TRACE(testing::PrintToString(c.sql));
    const std::string esperado = RECHAZO + tl_db::texto::citar(c.sql);
    auto s = select(c.sql);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), esperado);
    auto e = execute(c.sql, "w");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), esperado);
  }
  // Nothing of it reached the store: still two rows, foreign keys on, and the same key opens the file.
  EXPECT_EQ(json(*db_->select("SELECT count(*) AS n, (SELECT foreign_keys FROM pragma_foreign_keys) AS fk FROM t",
                              json::array()))
                .dump(),
            R"([{"fk":1,"n":2}])");
  auto otra =
      tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db", .clave = CLAVE_PANTALLA, .espera_ms = 5000, .reloj = {}});
  EXPECT_TRUE(otra) << otra.error();
}

TEST_F(Pantalla, ChecksSpeakInTheirOrder) {
  // The guard comes before the transaction id is looked at.
  auto r = execute("PRAGMA key = 'x'", "nunca-empezo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), RECHAZO + "PRAGMA key = 'x'");
  // The transaction rules come before the read-only test.
  r = execute("INSERT INTO t (v) VALUES ('x')", "nunca-empezo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la transacción de la ventana venció o ya terminó");
  auto s = select("UPDATE t SET v = 'x'", "nunca-empezo");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "la transacción de la ventana venció o ya terminó");
  // The read-only test, which prepares the first statement, comes before the one-statement rule.
  s = select("UPDATE t SET v = 'x'; SELECT 1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), RECHAZO + "UPDATE t SET v = 'x'; SELECT 1");
  s = select("SELECT 1; SELECT 2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), VARIAS + "SELECT 1; SELECT 2");
  // Then preparing and running.
  s = select("SELECT * FROM nada");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "prepare: no such table: nada");
  r = execute("SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("execute: ")) << r.error();
  EXPECT_EQ(json(*db_->select("SELECT group_concat(v) AS v FROM t", json::array())).dump(), R"([{"v":"uno,dos"}])");
}

TEST_F(Pantalla, ASingleReadRefusesWritesButLetsPragmasThrough) {
  auto s = select("INSERT INTO t (v) VALUES ('x')");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), RECHAZO + "INSERT INTO t (v) VALUES ('x')");
  s = select("PRAGMA user_version = 7");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(user_version(), 7);
  s = select("PRAGMA foreign_keys");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(json(*s).dump(), R"([{"foreign_keys":1}])");
  auto e = execute("PRAGMA foreign_keys = ON");
  EXPECT_TRUE(e) << e.error();
}

TEST_F(Pantalla, ScreenTransactionControlNeedsAWindowIdAndASavepointCannotSlipIn) {
  for (std::string_view sql : {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK", "END", "SAVEPOINT s", "RELEASE s",
                               "/* oculto */ SAVEPOINT s", "-- x\nBEGIN"}) {
    SCOPED_TRACE(sql);
    auto e = execute(sql);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "la transacción requiere su identificador de ventana");
    auto s = select(sql);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "la transacción requiere su identificador de ventana");
  }
  // No transaction was left behind for the program's writes to fall into.
  ASSERT_TRUE(db_->execute("INSERT INTO t (v) VALUES ('programa')", json::array()));
  auto otra =
      tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db", .clave = CLAVE_PANTALLA, .espera_ms = 5000, .reloj = {}});
  ASSERT_TRUE(otra) << otra.error();
  EXPECT_EQ(json(*(*otra)->select("SELECT count(*) AS n FROM t", json::array())).dump(), R"([{"n":3}])");
}

TEST_F(Pantalla, AWindowTransactionRunsItsStatementsAndEndsWithItsCommit) {
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w1"));
  auto otra = execute("BEGIN IMMEDIATE", "w1");
  ASSERT_FALSE(otra);
  EXPECT_NE(otra.error().find("within a transaction"), std::string::npos) << otra.error();
  auto ins = execute("INSERT INTO t (v) VALUES (?1)", "w1", json::array({"tres"}));
  ASSERT_TRUE(ins) << ins.error();
  EXPECT_EQ(ins->rowsAffected, 1);
  EXPECT_EQ(ins->lastInsertId, 3);
  auto dentro = select("SELECT count(*) AS n FROM t", "w1");
  ASSERT_TRUE(dentro) << dentro.error();
  EXPECT_EQ(json(*dentro).dump(), R"([{"n":3}])");
  // A failed statement renews the lease and leaves the transaction to its holder.
  reloj_.avanzar(14s);
  EXPECT_FALSE(execute("INSERT INTO nada VALUES (1)", "w1"));
  reloj_.avanzar(14s);
  ASSERT_TRUE(execute("COMMIT", "w1"));
  auto fuera = select("SELECT count(*) AS n FROM t");
  ASSERT_TRUE(fuera) << fuera.error();
  EXPECT_EQ(json(*fuera).dump(), R"([{"n":3}])");
  auto tarde = execute("COMMIT", "w1");
  ASSERT_FALSE(tarde);
  EXPECT_EQ(tarde.error(), "la transacción de la ventana venció o ya terminó");
}

TEST_F(Pantalla, ARefusedStatementNeverWaitsForAHeldLease) {
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w2"));
  auto refusada = std::async(std::launch::async, [&] { return select("VACUUM"); });
  ASSERT_EQ(refusada.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(refusada.get().error(), RECHAZO + "VACUUM");
  // A screen read that passes the guard does wait, until the window commits.
  auto lectura = std::async(std::launch::async, [&] { return select("SELECT count(*) AS n FROM t"); });
  EXPECT_TRUE(prueba::esperar_hasta([&] { return db_->esperando() == 1; }));
  EXPECT_EQ(lectura.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES ('w2')", "w2"));
  ASSERT_TRUE(execute("COMMIT", "w2"));
  auto l = lectura.get();
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(json(*l).dump(), R"([{"n":3}])");
}

TEST_F(Pantalla, ABatchReadsInOrderOrRunsNothing) {
  using L = tl_db::Lectura;
  auto vacio = tl_db::leer_lote_renderer(*db_, {});
  ASSERT_TRUE(vacio) << vacio.error();
  EXPECT_TRUE(vacio->empty());

  auto bien = tl_db::leer_lote_renderer(*db_, {{"SELECT v FROM t WHERE id = ?1", json::array({2})},
                                               {"PRAGMA user_version", json::array()},
                                               {"SELECT cuenta() AS c", nullptr}});
  ASSERT_TRUE(bien) << bien.error();
  EXPECT_EQ(json(*bien).dump(), R"([[{"v":"dos"}],[{"user_version":0}],[{"c":1}]])");

  struct {
    std::vector<L> lote;
    std::string error;
  } casos[] = {
      {{{"SELECT cuenta()"}, {"UPDATE t SET v = 'x'"}, {"SELECT cuenta()"}},
       "una lectura no escribe → UPDATE t SET v = 'x'"},
      {{{"SELECT cuenta()"}, {"PRAGMA user_version = 9"}}, "una lectura no escribe → PRAGMA user_version = 9"},
      {{{"SELECT cuenta()"}, {"  BEGIN  "}}, "una lectura no abre ni cierra transacciones → BEGIN"},
      {{{"SELECT cuenta()"}, {"savepoint s"}}, "una lectura no abre ni cierra transacciones → savepoint s"},
      {{{"SELECT cuenta()"}, {"COMMIT"}}, "una lectura no abre ni cierra transacciones → COMMIT"},
      {{{"SELECT cuenta()"}, {"SELECT * FROM pragma_database_list"}}, RECHAZO + "SELECT * FROM pragma_database_list"},
      {{{"SELECT cuenta()"}, {"PRAGMA key = 'x'; SELECT 1"}}, VARIAS + "PRAGMA key = 'x'; SELECT 1"},
      {{{"SELECT cuenta()"}, {"SELECT * FROM nada"}}, "prepare: no such table: nada"},
      {{{"SELECT cuenta()"}, {"SELECT ?1, ?2", json::array({1})}}, ""},  // fails while running, after the first
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.error);
    const int antes = corridas_.load();
    auto r = tl_db::leer_lote_renderer(*db_, c.lote);
    ASSERT_FALSE(r);
    if (c.error.empty()) {
      EXPECT_TRUE(r.error().starts_with("query: ")) << r.error();
      continue;
    }
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(corridas_.load(), antes);
  }
  EXPECT_EQ(user_version(), 0);
  EXPECT_EQ(json(*db_->select("SELECT group_concat(v) AS v FROM t", json::array())).dump(), R"([{"v":"uno,dos"}])");
}

TEST_F(Pantalla, ABatchLongerThanTheStatementCacheStillRunsEveryReading) {
  std::vector<tl_db::Lectura> lote;
  for (int i = 0; i < 150; ++i) lote.push_back({"SELECT " + std::to_string(i) + " AS k", json::array()});
  auto r = tl_db::leer_lote_renderer(*db_, lote);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 150u);
  for (int i = 0; i < 150; ++i) EXPECT_EQ((*r)[static_cast<std::size_t>(i)][0]["k"], i);
}

TEST_F(Pantalla, ABatchWithAHiddenBeginLeavesNoTransactionBehind) {
  auto r = tl_db::leer_lote_renderer(*db_, {{"/* x */ BEGIN"}, {"SELECT 1"}});
  ASSERT_FALSE(r);
  ASSERT_TRUE(db_->execute("INSERT INTO t (v) VALUES ('programa')", json::array()));
  auto otra =
      tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db", .clave = CLAVE_PANTALLA, .espera_ms = 5000, .reloj = {}});
  ASSERT_TRUE(otra) << otra.error();
  EXPECT_EQ(json(*(*otra)->select("SELECT count(*) AS n FROM t", json::array())).dump(), R"([{"n":3}])");
}

// Every pragma the interface does not use is refused on each path before it can act, so none of the settings it
// would change moves; the six it uses still work where the schema runner sends them.
TEST_F(Pantalla, OnlyThePragmasTheInterfaceUsesReachTheStore) {
  // Read by the program itself: what the refused pragmas would have changed.
  const auto ajustes = [&] {
    auto a = db_->select(
        "SELECT * FROM pragma_hard_heap_limit, pragma_soft_heap_limit, pragma_query_only, "
        "pragma_ignore_check_constraints, pragma_defer_foreign_keys, pragma_trusted_schema, pragma_busy_timeout, "
        "pragma_locking_mode, pragma_synchronous, pragma_cache_size",
        json::array());
    return a ? json(*a) : json(a.error());
  };
  const json antes = ajustes();
  ASSERT_TRUE(antes.is_array()) << antes;
  const std::vector<std::string> refusadas = {
      "PRAGMA hard_heap_limit = 1",
      "SELECT * FROM pragma_hard_heap_limit",
      "PRAGMA soft_heap_limit = 1",
      "SELECT * FROM pragma_soft_heap_limit",
      "PRAGMA query_only = 1",
      "PRAGMA query_only(1)",
      "SELECT * FROM pragma_query_only",
      "PRAGMA ignore_check_constraints = ON",
      "SELECT * FROM pragma_ignore_check_constraints",
      "PRAGMA defer_foreign_keys = ON",
      "PRAGMA trusted_schema = ON",
      "PRAGMA busy_timeout = 0",
      "PRAGMA locking_mode = EXCLUSIVE",
      "PRAGMA synchronous = OFF",
      "PRAGMA cache_size = 1",
      "PRAGMA table_info(t)",
      "SELECT * FROM pragma_table_info('t')",
  };
  for (const std::string& sql : refusadas) {
    SCOPED_TRACE(sql);
    const std::string esperado = RECHAZO + sql;
    auto s = select(sql);
    EXPECT_EQ(s ? json(*s).dump() : s.error(), esperado);
    auto e = execute(sql);
    EXPECT_EQ(e ? "ok" : e.error(), esperado);
    auto l = tl_db::leer_lote_renderer(*db_, {{sql}});
    EXPECT_EQ(l ? json(*l).dump() : l.error(), esperado);
  }
  EXPECT_EQ(ajustes(), antes);
  // The store still writes, and still holds its checks.
  ASSERT_TRUE(execute("CREATE TABLE c (n INTEGER CHECK (n > 0))"));
  EXPECT_TRUE(execute("INSERT INTO c VALUES (1)"));
  auto mal = execute("INSERT INTO c VALUES (0)");
  ASSERT_FALSE(mal);
  EXPECT_TRUE(mal.error().starts_with("execute: CHECK constraint failed")) << mal.error();

  // What the schema runner sends, on the paths it sends it.
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w"));
  for (const char* sql : {"PRAGMA foreign_keys = ON", "PRAGMA user_version = 5", "PRAGMA writable_schema = ON",
                          "PRAGMA writable_schema = OFF"}) {
    auto e = execute(sql, "w");
    EXPECT_TRUE(e) << sql << ": " << e.error();
  }
  auto version = select("PRAGMA schema_version", "w");
  ASSERT_TRUE(version) << version.error();
  auto sube = execute("PRAGMA schema_version = " + std::to_string((*version)[0]["schema_version"].get<int>() + 1), "w");
  EXPECT_TRUE(sube) << sube.error();
  auto chequeos = select("PRAGMA integrity_check", "w");
  ASSERT_TRUE(chequeos) << chequeos.error();
  EXPECT_EQ(json(*chequeos).dump(), R"([{"integrity_check":"ok"}])");
  chequeos = select("PRAGMA foreign_key_check", "w");
  ASSERT_TRUE(chequeos) << chequeos.error();
  EXPECT_TRUE(chequeos->empty());
  ASSERT_TRUE(execute("COMMIT", "w"));
  auto lecturas = tl_db::leer_lote_renderer(
      *db_, {{"PRAGMA user_version"}, {"PRAGMA foreign_keys"}, {"SELECT * FROM pragma_user_version"}});
  ASSERT_TRUE(lecturas) << lecturas.error();
  EXPECT_EQ(json(*lecturas).dump(), R"([[{"user_version":5}],[{"foreign_keys":1}],[{"user_version":5}]])");
}

TEST_F(Pantalla, AStatementAfterATriggerDefinitionIsRefusedAndNothingRuns) {
  const std::string sql = "CREATE TEMP TRIGGER g AFTER INSERT ON t BEGIN SELECT 1; END; DELETE FROM t; END";
  auto e = execute(sql);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), VARIAS + tl_db::texto::citar(sql));
  EXPECT_EQ(json(*db_->select("SELECT (SELECT count(*) FROM t) AS n, (SELECT count(*) FROM sqlite_temp_schema) AS g",
                              json::array()))
                .dump(),
            R"([{"g":0,"n":2}])");
}

// A statement of the screen that runs out of its time is interrupted, whatever path it came by, and the lock and the
// lease are free for the next one; the program's own statements have no such limit.
TEST_F(Pantalla, AScreenStatementStopsWhenItsTimeRunsOutAndTheStoreGoesOn) {
  const std::string cien_mil =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) AS n FROM c";
  const std::string sin_fin = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
  reabrir(0ms);  // the whole budget spent before the first look at the clock
  auto largo = select(cien_mil);
  ASSERT_FALSE(largo) << json(*largo).dump();
  EXPECT_EQ(largo.error(), "next: interrupted");
  auto propio = db_->select(cien_mil, json::array());
  ASSERT_TRUE(propio) << propio.error();
  EXPECT_EQ(json(*propio).dump(), R"([{"n":100000}])");

  auto lote = tl_db::leer_lote_renderer(*db_, {{"SELECT 1 AS uno"}, {sin_fin}});
  EXPECT_EQ(lote ? json(*lote).dump() : lote.error(), "next: interrupted");
  auto escritura = execute("INSERT INTO t (v) " + sin_fin);
  EXPECT_EQ(escritura ? "ok" : escritura.error(), "execute: interrupted");
  // Inside a window transaction the interrupted write takes the transaction with it and frees the lease.
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w5"));
  ASSERT_TRUE(execute("INSERT INTO t (v) VALUES ('w5')", "w5"));
  escritura = execute("INSERT INTO t (v) " + sin_fin, "w5");
  EXPECT_EQ(escritura ? "ok" : escritura.error(), "execute: interrupted");
  auto tarde = execute("COMMIT", "w5");
  EXPECT_EQ(tarde ? "ok" : tarde.error(), "la transacción de la ventana venció o ya terminó");
  auto despues = select("SELECT group_concat(v) AS v FROM t");
  ASSERT_TRUE(despues) << despues.error();
  EXPECT_EQ(json(*despues).dump(), R"([{"v":"uno,dos"}])");

  // With time on the clock, a statement without end still ends.
  reabrir(20ms);
  auto eterna = select(sin_fin);
  EXPECT_EQ(eterna ? "rows" : eterna.error(), "next: interrupted");
  EXPECT_TRUE(execute("INSERT INTO t (v) VALUES ('tres')"));
}

// A reply is counted as its JSON text while its rows are read, a batch as a whole; the one that would pass the cap
// is refused before the value that passes it is converted. The program's own reads have no cap.
TEST_F(Pantalla, AReplyLargerThanItsCapIsRefusedBeforeItIsBuilt) {
  reabrir(tl_db::PLAZO_PANTALLA, 15);
  const auto supera = [](const std::string& sql) {
    return "la respuesta de la base supera el tope de 15 bytes → " + sql;
  };
  struct {
    std::string sql;
    std::string respuesta;  // the reply's JSON text, or the failure
  } casos[] = {
      {"SELECT zeroblob(3) AS b", R"([{"b":[0,0,0]}])"},  // exactly 15 bytes
      {"SELECT zeroblob(4) AS b", supera("SELECT zeroblob(4) AS b")},
      {"SELECT x'FF01' AS b", R"([{"b":[255,1]}])"},
      {"SELECT x'FF0A' AS b", supera("SELECT x'FF0A' AS b")},
      {"SELECT 'abcde' AS s", R"([{"s":"abcde"}])"},
      {"SELECT 'abcdef' AS s", supera("SELECT 'abcdef' AS s")},
      {"SELECT 1 AS a UNION ALL SELECT 2", supera("SELECT 1 AS a UNION ALL SELECT 2")},
      {"SELECT zeroblob(100000000) AS b", supera("SELECT zeroblob(100000000) AS b")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.sql);
    auto r = select(c.sql);
    EXPECT_EQ(r ? json(*r).dump() : r.error(), c.respuesta);
  }
  auto lote = tl_db::leer_lote_renderer(*db_, {{"SELECT 1 AS a"}, {"SELECT 2 AS b"}});
  EXPECT_EQ(lote ? json(*lote).dump() : lote.error(), supera("SELECT 2 AS b"));
  auto propio = db_->select("SELECT length(CAST(zeroblob(1000) AS BLOB)) AS n, zeroblob(100) AS b", json::array());
  ASSERT_TRUE(propio) << propio.error();
  EXPECT_EQ((*propio)[0]["b"].size(), 100u);

  // The cap the store opens with by default.
  reabrir(tl_db::PLAZO_PANTALLA);
  auto grande = select("SELECT zeroblob(50000000) AS b");
  EXPECT_EQ(grande ? "rows" : grande.error(),
            "la respuesta de la base supera el tope de 33554432 bytes → SELECT zeroblob(50000000) AS b");
}

// With the schema table writable, a write of the screen may leave no stored definition that the guard would refuse
// as statement text, however the text was made: a bound value, an expression, or migration 42's own replace.
TEST_F(Pantalla, AWritableSchemaTakesNoDefinitionThatTheGuardRefuses) {
  ASSERT_TRUE(execute("CREATE VIEW w AS SELECT * FROM pragma_"));
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w6"));
  ASSERT_TRUE(execute("PRAGMA writable_schema = ON", "w6"));
  const std::string inserta = "INSERT INTO sqlite_schema (type, name, tbl_name, rootpage, sql) VALUES ";
  struct {
    std::string sql;
    json params;
  } ataques[] = {
      {inserta + "('view', 'v', 'v', 0, ?)", {"CREATE VIEW v AS SELECT * FROM pragma_database_list"}},
      {inserta + "('view', 'v', 'v', 0, 'CREATE VIEW v AS SELECT * FROM pragma_' || 'database_list')", json::array()},
      {"UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = ? AND name = ?",
       {"_", "_database_list", "view", "w"}},
      {"UPDATE sqlite_schema SET sql = ? WHERE name = 'w'", {"CREATE VIEW w AS SELECT sqlcipher_export('x') AS e"}},
      {"INSERT INTO sqlite_temp_schema (type, name, tbl_name, rootpage, sql) VALUES ('view', 'v', 'v', 0, ?)",
       {"CREATE VIEW v AS SELECT * FROM pragma_database_list"}},
  };
  for (const auto& a : ataques) {
    SCOPED_TRACE(a.sql);
    auto r = execute(a.sql, "w6", a.params);
    EXPECT_EQ(r ? "ok" : r.error(), RECHAZO + tl_db::texto::citar(a.sql));
  }
  ASSERT_TRUE(execute("PRAGMA writable_schema = OFF", "w6"));
  ASSERT_TRUE(execute("COMMIT", "w6"));
  // A connection that loads the definitions afresh finds only the screen's own view.
  auto otra =
      tl_db::DbOwner::open({.ruta = dir_.ruta() / "dulvo.db", .clave = CLAVE_PANTALLA, .espera_ms = 5000, .reloj = {}});
  ASSERT_TRUE(otra) << otra.error();
  auto vistas = (*otra)->select("SELECT name, sql FROM sqlite_schema WHERE type = 'view'", json::array());
  ASSERT_TRUE(vistas) << vistas.error();
  EXPECT_EQ(json(*vistas).dump(), R"([{"name":"w","sql":"CREATE VIEW w AS SELECT * FROM pragma_"}])");
}

// Migration 42's edit of a stored table definition, sent as the interface sends it, still runs and takes effect; and
// transaction control still works while the schema table is writable.
TEST_F(Pantalla, ATableDefinitionEditedInPlaceUnderWritableSchemaTakesEffect) {
  ASSERT_TRUE(execute("CREATE TABLE m (cli TEXT NOT NULL CHECK (cli IN ('claude', 'codex')))"));
  ASSERT_TRUE(execute("CREATE TABLE hijo (t_id INTEGER REFERENCES t (id) DEFERRABLE INITIALLY DEFERRED)"));
  ASSERT_TRUE(execute("PRAGMA writable_schema = ON"));
  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w7"));
  ASSERT_TRUE(execute("ROLLBACK", "w7"));
  // A write that fails only when it commits fails as it would with the schema table closed, and leaves nothing open.
  auto huerfano = execute("INSERT INTO hijo VALUES (99)");
  EXPECT_EQ(huerfano ? "ok" : huerfano.error(), "execute: FOREIGN KEY constraint failed");
  ASSERT_TRUE(execute("PRAGMA writable_schema = OFF"));
  auto cerrado = execute("INSERT INTO hijo VALUES (99)");
  EXPECT_EQ(cerrado ? "ok" : cerrado.error(), "execute: FOREIGN KEY constraint failed");
  EXPECT_EQ(json(*db_->select("SELECT count(*) AS n FROM hijo", json::array())).dump(), R"([{"n":0}])");

  ASSERT_TRUE(execute("BEGIN IMMEDIATE", "w8"));
  auto version = select("PRAGMA schema_version", "w8");
  ASSERT_TRUE(version) << version.error();
  ASSERT_TRUE(execute("PRAGMA writable_schema = ON", "w8"));
  auto cambio = execute(
      "UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = ? AND name = ?", "w8",
      {"CHECK (cli IN ('claude', 'codex'))", "CHECK (cli IN ('claude', 'codex', 'antigravity'))", "table", "m"});
  ASSERT_TRUE(cambio) << cambio.error();
  EXPECT_EQ(cambio->rowsAffected, 1);
  ASSERT_TRUE(execute("PRAGMA writable_schema = OFF", "w8"));
  ASSERT_TRUE(
      execute("PRAGMA schema_version = " + std::to_string((*version)[0]["schema_version"].get<int>() + 1), "w8"));
  auto integridad = select("PRAGMA integrity_check", "w8");
  ASSERT_TRUE(integridad) << integridad.error();
  EXPECT_EQ(json(*integridad).dump(), R"([{"integrity_check":"ok"}])");
  ASSERT_TRUE(execute("COMMIT", "w8"));
  EXPECT_TRUE(execute("INSERT INTO m VALUES ('antigravity')"));
  auto otra = execute("INSERT INTO m VALUES ('gemini')");
  ASSERT_FALSE(otra);
  EXPECT_TRUE(otra.error().starts_with("execute: CHECK constraint failed")) << otra.error();
}

}  // namespace
