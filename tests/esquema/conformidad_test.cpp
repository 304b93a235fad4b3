// The migrated store against the schema written down in esquema_esperado.json: every table, column, foreign key,
// index and trigger as the engine reports them, then one passing and one failing write for every rule, trigger,
// composite key and cascade. Each mismatch is its own failure naming the table and the column.
// The expectations are JSON files beside this one, read at run time: written as C++ literals they took the compiler
// minutes and gigabytes of memory, most of all under the sanitizers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"

namespace {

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

// The failures a probe or a step may expect, by the name the data files give them.
const std::string& error_llamado(const std::string& nombre) {
  static const std::map<std::string, std::string> errores = {
      {"CHECK", CHECK},
      {"FK", FK},
      {"UNICA", UNICA},
      {"UN_AGENTE", UN_AGENTE},
      {"MONOTONO", MONOTONO},
      {"RECLAMO", RECLAMO},
      {"DEVOLUCION", DEVOLUCION},
      {"ORDEN_OBLIGATORIO", ORDEN_OBLIGATORIO},
      {"ORDEN_CONGELADO", ORDEN_CONGELADO},
      {"ADJUNTO_ALTA", ADJUNTO_ALTA},
      {"ADJUNTO_CAMBIO", ADJUNTO_CAMBIO},
      {"COBERTURA", COBERTURA},
  };
  const auto it = errores.find(nombre);
  if (it == errores.end()) throw std::runtime_error("unknown expected failure \"" + nombre + "\"");
  return it->second;
}

// ------------------------------------------------------------------------------------------------ the data files

std::string recorte(const std::string& s, std::size_t n = 160) {
  return s.size() <= n ? s : s.substr(0, n) + "…(" + std::to_string(s.size()) + " bytes)";
}

// A data file of this folder, parsed once per process. Throws when it is missing, empty or not JSON, so every test
// that reads it fails with that text.
const json& datos(const std::string& archivo) {
  static std::map<std::string, json> leidos;
  if (const auto it = leidos.find(archivo); it != leidos.end()) return it->second;
  const auto ruta = std::filesystem::path(prueba::raiz_fuentes()) / "tests" / "esquema" / archivo;
  const std::string contenido = prueba::leer_archivo(ruta);
  if (contenido.empty()) throw std::runtime_error(ruta.string() + ": missing or empty");
  try {
    return leidos.emplace(archivo, json::parse(contenido)).first->second;
  } catch (const json::parse_error& e) {
    throw std::runtime_error(ruta.string() + ": " + e.what());
  }
}

// An object of a data file holding only keys its reader knows: a misspelt key must not drop an expectation unseen.
void solo_claves(const json& o, std::initializer_list<std::string_view> claves) {
  if (!o.is_object()) throw std::runtime_error("an object was expected: " + recorte(o.dump()));
  for (const auto& [clave, _] : o.items())
    if (std::find(claves.begin(), claves.end(), clave) == claves.end())
      throw std::runtime_error("unknown key \"" + clave + "\" in " + recorte(o.dump()));
}

// A text: a string, or a list of pieces joined as they stand (long SQL is cut into pieces to keep lines short).
std::string texto_json(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) throw std::runtime_error("a text was expected: " + recorte(v.dump()));
  std::string r;
  for (const auto& pieza : v) r += pieza.get<std::string>();
  return r;
}

std::vector<std::string> textos(const json& v) {
  std::vector<std::string> r;
  for (const auto& t : v.get_ref<const json::array_t&>()) r.push_back(texto_json(t));
  return r;
}

