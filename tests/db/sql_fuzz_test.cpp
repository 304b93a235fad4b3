// Mutation fuzzing of the one-statement rule and the screen guard, with the engine as the oracle: a seed corpus is
// mutated for a fixed time (TL_FUZZ_SEGUNDOS, default 20) from a fixed seed (TL_FUZZ_SEMILLA), and every input must
// leave the splitter and the guard standing and, where the engine can judge it, agree with the engine.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "store/guarda.h"
#include "store/pantalla.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/fuzz.h"
#include "tests/db/motor_testigo.h"

namespace {

const std::vector<std::string> SEMILLAS_SQL = {
    "SELECT 1",
    "SELECT a, b FROM t WHERE a = ?1 AND b = 'x;y'",
    "SELECT ';' AS a, \"x;y\", `z;` -- ;\n",
    "SELECT 1; SELECT 2",
    "SELECT 1; -- nota",
    "SELECT 1 /* ; */ ;",
    "INSERT INTO t (a, b) VALUES ('it''s', [b;c])",
    "UPDATE t SET a = $v(';') WHERE b = :w",
    "DELETE FROM u WHERE n IN (SELECT a FROM t); ",
    "WITH x AS (SELECT 1 AS n) SELECT n FROM x",
    "PRAGMA foreign_keys = ON",
    "PRAGMA main.key = 'x'",
    "PRAGMA foreign_keys = 'on '",
    "EXPLAIN PRAGMA rekey = 'y'",
    "SELECT * FROM pragma_database_list",
    "SELECT $a(--), * FROM pragma_journal_mode",
    "SELECT sqlcipher_export('b')",
    "ATTACH DATABASE 'a' AS b",
    "VACUUM",
    "\uFEFFPRAGMA cipher_version",
    "/* c */ SELECT [a;b] FROM t -- d",
    "SELECT x'00ff', 1e3, -2 FROM t",
    "BEGIN IMMEDIATE",
    "CREATE TABLE w (a TEXT, b INTEGER); ",
    "CREATE TRIGGER g AFTER INSERT ON t BEGIN UPDATE u SET n = CASE WHEN n > 0 THEN 1 ELSE 0 END; SELECT 'end;'; END",
    "CREATE TEMP TRIGGER g AFTER INSERT ON t WHEN CASE new.a WHEN 1 THEN 1 END BEGIN DELETE FROM u; END; ",
};

const std::vector<std::string> PIEZAS_SQL = {
    ";",
    ";",
    "'",
    "\"",
    "`",
    "[",
    "]",
    "--",
    "/*",
    "*/",
    "\n",
    " ",
    "  ",
    "\t",
    "(",
    ")",
    "$a(",
    "$b(;)",
    ":c",
    "@d",
    "#e",
    "::",
    "=",
    ".",
    "main.",
    "PRAGMA ",
    "pragma_",
    "key",
    "rekey",
    "cipher_version",
    "foreign_keys",
    "off",
    "on",
    "EXPLAIN ",
    "QUERY PLAN ",
    "SELECT 1",
    "SELECT * FROM t",
    "sqlcipher_export",
    "ATTACH ",
    "VACUUM",
    "database_list",
    "\u200B",
    "\uFEFF",
    "\u00A0",
    "\u2003",
    "\u0130",
    "\u212A",
    "\xC3",
    "\xFF",
    "x'",
    "end",
    "END",
    " END",
    "CASE ",
    "BEGIN ",
    "CREATE TRIGGER g AFTER INSERT ON t BEGIN ",
    "\u00E9",
    "-",
    "/",
    "*",
    "?1",
    "''",
    "\"\"",
};

const prueba::Mutador mutar_sql(PIEZAS_SQL, SEMILLAS_SQL, 400);

std::string minusculas_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A variable with a "(...)" suffix, which sqlite3_complete does not know but the engine's own tokenizer does.
bool tiene_variable_con_parentesis(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t f = tl_db::fin_de_variable(s, i);
    if (f != i && s.find('(', i) < f) return true;
  }
  return false;
}

