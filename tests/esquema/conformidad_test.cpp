// The migrated store against the schema written down in esquema_esperado.h: every table, column, foreign key,
// index and trigger as the engine reports them, then one passing and one failing write for every rule, trigger,
// composite key and cascade. Each mismatch is its own failure naming the table and the column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "store/tl_db.h"
#include "tests/apoyo/esquema.h"
#include "tests/esquema/esquema_esperado.h"
#include "tests/esquema/filas.h"

namespace {

using esquema::H;
using esquema::J;
using esquema::T;
using nlohmann::json;

const std::string CHECK = "CHECK constraint failed";
const std::string FK = "FOREIGN KEY constraint failed";
const std::string UNICA = "UNIQUE constraint failed";

const std::string UN_AGENTE = "Tirsa Dulvo permite un agente. Para usar varios agentes, visite ";
const std::string MONOTONO =
    "dulvo_conversaciones.automatic_seq es monotono: bajarlo devolveria vigencia a un trabajo ya cancelado";
const std::string RECLAMO =
    "dulvo_conversaciones: agent_writing va con dueno y marca de tiempo, o va en 0 sin ninguno de los dos";
const std::string DEVOLUCION =
    "dulvo_conversaciones: una conversacion con una persona solo vuelve a la IA con una devolucion registrada";
const std::string ORDEN_OBLIGATORIO =
    "dulvo_mensajes.orden es obligatorio: lo asigna el escritor (3g/6e) con siguienteOrden";
const std::string ORDEN_CONGELADO = "dulvo_mensajes.orden es la clave causal: se escribe una vez y no se mueve";
const std::string ADJUNTO_ALTA =
    "dulvo_mensajes de tipo con archivo exige media_path: una burbuja con archivo sin archivo no tiene nada que "
    "mostrar";
const std::string ADJUNTO_CAMBIO =
    "dulvo_mensajes de tipo con archivo exige media_path: convertir un mensaje en uno con archivo sin archivo lo deja "
    "apuntando a la nada";
const std::string COBERTURA = "dulvo_inbox.covered_by es el vinculo causal: se escribe una vez y no se reescribe";

// ------------------------------------------------------------------------------------------------ the shared store

// One migrated store per test program, with the parent rows committed: migrating costs far more than the probes,
// and every probe runs inside a transaction that is rolled back, so probes cannot see each other.
struct Almacen {
  prueba::StoreTemporal store;
  std::string fallo;
  Almacen();
};

std::string escribir(tl_db::DbOwner& db, const std::string& tabla, const json& fila);

Almacen::Almacen() {
  for (const auto& p : esquema::padres()) {
    if (auto e = escribir(store.db(), p.tabla, p.fila); !e.empty()) {
      fallo += "parent row of " + p.tabla + " " + p.fila.dump() + ": " + e + "\n";
    }
  }
}

Almacen& almacen() {
  static Almacen a;
  return a;
}

tl_db::DbOwner& db() {
  auto& a = almacen();
  static bool dicho = false;
  if (!a.fallo.empty() && !dicho) {
    dicho = true;
    ADD_FAILURE() << "the parent rows of the probes could not be written:\n" << a.fallo;
  }
  return a.store.db();
}

std::string recorte(const std::string& s, std::size_t n = 160) {
  return s.size() <= n ? s : s.substr(0, n) + "…(" + std::to_string(s.size()) + " bytes)";
}

std::string escribir(tl_db::DbOwner& base, const std::string& tabla, const json& fila) {
  std::string columnas, marcas;
  json params = json::array();
  for (const auto& [columna, valor] : fila.items()) {
    columnas += (columnas.empty() ? "" : ", ") + columna;
    marcas += marcas.empty() ? "?" : ", ?";
    params.push_back(valor);
  }
  auto r = base.execute("INSERT INTO " + tabla + " (" + columnas + ") VALUES (" + marcas + ")", params);
  return r ? "" : r.error();
}

// "" when the statement ran, else the failure's text.
std::string ejecutar(const std::string& sql) {
  auto r = db().execute(sql, json::array());
  return r ? "" : r.error();
}

json filas(const std::string& sql, const json& params = json::array()) {
  auto r = db().select(sql, params);
  EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error());
  return r ? json(*r) : json::array();
}

// The probes' writes never stay: everything runs between BEGIN and ROLLBACK.
class Transaccion {
 public:
  Transaccion() { EXPECT_EQ(ejecutar("BEGIN"), ""); }
  ~Transaccion() { EXPECT_EQ(ejecutar("ROLLBACK"), ""); }
};

bool termina_en(const std::string& s, const std::string& fin) {
  return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
}

// A trigger's text is the whole message; the engine's own texts (CHECK, UNIQUE, FOREIGN KEY) name more after them.
bool falla_con(const std::string& error, const std::string& esperado) {
  if (error.empty()) return false;
  if (esperado == CHECK || esperado == FK || esperado == UNICA) return error.find(esperado) != std::string::npos;
  if (esperado == UN_AGENTE) {
    const auto p = error.find(esperado);
    return p != std::string::npos && p + esperado.size() < error.size();
  }
  return termina_en(error, esperado) && error.find(esperado) != std::string::npos;
}

json con(json base, const json& cambios) {
  base.update(cambios);
  return base;
}

std::string minusculas_sin_blancos(const std::string& s) {
  std::string r;
  for (unsigned char c : s)
    if (!std::isspace(c)) r += static_cast<char>(std::tolower(c));
  return r;
}

std::string repetir(const std::string& s, int veces) {
  std::string r;
  for (int i = 0; i < veces; ++i) r += s;
  return r;
}

// ------------------------------------------------------------------------------------------------ the description

struct ColumnaReal {
  int cid = 0;
  std::string tipo;
  bool no_nulo = false;
  json defecto;
  int pk = 0;
  int oculta = 0;
  std::string colacion;
  bool autoinc = false;
};

std::map<std::string, ColumnaReal> columnas_reales(const std::string& tabla, std::vector<std::string>& orden) {
  std::map<std::string, ColumnaReal> r;
  for (const auto& f : filas("SELECT * FROM pragma_table_xinfo(?)", json::array({tabla}))) {
    ColumnaReal c;
    c.cid = f["cid"].get<int>();
    c.tipo = f["type"].get<std::string>();
    c.no_nulo = f["notnull"].get<int>() != 0;
    c.defecto = f["dflt_value"];
    c.pk = f["pk"].get<int>();
    c.oculta = f["hidden"].get<int>();
    orden.push_back(f["name"].get<std::string>());
    r[f["name"].get<std::string>()] = c;
  }
  // Collation and AUTOINCREMENT are not in the pragmas: ask the engine for the declared column metadata.
  auto meta =
      db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<int, std::string> {
        for (auto& [nombre, col] : r) {
          const char* tipo = nullptr;
          const char* colacion = nullptr;
          int no_nulo = 0, pk = 0, autoinc = 0;
          if (sqlite3_table_column_metadata(c.bruta(), "main", tabla.c_str(), nombre.c_str(), &tipo, &colacion,
                                            &no_nulo, &pk, &autoinc) != SQLITE_OK)
            return std::unexpected(c.error());
          col.colacion = colacion != nullptr ? colacion : "";
          col.autoinc = autoinc != 0;
        }
        return 0;
      });
  EXPECT_TRUE(meta) << tabla << ": column metadata: " << (meta ? "" : meta.error());
  return r;
}

// A default as the engine would store it in a column of that type: "0" and 0 are the same default of an INTEGER.
std::string valor_de_defecto(const std::string& expresion, const std::string& tipo) {
  const std::string v = "(" + expresion + ")";
  const std::string sql =
      tipo == "INTEGER"
          ? "SELECT quote(CASE WHEN typeof(v) = 'text' AND CAST(CAST(v AS INTEGER) AS TEXT) = v THEN CAST(v AS "
            "INTEGER) ELSE v END) AS q FROM (SELECT " +
                v + " AS v)"
          : "SELECT quote(v) AS q FROM (SELECT " + v + " AS v)";
  auto r = db().select(sql, json::array());
  if (!r || r->empty()) return "<no se evalúa: " + expresion + ">";
  return (*r)[0]["q"].get<std::string>();
}

std::string lista(const std::vector<std::string>& v) {
  std::string r = "(";
  for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + v[i];
  return r + ")";
}

