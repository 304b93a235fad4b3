#include "store/pantalla.h"

#include <array>
#include <tuple>

#include "base/texto.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace tl_db {
namespace {

constexpr std::string_view RECHAZO = "la pantalla no puede pedir esta operación de la base → ";
constexpr std::string_view LECTURA_CON_TX = "una lectura no abre ni cierra transacciones → ";
constexpr std::string_view LECTURA_QUE_ESCRIBE = "una lectura no escribe → ";

bool es_letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// White space as the engine's tokenizer knows it; other Unicode blanks are part of a name for the engine.
bool es_blanco_del_motor(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool es_ancho_cero(char32_t cp) { return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF; }

// Full lower-casing of each character on its own.
void minusculas(std::string& destino, std::string_view trozo, bool blancos_a_espacio) {
  for (char32_t cp : utf8::decodificar(trozo)) {
    if (blancos_a_espacio && (utf8::es_blanco(cp) || es_ancho_cero(cp))) {
      destino += ' ';
    } else {
      const unicode::Minuscula m = unicode::minuscula(cp);
      for (std::uint8_t k = 0; k < m.n; ++k) utf8::agregar(destino, m.cps[k]);
    }
  }
}

bool es_comillas(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }
char cierre_de(char c) { return c == '[' ? ']' : c; }

bool es_especial(std::string_view sql, std::size_t i) {
  const char c = sql[i];
  return es_comillas(c) || c == '-' || c == '/' || c == '$' || c == '@' || c == ':' || c == '#';
}

// The words after an optional EXPLAIN [QUERY PLAN]: preparing an explained statement runs a pragma's effect already.
std::pair<std::string_view, std::string_view> verbo(std::string_view normalizado) {
  auto [primera, resto] = identificador(normalizado);
  if (primera != "explain") return {primera, resto};
  auto [segunda, tras_segunda] = identificador(resto);
  if (segunda == "query") {
    auto [tercera, tras_tercera] = identificador(tras_segunda);
    if (tercera == "plan") return identificador(tras_tercera);
  }
  return {segunda, tras_segunda};
}

std::string_view sin_blancos(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool valor_que_enciende(std::string_view v) { return v == "1" || v == "on" || v == "yes" || v == "true"; }

// The value of a foreign_keys pragma, read from the text after its "=" or "(" in the normalised text.
bool enciende_normalizado(std::string_view tras_signo) {
  while (!tras_signo.empty() && (tras_signo.back() == ' ' || tras_signo.back() == ')' || tras_signo.back() == ';')) {
    tras_signo.remove_suffix(1);
  }
  return valor_que_enciende(sin_blancos(tras_signo));
}

// The same value as the engine reads it from the raw text: a quoted value is the exact text between its quotes, an
// unquoted one ends at the engine's white space, so "'on '" or "on" followed by a no-break or zero-width space is a
// value the engine takes for off even though the normalised text shows "on".
bool enciende_crudo(std::string_view sql) {
  std::size_t i = 0;
  // The first "=" or "(" outside quotes, comments and variables: nothing before the pragma's value can hold one.
  while (i < sql.size() && sql[i] != '=' && sql[i] != '(') {
    if (const std::size_t f = fin_de_variable(sql, i); f != i) {
      i = f;
    } else if (const std::size_t c = fin_de_comentario(sql, i); c != i) {
      i = c;
    } else if (es_comillas(sql[i])) {
      const std::size_t fin = sql.find(cierre_de(sql[i]), i + 1);
      if (fin == std::string_view::npos) return false;
      i = fin + 1;
    } else {
      ++i;
    }
  }
  if (i >= sql.size()) return false;
  ++i;
  auto saltar_blancos = [&] {
    for (;;) {
      if (i < sql.size() && es_blanco_del_motor(sql[i])) {
        ++i;
      } else if (const std::size_t c = i < sql.size() ? fin_de_comentario(sql, i) : i; c != i) {
        i = c;
      } else {
        return;
      }
    }
  };
  saltar_blancos();
  if (i >= sql.size()) return false;
  std::string valor;
  if (es_comillas(sql[i])) {
    const char cierre = cierre_de(sql[i]);
    ++i;
    for (;;) {
      const std::size_t fin = sql.find(cierre, i);
      if (fin == std::string_view::npos) return false;
      valor.append(sql.substr(i, fin - i));
      i = fin + 1;
      // A doubled quote stands for one quote inside (not inside brackets).
      if (cierre != ']' && i < sql.size() && sql[i] == cierre) {
        valor += cierre;
        ++i;
        continue;
      }
      break;
    }
  } else {
    const std::size_t inicio = i;
    while (i < sql.size() && !es_blanco_del_motor(sql[i]) && sql[i] != ')' && sql[i] != ';' &&
           fin_de_comentario(sql, i) == i) {
      ++i;
    }
    valor.assign(sql.substr(inicio, i - inicio));
  }
  for (;;) {
    saltar_blancos();
    if (i < sql.size() && (sql[i] == ')' || sql[i] == ';')) {
      ++i;
      continue;
    }
    break;
  }
  if (i != sql.size()) return false;
  return valor_que_enciende(unicode::minusculas_ascii(valor));
}

}  // namespace

std::string palabras_del_sql(std::string_view sql) {
  std::string salida;
  salida.reserve(sql.size() + 8);
  std::size_t i = 0;
  while (i < sql.size()) {
    if (const std::size_t f = fin_de_variable(sql, i); f != i) {
      minusculas(salida, sql.substr(i, f - i), false);
      i = f;
    } else if (const std::size_t c = fin_de_comentario(sql, i); c != i) {
      salida += ' ';
      i = c;
    } else if (es_comillas(sql[i])) {
      const std::size_t fin = sql.find(cierre_de(sql[i]), i + 1);
      const std::size_t hasta = fin == std::string_view::npos ? sql.size() : fin;
      salida += ' ';
      minusculas(salida, sql.substr(i + 1, hasta - i - 1), false);
      salida += ' ';
      i = fin == std::string_view::npos ? sql.size() : fin + 1;
    } else {
      // A run of ordinary text up to the next character that may open a comment, a quote or a variable. Those are
      // ASCII, so the run never splits a multi-byte character.
      std::size_t j = i + 1;
      while (j < sql.size() && !es_especial(sql, j)) ++j;
      minusculas(salida, sql.substr(i, j - i), true);
      i = j;
    }
  }
  return salida;
}

bool pragma_negado(std::string_view nombre) {
  // Only what the interface uses: its schema runner (the version, foreign keys, and the checks and schema edit of
  // one migration). Any other pragma may change how the whole connection or process behaves (a heap limit, query_only,
  // ignore_check_constraints), and many apply while the statement is only being prepared.
  static constexpr std::array<std::string_view, 6> PERMITIDOS{
      "user_version", "foreign_keys", "schema_version", "writable_schema", "integrity_check", "foreign_key_check"};
  for (std::string_view n : PERMITIDOS) {
    if (nombre == n) return false;
  }
  return true;
}

std::string rechazo_de_pantalla(std::string_view sql) { return std::string(RECHAZO) + texto::citar(sql); }

std::expected<void, std::string> guarda_de_pantalla_sql(std::string_view sql) {
  const std::string normalizado = palabras_del_sql(sql);
  const auto rechazo = [&] { return std::unexpected(rechazo_de_pantalla(sql)); };

  const auto [primera, tras_primera] = identificador(normalizado);
  if (primera.empty() || !es_letra(primera.front())) return rechazo();
  const auto [accion, tras_accion] = verbo(normalizado);
  if (accion == "attach" || accion == "detach" || accion == "vacuum") return rechazo();

  for (std::size_t i = 0; i < normalizado.size();) {
    if (!es_de_palabra(normalizado[i])) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    while (fin < normalizado.size() && es_de_palabra(normalizado[fin])) ++fin;
    const std::string_view palabra(normalizado.data() + i, fin - i);
    if (palabra == "sqlcipher_export") return rechazo();
    if (palabra.size() > 7 && palabra.starts_with("pragma_") && pragma_negado(palabra.substr(7))) return rechazo();
    i = fin;
  }

  if (accion == "pragma") {
    auto [nombre, tras_nombre] = identificador(tras_accion);
    std::string_view despues = texto::sin_blancos_al_inicio(tras_nombre);
    if (despues.starts_with('.')) {
      std::tie(nombre, tras_nombre) = identificador(despues.substr(1));
      despues = texto::sin_blancos_al_inicio(tras_nombre);
    }
    if (pragma_negado(nombre)) return rechazo();
    if (nombre == "foreign_keys" && (despues.starts_with('=') || despues.starts_with('('))) {
      if (!enciende_normalizado(despues.substr(1)) || !enciende_crudo(sql)) return rechazo();
    }
  }
  return {};
}

std::expected<void, std::string> solo_lee(Conexion& conn, std::string_view sql) {
  if (identificador(palabras_del_sql(sql)).first == "pragma") return {};
  auto stmt = conn.preparar(sql);
  if (!stmt) return std::unexpected("prepare: " + stmt.error());
  if (sqlite3_stmt_readonly(*stmt) == 0) return std::unexpected(rechazo_de_pantalla(sql));
  return {};
}

std::expected<std::vector<Filas>, std::string> leer_lote_on(Conexion& conn, const std::vector<Lectura>& lecturas,
                                                            TopeRespuesta* tope) {
  for (const Lectura& l : lecturas) {
    if (auto g = guarda(l.sql); !g) return std::unexpected(g.error());
    if (auto g = guarda_de_pantalla_sql(l.sql); !g) return std::unexpected(g.error());
    if (abre_tx(l.sql) || cierra_tx(l.sql)) return std::unexpected(std::string(LECTURA_CON_TX) + texto::citar(l.sql));
    auto stmt = conn.preparar(l.sql);
    if (!stmt) return std::unexpected("prepare: " + stmt.error());
    if (sqlite3_stmt_readonly(*stmt) == 0) {
      return std::unexpected(std::string(LECTURA_QUE_ESCRIBE) + texto::citar(l.sql));
    }
  }
  std::vector<Filas> resultados;
  resultados.reserve(lecturas.size());
  for (const Lectura& l : lecturas) {
    // Prepared again (from the cache when it still holds it): a long batch may have pushed its first statements out.
    auto stmt = conn.preparar(l.sql);
    if (!stmt) return std::unexpected("prepare: " + stmt.error());
    auto filas = filas_de(*stmt, l.params, tope);
    if (!filas) return std::unexpected(filas.error());
    resultados.push_back(std::move(*filas));
  }
  return resultados;
}

namespace {

Titular titular_de(const std::optional<std::string>& transaccion) {
  if (transaccion) return Ventana{*transaccion};
  return Pantalla{};
}

// While alive, the connection's statements stop with SQLITE_INTERRUPT once the owner's budget for an interface
// statement has run out; the engine then fails the statement as any interrupted one (a write inside a transaction
// takes the whole transaction with it) and the caller goes on to release the lock.
class Cronometro {
 public:
  Cronometro(const DbOwner& db, Conexion& c)
      : db_(c.bruta()), limite_(std::chrono::steady_clock::now() + db.plazo_pantalla()) {
    sqlite3_progress_handler(db_, PASOS, &Cronometro::vencido, this);
  }
  ~Cronometro() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Cronometro(const Cronometro&) = delete;
  Cronometro& operator=(const Cronometro&) = delete;

 private:
  static constexpr int PASOS = 1000;  // engine steps between two looks at the clock
  static int vencido(void* yo) {
    return std::chrono::steady_clock::now() >= static_cast<Cronometro*>(yo)->limite_ ? 1 : 0;
  }

  sqlite3* db_;
  std::chrono::steady_clock::time_point limite_;
};

// Whether statements may write the schema table now (PRAGMA writable_schema).
bool esquema_editable(Conexion& c) {
  int activo = 0;
  sqlite3_db_config(c.bruta(), SQLITE_DBCONFIG_WRITABLE_SCHEMA, -1, &activo);
  return activo != 0;
}

// Every stored definition must be text the screen guard would let the screen send itself: a definition written
// straight into the schema table can be built from bound values or expressions that no word test of the statement
// sees, and it is compiled as it stands when the schema next loads.
std::expected<void, std::string> esquema_admisible(Conexion& c, std::string_view sql) {
  auto definiciones = select_on(c,
                                "SELECT CAST(sql AS TEXT) AS sql FROM main.sqlite_schema WHERE sql IS NOT NULL "
                                "UNION ALL SELECT CAST(sql AS TEXT) FROM temp.sqlite_schema WHERE sql IS NOT NULL",
                                nlohmann::json::array());
  if (!definiciones) return std::unexpected(definiciones.error());
  for (const Fila& f : *definiciones) {
    if (!guarda_de_pantalla_sql(f["sql"].get_ref<const std::string&>())) {
      return std::unexpected(rechazo_de_pantalla(sql));
    }
  }
  return {};
}

// A screen write while the schema table is writable runs inside a savepoint and is undone, with the screen's
// refusal, when it leaves a stored definition behind that the guard refuses.
std::expected<ExecResult, std::string> escribir_vigilando_esquema(Conexion& c, std::string_view sql,
                                                                  const nlohmann::json& params) {
  const bool por_su_cuenta = !c.en_transaccion();
  if (auto s = c.ejecutar("SAVEPOINT tl_esquema"); !s) return std::unexpected("execute: " + s.error());
  auto r = exec_on(c, sql, params);
  // An interrupted write ends every transaction, the savepoint's included: nothing of it is left to judge.
  if (!c.en_transaccion()) return r;
  if (r) {
    if (auto a = esquema_admisible(c, sql); !a) {
      if (!c.ejecutar("ROLLBACK TO tl_esquema")) (void)c.ejecutar("ROLLBACK");
      r = std::unexpected(a.error());
    }
  }
  // Outside a transaction the release is the statement's commit: when that fails (a deferred constraint), the
  // statement fails and is rolled back, as it would be on its own.
  if (auto fin = c.ejecutar("RELEASE tl_esquema"); !fin && por_su_cuenta) {
    (void)c.ejecutar("ROLLBACK");
    if (r) r = std::unexpected("execute: " + fin.error());
  }
  return r;
}

}  // namespace

std::expected<Filas, std::string> select_renderer(DbOwner& db, const std::optional<std::string>& transaccion,
                                                  std::string_view sql, const nlohmann::json& params) {
  if (auto g = guarda_de_pantalla_sql(sql); !g) return std::unexpected(g.error());
  return db.sentencia(titular_de(transaccion), sql, [&](Conexion& c) -> std::expected<Filas, std::string> {
    Cronometro cronometro(db, c);
    if (auto l = solo_lee(c, sql); !l) return std::unexpected(l.error());
    TopeRespuesta tope{db.tope_respuesta()};
    return select_on(c, sql, params, &tope);
  });
}

std::expected<ExecResult, std::string> execute_renderer(DbOwner& db, const std::optional<std::string>& transaccion,
                                                        std::string_view sql, const nlohmann::json& params) {
  if (auto g = guarda_de_pantalla_sql(sql); !g) return std::unexpected(g.error());
  return db.sentencia(titular_de(transaccion), sql, [&](Conexion& c) {
    Cronometro cronometro(db, c);
    // Transaction control writes no definition, and a savepoint around a BEGIN would make it fail.
    if (abre_tx(sql) || cierra_tx(sql) || !esquema_editable(c)) return exec_on(c, sql, params);
    return escribir_vigilando_esquema(c, sql, params);
  });
}

std::expected<std::vector<Filas>, std::string> leer_lote_renderer(DbOwner& db, const std::vector<Lectura>& lecturas) {
  // No text of its own for the transaction rules: each reading is tested for transaction control inside.
  return db.sentencia(Pantalla{}, std::string_view(), [&](Conexion& c) {
    Cronometro cronometro(db, c);
    TopeRespuesta tope{db.tope_respuesta()};
    return leer_lote_on(c, lecturas, &tope);
  });
}

}  // namespace tl_db