// A column's value: plain JSON, or one of the forms that stand for a value too long to write out:
// {"$repetir": "ñ", "veces": 20000} (a text repeated), {"$unir": [...]} (texts and forms joined), and
// {"$bytes": [139, 84], "relleno": 7, "largo": 36} (a blob: those bytes, then the filler up to the length).
json valor(const json& v) {
  if (!v.is_object()) return v;
  if (v.contains("$repetir")) {
    solo_claves(v, {"$repetir", "veces"});
    const auto unidad = v.at("$repetir").get<std::string>();
    std::string r;
    for (int i = 0, n = v.at("veces").get<int>(); i < n; ++i) r += unidad;
    return r;
  }
  if (v.contains("$unir")) {
    solo_claves(v, {"$unir"});
    std::string r;
    for (const auto& pieza : v.at("$unir").get_ref<const json::array_t&>()) r += valor(pieza).get<std::string>();
    return r;
  }
  if (v.contains("$bytes")) {
    solo_claves(v, {"$bytes", "relleno", "largo"});
    json b = v.at("$bytes");
    const auto largo = v.at("largo").get<std::size_t>();
    if (!b.is_array() || b.size() > largo) throw std::runtime_error("more bytes than the length: " + v.dump());
    while (b.size() < largo) b.push_back(v.at("relleno"));
    return b;
  }
  throw std::runtime_error("unknown value form: " + recorte(v.dump()));
}

// A row, or the columns a probe sets: column → value. "$de" starts it from a named fragment of the same file.
json fila(const json& f, const json& fragmentos = json::object()) {
  if (!f.is_object()) throw std::runtime_error("a row was expected: " + recorte(f.dump()));
  json r = json::object();
  if (f.contains("$de")) r = fila(fragmentos.at(f.at("$de").get<std::string>()));
  for (const auto& [columna, v] : f.items()) {
    if (columna == "$de") continue;
    if (columna.starts_with('$')) throw std::runtime_error("unknown key \"" + columna + "\" in " + recorte(f.dump()));
    r[columna] = valor(v);
  }
  return r;
}

// The group of a data file that the running test reads, found by the test's name. Every group must name a test of
// this program, so that none can lie there unread.
const json& grupo_de_esta_prueba(const json& grupos) {
  std::set<std::string> pruebas;
  const auto& unidad = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unidad.total_test_suite_count(); ++i) {
    const auto& suite = *unidad.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) pruebas.insert(suite.GetTestInfo(j)->name());
  }
  for (const auto& [nombre, _] : grupos.items())
    EXPECT_TRUE(pruebas.count(nombre)) << nombre << ": no test of that name reads this group";
  return grupos.at(unidad.current_test_info()->name());
}

// ------------------------------------------------------------------------------------------------ the rows

struct FilaDe {
  std::string tabla;
  json fila;
};

// filas.json. "padres": the rows every probe leans on, committed once, in order. ag1 is the one live agent; ag2 is
// deleted (it may still own rows), so rows of two agents can meet without breaking the one-agent limit. "base": one
// valid row per table (the seeded singleton dulvo_crm_vigilancia aside), parents before children, leaning on the
// parents and colliding with none of them; a probe takes a table's row, changes a few columns and expects the write
// to pass or to fail.
std::vector<FilaDe> leer_filas(const char* grupo) {
  std::vector<FilaDe> r;
  for (const auto& f : datos("filas.json").at(grupo)) {
    solo_claves(f, {"tabla", "fila"});
    r.push_back({f.at("tabla").get<std::string>(), fila(f.at("fila"))});
  }
  return r;
}

const std::vector<FilaDe>& padres() {
  static const auto p = leer_filas("padres");
  return p;
}

const std::vector<FilaDe>& filas_base() {
  static const auto b = leer_filas("base");
  return b;
}

json fila_base(const std::string& tabla) {
  for (const auto& f : filas_base())
    if (f.tabla == tabla) return f.fila;
  return nullptr;
}

// ------------------------------------------------------------------------------------------------ the shared store

// One migrated store per test program, with the parent rows committed: migrating costs far more than the probes,
// and every probe runs inside a transaction that is rolled back, so probes cannot see each other.
struct Almacen {
  prueba::StoreTemporal store;
  std::string fallo;
  Almacen();
};

std::string escribir_fila(tl_db::DbOwner& db, const std::string& tabla, const json& fila);