void comparar_columnas(const esquema::Tabla& t) {
  std::vector<std::string> orden_real;
  auto reales = columnas_reales(t.nombre, orden_real);
  std::vector<std::string> orden_esperado;
  for (const auto& e : t.columnas) {
    orden_esperado.push_back(e.nombre);
    const auto it = reales.find(e.nombre);
    if (it == reales.end()) {
      ADD_FAILURE() << t.nombre << "." << e.nombre << ": column missing";
      continue;
    }
    const auto& r = it->second;
    std::string tipo = r.tipo;
    std::transform(tipo.begin(), tipo.end(), tipo.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(tipo, e.tipo) << t.nombre << "." << e.nombre << ": declared type";
    EXPECT_EQ(r.no_nulo, e.no_nulo()) << t.nombre << "." << e.nombre << ": NOT NULL";
    EXPECT_EQ(r.pk, e.pk()) << t.nombre << "." << e.nombre << ": position in the primary key";
    EXPECT_EQ(r.oculta, 0) << t.nombre << "." << e.nombre << ": hidden or generated column";
    EXPECT_EQ(r.colacion, e.colacion()) << t.nombre << "." << e.nombre << ": collation";
    if (e.defecto == nullptr) {
      EXPECT_TRUE(r.defecto.is_null()) << t.nombre << "." << e.nombre << ": no default expected, found "
                                       << r.defecto.dump();
    } else if (r.defecto.is_null()) {
      ADD_FAILURE() << t.nombre << "." << e.nombre << ": default " << e.defecto << " expected, found none";
    } else {
      EXPECT_EQ(valor_de_defecto(r.defecto.get<std::string>(), e.tipo), valor_de_defecto(e.defecto, e.tipo))
          << t.nombre << "." << e.nombre << ": default (declared as " << r.defecto.get<std::string>() << ")";
    }
  }
  std::set<std::string> esperadas(orden_esperado.begin(), orden_esperado.end());
  for (const auto& nombre : orden_real) {
    if (!esperadas.count(nombre)) ADD_FAILURE() << t.nombre << "." << nombre << ": unexpected column";
  }
  // Columns are only ever appended, so their order is part of the schema; reported once, and only when the set
  // agrees (a missing column already says why the order differs).
  if (esperadas == std::set<std::string>(orden_real.begin(), orden_real.end())) {
    EXPECT_EQ(lista(orden_real), lista(orden_esperado)) << t.nombre << ": column order";
  }
}

struct ForaneaReal {
  std::vector<std::string> desde, hacia;
  std::string tabla, al_borrar, al_cambiar;
};

std::vector<std::string> clave_primaria(const std::string& tabla) {
  std::vector<std::pair<int, std::string>> pk;
  for (const auto& f : filas("SELECT name, pk FROM pragma_table_info(?) WHERE pk > 0", json::array({tabla})))
    pk.emplace_back(f["pk"].get<int>(), f["name"].get<std::string>());
  std::sort(pk.begin(), pk.end());
  std::vector<std::string> r;
  for (auto& [_, n] : pk) r.push_back(n);
  return r;
}

void comparar_foraneas(const esquema::Tabla& t) {
  std::map<int, ForaneaReal> por_id;
  for (const auto& f : filas("SELECT * FROM pragma_foreign_key_list(?) ORDER BY id, seq", json::array({t.nombre}))) {
    auto& fk = por_id[f["id"].get<int>()];
    fk.tabla = f["table"].get<std::string>();
    fk.desde.push_back(f["from"].get<std::string>());
    fk.hacia.push_back(f["to"].is_null() ? "" : f["to"].get<std::string>());
    fk.al_borrar = f["on_delete"].get<std::string>();
    fk.al_cambiar = f["on_update"].get<std::string>();
  }
  std::vector<ForaneaReal> reales;
  for (auto& [_, fk] : por_id) {
    // "REFERENCES t" without columns points at the parent's primary key.
    if (std::all_of(fk.hacia.begin(), fk.hacia.end(), [](auto& s) { return s.empty(); }))
      fk.hacia = clave_primaria(fk.tabla);
    reales.push_back(fk);
  }
  for (const auto& e : t.foraneas) {
    auto it = std::find_if(reales.begin(), reales.end(),
                           [&](const ForaneaReal& r) { return r.desde == e.desde && r.tabla == e.tabla; });
    const std::string nombre = t.nombre + lista(e.desde) + " -> " + e.tabla;
    if (it == reales.end()) {
      ADD_FAILURE() << nombre << lista(e.hacia) << ": foreign key missing";
      continue;
    }
    EXPECT_EQ(lista(it->hacia), lista(e.hacia)) << nombre << ": referenced columns";
    EXPECT_EQ(it->al_borrar, e.al_borrar) << nombre << ": ON DELETE";
    EXPECT_EQ(it->al_cambiar, "NO ACTION") << nombre << ": ON UPDATE";
    reales.erase(it);
  }
  for (const auto& r : reales)
    ADD_FAILURE() << t.nombre << lista(r.desde) << " -> " << r.tabla << lista(r.hacia) << " ON DELETE " << r.al_borrar
                  << ": unexpected foreign key";
}

struct ClaveDeIndice {
  std::string columna;  // empty for an expression
  bool desc = false;
};

std::vector<ClaveDeIndice> claves_de_indice(const std::string& indice) {
  std::vector<ClaveDeIndice> r;
  for (const auto& f : filas("SELECT * FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", json::array({indice})))
    r.push_back({f["name"].is_null() ? "" : f["name"].get<std::string>(), f["desc"].get<int>() != 0});
  return r;
}

std::string sql_de(const std::string& tipo, const std::string& nombre) {
  auto f = filas("SELECT sql FROM sqlite_schema WHERE type = ? AND name = ?", json::array({tipo, nombre}));
  return !f.empty() && f[0]["sql"].is_string() ? f[0]["sql"].get<std::string>() : "";
}

std::string describir(const std::vector<ClaveDeIndice>& claves) {
  std::vector<std::string> v;
  for (const auto& c : claves) v.push_back((c.columna.empty() ? "<expr>" : c.columna) + (c.desc ? " DESC" : ""));
  return lista(v);
}

// Compares the keys of an index with the expected ones; an expression key is looked for in the index's own text.
std::vector<std::string> diferencias_de_claves(const std::string& indice, const std::vector<std::string>& esperadas) {
  std::vector<std::string> r;
  const auto reales = claves_de_indice(indice);
  if (reales.size() != esperadas.size()) {
    r.push_back("keys " + describir(reales) + ", expected " + lista(esperadas));
    return r;
  }
  const std::string texto = minusculas_sin_blancos(sql_de("index", indice));
  for (std::size_t i = 0; i < reales.size(); ++i) {
    std::string clave = esperadas[i];
    bool desc = false;
    if (termina_en(clave, " DESC")) {
      desc = true;
      clave = clave.substr(0, clave.size() - 5);
    }
    const bool expresion = clave.find('(') != std::string::npos;
    bool igual = reales[i].desc == desc;
    if (expresion)
      igual = igual && reales[i].columna.empty() && texto.find(minusculas_sin_blancos(clave)) != std::string::npos;
    else
      igual = igual && reales[i].columna == clave;
    if (!igual)
      r.push_back("key " + std::to_string(i + 1) + " is " + describir({reales[i]}) + ", expected " + esperadas[i]);
  }
  return r;
}

void comparar_indices(const esquema::Tabla& t) {
  struct IndiceReal {
    std::string nombre, origen;
    bool unico, parcial;
  };
  std::vector<IndiceReal> reales;
  for (const auto& f : filas("SELECT * FROM pragma_index_list(?)", json::array({t.nombre}))) {
    IndiceReal i{f["name"].get<std::string>(), f["origin"].get<std::string>(), f["unique"].get<int>() != 0,
                 f["partial"].get<int>() != 0};
    if (i.origen != "pk") reales.push_back(i);
  }
  auto columnas_de = [](const std::string& indice) {
    std::vector<std::string> v;
    for (const auto& c : claves_de_indice(indice)) v.push_back(c.columna);
    return v;
  };
  for (const auto& e : t.indices) {
    if (e.nombre.empty()) {
      const std::string nombre = t.nombre + ": UNIQUE " + lista(e.claves);
      auto it = std::find_if(reales.begin(), reales.end(),
                             [&](const IndiceReal& r) { return r.origen == "u" && columnas_de(r.nombre) == e.claves; });
      if (it == reales.end()) {
        ADD_FAILURE() << nombre << ": unique constraint missing";
        continue;
      }
      reales.erase(it);
      continue;
    }
    const std::string nombre = t.nombre + ": index " + e.nombre;
    auto it = std::find_if(reales.begin(), reales.end(), [&](const IndiceReal& r) { return r.nombre == e.nombre; });
    if (it == reales.end()) {
      ADD_FAILURE() << nombre << lista(e.claves) << ": index missing";
      continue;
    }
    EXPECT_EQ(it->origen, "c") << nombre << ": made by CREATE INDEX";
    EXPECT_EQ(it->unico, e.unico) << nombre << ": UNIQUE";
    for (const auto& d : diferencias_de_claves(e.nombre, e.claves)) ADD_FAILURE() << nombre << ": " << d;
    EXPECT_EQ(it->parcial, e.donde != nullptr) << nombre << ": partial (WHERE)";
    if (e.donde != nullptr && it->parcial) {
      const std::string texto = minusculas_sin_blancos(sql_de("index", e.nombre));
      const auto donde = texto.rfind("where");
      EXPECT_TRUE(donde != std::string::npos && texto.find(minusculas_sin_blancos(e.donde), donde) != std::string::npos)
          << nombre << ": WHERE " << e.donde << " expected, index is " << sql_de("index", e.nombre);
    }
    reales.erase(it);
  }
  for (const auto& r : reales)
    ADD_FAILURE() << t.nombre << ": unexpected " << (r.unico ? "unique " : "") << "index " << r.nombre << " "
                  << describir(claves_de_indice(r.nombre)) << (r.origen == "u" ? " (table constraint)" : "");
}

// "BEFORE INSERT", "AFTER UPDATE", ... read from a trigger's text (BEFORE when the text names no time).
std::string momento_de(const std::string& sql) {
  static const std::regex re(
      R"(^\s*CREATE\s+(?:TEMP\s+|TEMPORARY\s+)?TRIGGER\s+(?:IF\s+NOT\s+EXISTS\s+)?(?:"[^"]+"|\[[^\]]+\]|`[^`]+`|[\w.]+)\s+(BEFORE\s+|AFTER\s+|INSTEAD\s+OF\s+)?(INSERT|UPDATE|DELETE)\b)",
      std::regex::icase);
  std::smatch m;
  if (!std::regex_search(sql, m, re)) return "?";
  std::string cuando = m[1].matched ? m[1].str() : "BEFORE";
  cuando.erase(cuando.find_last_not_of(" \t\r\n") + 1);
  std::string que = m[2].str();
  for (auto* s : {&cuando, &que})
    std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::toupper(c); });
  return cuando + " " + que;
}

void comparar_disparadores(const esquema::Tabla& t) {
  std::map<std::string, std::string> reales;
  for (const auto& f :
       filas("SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ?", json::array({t.nombre})))
    reales[f["name"].get<std::string>()] = f["sql"].get<std::string>();
  for (const auto& e : t.disparadores) {
    auto it = reales.find(e.nombre);
    if (it == reales.end()) {
      ADD_FAILURE() << t.nombre << ": trigger " << e.nombre << " (" << e.momento << ") missing";
      continue;
    }
    EXPECT_EQ(momento_de(it->second), e.momento) << t.nombre << ": trigger " << e.nombre;
    reales.erase(it);
  }
  for (const auto& [nombre, sql] : reales) ADD_FAILURE() << t.nombre << ": unexpected trigger " << nombre;
}

TEST(ConformidadEsquema, TheStoreHoldsExactlyTheSixtyTablesAndTheEngineSequence) {
  std::set<std::string> esperadas = {"sqlite_sequence"};
  for (const auto& t : esquema::tablas()) esperadas.insert(t.nombre);
  ASSERT_EQ(esperadas.size(), 61u) << "the description itself must list 60 distinct tables";
  std::set<std::string> reales;
  for (const auto& f : filas("SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_autoindex_%'")) {
    const auto tipo = f["type"].get<std::string>(), nombre = f["name"].get<std::string>();
    EXPECT_TRUE(tipo == "table" || tipo == "index" || tipo == "trigger")
        << tipo << " " << nombre << ": unexpected kind";
    if (tipo == "table") reales.insert(nombre);
  }
  for (const auto& n : esperadas) EXPECT_TRUE(reales.count(n)) << n << ": table missing";
  for (const auto& n : reales) EXPECT_TRUE(esperadas.count(n)) << n << ": unexpected table";

  // Every index and trigger hangs off one of the described tables (the per-table checks then cover them).
  for (const auto& f : filas("SELECT type, name, tbl_name FROM sqlite_schema WHERE type IN ('index', 'trigger')"))
    EXPECT_TRUE(esperadas.count(f["tbl_name"].get<std::string>()))
        << f["type"].get<std::string>() << " " << f["name"].get<std::string>() << " on unknown table "
        << f["tbl_name"].get<std::string>();

  EXPECT_EQ(filas("PRAGMA user_version")[0]["user_version"], 71);
  EXPECT_EQ(filas("PRAGMA integrity_check").dump(), R"([{"integrity_check":"ok"}])");
  EXPECT_EQ(filas("PRAGMA foreign_key_check").dump(), "[]");
}

// The engine choice was widened by editing the stored definitions, and the way back looks for the same texts.
TEST(ConformidadEsquema, TheEngineChoiceIsTheWideTextInTheStoredDefinitions) {
  const std::string agentes = sql_de("table", "dulvo_agentes");
  EXPECT_NE(agentes.find("CHECK (cli IN ('claude', 'codex', 'antigravity'))"), std::string::npos) << agentes;
  EXPECT_EQ(agentes.find("CHECK (cli IN ('claude', 'codex'))"), std::string::npos) << agentes;
  const std::string motor = sql_de("table", "dulvo_motor_cli");
  EXPECT_NE(motor.find("CHECK (cli IN ('claude','codex','antigravity'))"), std::string::npos) << motor;
  EXPECT_EQ(motor.find("CHECK (cli IN ('claude','codex'))"), std::string::npos) << motor;
}

TEST(ConformidadEsquema, ExactlyFourTablesUseAutoincrement) {
  std::set<std::string> reales;
  for (const auto& f : filas("SELECT name, sql FROM sqlite_schema WHERE type = 'table' AND name LIKE 'dulvo_%'")) {
    auto sql = f["sql"].get<std::string>();
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::toupper(c); });
    if (sql.find("AUTOINCREMENT") != std::string::npos) reales.insert(f["name"].get<std::string>());
  }
  const std::set<std::string> esperadas(esquema::AUTOINCREMENTO.begin(), esquema::AUTOINCREMENTO.end());
  EXPECT_EQ(lista(std::vector<std::string>(reales.begin(), reales.end())),
            lista(std::vector<std::string>(esperadas.begin(), esperadas.end())));
  for (const auto& t : esquema::tablas()) {
    EXPECT_EQ(t.autoincremento, esperadas.count(t.nombre) == 1) << t.nombre << ": description disagrees with itself";
    if (!t.autoincremento) continue;
    std::vector<std::string> orden;
    const auto cols = columnas_reales(t.nombre, orden);
    const auto& clave = t.columnas.front().nombre;
    EXPECT_TRUE(cols.count(clave) && cols.at(clave).autoinc) << t.nombre << "." << clave << ": AUTOINCREMENT key";
  }
}

TEST(ConformidadEsquema, ColumnsOfEveryTable) {
  for (const auto& t : esquema::tablas()) comparar_columnas(t);
}

TEST(ConformidadEsquema, ForeignKeysOfEveryTable) {
  for (const auto& t : esquema::tablas()) comparar_foraneas(t);
}

TEST(ConformidadEsquema, IndexesAndUniqueConstraintsOfEveryTable) {
  for (const auto& t : esquema::tablas()) comparar_indices(t);
}

TEST(ConformidadEsquema, TriggersOfEveryTable) {
  for (const auto& t : esquema::tablas()) comparar_disparadores(t);
}

// ------------------------------------------------------------------------------------------------ writes

TEST(ConformidadFilas, OneValidRowOfEveryTableGoesInTogether) {
  Transaccion tx;
  std::set<std::string> cubiertas = {"dulvo_crm_vigilancia"};  // seeded by its migration: see its own case
  for (const auto& f : esquema::filas_base()) {
    EXPECT_EQ(escribir(db(), f.tabla, f.fila), "") << f.tabla << ": " << recorte(f.fila.dump());
    cubiertas.insert(f.tabla);
  }
  for (const auto& t : esquema::tablas()) EXPECT_TRUE(cubiertas.count(t.nombre)) << t.nombre << ": no base row";
}

// A write that keeps a rule and one that breaks it, both on top of the table's base row.
struct Sonda {
  std::string tabla;
  std::string regla;
  json pasa;
  json falla;
  std::string error = CHECK;
};

void probar(const std::vector<Sonda>& sondas) {
  for (const auto& s : sondas) {
    const json base = esquema::fila_base(s.tabla);
    ASSERT_FALSE(base.is_null()) << s.tabla << ": no base row";
    {
      Transaccion tx;
      const auto e = escribir(db(), s.tabla, con(base, s.pasa));
      EXPECT_EQ(e, "") << s.tabla << " [" << s.regla << "] should accept " << recorte(s.pasa.dump());
    }
    {
      Transaccion tx;
      const auto e = escribir(db(), s.tabla, con(base, s.falla));
      EXPECT_TRUE(falla_con(e, s.error)) << s.tabla << " [" << s.regla << "] should refuse " << recorte(s.falla.dump())
                                         << " with \"" << s.error << "\", got: " << (e.empty() ? "accepted" : e);
    }
  }
}

json sobre(std::size_t largo, std::vector<int> cabeza = {0x8B, 0x54, 0x4C, 0x52, 0x50, 0x00, 0x1A, 0x01}) {
  json b = json::array();
  for (std::size_t i = 0; i < largo; ++i) b.push_back(i < cabeza.size() ? cabeza[i] : 7);
  return b;
}

// 64 bytes of the character "0": only a type test tells it from a digest text.
json digest_blob() { return json(std::vector<int>(64, '0')); }

const std::string H_MAYUS = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

json medio(const char* tipo) {
  return {{"message_type", tipo},
          {"media_path", "medios/m1"},
          {"media_mime", "image/jpeg"},
          {"media_size", 2048},
          {"media_sha256", H}};
}

TEST(ConformidadReglas, AgentsAndTheirConfiguration) {
  probar({
      {"dulvo_schema_migrations", "id > 0", J(R"({"id":72})"), J(R"({"id":0})")},
      {"dulvo_schema_migrations", "name not empty", J(R"({"name":"072_x"})"), J(R"({"name":""})")},

      {"dulvo_agentes", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_agentes", "name not empty", J("{}"), J(R"({"name":""})")},
      {"dulvo_agentes", "cli", J(R"({"cli":"antigravity"})"), J(R"({"cli":"gemini"})")},
      {"dulvo_agentes", "cli", J(R"({"cli":"codex"})"), J(R"({"cli":"Claude"})")},
      {"dulvo_agentes", "is_active 0/1", J(R"({"is_active":0})"), J(R"({"is_active":2})")},
      {"dulvo_agentes", "ai_enabled 0/1", J(R"({"ai_enabled":0})"), J(R"({"ai_enabled":-1})")},
      {"dulvo_agentes", "cli_elegido 0/1", J(R"({"cli_elegido":0})"), J(R"({"cli_elegido":2})")},

      {"dulvo_persona", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_persona", "kind not empty", J(R"({"kind":"faq"})"), J(R"({"kind":""})")},
      {"dulvo_persona", "is_active 0/1", J(R"({"is_active":0})"), J(R"({"is_active":2})")},

      {"dulvo_agente_canvas", "nodes JSON", J(R"({"nodes":"[{\"id\":\"n1\"}]"})"), J(R"({"nodes":"[{"})")},
      {"dulvo_agente_canvas", "edges JSON", J(R"({"edges":"[]"})"), J(R"({"edges":"aristas"})")},
      {"dulvo_agente_canvas", "viewport JSON", J(R"({"viewport":"{\"x\":0,\"y\":0,\"zoom\":3}"})"),
       J(R"({"viewport":"{x:0}"})")},
      {"dulvo_agente_canvas", "zoom > 0", J(R"({"viewport":"{\"x\":5,\"y\":-3,\"zoom\":0.5}"})"),
       J(R"({"viewport":"{\"x\":0,\"y\":0,\"zoom\":0}"})")},

      {"dulvo_agente_config", "pronoun_type", J(R"({"pronoun_type":"usted"})"), J(R"({"pronoun_type":"ustedes"})")},
      {"dulvo_agente_config", "pronoun_type", J(R"({"pronoun_type":"vos"})"), J(R"({"pronoun_type":"tu"})")},
      {"dulvo_agente_config", "follow-ups need a time zone",
       J(R"({"enable_follow_up":1,"timezone":"America/Costa_Rica"})"), J(R"({"enable_follow_up":1})")},
      {"dulvo_agente_config", "enable_follow_up 0/1", J(R"({"enable_follow_up":0})"), J(R"({"enable_follow_up":2})")},
      {"dulvo_agente_config", "follow_up JSON", J(R"({"follow_up":"{\"dias\":[1,3]}"})"),
       J(R"({"follow_up":"{dias"})")},
      {"dulvo_agente_config", "check_response 0/1", J(R"({"check_response":1})"), J(R"({"check_response":2})")},
      {"dulvo_agente_config", "whatsapp numbers array", J(R"({"send_to_human_whatsapp_number":"[\"50688880000\"]"})"),
       J(R"({"send_to_human_whatsapp_number":"{}"})")},
      {"dulvo_agente_config", "e-mail array", J(R"({"send_to_human_email":"[\"ana@ejemplo.com\"]"})"),
       J(R"({"send_to_human_email":"\"ana@ejemplo.com\""})")},
      {"dulvo_agente_config", "cm_instructions object", J(R"({"cm_instructions":"{\"tono\":\"formal\"}"})"),
       J(R"({"cm_instructions":"[]"})")},
      {"dulvo_agente_config", "message by channel object",
       J(R"({"send_to_human_message_by_channel":"{\"whatsapp\":\"Ya le atiendo\"}"})"),
       J(R"({"send_to_human_message_by_channel":"[]"})")},
      {"dulvo_agente_config", "hours object", J(R"({"send_to_human_hours":"{\"enabled\":true,\"slots\":[]}"})"),
       J(R"({"send_to_human_hours":"[]"})")},
      {"dulvo_agente_config", "out-of-hours by channel object",
       J(R"({"send_to_human_message_out_of_hours_by_channel":"{}"})"),
       J(R"({"send_to_human_message_out_of_hours_by_channel":"\"fuera\""})")},
      {"dulvo_agente_config", "price_source", J(R"({"price_source":"store"})"), J(R"({"price_source":"tienda"})")},

      {"dulvo_agente_guards", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_agente_guards", "guard_key not empty", J("{}"), J(R"({"guard_key":""})")},
      {"dulvo_agente_guards", "guard_key unpadded", J(R"({"guard_key":"tono formal"})"), J(R"({"guard_key":" tono"})")},
      {"dulvo_agente_guards", "guard_key unpadded", J("{}"), J(R"({"guard_key":"tono "})")},
      {"dulvo_agente_guards", "enabled 0/1", J(R"({"enabled":0})"), J(R"({"enabled":2})")},
      {"dulvo_agente_guards", "config JSON", J(R"({"config":"{\"max\":3}"})"), J(R"({"config":"max=3"})")},

      {"dulvo_agente_habilidades", "clave alphabet", J(R"({"clave":"pago_2"})"), J(R"({"clave":"Pago"})")},
      {"dulvo_agente_habilidades", "clave alphabet", J(R"({"clave":"a"})"), J(R"({"clave":"reserva-citas"})")},
      {"dulvo_agente_habilidades", "clave not empty", J("{}"), J(R"({"clave":""})")},
      {"dulvo_agente_habilidades", "clave 40 characters", json{{"clave", std::string(40, 'a')}},
       json{{"clave", std::string(41, 'a')}}},
      {"dulvo_agente_habilidades", "instructions 20000 characters", json{{"instructions", repetir("ñ", 20000)}},
       json{{"instructions", std::string(20001, 'a')}}},
      {"dulvo_agente_habilidades", "settings object", J(R"({"settings":"{\"x\":1}"})"), J(R"({"settings":"[1]"})")},
      {"dulvo_agente_habilidades", "revision >= 1", J(R"({"revision":1})"), J(R"({"revision":0})")},
      {"dulvo_agente_habilidades", "revision an integer", J(R"({"revision":2})"), J(R"({"revision":1.5})")},
      {"dulvo_agente_habilidades", "enabled 0/1", J(R"({"enabled":1})"), J(R"({"enabled":2})")},

      {"dulvo_agente_archivos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_agente_archivos", "nombre 120 characters after trimming", json{{"nombre", " " + repetir("é", 120) + " "}},
       json{{"nombre", std::string(121, 'a')}}},
      {"dulvo_agente_archivos", "nombre not blank", J(R"({"nombre":"x"})"), J(R"({"nombre":"   "})")},
      {"dulvo_agente_archivos", "descripcion 500 characters", json{{"descripcion", repetir("ó", 500)}},
       json{{"descripcion", std::string(501, 'a')}}},
      {"dulvo_agente_archivos", "local_path not empty", J("{}"), J(R"({"local_path":""})")},
      {"dulvo_agente_archivos", "mime_type", J(R"({"mime_type":"image/png","size":5242880})"),
       J(R"({"mime_type":"image/gif","size":100})")},
      {"dulvo_agente_archivos", "PDF up to 16 MiB", J(R"({"size":16777216})"), J(R"({"size":16777217})")},
      {"dulvo_agente_archivos", "image up to 5 MiB", J(R"({"mime_type":"image/jpeg","size":5242880})"),
       J(R"({"mime_type":"image/png","size":6291456})")},
      {"dulvo_agente_archivos", "image up to 5 MiB", J(R"({"mime_type":"image/png","size":1})"),
       J(R"({"mime_type":"image/jpeg","size":5242881})")},
      {"dulvo_agente_archivos", "size > 0", J(R"({"size":1})"), J(R"({"size":0})")},
      {"dulvo_agente_archivos", "size an integer", J(R"({"size":1024})"), J(R"({"size":1024.5})")},
      {"dulvo_agente_archivos", "sha256 lower-case hex", J("{}"), json{{"sha256", H_MAYUS}}},
      {"dulvo_agente_archivos", "sha256 64 characters", J("{}"), json{{"sha256", H.substr(1)}}},
      {"dulvo_agente_archivos", "sha256 hex", J("{}"), json{{"sha256", "g" + H.substr(1)}}},

      {"dulvo_agente_tiktok", "enabled needs accounts", J(R"({"enabled":1,"account_ids":"[\"acc-1\"]"})"),
       J(R"({"enabled":1})")},
      {"dulvo_agente_tiktok", "account_ids array", J(R"({"account_ids":"[\"acc-1\"]"})"),
       J(R"({"account_ids":"{\"a\":1}"})")},
      {"dulvo_agente_tiktok", "mode", J(R"({"mode":"both"})"), J(R"({"mode":"all"})")},
      {"dulvo_agente_tiktok", "mode", J(R"({"mode":"posts"})"), J(R"({"mode":"Posts"})")},
      {"dulvo_agente_tiktok", "require_approval 0/1", J(R"({"require_approval":0})"), J(R"({"require_approval":2})")},
      {"dulvo_agente_tiktok", "enabled 0/1", J(R"({"enabled":0})"), J(R"({"enabled":2})")},
  });
}

TEST(ConformidadReglas, ContactsConversationsAndMessages) {
  const json foto = {{"foto_path", "fotos/ct_p.jpg"}, {"foto_mime", "image/jpeg"}, {"foto_sha256", H}};
  probar({
      {"dulvo_contactos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_contactos", "canal", J(R"({"canal":"whatsapp"})"), J(R"({"canal":"telegram"})")},
      {"dulvo_contactos", "jid not empty", J("{}"), J(R"({"jid":""})")},
      {"dulvo_contactos", "jid unpadded", J("{}"), J(R"({"jid":" 50688880009@s.whatsapp.net"})")},
      {"dulvo_contactos", "jid unpadded", J("{}"), J(R"({"jid":"50688880009@s.whatsapp.net "})")},
      {"dulvo_contactos", "is_primary 0/1", J(R"({"is_primary":1})"), J(R"({"is_primary":2})")},
      {"dulvo_contactos", "position >= 0", J(R"({"position":0})"), J(R"({"position":-1})")},
      {"dulvo_contactos", "photo group all or none", foto, J(R"({"foto_path":"fotos/ct_p.jpg"})")},
      {"dulvo_contactos", "photo group all or none", foto, json{{"foto_sha256", H}}},
      {"dulvo_contactos", "foto_path not blank", foto, con(foto, {{"foto_path", "  "}})},
      {"dulvo_contactos", "foto_mime", con(foto, {{"foto_mime", "image/webp"}}),
       con(foto, {{"foto_mime", "image/gif"}})},
      {"dulvo_contactos", "foto_sha256 lower-case hex", con(foto, {{"foto_mime", "image/png"}}),
       con(foto, {{"foto_sha256", H_MAYUS}})},
      {"dulvo_contactos", "foto_sha256 64 characters", foto, con(foto, {{"foto_sha256", H + "0"}})},

      {"dulvo_conversaciones", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_conversaciones", "canal", J(R"({"canal":"whatsapp"})"), J(R"({"canal":"web"})")},
      {"dulvo_conversaciones", "status not empty", J(R"({"status":"closed"})"), J(R"({"status":""})")},
      {"dulvo_conversaciones", "automatic 0/1", J(R"({"automatic":0})"), J(R"({"automatic":2})")},
      {"dulvo_conversaciones", "seen 0/1", J(R"({"seen":1})"), J(R"({"seen":2})")},
      {"dulvo_conversaciones", "a claim has owner and time",
       J(R"({"agent_writing":1,"agent_writing_owner":"obrero-1","agent_writing_since":"2024-05-01T10:00:00.000Z"})"),
       J(R"({"agent_writing":1,"agent_writing_owner":"obrero-1"})"), RECLAMO},
      {"dulvo_conversaciones", "a claim has owner and time", J(R"({"agent_writing":0})"),
       J(R"({"agent_writing":1,"agent_writing_since":"2024-05-01T10:00:00.000Z"})"), RECLAMO},
      {"dulvo_conversaciones", "no claim has no owner", J("{}"), J(R"({"agent_writing_owner":"obrero-1"})"), RECLAMO},
      {"dulvo_conversaciones", "no claim has no time", J("{}"),
       J(R"({"agent_writing_since":"2024-05-01T10:00:00.000Z"})"), RECLAMO},
      {"dulvo_conversaciones", "agent_writing 0/1", J("{}"),
       J(R"({"agent_writing":2,"agent_writing_owner":"obrero-1","agent_writing_since":"2024-05-01T10:00:00.000Z"})"),
       RECLAMO},

      {"dulvo_mensajes", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_mensajes", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_mensajes", "direction", J(R"({"direction":"outbound"})"), J(R"({"direction":"sideways"})")},
      {"dulvo_mensajes", "provider_message_id not empty", J(R"({"provider_message_id":"3EB0A1"})"),
       J(R"({"provider_message_id":""})")},
      {"dulvo_mensajes", "provider_message_id unpadded", J("{}"), J(R"({"provider_message_id":" 3EB0A1"})")},
      {"dulvo_mensajes", "provider_message_id unpadded", J("{}"), J(R"({"provider_message_id":"3EB0A1 "})")},
      {"dulvo_mensajes", "status not empty", J(R"({"status":"delivered"})"), J(R"({"status":""})")},
      {"dulvo_mensajes", "automatic 0/1", J(R"({"automatic":1})"), J(R"({"automatic":2})")},
      {"dulvo_mensajes", "message_type not empty", J(R"({"message_type":"location"})"), J(R"({"message_type":""})")},
      {"dulvo_mensajes", "media group all or none", medio("image"), con(medio("image"), {{"media_sha256", nullptr}})},
      {"dulvo_mensajes", "media group all or none", medio("document"),
       con(medio("document"), {{"media_size", nullptr}})},
      {"dulvo_mensajes", "media group all or none", medio("sticker"), con(medio("sticker"), {{"media_mime", nullptr}})},
      {"dulvo_mensajes", "no media on text", J(R"({"message_type":"text"})"), medio("text")},
      {"dulvo_mensajes", "media_path not empty", medio("image"), con(medio("image"), {{"media_path", ""}})},
      {"dulvo_mensajes", "media_mime not empty", medio("image"), con(medio("image"), {{"media_mime", ""}})},
      {"dulvo_mensajes", "media_size > 0", con(medio("image"), {{"media_size", 1}}),
       con(medio("image"), {{"media_size", 0}})},
      {"dulvo_mensajes", "media_size an integer", medio("image"), con(medio("image"), {{"media_size", 2048.5}})},
      {"dulvo_mensajes", "media_sha256 lower-case hex", medio("image"),
       con(medio("image"), {{"media_sha256", H_MAYUS}})},
      {"dulvo_mensajes", "media_sha256 is text", medio("image"),
       con(medio("image"), {{"media_sha256", digest_blob()}})},
      {"dulvo_mensajes", "media_sha256 64 characters", medio("image"),
       con(medio("image"), {{"media_sha256", H.substr(0, 63)}})},
      {"dulvo_mensajes", "media_segundos 1..300", con(medio("audio"), {{"media_segundos", 300}}),
       con(medio("audio"), {{"media_segundos", 301}})},
      {"dulvo_mensajes", "media_segundos 1..300", con(medio("audio"), {{"media_segundos", 1}}),
       con(medio("audio"), {{"media_segundos", 0}})},
      {"dulvo_mensajes", "media_segundos an integer", con(medio("audio"), {{"media_segundos", 12}}),
       con(medio("audio"), {{"media_segundos", 12.5}})},
      {"dulvo_mensajes", "audio has media_segundos", con(medio("audio"), {{"media_segundos", 30}}), medio("audio")},
      {"dulvo_mensajes", "only audio has media_segundos", medio("image"),
       con(medio("image"), {{"media_segundos", 30}})},
      {"dulvo_mensajes", "only audio has media_segundos", J("{}"), J(R"({"media_segundos":30})")},
      {"dulvo_mensajes", "orden required", J(R"({"orden":3})"), J(R"({"orden":null})"), ORDEN_OBLIGATORIO},
      {"dulvo_mensajes", "orden unique in the conversation", J(R"({"orden":3})"), J(R"({"orden":1})"), UNICA},
      {"dulvo_mensajes", "image needs media", medio("image"), J(R"({"message_type":"image"})"), ADJUNTO_ALTA},
      {"dulvo_mensajes", "sticker needs media", medio("sticker"), J(R"({"message_type":"sticker"})"), ADJUNTO_ALTA},
      {"dulvo_mensajes", "audio needs media", con(medio("audio"), {{"media_segundos", 5}}),
       J(R"({"message_type":"audio","media_segundos":5})"), ADJUNTO_ALTA},
      {"dulvo_mensajes", "document needs media", medio("document"), J(R"({"message_type":"document"})"), ADJUNTO_ALTA},
      {"dulvo_mensajes", "other kinds need no media", J(R"({"message_type":"video"})"),
       J(R"({"message_type":"document"})"), ADJUNTO_ALTA},
      {"dulvo_mensajes", "conversation and agent agree", J("{}"), J(R"({"agente_id":"ag2"})"), FK},
      {"dulvo_mensajes", "conversation and agent agree", J(R"({"conversacion_id":"cv2","agente_id":"ag2"})"),
       J(R"({"conversacion_id":"cv2"})"), FK},

      {"dulvo_reacciones", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_reacciones", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_reacciones", "autor", J(R"({"autor":"propio"})"), J(R"({"autor":"cliente"})")},
      {"dulvo_reacciones", "emoji 64 characters", json{{"emoji", repetir("😀", 64)}}, json{{"emoji", repetir("😀", 65)}}},
      {"dulvo_reacciones", "estado", J(R"({"autor":"propio","estado":"pendiente"})"),
       J(R"({"autor":"propio","estado":"enviada"})")},
      {"dulvo_reacciones", "attempts >= 0", J(R"({"attempts":3})"), J(R"({"attempts":-1})")},
      {"dulvo_reacciones", "provider_message_id not empty", J(R"({"provider_message_id":"R1"})"),
       J(R"({"provider_message_id":""})")},
      {"dulvo_reacciones", "provider_message_id unpadded", J("{}"), J(R"({"provider_message_id":"R1 "})")},
      {"dulvo_reacciones", "a customer's reaction is always puesta", J(R"({"estado":"puesta"})"),
       J(R"({"estado":"pendiente"})")},
      {"dulvo_reacciones", "fallida carries its error",
       J(R"({"autor":"propio","estado":"fallida","last_error":"sin red"})"),
       J(R"({"autor":"propio","estado":"fallida"})")},
      {"dulvo_reacciones", "enviando carries its start and provider id",
       J(R"({"autor":"propio","estado":"enviando","attempt_started_at":"2024-05-01T10:00:00.000Z","provider_message_id":"R2"})"),
       J(R"({"autor":"propio","estado":"enviando","attempt_started_at":"2024-05-01T10:00:00.000Z"})")},
      {"dulvo_reacciones", "enviando carries its start and provider id", J(R"({"autor":"propio","estado":"puesta"})"),
       J(R"({"autor":"propio","estado":"enviando","provider_message_id":"R2"})")},
      {"dulvo_reacciones", "message belongs to the conversation", J("{}"), J(R"({"mensaje_id":"msg2"})"), FK},
      {"dulvo_reacciones", "conversation and agent agree",
       J(R"({"mensaje_id":"msg2","conversacion_id":"cv2","agente_id":"ag2"})"),
       J(R"({"mensaje_id":"msg2","conversacion_id":"cv2"})"), FK},

      {"dulvo_control_eventos", "tipo", J(R"({"tipo":"toma"})"), J(R"({"tipo":"entrega"})")},
      {"dulvo_control_eventos", "origen not blank", J("{}"), J(R"({"origen":"  "})")},
      {"dulvo_control_eventos", "seq > 0", J(R"({"seq":9})"), J(R"({"seq":0})")},
      {"dulvo_control_eventos", "created_at not blank", J("{}"), J(R"({"created_at":" "})")},
      {"dulvo_control_eventos", "only the operator gives back", J(R"({"tipo":"devolucion","origen":"operador_lote"})"),
       J(R"({"tipo":"devolucion","origen":"motor"})")},
      {"dulvo_control_eventos", "only the operator gives back", J(R"({"tipo":"devolucion","origen":"operador"})"),
       J(R"({"tipo":"devolucion","origen":"Operador"})")},
      {"dulvo_control_eventos", "conversation and agent agree", J("{}"), J(R"({"agente_id":"ag2"})"), FK},

      {"dulvo_handoff", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_handoff", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_handoff", "origen not empty", J("{}"), J(R"({"origen":""})")},
      {"dulvo_handoff", "origen unpadded", J(R"({"origen":"operador"})"), J(R"({"origen":" motor"})")},
      {"dulvo_handoff", "origen unpadded", J("{}"), J(R"({"origen":"motor "})")},
      {"dulvo_handoff", "motivo null or not empty", J(R"({"motivo":"queja"})"), J(R"({"motivo":""})")},
      {"dulvo_handoff", "mensaje_id null or not empty", J(R"({"mensaje_id":null})"), J(R"({"mensaje_id":""})")},
      {"dulvo_handoff", "seen only after notified",
       J(R"({"notified_at":"2024-05-01T10:00:01.000Z","seen_at":"2024-05-01T10:00:02.000Z"})"),
       J(R"({"seen_at":"2024-05-01T10:00:02.000Z"})")},
      {"dulvo_handoff", "resolved not before created", J(R"({"resolved_at":"2024-05-01T10:00:00.000Z"})"),
       J(R"({"resolved_at":"2024-05-01T09:59:59.999Z"})")},
      {"dulvo_handoff", "tipo_condicion", J(R"({"tipo_condicion":"salud"})"), J(R"({"tipo_condicion":"enojo"})")},
      {"dulvo_handoff", "tipo_condicion", J(R"({"tipo_condicion":"otra"})"), J(R"({"tipo_condicion":""})")},
      {"dulvo_handoff", "evidencia JSON", J(R"({"evidencia":"{\"frases\":[\"no sirve\"]}"})"),
       J(R"({"evidencia":"{frases"})")},
      {"dulvo_handoff", "conversation and agent agree", J("{}"), J(R"({"agente_id":"ag2"})"), FK},
      {"dulvo_handoff", "message belongs to the conversation", J("{}"), J(R"({"mensaje_id":"msg2"})"), FK},

      {"dulvo_contexto_resumen", "conversacion_id not empty", J("{}"), J(R"({"conversacion_id":""})")},
      {"dulvo_contexto_resumen", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_contexto_resumen", "resumen not empty", J("{}"), J(R"({"resumen":""})")},
      {"dulvo_contexto_resumen", "turnos >= 0", J(R"({"turnos":4})"), J(R"({"turnos":-1})")},
      {"dulvo_contexto_resumen", "hasta_mensaje_id not empty", J("{}"), J(R"({"hasta_mensaje_id":""})")},
      {"dulvo_contexto_resumen", "hasta_created_at not empty", J("{}"), J(R"({"hasta_created_at":""})")},
      {"dulvo_contexto_resumen", "conversation and agent agree", J("{}"), J(R"({"agente_id":"ag2"})"), FK},
  });
}

TEST(ConformidadReglas, TagsInboxMarksTextsShortcutsAndStickers) {
  const json imagen = {{"imagen_path", "atajos/at_p.png"}, {"imagen_mime", "image/png"}, {"imagen_sha256", H}};
  probar({
      {"dulvo_tags", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_tags", "nombre not empty", J("{}"), J(R"({"nombre":""})")},
      {"dulvo_tags", "nombre unpadded", J(R"({"nombre":"Muy VIP"})"), J(R"({"nombre":"VIP "})")},
      {"dulvo_tags", "nombre unpadded", J("{}"), J(R"({"nombre":" VIP"})")},
      {"dulvo_tags", "color null or not empty", J(R"({"color":"#00aa00"})"), J(R"({"color":""})")},

      {"dulvo_conversacion_tags", "tag of the conversation's agent", J("{}"), J(R"({"tag_id":"tg2"})"), FK},
      {"dulvo_conversacion_tags", "conversation of the tag's agent",
       J(R"({"conversacion_id":"cv2","tag_id":"tg2","agente_id":"ag2"})"), J(R"({"conversacion_id":"cv2"})"), FK},
      {"dulvo_conversacion_tags", "conversacion_id not empty", J("{}"), J(R"({"conversacion_id":""})")},
      {"dulvo_conversacion_tags", "tag_id not empty", J("{}"), J(R"({"tag_id":""})")},
      {"dulvo_conversacion_tags", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},

      {"dulvo_conversacion_estrellas", "conversacion_id not empty", J("{}"), J(R"({"conversacion_id":""})")},
      {"dulvo_conversacion_no_leidos", "cantidad > 0", J(R"({"cantidad":1})"), J(R"({"cantidad":0})")},
      {"dulvo_conversacion_no_leidos", "conversacion_id not empty", J("{}"), J(R"({"conversacion_id":""})")},

      {"dulvo_conversaciones_archivadas", "canal not blank", J(R"({"canal":"instagram"})"), J(R"({"canal":" "})")},
      {"dulvo_conversaciones_archivadas", "stable_id not blank", J("{}"), J(R"({"stable_id":"  "})")},
      {"dulvo_conversaciones_archivadas", "archived_at not blank", J("{}"), J(R"({"archived_at":""})")},

      {"dulvo_borradores", "origen", J(R"({"origen":"nube"})"), J(R"({"origen":"remoto"})")},
      {"dulvo_borradores", "revision >= 0", J(R"({"revision":5})"), J(R"({"revision":-1})")},
      {"dulvo_borradores", "revision an integer", J(R"({"revision":0})"), J(R"({"revision":1.5})")},

      {"dulvo_atajos", "atajo not blank", J("{}"), J(R"({"atajo":"  "})")},
      {"dulvo_atajos", "cuerpo not blank", J("{}"), J(R"({"cuerpo":""})")},
      {"dulvo_atajos", "nombre null or not blank", J(R"({"nombre":"Saludo"})"), J(R"({"nombre":"  "})")},
      {"dulvo_atajos", "image group all or none", imagen, J(R"({"imagen_path":"atajos/at_p.png"})")},
      {"dulvo_atajos", "image group all or none", imagen, con(imagen, {{"imagen_sha256", nullptr}})},
      {"dulvo_atajos", "imagen_path not blank", imagen, con(imagen, {{"imagen_path", " "}})},
      {"dulvo_atajos", "imagen_mime", con(imagen, {{"imagen_mime", "image/webp"}}),
       con(imagen, {{"imagen_mime", "image/gif"}})},
      {"dulvo_atajos", "imagen_sha256 lower-case hex", con(imagen, {{"imagen_mime", "image/jpeg"}}),
       con(imagen, {{"imagen_sha256", H_MAYUS}})},

      {"dulvo_stickers", "nombre not blank", J("{}"), J(R"({"nombre":" "})")},
      {"dulvo_stickers", "archivo not blank", J("{}"), J(R"({"archivo":""})")},
      {"dulvo_stickers", "bytes > 0", J(R"({"bytes":1})"), J(R"({"bytes":0})")},

      {"dulvo_envios_pendientes", "one row, local", J("{}"), J(R"({"id":"otro"})")},
      {"dulvo_envios_pendientes", "contenido JSON", J(R"({"contenido":"{\"k1\":\"pendiente\"}"})"),
       J(R"({"contenido":"{\"a\":"})")},
  });
}

TEST(ConformidadReglas, ChannelInboxAndOutbox) {
  const json hecho = {{"estado", "done"}, {"mensaje_id", "msg1"}, {"processed_at", T}};
  const json medio_inbox = {
      {"media_path", "medios/ib_p"}, {"media_mime", "audio/ogg"}, {"media_size", 4096}, {"media_sha256", H}};
  const json enviado = {
      {"estado", "sent"}, {"attempts", 1}, {"attempt_started_at", T}, {"sent_at", T}, {"provider_message_id", "P1"}};
  probar({
      {"dulvo_canal", "one row, local", J("{}"), J(R"({"id":"otro"})")},
      {"dulvo_canal", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},

      {"dulvo_canal_epoca", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_canal_epoca", "estado", J(R"({"estado":"abierta"})"), J(R"({"estado":"cerrando"})")},
      {"dulvo_canal_epoca", "cerrada has seq_hasta and cerrada_en",
       J(R"({"estado":"cerrada","seq_hasta":0,"cerrada_en":"2024-05-01T11:00:00.000Z"})"),
       J(R"({"estado":"cerrada","cerrada_en":"2024-05-01T11:00:00.000Z"})")},
      {"dulvo_canal_epoca", "cerrada has seq_hasta and cerrada_en",
       J(R"({"estado":"cerrada","seq_hasta":9,"cerrada_en":"x"})"), J(R"({"estado":"cerrada","seq_hasta":9})")},
      {"dulvo_canal_epoca", "seq_hasta >= 0", J(R"({"estado":"cerrada","seq_hasta":5,"cerrada_en":"x"})"),
       J(R"({"estado":"cerrada","seq_hasta":-1,"cerrada_en":"x"})")},
      {"dulvo_canal_epoca", "only cerrada has seq_hasta", J(R"({"estado":"por_cerrar"})"),
       J(R"({"estado":"por_cerrar","seq_hasta":5})")},
      {"dulvo_canal_epoca", "only cerrada has cerrada_en", J(R"({"estado":"abierta"})"),
       J(R"({"estado":"abierta","cerrada_en":"2024-05-01T11:00:00.000Z"})")},

      {"dulvo_inbox", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_inbox", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_inbox", "provider_event_id not empty", J("{}"), J(R"({"provider_event_id":""})")},
      {"dulvo_inbox", "provider_event_id unpadded", J("{}"), J(R"({"provider_event_id":" ev-p"})")},
      {"dulvo_inbox", "provider_event_id unpadded", J("{}"), J(R"({"provider_event_id":"ev-p "})")},
      {"dulvo_inbox", "remote_jid not empty", J("{}"), J(R"({"remote_jid":""})")},
      {"dulvo_inbox", "from_me 0/1", J(R"({"from_me":1})"), J(R"({"from_me":2})")},
      {"dulvo_inbox", "payload not empty", J("{}"), J(R"({"payload":""})")},
      {"dulvo_inbox", "estado", J(R"({"estado":"processing","attempts":1})"), J(R"({"estado":"landed"})")},
      {"dulvo_inbox", "attempts >= 0", J(R"({"attempts":5})"), J(R"({"attempts":-1})")},
      {"dulvo_inbox", "done has its message", hecho, con(hecho, {{"mensaje_id", nullptr}})},
      {"dulvo_inbox", "done has its processing time", hecho, con(hecho, {{"processed_at", nullptr}})},
      {"dulvo_inbox", "discarded has no message", J(R"({"estado":"discarded","processed_at":"x"})"),
       J(R"({"estado":"discarded","processed_at":"x","mensaje_id":"msg1"})")},
      {"dulvo_inbox", "failed has its error", J(R"({"estado":"failed","last_error":"sin contacto"})"),
       J(R"({"estado":"failed"})")},
      {"dulvo_inbox", "pending has no processing time", J(R"({"estado":"pending"})"),
       J(R"({"estado":"pending","processed_at":"2024-05-01T10:00:00.000Z"})")},
      {"dulvo_inbox", "processing has no processing time", J(R"({"estado":"processing"})"),
       J(R"({"estado":"processing","processed_at":"2024-05-01T10:00:00.000Z"})")},
      {"dulvo_inbox", "media group all or none", medio_inbox, con(medio_inbox, {{"media_mime", nullptr}})},
      {"dulvo_inbox", "media group all or none", medio_inbox, J(R"({"media_path":"medios/ib_p"})")},
      {"dulvo_inbox", "media_path not empty", medio_inbox, con(medio_inbox, {{"media_path", ""}})},
      {"dulvo_inbox", "media_size > 0", medio_inbox, con(medio_inbox, {{"media_size", 0}})},
      {"dulvo_inbox", "media_size an integer", medio_inbox, con(medio_inbox, {{"media_size", 1.5}})},
      {"dulvo_inbox", "media_sha256 is text", medio_inbox, con(medio_inbox, {{"media_sha256", digest_blob()}})},
      {"dulvo_inbox", "media_sha256 lower-case hex", medio_inbox, con(medio_inbox, {{"media_sha256", H_MAYUS}})},
      {"dulvo_inbox", "message of the same agent", hecho, con(hecho, {{"mensaje_id", "msg2"}}), FK},

      {"dulvo_inbox_huerfano", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_inbox_huerfano", "seq >= 0", J(R"({"seq":0})"), J(R"({"seq":-1})")},
      {"dulvo_inbox_huerfano", "clave not empty", J("{}"), J(R"({"clave":""})")},
      {"dulvo_inbox_huerfano", "tipo not empty", J("{}"), J(R"({"tipo":""})")},
      {"dulvo_inbox_huerfano", "payload not empty", J("{}"), J(R"({"payload":""})")},
      {"dulvo_inbox_huerfano", "motivo not empty", J("{}"), J(R"({"motivo":""})")},

      {"dulvo_outbox", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_outbox", "agente_id not empty", J("{}"), J(R"({"agente_id":""})")},
      {"dulvo_outbox", "idempotency_key not empty", J("{}"), J(R"({"idempotency_key":""})")},
      {"dulvo_outbox", "idempotency_key unpadded", J("{}"), J(R"({"idempotency_key":"k-p "})")},
      {"dulvo_outbox", "estado", J(R"({"estado":"pending"})"), J(R"({"estado":"queued"})")},
      {"dulvo_outbox", "attempts >= 0", J(R"({"attempts":0})"), J(R"({"attempts":-1})")},
      {"dulvo_outbox", "provider_message_id not empty", J(R"({"provider_message_id":"P9"})"),
       J(R"({"provider_message_id":""})")},
      {"dulvo_outbox", "provider_message_id unpadded", J("{}"), J(R"({"provider_message_id":" P9"})")},
      {"dulvo_outbox", "sent is complete", enviado, con(enviado, {{"sent_at", nullptr}})},
      {"dulvo_outbox", "sent has a provider id", enviado, con(enviado, {{"provider_message_id", nullptr}})},
      {"dulvo_outbox", "only sent has sent_at", J("{}"), J(R"({"sent_at":"2024-05-01T10:00:00.000Z"})")},
      {"dulvo_outbox", "past pending needs an attempt",
       J(R"({"estado":"sending","attempts":1,"attempt_started_at":"2024-05-01T10:00:00.000Z"})"),
       J(R"({"estado":"sending","attempt_started_at":"2024-05-01T10:00:00.000Z"})")},
      {"dulvo_outbox", "past pending needs its start",
       J(R"({"estado":"ambiguous","attempts":2,"attempt_started_at":"2024-05-01T10:00:00.000Z"})"),
       J(R"({"estado":"ambiguous","attempts":2})")},
      {"dulvo_outbox", "failed carries its error",
       J(R"({"estado":"failed","attempts":1,"attempt_started_at":"x","last_error":"rechazado"})"),
       J(R"({"estado":"failed","attempts":1,"attempt_started_at":"x"})")},
      {"dulvo_outbox", "conversation and agent agree", J("{}"), J(R"({"agente_id":"ag2"})"), FK},
      {"dulvo_outbox", "message belongs to the conversation", J("{}"), J(R"({"mensaje_id":"msg2"})"), FK},
  });
}

TEST(ConformidadReglas, DocumentsAndSkillRecords) {
  probar({
      {"dulvo_documentos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_documentos", "name not empty", J("{}"), J(R"({"name":""})")},
      {"dulvo_documentos", "local_path not empty", J("{}"), J(R"({"local_path":""})")},
      {"dulvo_documentos", "size >= 0", J(R"({"size":0})"), J(R"({"size":-1})")},
      {"dulvo_documentos", "embedding_status", J(R"({"embedding_status":"failed"})"),
       J(R"({"embedding_status":"done"})")},
      {"dulvo_documentos", "indexed has chunks", J(R"({"embedding_status":"indexed","embedding_chunks":3})"),
       J(R"({"embedding_status":"indexed"})")},
      {"dulvo_documentos", "indexed has chunks", J(R"({"embedding_status":"indexed","embedding_chunks":1})"),
       J(R"({"embedding_status":"indexed","embedding_chunks":0})")},
      {"dulvo_documentos", "embedding_chunks >= 0", J(R"({"embedding_chunks":0})"), J(R"({"embedding_chunks":-1})")},
      {"dulvo_documentos", "embedding_attempt_count >= 0", J(R"({"embedding_attempt_count":2})"),
       J(R"({"embedding_attempt_count":-1})")},
      {"dulvo_documentos", "content_sha256 lower-case hex", json{{"content_sha256", std::string(64, 'f')}},
       json{{"content_sha256", H_MAYUS}}},
      {"dulvo_documentos", "content_sha256 is text", J("{}"), json{{"content_sha256", digest_blob()}}},
      {"dulvo_documentos", "content_sha256 64 characters", json{{"content_sha256", std::string(64, 'e')}},
       json{{"content_sha256", std::string(65, 'e')}}},
      {"dulvo_documentos", "pending_delete 0/1", J(R"({"pending_delete":1})"), J(R"({"pending_delete":2})")},
      {"dulvo_documentos", "embedding_intentos_ciclo >= 0", J(R"({"embedding_intentos_ciclo":1})"),
       J(R"({"embedding_intentos_ciclo":-1})")},

      {"dulvo_documento_chunks", "chunk_index >= 0", J(R"({"chunk_index":7})"), J(R"({"chunk_index":-1})")},
      {"dulvo_documento_chunks", "chunk_text not empty", J("{}"), J(R"({"chunk_text":""})")},

      {"dulvo_documento_vectores", "vector of dim floats", json{{"dim", 1}, {"vector", {0, 0, 128, 63}}},
       json{{"dim", 2}, {"vector", {0, 0, 128, 63, 0, 0, 0}}}},
      {"dulvo_documento_vectores", "dim > 0", J("{}"), json{{"dim", 0}, {"vector", json::array()}}},
      {"dulvo_documento_vectores", "modelo not empty", J("{}"), J(R"({"modelo":""})")},

      {"dulvo_habilidad_datos", "clave alphabet", J(R"({"clave":"citas_2"})"), J(R"({"clave":"Citas"})")},
      {"dulvo_habilidad_datos", "clave 40 characters", json{{"clave", std::string(40, 'z')}},
       json{{"clave", std::string(41, 'z')}}},
      {"dulvo_habilidad_datos", "clave not empty", J("{}"), J(R"({"clave":""})")},
      {"dulvo_habilidad_datos", "datos object", J(R"({"datos":"{\"talla\":\"M\"}"})"), J(R"({"datos":"[]"})")},
      {"dulvo_habilidad_datos", "turno_id not empty", J("{}"), J(R"({"turno_id":""})")},

      {"dulvo_habilidad_citas", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_habilidad_citas", "calendario not empty", J("{}"), J(R"({"calendario":""})")},
      {"dulvo_habilidad_citas", "inicio not empty", J("{}"), J(R"({"inicio":""})")},
      {"dulvo_habilidad_citas", "duracion a positive integer", J(R"({"duracion":1})"), J(R"({"duracion":0})")},
      {"dulvo_habilidad_citas", "duracion a positive integer", J(R"({"duracion":45})"), J(R"({"duracion":30.5})")},
      {"dulvo_habilidad_citas", "estado", J(R"({"estado":"sin_confirmar"})"), J(R"({"estado":"cancelada"})")},
      {"dulvo_habilidad_citas", "estado", J(R"({"estado":"rechazada"})"), J(R"({"estado":""})")},
      {"dulvo_habilidad_citas", "turno_id not empty", J("{}"), J(R"({"turno_id":""})")},

      {"dulvo_habilidad_pedidos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_habilidad_pedidos", "resumen not blank", J("{}"), J(R"({"resumen":"  "})")},
      {"dulvo_habilidad_pedidos", "enlace https", J(R"({"enlace":"https://x"})"),
       J(R"({"enlace":"http://pago.ejemplo/p1"})")},
      {"dulvo_habilidad_pedidos", "estado", J(R"({"estado":"pendiente_de_pago"})"), J(R"({"estado":"pagado"})")},
      {"dulvo_habilidad_pedidos", "turno_id not empty", J("{}"), J(R"({"turno_id":""})")},

      {"dulvo_habilidad_eventos", "tipo", J(R"({"tipo":"cita_rechazada"})"), J(R"({"tipo":"cita_cancelada"})")},
      {"dulvo_habilidad_eventos", "tipo", J(R"({"tipo":"pedido_creado"})"), J(R"({"tipo":"pedido"})")},

      {"dulvo_habilidad_avisos", "canal", J(R"({"canal":"correo","outbox_id":null})"), J(R"({"canal":"sms"})")},
      {"dulvo_habilidad_avisos", "estado", J(R"({"estado":"retirado"})"), J(R"({"estado":"enviada"})")},
      {"dulvo_habilidad_avisos", "estado", J(R"({"estado":"bloqueado"})"), J(R"({"estado":"cancelado"})")},
      {"dulvo_habilidad_avisos", "intentos >= 0", J(R"({"intentos":2})"), J(R"({"intentos":-1})")},
  });
}

TEST(ConformidadReglas, CrmLinkAndFollowUps) {
  const json nube = {
      {"canal", "web"}, {"conversacion_id", nullptr}, {"contacto_id", nullptr}, {"nube_conversacion_id", "w-1"}};
  probar({
      {"dulvo_enlace_crm", "one row, local", J("{}"), J(R"({"id":"otro"})")},
      {"dulvo_enlace_crm", "estado", J(R"({"estado":"revocando"})"), J(R"({"estado":"emparejando"})")},
      {"dulvo_enlace_crm", "seq_salida >= 0", J(R"({"seq_salida":4})"), J(R"({"seq_salida":-1})")},
      {"dulvo_enlace_crm", "seq_entrada >= 0", J(R"({"seq_entrada":4})"), J(R"({"seq_entrada":-1})")},
      {"dulvo_enlace_crm", "nonce >= 0", J(R"({"nonce":4})"), J(R"({"nonce":-1})")},

      {"dulvo_crm_oportunidades", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_crm_oportunidades", "canal", nube, con(nube, {{"canal", "tiktok"}})},
      {"dulvo_crm_oportunidades", "motivo", J(R"({"motivo":"cotizacion"})"), J(R"({"motivo":"interes"})")},
      {"dulvo_crm_oportunidades", "estado", J(R"({"estado":"entregada"})"), J(R"({"estado":"perdida"})")},
      {"dulvo_crm_oportunidades", "revision >= 1", J(R"({"revision":2})"), J(R"({"revision":0})")},
      {"dulvo_crm_oportunidades", "turno_id not empty", J("{}"), J(R"({"turno_id":""})")},
      {"dulvo_crm_oportunidades", "contacto_json object", J(R"({"contacto_json":"{\"nombre\":\"Ana\"}"})"),
       J(R"({"contacto_json":"[]"})")},
      {"dulvo_crm_oportunidades", "productos array", J(R"({"productos":"[\"camisa\"]"})"), J(R"({"productos":"{}"})")},
      {"dulvo_crm_oportunidades", "WhatsApp has conversation and contact", J("{}"), J(R"({"conversacion_id":null})")},
      {"dulvo_crm_oportunidades", "WhatsApp has conversation and contact", J("{}"), J(R"({"contacto_id":null})")},
      {"dulvo_crm_oportunidades", "WhatsApp has no cloud id", J("{}"), J(R"({"nube_conversacion_id":"w-1"})")},
      {"dulvo_crm_oportunidades", "cloud has only its cloud id", nube, con(nube, {{"conversacion_id", "cv2"}})},
      {"dulvo_crm_oportunidades", "cloud has only its cloud id", con(nube, {{"canal", "instagram"}}),
       con(nube, {{"contacto_id", "ct1"}})},
      {"dulvo_crm_oportunidades", "cloud needs its cloud id", con(nube, {{"canal", "facebook"}}),
       con(nube, {{"nube_conversacion_id", nullptr}})},

      {"dulvo_crm_hechos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_crm_hechos", "hecho", J(R"({"hecho":"pase"})"), J(R"({"hecho":"compra"})")},
      {"dulvo_crm_hechos", "estado", J(R"({"estado":"enviada"})"), J(R"({"estado":"en espera"})")},

      {"dulvo_crm_seguimientos", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_crm_seguimientos", "plan_id 1 to 80 characters", json{{"plan_id", repetir("ñ", 80)}},
       json{{"plan_id", std::string(81, 'p')}}},
      {"dulvo_crm_seguimientos", "plan_id 1 to 80 characters", J(R"({"plan_id":"p"})"), J(R"({"plan_id":""})")},
      {"dulvo_crm_seguimientos", "paso >= 1", J(R"({"paso":1})"), J(R"({"paso":0})")},
      {"dulvo_crm_seguimientos", "tipo", J(R"({"tipo":"borrador"})"), J(R"({"tipo":"aviso"})")},
      {"dulvo_crm_seguimientos", "canal", J(R"({"canal":"email","conversacion_id":null})"), J(R"({"canal":"sms"})")},
      {"dulvo_crm_seguimientos", "contexto object", J(R"({"contexto":"{\"a\":1}"})"), J(R"({"contexto":"[]"})")},
      {"dulvo_crm_seguimientos", "estado", J(R"({"estado":"omitido"})"), J(R"({"estado":"fallido"})")},

      {"dulvo_crm_salidas", "id not empty", J("{}"), J(R"({"id":""})")},
      {"dulvo_crm_salidas", "tipo", J(R"({"tipo":"seguimiento_respuesta"})"), J(R"({"tipo":"seguimiento"})")},
      {"dulvo_crm_salidas", "evento not empty", J("{}"), J(R"({"evento":""})")},
      {"dulvo_crm_salidas", "cuerpo object", J(R"({"cuerpo":"{\"ok\":true}"})"), J(R"({"cuerpo":"[]"})")},
      {"dulvo_crm_salidas", "estado", J(R"({"estado":"entregada"})"), J(R"({"estado":"recibida"})")},

      {"dulvo_crm_permisos_nube", "canal", J(R"({"canal":"instagram"})"), J(R"({"canal":"whatsapp"})")},
      {"dulvo_crm_permisos_nube", "canal", J(R"({"canal":"web"})"), J(R"({"canal":"tiktok"})")},
      {"dulvo_crm_permisos_nube", "nube_conversacion_id not empty", J("{}"), J(R"({"nube_conversacion_id":""})")},
      {"dulvo_crm_permisos_nube", "permiso 0/1", J(R"({"permiso":0})"), J(R"({"permiso":2})")},

      {"dulvo_crm_permisos_tiktok", "canal always tiktok", J(R"({"canal":"tiktok"})"), J(R"({"canal":"web"})")},
      {"dulvo_crm_permisos_tiktok", "nube_conversacion_id not empty", J("{}"), J(R"({"nube_conversacion_id":""})")},
      {"dulvo_crm_permisos_tiktok", "permiso 0/1", J(R"({"permiso":1})"), J(R"({"permiso":-1})")},

      {"dulvo_crm_negativas", "tel: and at least 12 characters", J(R"({"clave":"tel:12345678"})"),
       J(R"({"clave":"tel:1234567"})")},
      {"dulvo_crm_negativas", "correo: and more than 7 characters", J(R"({"clave":"correo:a"})"),
       J(R"({"clave":"correo:"})")},
      {"dulvo_crm_negativas", "jid: with an @ inside", J(R"({"clave":"jid:a@b"})"), J(R"({"clave":"jid:ab"})")},
      {"dulvo_crm_negativas", "jid: with an @ inside", J(R"({"clave":"jid:506@s.whatsapp.net"})"),
       J(R"({"clave":"jid:@b"})")},
      {"dulvo_crm_negativas", "a known kind of key", J("{}"), J(R"({"clave":"telefono:50688880001"})")},

      {"dulvo_seguimientos", "ordinal 1..5", J(R"({"ordinal":5})"), J(R"({"ordinal":6})")},
      {"dulvo_seguimientos", "ordinal 1..5", J(R"({"ordinal":1})"), J(R"({"ordinal":0})")},
  });
}

TEST(ConformidadReglas, AccountEmailEnginesStoreAndAssistants) {
  probar({
      {"dulvo_cuenta", "one row, local", J("{}"), J(R"({"id":"otra"})")},
      {"dulvo_cuenta", "nombre not empty", J("{}"), J(R"({"nombre":""})")},
      {"dulvo_cuenta", "email lower case", J("{}"), J(R"({"email":"Ana@ejemplo.com"})")},
      {"dulvo_cuenta", "email unpadded", J("{}"), J(R"({"email":"ana@ejemplo.com "})")},
      {"dulvo_cuenta", "email not empty", J("{}"), J(R"({"email":""})")},
      {"dulvo_cuenta", "empresa not empty", J("{}"), J(R"({"empresa":""})")},
      {"dulvo_cuenta", "pasos_vistos JSON", J(R"({"pasos_vistos":"{\"canal\":true}"})"),
       J(R"({"pasos_vistos":"[canal"})")},

      {"dulvo_sesion", "one row, local", J("{}"), J(R"({"id":"otra"})")},
      {"dulvo_sesion", "access_token not empty", J("{}"), J(R"({"access_token":""})")},
      {"dulvo_sesion", "refresh_token not empty", J("{}"), J(R"({"refresh_token":""})")},

      {"dulvo_correo", "one row, local", J("{}"), J(R"({"id":"otro"})")},
      {"dulvo_correo", "servidor lower case", J("{}"), J(R"({"servidor":"SMTP.ejemplo.com"})")},
      {"dulvo_correo", "servidor unpadded", J("{}"), J(R"({"servidor":" smtp.ejemplo.com"})")},
      {"dulvo_correo", "servidor not empty", J("{}"), J(R"({"servidor":""})")},
      {"dulvo_correo", "puerto 1..65535", J(R"({"puerto":65535})"), J(R"({"puerto":65536})")},
      {"dulvo_correo", "puerto 1..65535", J(R"({"puerto":1})"), J(R"({"puerto":0})")},
      {"dulvo_correo", "seguridad", J(R"({"seguridad":"ninguna"})"), J(R"({"seguridad":"ssl"})")},
      {"dulvo_correo", "seguridad", J(R"({"seguridad":"tls"})"), J(R"({"seguridad":"TLS"})")},
      {"dulvo_correo", "usuario not empty", J(R"({"usuario":"Ana"})"), J(R"({"usuario":""})")},
      {"dulvo_correo", "usuario unpadded", J("{}"), J(R"({"usuario":"ana@ejemplo.com "})")},
      {"dulvo_correo", "remitente lower case", J("{}"), J(R"({"remitente":"Ana@ejemplo.com"})")},
      {"dulvo_correo", "remitente unpadded", J("{}"), J(R"({"remitente":" ana@ejemplo.com"})")},
      {"dulvo_correo", "aviso_a lower case", J(R"({"aviso_a":"jefe@ejemplo.com"})"),
       J(R"({"aviso_a":"Jefe@ejemplo.com"})")},
      {"dulvo_correo", "aviso_a not empty", J("{}"), J(R"({"aviso_a":""})")},
      {"dulvo_correo", "password only as an envelope", json{{"contrasena_sobre", sobre(36)}},
       json{{"contrasena_sobre", sobre(35)}}},
      {"dulvo_correo", "password only as an envelope", json{{"contrasena_sobre", sobre(60)}},
       json{{"contrasena_sobre", sobre(60, {0x8B, 0x54, 0x4C, 0x52, 0x50, 0x00, 0x1A, 0x02})}}},
      {"dulvo_correo", "password only as an envelope", json{{"contrasena_sobre", nullptr}},
       json{{"contrasena_sobre", "una contraseña en claro bastante larga"}}},

      {"dulvo_motor_cli", "cli", J(R"({"cli":"antigravity"})"), J(R"({"cli":"gemini"})")},
      {"dulvo_motor_cli", "cli", J(R"({"cli":"codex"})"), J(R"({"cli":""})")},
      {"dulvo_motor_cli", "estado", J(R"({"estado":"inservible"})"), J(R"({"estado":"caido"})")},
      {"dulvo_motor_cli", "estado", J(R"({"estado":"timeout"})"), J(R"({"estado":"Timeout"})")},
      {"dulvo_motor_cli", "medido_at not empty", J("{}"), J(R"({"medido_at":""})")},
      {"dulvo_motor_cli", "fallos >= 0", J(R"({"fallos":3})"), J(R"({"fallos":-1})")},

      {"dulvo_tienda_conversaciones", "cuenta_ref not empty", J("{}"), J(R"({"cuenta_ref":""})")},
      {"dulvo_tienda_conversaciones", "canal", J(R"({"canal":"local"})"), J(R"({"canal":"whatsapp"})")},
      {"dulvo_tienda_conversaciones", "conversation_ref 36 characters", json{{"conversation_ref", repetir("é", 36)}},
       json{{"conversation_ref", std::string(35, 'b')}}},
      {"dulvo_tienda_conversaciones", "conversation_ref 36 characters", J("{}"),
       json{{"conversation_ref", std::string(37, 'b')}}},

      {"dulvo_tienda_mensajes", "direction", J(R"({"direction":"outbound"})"), J(R"({"direction":"in"})")},
      {"dulvo_tienda_mensajes", "automatic 0/1", J(R"({"automatic":1})"), J(R"({"automatic":2})")},
      {"dulvo_tienda_mensajes", "status", J(R"({"status":"unknown"})"), J(R"({"status":"seen"})")},

      {"dulvo_tienda_compras", "summary_ref 36 characters", J("{}"), json{{"summary_ref", std::string(35, 's')}}},
      {"dulvo_tienda_compras", "estado", J(R"({"estado":"reemplazado"})"), J(R"({"estado":"pagada"})")},
      {"dulvo_tienda_compras", "estado", J(R"({"estado":"total_pendiente"})"), J(R"({"estado":""})")},
      {"dulvo_tienda_compras", "resultado JSON", J(R"({"resultado":"{\"id\":7}"})"), J(R"({"resultado":"{id"})")},
      {"dulvo_tienda_compras", "store conversation exists", J("{}"), json{{"conversation_ref", std::string(36, 'z')}},
       FK},

      {"dulvo_orvia_skill", "atajo alphabet", J(R"({"atajo":"ventas-2_x"})"), J(R"({"atajo":"Ventas"})")},
      {"dulvo_orvia_skill", "atajo alphabet", J("{}"), J(R"({"atajo":"ven tas"})")},
      {"dulvo_orvia_skill", "atajo alphabet", J("{}"), J(R"({"atajo":"resumén"})")},
      {"dulvo_orvia_skill", "atajo alphabet", J("{}"), J(R"({"atajo":"VENTÁS"})")},
      {"dulvo_orvia_skill", "atajo not empty", J("{}"), J(R"({"atajo":""})")},
      {"dulvo_orvia_skill", "nombre not empty", J("{}"), J(R"({"nombre":""})")},
      {"dulvo_orvia_skill", "contenido not empty", J("{}"), J(R"({"contenido":""})")},
      {"dulvo_orvia_skill", "activo 0/1", J(R"({"activo":0})"), J(R"({"activo":2})")},
      {"dulvo_orvia_skill", "rule, time and zone together",
       J(R"({"regla_rrule":"FREQ=WEEKLY;BYDAY=MO","hora_local":"08:00","zona_iana":"America/Costa_Rica"})"),
       J(R"({"regla_rrule":"FREQ=WEEKLY;BYDAY=MO","hora_local":"08:00"})")},
      {"dulvo_orvia_skill", "rule, time and zone together", J("{}"), J(R"({"hora_local":"08:00"})")},
      {"dulvo_orvia_skill", "next firing only with a rule",
       J(R"({"regla_rrule":"FREQ=DAILY","hora_local":"08:00","zona_iana":"UTC","proxima_utc":"2024-05-02T08:00:00.000Z"})"),
       J(R"({"proxima_utc":"2024-05-02T08:00:00.000Z"})")},
      {"dulvo_orvia_skill", "destino_email array", J(R"({"destino_email":"[\"ana@ejemplo.com\"]"})"),
       J(R"({"destino_email":"{}"})")},
      {"dulvo_orvia_skill", "destino_whatsapp array", J(R"({"destino_whatsapp":"[]"})"),
       J(R"({"destino_whatsapp":"\"50688880000\""})")},

      {"dulvo_orvia_corrida", "estado", J(R"({"estado":"saltado"})"), J(R"({"estado":"error"})")},
      {"dulvo_orvia_corrida", "entregado_a array", J(R"({"entregado_a":"[\"ana@ejemplo.com\"]"})"),
       J(R"({"entregado_a":"{}"})")},

      {"dulvo_orvia_turno", "orden > 0", J(R"({"orden":2})"), J(R"({"orden":0})")},
      {"dulvo_orvia_turno", "rol", J(R"({"rol":"orvia"})"), J(R"({"rol":"sistema"})")},
      {"dulvo_orvia_turno", "formato", J(R"({"formato":"html"})"), J(R"({"formato":"pdf"})")},
      {"dulvo_orvia_turno", "formato", J(R"({"formato":"markdown"})"), J(R"({"formato":""})")},

      {"dulvo_linkedin_local", "scope not empty", J("{}"), J(R"({"scope":""})")},
      {"dulvo_linkedin_local", "clase", J(R"({"clase":"publicacion"})"), J(R"({"clase":"post"})")},
      {"dulvo_linkedin_local", "clase", J(R"({"clase":"estado"})"), J(R"({"clase":"perfil"})")},
      {"dulvo_linkedin_local", "clave not empty", J("{}"), J(R"({"clave":""})")},
      {"dulvo_linkedin_local", "datos object", J(R"({"datos":"{\"n\":1}"})"), J(R"({"datos":"[]"})")},
  });
}

// A first row, a second that collides with it on a unique key, and a second that differs just enough to pass.
struct Repetida {
  std::string tabla;
  std::string clave;
  json primera;
  json repetida;
  json distinta;
};

TEST(ConformidadReglas, UniqueKeysRefuseTheSecondRowAndOnlyIt) {
  const std::vector<Repetida> casos = {
      {"dulvo_schema_migrations", "name", J("{}"), J(R"({"id":73})"), J(R"({"id":73,"name":"073_sonda"})")},
      {"dulvo_agente_guards", "(agente_id, guard_key)", J("{}"), J("{}"), J(R"({"guard_key":"otro"})")},
      {"dulvo_agente_archivos", "name per agent, ignoring case and blanks", J(R"({"nombre":"Lista "})"),
       J(R"({"id":"fa_q","nombre":"lista"})"), J(R"({"id":"fa_q","nombre":"lista","agente_id":"ag2"})")},
      {"dulvo_contactos", "(canal, jid)", J("{}"), J(R"({"id":"ct_q"})"),
       J(R"({"id":"ct_q","jid":"otro@s.whatsapp.net"})")},
      {"dulvo_conversaciones", "(contacto_id, agente_id)", J("{}"), J(R"({"id":"cv_q"})"),
       J(R"({"id":"cv_q","contacto_id":"ct2","agente_id":"ag2"})")},
      {"dulvo_mensajes", "(agente_id, provider_message_id)", J(R"({"provider_message_id":"P1"})"),
       J(R"({"id":"msg_q","orden":3,"provider_message_id":"P1"})"), J(R"({"id":"msg_q","orden":3})")},
      {"dulvo_mensajes", "(conversacion_id, orden)", J("{}"), J(R"({"id":"msg_q"})"),
       J(R"({"id":"msg_q","conversacion_id":"cv2","agente_id":"ag2"})")},
      {"dulvo_reacciones", "(mensaje_id, autor)", J("{}"), J(R"({"id":"rx_q","emoji":"❤️"})"),
       J(R"({"id":"rx_q","autor":"propio"})")},
      {"dulvo_reacciones", "(agente_id, provider_message_id)", J(R"({"provider_message_id":"R1"})"),
       J(R"({"id":"rx_q","autor":"propio","provider_message_id":"R1"})"),
       J(R"({"id":"rx_q","autor":"propio","provider_message_id":"R2"})")},
      {"dulvo_control_eventos", "(conversacion_id, seq)", J("{}"), J(R"({"tipo":"toma","origen":"operador"})"),
       J(R"({"seq":2})")},
      {"dulvo_handoff", "one open hand-over per conversation", J("{}"), J(R"({"id":"ho_q"})"),
       J(R"({"id":"ho_q","resolved_at":"2024-05-01T11:00:00.000Z"})")},
      {"dulvo_tags", "name per agent, ignoring case", J(R"({"nombre":"VIP"})"), J(R"({"id":"tg_q","nombre":"vip"})"),
       J(R"({"id":"tg_q","nombre":"vip","agente_id":"ag2"})")},
      {"dulvo_atajos", "atajo_buscar", J("{}"), J(R"({"id":"at_q","atajo":"/Hola"})"),
       J(R"({"id":"at_q","atajo_buscar":"hola2"})")},
      {"dulvo_stickers", "archivo", J("{}"), J(R"({"id":"st_q"})"), J(R"({"id":"st_q","archivo":"otro.webp"})")},
      {"dulvo_canal_epoca", "one open epoch", J(R"({"estado":"abierta"})"), J(R"({"estado":"abierta"})"),
       J(R"({"estado":"por_cerrar"})")},
      {"dulvo_inbox", "(agente_id, provider_event_id)", J("{}"), J(R"({"id":"ib_q"})"),
       J(R"({"id":"ib_q","agente_id":"ag2"})")},
      {"dulvo_inbox_huerfano", "(agente_id, clave)", J("{}"), J(R"({"seq":8})"), J(R"({"clave":"k-8"})")},
      {"dulvo_outbox", "(agente_id, idempotency_key)", J("{}"), J(R"({"id":"ob_q"})"),
       J(R"({"id":"ob_q","idempotency_key":"k-q"})")},
      {"dulvo_outbox", "(agente_id, provider_message_id)", J(R"({"provider_message_id":"P1"})"),
       J(R"({"id":"ob_q","idempotency_key":"k-q","provider_message_id":"P1"})"),
       J(R"({"id":"ob_q","idempotency_key":"k-q","provider_message_id":"P2"})")},
      {"dulvo_documentos", "content per agent", json{{"content_sha256", std::string(64, 'c')}},
       json{{"id", "doc_q"}, {"content_sha256", std::string(64, 'c')}},
       json{{"id", "doc_q"}, {"agente_id", "ag2"}, {"content_sha256", std::string(64, 'c')}}},
      {"dulvo_documento_chunks", "(documento_id, chunk_index)", J("{}"), J(R"({"chunk_text":"otro"})"),
       J(R"({"chunk_index":2})")},
      {"dulvo_crm_oportunidades", "one per conversation", J("{}"), J(R"({"id":"op_q"})"),
       J(R"({"id":"op_q","canal":"web","conversacion_id":null,"contacto_id":null,"nube_conversacion_id":"w-1"})")},
      {"dulvo_crm_oportunidades", "one per channel and cloud conversation",
       J(R"({"canal":"web","conversacion_id":null,"contacto_id":null,"nube_conversacion_id":"w-1"})"),
       J(R"({"id":"op_q","canal":"web","conversacion_id":null,"contacto_id":null,"nube_conversacion_id":"w-1"})"),
       J(R"({"id":"op_q","canal":"facebook","conversacion_id":null,"contacto_id":null,"nube_conversacion_id":"w-1"})")},
      {"dulvo_crm_seguimientos", "(plan_id, paso, tipo)", J("{}"), J(R"({"id":"cs_q"})"),
       J(R"({"id":"cs_q","tipo":"borrador"})")},
      {"dulvo_crm_salidas", "evento", J("{}"), J(R"({"id":"sa_q"})"), J(R"({"id":"sa_q","evento":"plan-1/2"})")},
      {"dulvo_seguimientos", "(conversacion_id, ordinal)", J("{}"), J(R"({"id":"sg_q"})"),
       J(R"({"id":"sg_q","ordinal":2})")},
      {"dulvo_tienda_conversaciones", "conversation_ref", J("{}"), J(R"({"cuenta_ref":"cuenta-2"})"),
       json{{"cuenta_ref", "cuenta-2"}, {"conversation_ref", std::string(36, 'c')}}},
      {"dulvo_tienda_mensajes", "(conversacion_id, cuenta_ref, id)", J("{}"), J(R"({"content":"otra"})"),
       J(R"({"id":"m2"})")},
      {"dulvo_tienda_compras", "summary_ref", J("{}"), J(R"({"estado":"pedido"})"),
       json{{"summary_ref", std::string(36, 't')}}},
      {"dulvo_orvia_skill", "(agente_id, atajo)", J("{}"), J(R"({"id":"sk_q"})"),
       J(R"({"id":"sk_q","atajo":"mensual"})")},
      {"dulvo_orvia_corrida", "(skill_id, programado_para)", J(R"({"programado_para":"2024-05-06T14:00:00.000Z"})"),
       J(R"({"id":"co_q","programado_para":"2024-05-06T14:00:00.000Z"})"), J(R"({"id":"co_q"})")},
      {"dulvo_orvia_turno", "(agente_id, orden)", J("{}"), J(R"({"id":"tu_q"})"), J(R"({"id":"tu_q","orden":2})")},
  };
  for (const auto& c : casos) {
    const json base = esquema::fila_base(c.tabla);
    ASSERT_FALSE(base.is_null()) << c.tabla;
    Transaccion tx;
    ASSERT_EQ(escribir(db(), c.tabla, con(base, c.primera)), "") << c.tabla << " [" << c.clave << "] first row";
    const auto e = escribir(db(), c.tabla, con(base, c.repetida));
    EXPECT_TRUE(falla_con(e, UNICA)) << c.tabla << " [" << c.clave << "] should refuse " << c.repetida.dump()
                                     << ", got: " << (e.empty() ? "accepted" : e);
    EXPECT_EQ(escribir(db(), c.tabla, con(base, c.distinta)), "")
        << c.tabla << " [" << c.clave << "] should accept " << c.distinta.dump();
  }
}

// ------------------------------------------------------------------------------------------------ stories

// A step: SQL that must run (espera ""), fail with a text (espera the text), or read rows (espera "=" + JSON).
struct Paso {
  std::string sql;
  std::string espera;
};

void relatar(const std::string& nombre, const std::vector<Paso>& pasos) {
  Transaccion tx;
  int i = 0;
  for (const auto& p : pasos) {
    ++i;
    if (!p.espera.empty() && p.espera[0] == '=') {
      const json leidas = filas(p.sql);
      EXPECT_EQ(leidas.dump(), json::parse(p.espera.substr(1)).dump()) << nombre << ", step " << i << ": " << p.sql;
      continue;
    }
    const auto e = ejecutar(p.sql);
    if (p.espera.empty()) {
      EXPECT_EQ(e, "") << nombre << ", step " << i << " should run: " << p.sql;
      continue;
    }
    EXPECT_TRUE(falla_con(e, p.espera)) << nombre << ", step " << i << " should fail with \"" << p.espera
                                        << "\": " << p.sql << "\n got: " << (e.empty() ? "it ran" : e);
  }
}

#define T0 "'2024-05-01T10:00:00.000Z'"

TEST(ConformidadDisparadores, OneLiveAgentAtATime) {
  relatar(
      "one-agent limit",
      {
          {"INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('ag3', 'Otro', 'claude', " T0
           ", " T0 ")",
           UN_AGENTE},
          {"INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at, deleted_at) VALUES ('ag3', 'Otro', "
           "'claude', " T0 ", " T0 ", " T0 ")",
           ""},
          {"UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'ag3'", UN_AGENTE},
          {"UPDATE dulvo_agentes SET name = 'Otro más', deleted_at = '2024-05-02T00:00:00.000Z' WHERE id = 'ag3'", ""},
          {"UPDATE dulvo_agentes SET deleted_at = " T0 " WHERE id = 'ag1'", ""},
          {"UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'ag3'", ""},
          {"UPDATE dulvo_agentes SET deleted_at = NULL WHERE id = 'ag1'", UN_AGENTE},
          {"UPDATE dulvo_agentes SET name = 'Sigue vivo', is_active = 0 WHERE id = 'ag3'", ""},
          {"SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL", R"(=[{"id":"ag3"}])"},
      });
  relatar("a live agent may be created once the other is deleted",
          {
              {"UPDATE dulvo_agentes SET deleted_at = " T0 " WHERE id = 'ag1'", ""},
              {"INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('ag3', 'Otro', 'codex', " T0
               ", " T0 ")",
               ""},
          });
}

TEST(ConformidadDisparadores, ControlOfAConversationAndItsClaim) {
  relatar("giving back to the AI needs a recorded devolucion",
          {
              {"UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv1'", ""},
              {"SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = 'cv1'",
               R"(=[{"automatic":0,"automatic_seq":1}])"},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", DEVOLUCION},
              {"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
               "VALUES ('cv1', 'ag1', 'devolucion', 'operador', 3, " T0 ")",
               ""},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", DEVOLUCION},
              {"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
               "VALUES ('cv2', 'ag2', 'devolucion', 'operador', 2, " T0 ")",
               ""},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", DEVOLUCION},
              {"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
               "VALUES ('cv1', 'ag1', 'toma', 'operador', 2, " T0 ")",
               ""},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", DEVOLUCION},
              {"DELETE FROM dulvo_control_eventos WHERE conversacion_id = 'cv1' AND seq = 2", ""},
              {"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
               "VALUES ('cv1', 'ag1', 'devolucion', 'operador_lote', 2, " T0 ")",
               ""},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", ""},
              {"SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = 'cv1'",
               R"(=[{"automatic":1,"automatic_seq":2}])"},
          });
  relatar("automatic_seq only grows, and only a change of automatic moves it",
          {
              {"UPDATE dulvo_conversaciones SET automatic_seq = 5 WHERE id = 'cv1'", ""},
              {"UPDATE dulvo_conversaciones SET automatic_seq = 4 WHERE id = 'cv1'", MONOTONO},
              {"UPDATE dulvo_conversaciones SET automatic_seq = 5, seen = 1 WHERE id = 'cv1'", ""},
              {"UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = 'cv1'", ""},
              {"SELECT automatic_seq FROM dulvo_conversaciones WHERE id = 'cv1'", R"(=[{"automatic_seq":5}])"},
              {"UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'cv1'", ""},
              {"SELECT automatic_seq FROM dulvo_conversaciones WHERE id = 'cv1'", R"(=[{"automatic_seq":6}])"},
          });
  relatar(
      "a claim comes with its owner and time and goes without them",
      {
          {"UPDATE dulvo_conversaciones SET agent_writing = 1, agent_writing_owner = 'obrero-1', agent_writing_since "
           "= " T0 " WHERE id = 'cv1'",
           ""},
          {"UPDATE dulvo_conversaciones SET agent_writing = 0 WHERE id = 'cv1'", RECLAMO},
          {"UPDATE dulvo_conversaciones SET agent_writing_since = NULL WHERE id = 'cv1'", RECLAMO},
          {"UPDATE dulvo_conversaciones SET agent_writing = 0, agent_writing_owner = NULL, agent_writing_since = NULL "
           "WHERE id = 'cv1'",
           ""},
          {"UPDATE dulvo_conversaciones SET agent_writing = 1 WHERE id = 'cv1'", RECLAMO},
          {"UPDATE dulvo_conversaciones SET agent_writing_owner = 'obrero-1' WHERE id = 'cv1'", RECLAMO},
          {"UPDATE dulvo_conversaciones SET agent_writing = 2, agent_writing_owner = 'obrero-1', agent_writing_since "
           "= " T0 " WHERE id = 'cv1'",
           RECLAMO},
      });
  relatar("deleting a WhatsApp conversation lifts its archive mark only",
          {
              {"INSERT INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) VALUES "
               "('whatsapp', 'cv1', " T0 "), ('facebook', 'cv1', " T0 "), ('whatsapp', 'cv2', " T0 ")",
               ""},
              {"DELETE FROM dulvo_conversaciones WHERE id = 'cv1'", ""},
              {"SELECT canal, stable_id FROM dulvo_conversaciones_archivadas ORDER BY canal, stable_id",
               R"(=[{"canal":"facebook","stable_id":"cv1"},{"canal":"whatsapp","stable_id":"cv2"}])"},
          });
}

TEST(ConformidadDisparadores, MessagesKeepTheirOrderAndTheirAttachment) {
  relatar("orden is written once",
          {
              {"UPDATE dulvo_mensajes SET orden = 5 WHERE id = 'msg1'", ORDEN_CONGELADO},
              {"UPDATE dulvo_mensajes SET orden = NULL WHERE id = 'msg1'", ORDEN_CONGELADO},
              {"UPDATE dulvo_mensajes SET orden = 1, status = 'read' WHERE id = 'msg1'", ""},
              {"SELECT orden, status FROM dulvo_mensajes WHERE id = 'msg1'", R"(=[{"orden":1,"status":"read"}])"},
          });
  relatar(
      "a message with a file keeps its file",
      {
          {"UPDATE dulvo_mensajes SET message_type = 'image' WHERE id = 'msg1'", ADJUNTO_CAMBIO},
          {"UPDATE dulvo_mensajes SET message_type = 'document' WHERE id = 'msg1'", ADJUNTO_CAMBIO},
          {"UPDATE dulvo_mensajes SET message_type = 'image', media_path = 'medios/a.jpg', media_mime = 'image/jpeg', "
           "media_size = 10, media_sha256 = '" +
               H + "' WHERE id = 'msg1'",
           ""},
          {"UPDATE dulvo_mensajes SET media_path = NULL, media_mime = NULL, media_size = NULL, media_sha256 = NULL "
           "WHERE id = 'msg1'",
           ADJUNTO_CAMBIO},
          {"UPDATE dulvo_mensajes SET message_type = 'sticker' WHERE id = 'msg1'", ""},
          {"UPDATE dulvo_mensajes SET message_type = 'location', media_path = NULL, media_mime = NULL, media_size = "
           "NULL, "
           "media_sha256 = NULL WHERE id = 'msg1'",
           ""},
      });
}

TEST(ConformidadDisparadores, TheThreadNumberFollowsTheLatestInboundMessage) {
  auto mensaje = [](const char* id, const char* direccion, int orden, const char* hora) {
    return std::string(
               "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, orden, created_at, "
               "updated_at) VALUES ('") +
           id + "', 'cv_h', 'ag1', '" + direccion + "', " + std::to_string(orden) + ", '" + hora + "', '" + hora + "')";
  };
  const std::string leer =
      "SELECT conversacion_id, numero, orden, updated_at FROM dulvo_crm_hilos WHERE conversacion_id = 'cv_h'";
  relatar(
      "dulvo_crm_hilos_entrante",
      {
          {"INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) VALUES ('cv_h', "
           "'ct2', "
           "'ag1', " T0 ", " T0 ")",
           ""},
          {leer, "=[]"},
          {mensaje("h7", "inbound", 7, "2024-05-01T10:00:07.000Z"), ""},
          {leer, R"(=[{"conversacion_id":"cv_h","numero":"","orden":7,"updated_at":"2024-05-01T10:00:07.000Z"}])"},
          {mensaje("h5", "inbound", 5, "2024-05-01T10:00:05.000Z"), ""},
          {mensaje("h9", "outbound", 9, "2024-05-01T10:00:09.000Z"), ""},
          {leer, R"(=[{"conversacion_id":"cv_h","numero":"","orden":7,"updated_at":"2024-05-01T10:00:07.000Z"}])"},
          {"INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at, numero_propio) VALUES ('local', 'ag1', " T0
           ", " T0 ", '50622220000')",
           ""},
          {mensaje("h8", "inbound", 8, "2024-05-01T10:00:08.000Z"), ""},
          {leer,
           R"(=[{"conversacion_id":"cv_h","numero":"50622220000","orden":8,"updated_at":"2024-05-01T10:00:08.000Z"}])"},
      });
}

TEST(ConformidadDisparadores, TheChannelRowKeepsItsOwnershipEpochs) {
  const std::string epocas = "SELECT epoca, agente_id, estado, abierta_en FROM dulvo_canal_epoca ORDER BY epoca";
  relatar(
      "epochs follow the channel row",
      {
          {"INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'ag1', "
           "'2024-05-01T10:00:01.000Z', '2024-05-01T10:00:01.000Z')",
           ""},
          {epocas, R"(=[{"abierta_en":"2024-05-01T10:00:01.000Z","agente_id":"ag1","epoca":1,"estado":"abierta"}])"},
          {"UPDATE dulvo_canal SET seq_confirmado = 3, updated_at = '2024-05-01T10:00:02.000Z'", ""},
          {"UPDATE dulvo_canal SET agente_id = 'ag1', numero_propio = '50622220000', updated_at = "
           "'2024-05-01T10:00:02.500Z'",
           ""},
          {epocas, R"(=[{"abierta_en":"2024-05-01T10:00:01.000Z","agente_id":"ag1","epoca":1,"estado":"abierta"}])"},
          {"UPDATE dulvo_canal SET agente_id = 'ag2', updated_at = '2024-05-01T10:00:03.000Z'", ""},
          {epocas, R"(=[{"abierta_en":"2024-05-01T10:00:01.000Z","agente_id":"ag1","epoca":1,"estado":"por_cerrar"},)"
                   R"({"abierta_en":"2024-05-01T10:00:03.000Z","agente_id":"ag2","epoca":2,"estado":"abierta"}])"},
          {"DELETE FROM dulvo_canal", ""},
          {"SELECT count(*) AS abiertas FROM dulvo_canal_epoca WHERE estado = 'abierta'", R"(=[{"abiertas":0}])"},
          {"SELECT estado FROM dulvo_canal_epoca WHERE epoca = 2", R"(=[{"estado":"por_cerrar"}])"},
          {"INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'ag1', "
           "'2024-05-01T10:00:04.000Z', '2024-05-01T10:00:04.000Z')",
           ""},
          {"SELECT epoca, estado FROM dulvo_canal_epoca WHERE estado = 'abierta'",
           R"(=[{"epoca":3,"estado":"abierta"}])"},
      });
}

TEST(ConformidadDisparadores, AnInboxRowIsCoveredOnce) {
  relatar(
      "covered_by",
      {
          {"INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, received_at, created_at, "
           "updated_at) VALUES ('ib_c', 'ag1', 'ev-c', '50688880001@s.whatsapp.net', '{}', " T0 ", " T0 ", " T0 ")",
           ""},
          {"UPDATE dulvo_inbox SET covered_by = 'turno-1' WHERE id = 'ib_c'", ""},
          {"UPDATE dulvo_inbox SET covered_by = 'turno-1', attempts = 1 WHERE id = 'ib_c'", ""},
          {"UPDATE dulvo_inbox SET covered_by = 'turno-2' WHERE id = 'ib_c'", COBERTURA},
          {"UPDATE dulvo_inbox SET covered_by = NULL WHERE id = 'ib_c'", COBERTURA},
          {"SELECT covered_by, attempts FROM dulvo_inbox WHERE id = 'ib_c'",
           R"(=[{"attempts":1,"covered_by":"turno-1"}])"},
      });
}

TEST(ConformidadFilas, SingletonsAndUpsertsThatLeanOnTheKeys) {
  relatar("the CRM watch starts seeded",
          {
              {"SELECT id, ultimo_rowid, updated_at <> '' AS sellada FROM dulvo_crm_vigilancia",
               R"(=[{"id":"local","sellada":1,"ultimo_rowid":0}])"},
              {"INSERT INTO dulvo_crm_vigilancia (id, ultimo_rowid, updated_at) VALUES ('otra', 0, " T0 ")", CHECK},
              {"UPDATE dulvo_crm_vigilancia SET ultimo_rowid = 9, updated_at = " T0 " WHERE id = 'local'", ""},
          });
  relatar(
      "unread counts add up on the conversation key",
      {
          {"INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at) VALUES ('cv1', 1, " T0 ") "
           "ON CONFLICT(conversacion_id) DO UPDATE SET cantidad = cantidad + 1",
           ""},
          {"INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at) VALUES ('cv1', 1, " T0 ") "
           "ON CONFLICT(conversacion_id) DO UPDATE SET cantidad = cantidad + 1",
           ""},
          {"SELECT cantidad FROM dulvo_conversacion_no_leidos WHERE conversacion_id = 'cv1'", R"(=[{"cantidad":2}])"},
          {"UPDATE dulvo_conversacion_no_leidos SET cantidad = 0", CHECK},
      });
  const std::string borrador =
      "INSERT INTO dulvo_borradores (owner_scope, origen, conversacion_id, contenido, revision, updated_at) "
      "VALUES ('s', 'local', 'cv1', '%s', %d, " T0
      ") ON CONFLICT (owner_scope, origen, conversacion_id) DO UPDATE SET "
      "contenido = excluded.contenido, revision = excluded.revision WHERE excluded.revision > "
      "dulvo_borradores.revision";
  auto guardar = [&](const char* texto, int revision) {
    char sql[600];
    std::snprintf(sql, sizeof sql, borrador.c_str(), texto, revision);
    return std::string(sql);
  };
  relatar("an unsent text only moves forward",
          {
              {guardar("hola", 3), ""},
              {guardar("viejo", 3), ""},
              {guardar("más viejo", 2), ""},
              {"SELECT contenido, revision FROM dulvo_borradores", R"(=[{"contenido":"hola","revision":3}])"},
              {guardar("nuevo", 4), ""},
              {"SELECT contenido, revision FROM dulvo_borradores", R"(=[{"contenido":"nuevo","revision":4}])"},
          });
  relatar(
      "runs on demand never collide",
      {
          {"INSERT INTO dulvo_orvia_corrida (id, skill_id, estado, created_at) VALUES ('c1', 'sk1', 'ok', " T0 ")", ""},
          {"INSERT INTO dulvo_orvia_corrida (id, skill_id, estado, created_at) VALUES ('c2', 'sk1', 'fallo', " T0 ")",
           ""},
      });
}

// ------------------------------------------------------------------------------------------------ deletes

struct Borrado {
  std::string nombre;
  std::vector<std::string> preparar;
  std::string borrar;
  std::vector<std::pair<std::string, int>> quedan;  // a count query and what it must give afterwards
};

int numero(const std::string& sql) {
  const json f = filas(sql);
  return f.empty() ? -1 : f[0]["n"].get<int>();
}

std::pair<std::string, int> quedan(const std::string& tabla, const std::string& donde, int n) {
  return {"SELECT count(*) AS n FROM " + tabla + " WHERE " + donde, n};
}

TEST(ConformidadBorrados, DeletesCascadeOrSetNullAsTheKeysSay) {
  const std::vector<Borrado> casos = {
      {"deleting a conversation removes everything that hangs from it",
       {"INSERT INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) VALUES ('facebook', 'cv1', " T0
        ")",
        "INSERT INTO dulvo_habilidad_avisos (evento_id, canal, destino, estado, updated_at) VALUES ('ev_p', 'correo', "
        "'ana@ejemplo.com', 'pendiente', " T0 ")"},
       "DELETE FROM dulvo_conversaciones WHERE id = 'cv1'",
       {
           quedan("dulvo_mensajes", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_reacciones", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_control_eventos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_handoff", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_contexto_resumen", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_conversacion_tags", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_conversacion_estrellas", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_conversacion_no_leidos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_conversaciones_archivadas", "stable_id = 'cv1' AND canal = 'whatsapp'", 0),
           quedan("dulvo_conversaciones_archivadas", "stable_id = 'cv1' AND canal = 'facebook'", 1),
           quedan("dulvo_outbox", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_habilidad_datos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_habilidad_citas", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_habilidad_pedidos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_habilidad_eventos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_habilidad_avisos", "evento_id IN ('ev1', 'ev_p')", 0),
           quedan("dulvo_crm_oportunidades", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_crm_hechos", "oportunidad_id = 'op1'", 0),
           quedan("dulvo_crm_seguimientos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_crm_hilos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_seguimientos", "conversacion_id = 'cv1'", 0),
           quedan("dulvo_contactos", "id = 'ct1'", 1),
           quedan("dulvo_conversaciones", "id = 'cv2'", 1),
           quedan("dulvo_tags", "id = 'tg1'", 1),
       }},
      {"deleting a message removes its reactions, hand-overs, sends and inbox rows, and frees its follow-up",
       {"UPDATE dulvo_inbox SET estado = 'done', mensaje_id = 'msg1', processed_at = " T0 " WHERE id = 'ib_p'"},
       "DELETE FROM dulvo_mensajes WHERE id = 'msg1'",
       {
           quedan("dulvo_reacciones", "mensaje_id = 'msg1'", 0),
           quedan("dulvo_handoff", "id = 'ho_p'", 0),
           quedan("dulvo_outbox", "mensaje_id = 'msg1'", 0),
           quedan("dulvo_inbox", "id = 'ib_p'", 0),
           quedan("dulvo_seguimientos", "id = 'sg_p' AND mensaje_id IS NULL", 1),
           quedan("dulvo_habilidad_avisos", "evento_id = 'ev1' AND outbox_id IS NULL", 1),
           quedan("dulvo_conversaciones", "id = 'cv1'", 1),
           quedan("dulvo_mensajes", "id = 'msg_p'", 1),
       }},
      {"deleting an outbox row keeps the notice it carried",
       {},
       "DELETE FROM dulvo_outbox WHERE id = 'ob1'",
       {quedan("dulvo_habilidad_avisos", "evento_id = 'ev1' AND outbox_id IS NULL", 1)}},
      {"deleting an agent removes its configuration, conversations, channel, documents and reports",
       {"INSERT INTO dulvo_documento_chunks (id, documento_id, chunk_index, chunk_text, created_at) "
        "VALUES (50, 'doc_p', 0, 'x', " T0 ")"},
       "DELETE FROM dulvo_agentes WHERE id = 'ag1'",
       {
           quedan("dulvo_persona", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_canvas", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_config", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_guards", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_habilidades", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_archivos", "agente_id = 'ag1'", 0),
           quedan("dulvo_agente_tiktok", "agente_id = 'ag1'", 0),
           quedan("dulvo_conversaciones", "agente_id = 'ag1'", 0),
           quedan("dulvo_mensajes", "agente_id = 'ag1'", 0),
           quedan("dulvo_tags", "agente_id = 'ag1'", 0),
           quedan("dulvo_canal", "agente_id = 'ag1'", 0),
           quedan("dulvo_inbox", "agente_id = 'ag1'", 0),
           quedan("dulvo_documentos", "agente_id = 'ag1'", 0),
           quedan("dulvo_documento_chunks", "1 = 1", 0),
           quedan("dulvo_documento_vectores", "1 = 1", 0),
           quedan("dulvo_habilidad_eventos", "agente_id = 'ag1'", 0),
           quedan("dulvo_crm_oportunidades", "agente_id = 'ag1'", 0),
           quedan("dulvo_seguimientos", "agente_id = 'ag1'", 0),
           quedan("dulvo_orvia_skill", "agente_id = 'ag1'", 0),
           quedan("dulvo_orvia_corrida", "1 = 1", 0),
           quedan("dulvo_orvia_turno", "agente_id = 'ag1'", 0),
           quedan("dulvo_canal_epoca", "estado = 'abierta'", 0),
           quedan("dulvo_conversaciones", "id = 'cv2'", 1),
           quedan("dulvo_tags", "id = 'tg2'", 1),
       }},
      {"deleting a document removes its chunks and their vectors",
       {},
       "DELETE FROM dulvo_documentos WHERE id = 'doc1'",
       {quedan("dulvo_documento_chunks", "documento_id = 'doc1'", 0), quedan("dulvo_documento_vectores", "1 = 1", 0)}},
      {"deleting a contact removes its conversations and its opportunities",
       {},
       "DELETE FROM dulvo_contactos WHERE id = 'ct1'",
       {quedan("dulvo_conversaciones", "contacto_id = 'ct1'", 0),
        quedan("dulvo_crm_oportunidades", "contacto_id = 'ct1'", 0), quedan("dulvo_conversaciones", "id = 'cv_p'", 1)}},
      {"deleting an opportunity removes its facts",
       {},
       "DELETE FROM dulvo_crm_oportunidades WHERE id = 'op1'",
       {quedan("dulvo_crm_hechos", "oportunidad_id = 'op1'", 0)}},
      {"deleting a report removes its runs and keeps its chat turns",
       {},
       "DELETE FROM dulvo_orvia_skill WHERE id = 'sk1'",
       {quedan("dulvo_orvia_corrida", "skill_id = 'sk1'", 0),
        quedan("dulvo_orvia_turno", "id = 'tu_p' AND skill_id IS NULL", 1)}},
      {"deleting a store conversation removes its purchases",
       {},
       "DELETE FROM dulvo_tienda_conversaciones WHERE conversation_ref = '" + esquema::REF_CV1 + "'",
       {quedan("dulvo_tienda_compras", "1 = 1", 0)}},
      {"deleting a skill event removes its notices",
       {},
       "DELETE FROM dulvo_habilidad_eventos WHERE id = 'ev1'",
       {quedan("dulvo_habilidad_avisos", "evento_id = 'ev1'", 0)}},
  };
  for (const auto& c : casos) {
    Transaccion tx;
    for (const auto& f : esquema::filas_base())
      ASSERT_EQ(escribir(db(), f.tabla, f.fila), "") << c.nombre << ": base row of " << f.tabla;
    for (const auto& sql : c.preparar) ASSERT_EQ(ejecutar(sql), "") << c.nombre << ": " << sql;
    for (const auto& [sql, n] : c.quedan) {
      if (n == 0) {
        EXPECT_GT(numero(sql), 0) << c.nombre << ": nothing to delete for " << sql;
      }
    }
    ASSERT_EQ(ejecutar(c.borrar), "") << c.nombre;
    for (const auto& [sql, n] : c.quedan) EXPECT_EQ(numero(sql), n) << c.nombre << ": " << sql;
  }
}

}  // namespace