// The engine's own word on whether the ";" at `i` ends a statement (it stands outside quotes and comments).
bool punto_y_coma_real(const std::string& s, std::size_t i) {
  const std::string antes = s.substr(0, i);
  return sqlite3_complete((antes + ";").c_str()) != 0 && sqlite3_complete((antes + "x").c_str()) == 0;
}

// Whether the text opens with an empty statement (a ";" before any token). The engine skips it silently, while the
// one-statement rule counts what follows it as a second statement: a refusal of more, never of less.
bool empieza_vacia(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      const std::size_t f = s.find('\n', i);
      i = f == std::string::npos ? s.size() : f + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t f = s.find("*/", i + 2);
      i = f == std::string::npos ? s.size() : f + 2;
    } else {
      return c == ';';
    }
  }
  return false;
}

std::string mostrar_sql(const std::string& s) { return testing::PrintToString(s); }

TEST(SqlFuzz, TheSplitterAndTheGuardAgreeWithTheEngineOnMutatedSql) {
  prueba::CorridaFuzz corrida(20, 20240611);
  auto& azar = corrida.azar;
  testigo::Motor motor;
  long corridas = 0, por_complete = 0, por_resto = 0, disparadores = 0, prohibidos = 0, fallos = 0;
  std::vector<std::string> corpus = SEMILLAS_SQL;
  while (corrida.sigue() && fallos < 10) {
    const std::string sql = mutar_sql(azar, corpus[azar() % corpus.size()]);
    ++corridas;
    const bool una = tl_db::una_sola_sentencia(sql);
    const auto g = tl_db::guarda(sql);
    const auto pantalla = tl_db::guarda_de_pantalla_sql(sql);
    const std::string palabras = tl_db::palabras_del_sql(sql);
    EXPECT_EQ(g.has_value(), una);
    EXPECT_EQ(utf8::reparar(palabras), palabras) << mostrar_sql(sql);
    if (!pantalla) {
      EXPECT_TRUE(pantalla.error().starts_with("la pantalla no puede pedir"));
    }
    if (sql.find('\0') != std::string::npos) continue;
    // sqlite3_complete reads trigger definitions by a rule of its own, and the scan of a trigger's body may refuse
    // more than the engine (an unquoted column named end) but never less.
    const bool disparador = minusculas_ascii(sql).contains("trigger");

    const auto p = motor.preparar(sql);
    if (p.prohibido) {
      ++prohibidos;
      if (pantalla) {
        ++fallos;
        ADD_FAILURE() << "the guard lets through what the engine sees as forbidden: " << mostrar_sql(sql);
      }
    }
    if (p.preparada) {
      ++por_resto;
      if (disparador) ++disparadores;
      const bool en_blanco = testigo::resto_en_blanco(p.resto);
      const bool discrepa = disparador ? una && !en_blanco : una != en_blanco && !(en_blanco && empieza_vacia(sql));
      if (discrepa) {
        ++fallos;
        ADD_FAILURE() << "one statement: " << una << ", engine left " << mostrar_sql(p.resto) << " of "
                      << mostrar_sql(sql);
      }
    }
    if (!disparador && !tiene_variable_con_parentesis(sql)) {
      ++por_complete;
      bool varias = false;
      for (std::size_t i = 0; i < sql.size() && !varias; ++i) {
        if (sql[i] == ';' && punto_y_coma_real(sql, i)) varias = !testigo::resto_en_blanco(sql.substr(i + 1));
      }
      if (una == varias) {
        ++fallos;
        ADD_FAILURE() << "one statement: " << una << ", sqlite3_complete disagrees on " << mostrar_sql(sql);
      }
    }
    // Inputs the engine could compile feed further mutation, so that the search stays near valid SQL.
    if (p.preparada && corpus.size() < 4000) corpus.push_back(sql);
  }
  std::cout << "fuzz: seed " << corrida.semilla << ", " << corridas << " inputs, " << por_complete
            << " judged by sqlite3_complete, " << por_resto << " by the prepare tail (" << disparadores
            << " trigger definitions), " << prohibidos << " forbidden by the engine\n";
  // The oracle must have had real work, or the run proves nothing.
  EXPECT_GT(por_resto, 100);
  EXPECT_GT(disparadores, 100);
  EXPECT_GT(prohibidos, 10);
}

}  // namespace
