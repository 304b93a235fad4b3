// Statements on the store: JSON parameters and rows, the one-statement rule and the words of transaction control.
#include <gtest/gtest.h>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

// Checks how the store turns JSON parameters into SQLite values and rows back into JSON, how
// failures are worded, and how statement text is examined. The Sentencias tests run real SQL on
// one store shared by the suite, so a table made by one test stays for the others. The
// UnaSolaSentencia and Transaccion tests call the text functions directly and need no store. The
// two halves meet in execute, which refuses text holding a second statement with the same message
// that guarda gives.
class Sentencias : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new prueba::DirTemporal;
    auto db = tl_db::DbOwner::open(
        {.ruta = dir_->ruta() / "dulvo.db", .clave = std::string(64, 'e'), .espera_ms = 5000, .reloj = {}});
    ASSERT_TRUE(db) << db.error();
    // The suite keeps the owner through a raw static pointer from here on, and TearDownTestSuite
    // deletes it before the directory.
    db_ = db->release();
  }
  static void TearDownTestSuite() {
    delete db_;
    delete dir_;
  }
  // Only a result of exactly one row is returned. None or several give null, so an unexpected
  // extra row is not silently passed over.
  static json fila(std::string_view sql, const json& params = json::array()) {
    auto f = db_->select(sql, params);
    EXPECT_TRUE(f) << sql << ": " << f.error();
    return f && f->size() == 1 ? (*f)[0] : json();
  }

  static prueba::DirTemporal* dir_;
  static tl_db::DbOwner* db_;
};
prueba::DirTemporal* Sentencias::dir_ = nullptr;
tl_db::DbOwner* Sentencias::db_ = nullptr;

TEST_F(Sentencias, JsonParametersBindAsTheirEngineValues) {
  struct Caso {
    json parametro;
    std::string tipo;
    std::string cita;
  } casos[] = {
      {nullptr, "null", "NULL"},
      {true, "integer", "1"},
      {false, "integer", "0"},
      {-5, "integer", "-5"},
      {9223372036854775807ULL, "integer", "9223372036854775807"},
      {json::parse("9223372036854775808"), "real", "9.2233720368547758078e+18"},
      {json::parse("255.0"), "real", "255.0"},
      {1.5, "real", "1.5"},
      {"héllo", "text", "'héllo'"},
      {json::array({1, 2, 3}), "blob", "X'010203'"},
      {json::array(), "blob", "X''"},
      {json::array({1, 256}), "text", "'[1,256]'"},
      {json::array({1, -1}), "text", "'[1,-1]'"},
      {json::array({"a"}), "text", "'[\"a\"]'"},
      {json::parse(R"({"b": 1, "a": [2]})"), "text", "'{\"a\":[2],\"b\":1}'"},
  };
  // Integers stay integers up to 9223372036854775807, and one more becomes a real. An array whose
  // elements are all integers from 0 to 255 is bound as a blob, the empty array included; a single
  // 256, -1 or string turns the whole array into JSON text. Objects are bound as text with their
  // keys sorted, so {"b", "a"} is stored with "a" first.
  for (const Caso& c : casos) {
    // Both uses of ?1 refer to the same parameter, so one value is enough.
    const json f = fila("SELECT typeof(?1) AS tipo, quote(?1) AS cita", json::array({c.parametro}));
    EXPECT_EQ(f["tipo"], c.tipo) << c.parametro;
    EXPECT_EQ(f["cita"], c.cita) << c.parametro;
  }
}

TEST_F(Sentencias, RowsComeBackAsObjectsKeyedInByteOrder) {
  // Capital B is byte 0x42 and comes before a at 0x61, whatever the column order in the query.
  EXPECT_EQ(fila("SELECT 1 AS b, 2 AS a, 3 AS B").dump(), R"({"B":3,"a":2,"b":1})");
  // When two columns share a name the later value wins, so a join has to alias columns that would
  // collide.
  EXPECT_EQ(fila("SELECT 1 AS x, 2 AS x").dump(), R"({"x":2})");
  // A blob returns as an array of byte values. 1e308 * 10 overflows to infinity, which JSON cannot
  // express, so it prints as null just like a real NULL.
  EXPECT_EQ(fila("SELECT X'00FF10' AS b, 1e308 * 10 AS inf, 0.5 AS r, NULL AS n").dump(),
            R"({"b":[0,255,16],"inf":null,"n":null,"r":0.5})");
  EXPECT_EQ(fila("SELECT CAST(X'41FF42' AS TEXT) AS t")["t"], "A\uFFFDB");
  // Called directly because fila would turn an empty result into null; no rows is a success with
  // an empty list.
  auto vacias = db_->select("SELECT 1 WHERE 0", json::array());
  ASSERT_TRUE(vacias);
  EXPECT_TRUE(vacias->empty());
}