Almacen::Almacen() {
  for (const auto& p : padres()) {
    if (auto e = escribir_fila(store.db(), p.tabla, p.fila); !e.empty()) {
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

std::string escribir_fila(tl_db::DbOwner& base, const std::string& tabla, const json& fila) {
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

// ------------------------------------------------------------------------------------------------ the description

// esquema_esperado.json: the store schema after the last migration, written down table by table. Nothing in it is
// derived from the migrations themselves: a difference means one of the two is wrong.
// A column is [name, declared type, flags, default]: the flags are "NN" (NOT NULL), "NOCASE" (declared COLLATE
// NOCASE) and "PK<n>" (position in the primary key); the default is an SQL literal, compared by value, not by
// spelling. An index without a name is a UNIQUE constraint of the table. A key is a column name, or an expression (it
// has a parenthesis), optionally followed by " DESC"; `donde` is the WHERE of a partial index. A table leaves out
// the lists it has nothing in: every comparison runs both ways, so a list left out is held to be empty.
struct Columna {
  std::string nombre;
  std::string tipo;
  bool no_nulo = false;
  bool nocase = false;
  int pk = 0;
  std::optional<std::string> defecto;
  std::string colacion() const { return nocase ? "NOCASE" : "BINARY"; }
};

struct Foranea {
  std::vector<std::string> desde;
  std::string tabla;
  std::vector<std::string> hacia;
  std::string al_borrar;
};

struct Indice {
  std::string nombre;
  std::vector<std::string> claves;
  bool unico = false;
  std::optional<std::string> donde;
};

struct Disparador {
  std::string nombre;
  std::string momento;  // "BEFORE INSERT", "AFTER UPDATE", ...
};

struct Tabla {
  std::string nombre;
  std::vector<Columna> columnas;
  std::vector<Foranea> foraneas;
  std::vector<Indice> indices;
  std::vector<Disparador> disparadores;
  bool autoincremento = false;
};

Columna columna(const json& c) {
  if (!c.is_array() || c.size() < 2 || c.size() > 4)
    throw std::runtime_error("a column is [name, type, flags, default]: " + c.dump());
  Columna r;
  r.nombre = c[0].get<std::string>();
  r.tipo = c[1].get<std::string>();
  std::istringstream banderas(c.size() > 2 ? c[2].get<std::string>() : "");
  for (std::string b; banderas >> b;) {
    if (b == "NN") {
      r.no_nulo = true;
    } else if (b == "NOCASE") {
      r.nocase = true;
    } else if (b.size() == 3 && b.starts_with("PK") && b[2] >= '1' && b[2] <= '9') {
      r.pk = b[2] - '0';
    } else {
      throw std::runtime_error("unknown column flag \"" + b + "\" in " + c.dump());
    }
  }
  if (c.size() > 3) r.defecto = c[3].get<std::string>();
  return r;
}

std::vector<Tabla> leer_tablas() {
  std::vector<Tabla> r;
  for (const auto& t : datos("esquema_esperado.json").at("tablas")) {
    solo_claves(t, {"nombre", "columnas", "foraneas", "indices", "disparadores", "autoincremento"});
    Tabla tabla;
    tabla.nombre = t.at("nombre").get<std::string>();
    for (const auto& c : t.at("columnas")) tabla.columnas.push_back(columna(c));
    for (const auto& f : t.value("foraneas", json::array())) {
      solo_claves(f, {"desde", "tabla", "hacia", "al_borrar"});
      tabla.foraneas.push_back({f.at("desde").get<std::vector<std::string>>(), f.at("tabla").get<std::string>(),
                                f.at("hacia").get<std::vector<std::string>>(), f.at("al_borrar").get<std::string>()});
    }
    for (const auto& i : t.value("indices", json::array())) {
      // "deliberado" says why an index was added beyond the first 71 migrations; it must say something.
      solo_claves(i, {"nombre", "claves", "unico", "donde", "deliberado"});
      if (i.contains("deliberado") && i.at("deliberado").get<std::string>().empty())
        throw std::runtime_error(tabla.nombre + ": a deliberate addition says why: " + i.dump());
      Indice indice;
      indice.nombre = i.value("nombre", "");
      indice.claves = i.at("claves").get<std::vector<std::string>>();
      indice.unico = i.at("unico").get<bool>();
      if (i.contains("donde")) indice.donde = i.at("donde").get<std::string>();
      if (indice.nombre.empty() && (!indice.unico || indice.donde))
        throw std::runtime_error(tabla.nombre + ": a UNIQUE constraint is unique and has no WHERE: " + i.dump());
      tabla.indices.push_back(indice);
    }
    for (const auto& d : t.value("disparadores", json::array())) {
      solo_claves(d, {"nombre", "momento"});
      tabla.disparadores.push_back({d.at("nombre").get<std::string>(), d.at("momento").get<std::string>()});
    }
    tabla.autoincremento = t.value("autoincremento", false);
    r.push_back(std::move(tabla));
  }
  return r;
}

const std::vector<Tabla>& tablas() {
  static const auto t = leer_tablas();
  return t;
}

// The tables whose integer keys never hand out a number twice, so the engine keeps sqlite_sequence beside them.
std::set<std::string> autoincremento() {
  return datos("esquema_esperado.json").at("autoincremento").get<std::set<std::string>>();
}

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

void comparar_columnas(const Tabla& t) {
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
    EXPECT_EQ(r.no_nulo, e.no_nulo) << t.nombre << "." << e.nombre << ": NOT NULL";
    EXPECT_EQ(r.pk, e.pk) << t.nombre << "." << e.nombre << ": position in the primary key";
    EXPECT_EQ(r.oculta, 0) << t.nombre << "." << e.nombre << ": hidden or generated column";
    EXPECT_EQ(r.colacion, e.colacion()) << t.nombre << "." << e.nombre << ": collation";
    if (!e.defecto) {
      EXPECT_TRUE(r.defecto.is_null()) << t.nombre << "." << e.nombre << ": no default expected, found "
                                       << r.defecto.dump();
    } else if (r.defecto.is_null()) {
      ADD_FAILURE() << t.nombre << "." << e.nombre << ": default " << *e.defecto << " expected, found none";
    } else {
      EXPECT_EQ(valor_de_defecto(r.defecto.get<std::string>(), e.tipo), valor_de_defecto(*e.defecto, e.tipo))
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

void comparar_foraneas(const Tabla& t) {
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
    else igual = igual && reales[i].columna == clave;
    if (!igual)
      r.push_back("key " + std::to_string(i + 1) + " is " + describir({reales[i]}) + ", expected " + esperadas[i]);
  }
  return r;
}

void comparar_indices(const Tabla& t) {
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
    EXPECT_EQ(it->parcial, e.donde.has_value()) << nombre << ": partial (WHERE)";
    if (e.donde && it->parcial) {
      const std::string texto = minusculas_sin_blancos(sql_de("index", e.nombre));
      const auto donde = texto.rfind("where");
      EXPECT_TRUE(donde != std::string::npos &&
                  texto.find(minusculas_sin_blancos(*e.donde), donde) != std::string::npos)
          << nombre << ": WHERE " << *e.donde << " expected, index is " << sql_de("index", e.nombre);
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

void comparar_disparadores(const Tabla& t) {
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
  for (const auto& t : tablas()) esperadas.insert(t.nombre);
  ASSERT_EQ(esperadas.size(), 61u) << "the description itself must list 60 distinct tables";
  std::set<std::string> reales;
  for (const auto& f : filas("SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_autoindex_%'")) {
    const auto tipo = f["type"].get<std::string>(), nombre = f["name"].get<std::string>();
    EXPECT_TRUE(tipo == "table" || tipo == "index" || tipo == "trigger")
        << tipo << " " << nombre << ": unexpected kind";
    if (tipo == "table") reales.insert(nombre);
  }
  // The documents' word index: its virtual table and the tables the engine keeps the index in, described by the
  // engine itself rather than by columns of ours.
  for (const char* n : {"dulvo_documento_palabras", "dulvo_documento_palabras_config", "dulvo_documento_palabras_data",
                        "dulvo_documento_palabras_docsize", "dulvo_documento_palabras_idx"})
    esperadas.insert(n);
  for (const auto& n : esperadas) EXPECT_TRUE(reales.count(n)) << n << ": table missing";
  for (const auto& n : reales) EXPECT_TRUE(esperadas.count(n)) << n << ": unexpected table";

  // Every index and trigger hangs off one of the described tables (the per-table checks then cover them).
  for (const auto& f : filas("SELECT type, name, tbl_name FROM sqlite_schema WHERE type IN ('index', 'trigger')"))
    EXPECT_TRUE(esperadas.count(f["tbl_name"].get<std::string>()))
        << f["type"].get<std::string>() << " " << f["name"].get<std::string>() << " on unknown table "
        << f["tbl_name"].get<std::string>();

  EXPECT_EQ(filas("PRAGMA user_version")[0]["user_version"], 74);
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
  const std::set<std::string> esperadas = autoincremento();
  EXPECT_EQ(lista(std::vector<std::string>(reales.begin(), reales.end())),
            lista(std::vector<std::string>(esperadas.begin(), esperadas.end())));
  for (const auto& t : tablas()) {
    EXPECT_EQ(t.autoincremento, esperadas.count(t.nombre) == 1) << t.nombre << ": description disagrees with itself";
    if (!t.autoincremento) continue;
    std::vector<std::string> orden;
    const auto cols = columnas_reales(t.nombre, orden);
    const auto& clave = t.columnas.front().nombre;
    EXPECT_TRUE(cols.count(clave) && cols.at(clave).autoinc) << t.nombre << "." << clave << ": AUTOINCREMENT key";
  }
}

TEST(ConformidadEsquema, ColumnsOfEveryTable) {
  for (const auto& t : tablas()) comparar_columnas(t);
}

TEST(ConformidadEsquema, ForeignKeysOfEveryTable) {
  for (const auto& t : tablas()) comparar_foraneas(t);
}

TEST(ConformidadEsquema, IndexesAndUniqueConstraintsOfEveryTable) {
  for (const auto& t : tablas()) comparar_indices(t);
}

TEST(ConformidadEsquema, TriggersOfEveryTable) {
  for (const auto& t : tablas()) comparar_disparadores(t);
}

// ------------------------------------------------------------------------------------------------ writes

TEST(ConformidadFilas, OneValidRowOfEveryTableGoesInTogether) {
  Transaccion tx;
  std::set<std::string> cubiertas = {"dulvo_crm_vigilancia"};  // seeded by its migration: see its own case
  for (const auto& f : filas_base()) {
    EXPECT_EQ(escribir_fila(db(), f.tabla, f.fila), "") << f.tabla << ": " << recorte(f.fila.dump());
    cubiertas.insert(f.tabla);
  }
  for (const auto& t : tablas()) EXPECT_TRUE(cubiertas.count(t.nombre)) << t.nombre << ": no base row";
}

// A write that keeps a rule and one that breaks it, both on top of the table's base row.
struct Sonda {
  std::string tabla;
  std::string regla;
  json pasa;
  json falla;
  std::string error;  // the failure's text
};

// reglas.json, "reglas": the running test's probes, {"tabla", "regla", "pasa", "falla", "error"}. `error` names the
// expected failure (CHECK when absent); "pasa" and "falla" may start from the file's "fragmentos".
std::vector<Sonda> sondas_de_esta_prueba() {
  const json& archivo = datos("reglas.json");
  std::vector<Sonda> r;
  for (const auto& s : grupo_de_esta_prueba(archivo.at("reglas"))) {
    solo_claves(s, {"tabla", "regla", "pasa", "falla", "error"});
    Sonda sonda;
    sonda.tabla = s.at("tabla").get<std::string>();
    sonda.regla = s.at("regla").get<std::string>();
    sonda.pasa = fila(s.at("pasa"), archivo.at("fragmentos"));
    sonda.falla = fila(s.at("falla"), archivo.at("fragmentos"));
    sonda.error = error_llamado(s.value("error", "CHECK"));
    r.push_back(std::move(sonda));
  }
  return r;
}

void probar(const std::vector<Sonda>& sondas) {
  for (const auto& s : sondas) {
    const json base = fila_base(s.tabla);
    ASSERT_FALSE(base.is_null()) << s.tabla << ": no base row";
    {
      Transaccion tx;
      const auto e = escribir_fila(db(), s.tabla, con(base, s.pasa));
      EXPECT_EQ(e, "") << s.tabla << " [" << s.regla << "] should accept " << recorte(s.pasa.dump());
    }
    {
      Transaccion tx;
      const auto e = escribir_fila(db(), s.tabla, con(base, s.falla));
      EXPECT_TRUE(falla_con(e, s.error)) << s.tabla << " [" << s.regla << "] should refuse " << recorte(s.falla.dump())
                                         << " with \"" << s.error << "\", got: " << (e.empty() ? "accepted" : e);
    }
  }
}

TEST(ConformidadReglas, AgentsAndTheirConfiguration) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, ContactsConversationsAndMessages) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, TagsInboxMarksTextsShortcutsAndStickers) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, ChannelInboxAndOutbox) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, DocumentsAndSkillRecords) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, CrmLinkAndFollowUps) { probar(sondas_de_esta_prueba()); }

TEST(ConformidadReglas, AccountEmailEnginesStoreAndAssistants) { probar(sondas_de_esta_prueba()); }

// A first row, a second that collides with it on a unique key, and a second that differs just enough to pass.
struct Repetida {
  std::string tabla;
  std::string clave;
  json primera;
  json repetida;
  json distinta;
};

// reglas.json, "unicas": {"tabla", "clave", "primera", "repetida", "distinta"}, each row on top of the base row.
std::vector<Repetida> repetidas() {
  const json& archivo = datos("reglas.json");
  std::vector<Repetida> r;
  for (const auto& c : archivo.at("unicas")) {
    solo_claves(c, {"tabla", "clave", "primera", "repetida", "distinta"});
    const json& fragmentos = archivo.at("fragmentos");
    r.push_back({c.at("tabla").get<std::string>(), c.at("clave").get<std::string>(), fila(c.at("primera"), fragmentos),
                 fila(c.at("repetida"), fragmentos), fila(c.at("distinta"), fragmentos)});
  }
  return r;
}

TEST(ConformidadReglas, UniqueKeysRefuseTheSecondRowAndOnlyIt) {
  for (const auto& c : repetidas()) {
    const json base = fila_base(c.tabla);
    ASSERT_FALSE(base.is_null()) << c.tabla;
    Transaccion tx;
    ASSERT_EQ(escribir_fila(db(), c.tabla, con(base, c.primera)), "") << c.tabla << " [" << c.clave << "] first row";
    const auto e = escribir_fila(db(), c.tabla, con(base, c.repetida));
    EXPECT_TRUE(falla_con(e, UNICA)) << c.tabla << " [" << c.clave << "] should refuse " << c.repetida.dump()
                                     << ", got: " << (e.empty() ? "accepted" : e);
    EXPECT_EQ(escribir_fila(db(), c.tabla, con(base, c.distinta)), "")
        << c.tabla << " [" << c.clave << "] should accept " << c.distinta.dump();
  }
}

// ------------------------------------------------------------------------------------------------ stories

// A step: SQL that must run, fail with the failure `error` names, or read exactly `filas`.
struct PasoConformidad {
  std::string sql;
  std::string error;
  std::optional<json> filas;
};

// relatos.json, "relatos": the running test's stories, {"nombre", "pasos": [{"sql", "error" or "filas"}]}; each story
// runs in a transaction of its own.
void relatar(const std::string& nombre, const std::vector<PasoConformidad>& pasos) {
  Transaccion tx;
  int i = 0;
  for (const auto& p : pasos) {
    ++i;
    if (p.filas) {
      const json leidas = filas(p.sql);
      EXPECT_EQ(leidas.dump(), p.filas->dump()) << nombre << ", step " << i << ": " << p.sql;
      continue;
    }
    const auto e = ejecutar(p.sql);
    if (p.error.empty()) {
      EXPECT_EQ(e, "") << nombre << ", step " << i << " should run: " << p.sql;
      continue;
    }
    EXPECT_TRUE(falla_con(e, p.error)) << nombre << ", step " << i << " should fail with \"" << p.error
                                       << "\": " << p.sql << "\n got: " << (e.empty() ? "it ran" : e);
  }
}

void relatar_los_de_esta_prueba() {
  for (const auto& relato : grupo_de_esta_prueba(datos("relatos.json").at("relatos"))) {
    solo_claves(relato, {"nombre", "pasos"});
    std::vector<PasoConformidad> pasos;
    for (const auto& p : relato.at("pasos")) {
      solo_claves(p, {"sql", "error", "filas"});
      PasoConformidad paso;
      paso.sql = texto_json(p.at("sql"));
      if (p.contains("error")) paso.error = error_llamado(p.at("error").get<std::string>());
      if (p.contains("filas")) paso.filas = p.at("filas");
      if (p.contains("error") && p.contains("filas")) throw std::runtime_error("a step fails or reads: " + p.dump());
      pasos.push_back(std::move(paso));
    }
    relatar(relato.at("nombre").get<std::string>(), pasos);
  }
}

TEST(ConformidadDisparadores, OneLiveAgentAtATime) { relatar_los_de_esta_prueba(); }

TEST(ConformidadDisparadores, ControlOfAConversationAndItsClaim) { relatar_los_de_esta_prueba(); }

TEST(ConformidadDisparadores, MessagesKeepTheirOrderAndTheirAttachment) { relatar_los_de_esta_prueba(); }

TEST(ConformidadDisparadores, TheThreadNumberFollowsTheLatestInboundMessage) { relatar_los_de_esta_prueba(); }

TEST(ConformidadDisparadores, TheChannelRowKeepsItsOwnershipEpochs) { relatar_los_de_esta_prueba(); }

TEST(ConformidadDisparadores, ACoveredInboxRowIsGivenBackButNeverPointedElsewhere) { relatar_los_de_esta_prueba(); }

TEST(ConformidadFilas, SingletonsAndUpsertsThatLeanOnTheKeys) { relatar_los_de_esta_prueba(); }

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

// borrados.json: {"nombre", "preparar": [SQL run after the base rows], "borrar": SQL, "quedan": [{"tabla", "donde",
// "n"}]}, where n is how many rows of the table match `donde` after the delete; a 0 must have been more before it.
std::vector<Borrado> borrados() {
  std::vector<Borrado> r;
  for (const auto& c : datos("borrados.json")) {
    solo_claves(c, {"nombre", "preparar", "borrar", "quedan"});
    Borrado b;
    b.nombre = c.at("nombre").get<std::string>();
    b.preparar = textos(c.at("preparar"));
    b.borrar = texto_json(c.at("borrar"));
    for (const auto& q : c.at("quedan")) {
      solo_claves(q, {"tabla", "donde", "n"});
      b.quedan.push_back(
          quedan(q.at("tabla").get<std::string>(), q.at("donde").get<std::string>(), q.at("n").get<int>()));
    }
    r.push_back(std::move(b));
  }
  return r;
}

TEST(ConformidadBorrados, DeletesCascadeOrSetNullAsTheKeysSay) {
  for (const auto& c : borrados()) {
    Transaccion tx;
    for (const auto& f : filas_base())
      ASSERT_EQ(escribir_fila(db(), f.tabla, f.fila), "") << c.nombre << ": base row of " << f.tabla;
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