TEST_F(Sentencias, WritesReportTheirChangesAndFailuresNameTheirStep) {
  // As an INTEGER PRIMARY KEY, id is the rowid, so two inserts into the empty table end with
  // lastInsertId 2.
  ASSERT_TRUE(db_->execute("CREATE TABLE IF NOT EXISTS w (id INTEGER PRIMARY KEY, v UNIQUE)", json::array()));
  auto r = db_->execute("INSERT INTO w (v) VALUES (?1), (?2)", json::array({"a", "b"}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rowsAffected, 2);
  EXPECT_EQ(json(*r).dump(), R"({"lastInsertId":2,"rowsAffected":2})");

  struct Caso {
    std::string sql;
    json params;
    std::string error;
  } casos[] = {
      {"SELECT 1", json::array(), "execute: Execute returned results - did you mean to call query?"},
      {"INSERT INTO w (v) VALUES ('a')", json::array(), "execute: UNIQUE constraint failed: w.v"},
      {"INSERT INTO nada VALUES (1)", json::array(), "prepare: no such table: nada"},
      {"INSERT INTO w (v) VALUES (?1)", json::array({1, 2}),
       "execute: column index out of range (2 valores para 1 parámetros)"},
      {"CREATE TABLE dos (x); DROP TABLE w", json::array(),
       "una sentencia por llamada: el resto se descartaría en silencio → CREATE TABLE dos (x); DROP TABLE w"},
  };
  // The prefix tells how far a statement got: a missing table fails in prepare, a constraint or a
  // wrong number of values in execute. The refusal of two statements carries no prefix.
  for (const Caso& c : casos) {
    auto e = db_->execute(c.sql, c.params);
    ASSERT_FALSE(e) << c.sql;
    EXPECT_EQ(e.error(), c.error);
  }
  // The first of the two refused statements did not run either, so the check comes before anything
  // is executed.
  EXPECT_EQ(fila("SELECT count(*) AS n FROM sqlite_schema WHERE name = 'dos'")["n"], 0);
  // SQLite reads an unbound parameter as NULL, which would match no row and look like an empty
  // answer; the store reports the missing value as an error instead.
  auto consulta = db_->select("SELECT * FROM w WHERE v = ?1", json::array());
  ASSERT_FALSE(consulta);
  EXPECT_TRUE(consulta.error().starts_with("query: ")) << consulta.error();
}

TEST(UnaSolaSentencia, SemicolonsCountOnlyOutsideQuotesCommentsAndTriggerBodies) {
  struct Caso {
    std::string sql;
    bool una;
  } casos[] = {
      {"SELECT 1", true},
      {"SELECT 1;", true},
      {"SELECT 1;  \n\t ", true},
      {"SELECT 1; SELECT 2", false},
      {"SELECT 1; -- nota", false},
      {"SELECT 1; /* nota */", false},
      {"SELECT ';' AS a, \"x;y\", `z;`", true},
      {"SELECT 1 -- ; no\n", true},
      {"SELECT 1 /* ; */", true},
      {"SELECT 1 /*/ ; */", true},
      {"SELECT 'sin cerrar ;", true},
      {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN UPDATE t SET a = 1; DELETE FROM u; END;", true},
      {"create temp trigger tg after insert on t begin select 1; end ;  ", true},
      {"CREATE TEMPORARY TRIGGER tg AFTER INSERT ON t BEGIN SELECT 1; END; SELECT 2", false},
      {"CREATE TABLE t (a); END;", false},
      {"UPDATE t SET a = 1; DELETE FROM u; END", false},
      {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN SELECT 'end;'; SELECT 2; END", true},
      {"CREATE TRIGGER tg AFTER INSERT ON t BEGIN SELECT 1 AS append; END", true},
  };
  for (const Caso& c : casos) EXPECT_EQ(tl_db::una_sola_sentencia(c.sql), c.una) << c.sql;
}

TEST(UnaSolaSentencia, TheRefusalQuotesTheFirst80CharactersAfterTrimming) {
  const std::string largo = "  \n SELECT 'ñññ" + std::string(100, 'x') + "'; SELECT 2  ";
  auto r = tl_db::guarda(largo);
  ASSERT_FALSE(r);
  // The limit counts characters and not bytes: "SELECT 'ñññ" is 11 characters, leaving 69 for the
  // x's. Cutting at 80 bytes would leave only 66, since each ñ takes two, and could split a
  // character elsewhere.
  EXPECT_EQ(r.error(),
            "una sentencia por llamada: el resto se descartaría en silencio → SELECT 'ñññ" + std::string(69, 'x'));
}

TEST(Transaccion, WordsThatOpenOrEndATransaction) {
  struct Caso {
    std::string sql;
    bool abre;
    bool cierra;
  } casos[] = {
      {"BEGIN IMMEDIATE", true, false}, {"  \n begin", true, false},      {"\u00A0BEGINNING", true, false},
      {"SAVEPOINT a", true, false},     {"savepoint a", true, false},     {"COMMIT", false, true},
      {"rollback to a", false, true},   {"End Transaction", false, true}, {"ENDING", false, true},
      {"RELEASE a", false, true},       {"SELECT 'BEGIN'", false, false}, {"", false, false},
  };
  // The match is on how the text begins, ignoring case and leading whitespace, including U+00A0.
  // It is a prefix match, so "BEGINNING" opens and "ENDING" closes. "rollback to a" counts as
  // closing although in SQLite it only returns to a savepoint and leaves the transaction open.
  for (const Caso& c : casos) {
    EXPECT_EQ(tl_db::abre_tx(c.sql), c.abre) << c.sql;
    EXPECT_EQ(tl_db::cierra_tx(c.sql), c.cierra) << c.sql;
  }
}

TEST(Transaccion, IdentifierSplitsTheFirstWord) {
  // The underscore belongs to the word, and the dot that ends it stays at the front of the rest.
  EXPECT_EQ(tl_db::identificador("\u2003 pragma_x.y"),
            std::make_pair(std::string_view("pragma_x"), std::string_view(".y")));
  // With no identifier at the start, the word is empty and the whole text is returned as the rest.
  EXPECT_EQ(tl_db::identificador("(select"), std::make_pair(std::string_view(""), std::string_view("(select")));
}

}  // namespace
