/*
 * Reads numbered SQL migration files, moves a store between schema versions with them, and hands
 * tests a store that is already migrated. Text goes from leer_migraciones through
 * migracion_de_texto and Seccion into Migracion values; migrar then checks that list and the
 * store's own log before subir or bajar applies one migration at a time. Three things must agree:
 * user_version v, log rows 1 to v, and the first v entries of the list. Plantilla migrates one
 * store, or takes the one an earlier process left, and StoreTemporal opens a copy of it.
 */
#include "tests/apoyo/esquema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/hex.h"
#include "tests/apoyo/construccion.h"

namespace prueba {

namespace {

using nlohmann::json;

constexpr std::string_view BLANCOS = " \t\n\v\f\r";

// The result is a view into `s`, so it must not outlive the text behind it; a text of blanks alone
// gives an empty view.
std::string_view recortar(std::string_view s) {
  const auto inicio = s.find_first_not_of(BLANCOS);
  if (inicio == std::string_view::npos) return {};
  const auto fin = s.find_last_not_of(BLANCOS);
  return s.substr(inicio, fin - inicio + 1);
}

// Blank lines count as comments here, so true means the chunk holds nothing to execute. One line
// that is neither blank nor starts with "--" is enough for false.
bool solo_comentarios(std::string_view trozo) {
  std::size_t desde = 0;
  while (desde <= trozo.size()) {
    const auto salto = trozo.find('\n', desde);
    const auto linea = recortar(trozo.substr(desde, salto == std::string_view::npos ? trozo.npos : salto - desde));
    if (!linea.empty() && !linea.starts_with("--")) return false;
    if (salto == std::string_view::npos) break;
    desde = salto + 1;
  }
  return true;
}

// The statements of one section: chunks between blank lines.
class Seccion {
 public:
  // A blank line ends the statement, so a statement in a migration file cannot contain one, and
  // two statements with no blank line between them stay in one chunk. Lines are rejoined with a
  // newline because a "--" comment would otherwise swallow the line after it.
  void linea(std::string_view l) {
    if (recortar(l).empty()) {
      cerrar();
      return;
    }
    if (!trozo_.empty()) trozo_ += '\n';
    trozo_ += l;
  }
  // Closes the last chunk, which may have no blank line after it. The list is moved out, so call
  // this once, at the end of the section.
  std::vector<std::string> terminar() {
    cerrar();
    return std::move(sentencias_);
  }

 private:
  // Drops one final semicolon and skips chunks that are empty or all comment. `t` looks into
  // trozo_, so the statement is copied into the list before trozo_ is cleared.
  void cerrar() {
    std::string_view t = recortar(trozo_);
    if (t.ends_with(';')) t.remove_suffix(1);
    if (!t.empty() && !solo_comentarios(t)) sentencias_.emplace_back(t);
    trozo_.clear();
  }
  std::string trozo_;
  std::vector<std::string> sentencias_;
};

// A string comes out without its JSON quotes, so the result can be compared with a migration name
// as well as shown in a message.
std::string texto_de(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Pads to at least three digits: 7 gives "007", while 1000 gives "1000", which the three-digit
// name pattern in revisar_lista does not admit.
std::string tres_cifras(std::int64_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03lld", static_cast<long long>(id));
  return buf;
}

// Takes a float that holds a whole number, so 3.0 gives 3 while 3.5 gives nothing, as does a
// string.
std::optional<std::int64_t> entero(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Checks the list by itself, before any store is touched. The rest of the code relies on the
// result: the migration with id k sits at index k - 1, its name starts with that id, and both of
// its sections are present.
std::expected<void, ErrorMigracion> revisar_lista(const std::vector<Migracion>& lista) {
  static const std::regex forma("^[0-9]{3}_[a-z0-9_]+$");
  std::set<std::string> vistos;
  for (std::size_t p = 0; p < lista.size(); ++p) {
    const Migracion& m = lista[p];
    const std::string pos = std::to_string(p);
    const auto id = entero(m.id);
    if (!id)
      return std::unexpected(
          ErrorMigracion{"migración en posición " + pos + ": id no entero (" + texto_de(m.id) + ")", {}});
    // Ids start at 1 while positions start at 0, so position 0 must hold id 1; a gap, a repeat or
    // a wrong order shows up at the first position that does not fit.
    if (*id != static_cast<std::int64_t>(p) + 1)
      return std::unexpected(ErrorMigracion{"migraciones no contiguas/desordenadas: en posición " + pos +
                                                " se esperaba id " + std::to_string(p + 1) + " y vino " +
                                                std::to_string(*id),
                                            {}});
    if (!std::regex_match(m.name, forma))
      return std::unexpected(
          ErrorMigracion{"nombre de migración inválido: " + json(m.name).dump() + " (formato NNN_nombre)", {}});
    if (!m.name.starts_with(tres_cifras(*id) + "_"))
      return std::unexpected(ErrorMigracion{"el nombre " + m.name + " no corresponde a la migración " +
                                                std::to_string(*id) + " (se esperaba " + tres_cifras(*id) + "_…)",
                                            {}});
    if (!vistos.insert(m.name).second)
      return std::unexpected(ErrorMigracion{"nombre de migración duplicado: " + m.name, {}});
    // A section that is present but empty passes; one that is absent does not. subir and bajar
    // dereference these optionals without looking again.
    if (!m.up || !m.down)
      return std::unexpected(ErrorMigracion{"la migración " + m.name + " no define up/down explícitos", {}});
  }
  return {};
}

// 042 admits a third engine by editing the stored CHECK texts of two tables in place, which no ALTER TABLE can do.
constexpr std::string_view ANTIGRAVITY = "042_antigravity";

// The narrow text names two engines and the wide one three. Both must match the stored definition
// character for character, spaces included, since they are searched for as plain text.
struct ChequeoCli {
  const char* tabla;
  const char* estrecho;
  const char* ancho;
};
// The two tables write the list differently, one with a space after the comma and one without, so
// each needs its own pair.
constexpr ChequeoCli CHEQUEOS_CLI[] = {
    {"dulvo_agentes", "CHECK (cli IN ('claude', 'codex'))", "CHECK (cli IN ('claude', 'codex', 'antigravity'))"},
    {"dulvo_motor_cli", "CHECK (cli IN ('claude','codex'))", "CHECK (cli IN ('claude','codex','antigravity'))"},
};

// Swaps the CHECK text in both tables, to the wide form when `ensanchar` is true and back to the
// narrow one otherwise. It runs on the connection of the migration under way, after that
// migration's own statements, so its error makes the whole migration fail.
std::expected<void, std::string> cambiar_chequeo_cli(tl_db::Conexion& c, bool ensanchar) {
  auto version = tl_db::select_on(c, "PRAGMA schema_version", json::array());
  if (!version || version->size() != 1 || !(*version)[0]["schema_version"].is_number_integer())
    return std::unexpected("042_antigravity: no se pudo leer schema_version");
  // Kept from before the edit, because the new schema cookie has to differ from it; it is written
  // as this value plus one.
  const auto leida = (*version)[0]["schema_version"].get<std::int64_t>();

  // Both definitions are checked before the schema is made writable. The update below cannot tell
  // by itself: replace() leaves a text without the pattern as it was, yet the row still counts as
  // affected.
  for (const ChequeoCli& ch : CHEQUEOS_CLI) {
    const char* desde = ensanchar ? ch.estrecho : ch.ancho;
    auto filas = tl_db::select_on(c, "SELECT sql FROM sqlite_schema WHERE type = ? AND name = ?",
                                  json::array({"table", ch.tabla}));
    if (!filas || filas->size() != 1 || !(*filas)[0]["sql"].is_string() ||
        (*filas)[0]["sql"].get<std::string>().find(desde) == std::string::npos)
      return std::unexpected(std::string("042_antigravity: ") + ch.tabla + " no tiene el CHECK esperado");
  }

  if (auto on = tl_db::exec_on(c, "PRAGMA writable_schema = ON", json::array()); !on)
    return std::unexpected(on.error());
  // An error in the loop is held here, not returned at once, so that writable_schema is switched
  // off first. That switch belongs to the connection, and a rollback would not reset it.
  std::expected<void, std::string> editado;
  for (const ChequeoCli& ch : CHEQUEOS_CLI) {
    auto r = tl_db::exec_on(
        c, "UPDATE sqlite_schema SET sql = replace(sql, ?, ?) WHERE type = ? AND name = ?",
        json::array({ensanchar ? ch.estrecho : ch.ancho, ensanchar ? ch.ancho : ch.estrecho, "table", ch.tabla}));
    if (!r || r->rowsAffected != 1) {
      editado = std::unexpected(std::string("042_antigravity: no se actualizó el esquema de ") + ch.tabla);
      break;
    }
  }
  auto off = tl_db::exec_on(c, "PRAGMA writable_schema = OFF", json::array());
  if (!editado) return editado;
  if (!off) return std::unexpected(off.error());

  // A new schema cookie makes the connection re-read the edited definitions.
  if (auto v = tl_db::exec_on(c, "PRAGMA schema_version = " + std::to_string(leida + 1), json::array()); !v)
    return std::unexpected(v.error());

  // A sound store answers with a single row "ok"; more rows, or another text, describe damage.
  auto integridad = tl_db::select_on(c, "PRAGMA integrity_check", json::array());
  if (!integridad || integridad->size() != 1 || (*integridad)[0]["integrity_check"] != "ok")
    return std::unexpected("042_antigravity: integrity_check no terminó en ok");
  auto claves = tl_db::select_on(c, "PRAGMA foreign_key_check", json::array());
  if (!claves || !claves->empty())
    return std::unexpected("042_antigravity: foreign_key_check encontró referencias rotas");
  return {};
}

// Stops at the first statement that fails and passes its error on; the caller's transaction deals
// with the statements already run.
std::expected<void, std::string> correr_pasos(tl_db::Conexion& c, const std::vector<std::string>& pasos) {
  for (const std::string& sql : pasos)
    if (auto r = tl_db::exec_on(c, sql, json::array()); !r) return std::unexpected(r.error());
  return {};
}

// Applies migration `id` in one with_conn call: its statements, the extra edit for 042, its log
// row and the new user_version. Keeping them together is what stops the log and the version from
// drifting apart. A failure at id 5 is reported as a schema left at 4.
std::expected<void, ErrorMigracion> subir(tl_db::DbOwner& db, const Migracion& m, std::int64_t id) {
  auto hecho =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
        if (auto r = correr_pasos(c, *m.up); !r) return r;
        if (m.name == ANTIGRAVITY)
          if (auto r = cambiar_chequeo_cli(c, true); !r) return r;
        if (auto r = tl_db::exec_on(c,
                                    "INSERT INTO dulvo_schema_migrations (id, name, applied_at) VALUES (?, ?, "
                                    "strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
                                    json::array({id, m.name}));
            !r)
          return std::unexpected(r.error());
        if (auto r = tl_db::exec_on(c, "PRAGMA user_version = " + std::to_string(id), json::array()); !r)
          return std::unexpected(r.error());
        return {};
      });
  if (hecho) return {};
  return std::unexpected(ErrorMigracion{"falló la migración " + m.name + " (up): " + hecho.error() +
                                            ". La transacción revirtió entera; el esquema quedó en " +
                                            std::to_string(id - 1) + ".",
                                        m.name});
}

// Undoes migration `id` and leaves the store at id - 1, again within one with_conn call. The log
// row goes first, while the log table is sure to be there: the down statements that follow may
// drop that table.
std::expected<void, ErrorMigracion> bajar(tl_db::DbOwner& db, const Migracion& m, std::int64_t id) {
  auto hecho =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> std::expected<void, std::string> {
        if (auto r = tl_db::exec_on(c, "DELETE FROM dulvo_schema_migrations WHERE id = ?", json::array({id})); !r)
          return std::unexpected(r.error());
        if (auto r = correr_pasos(c, *m.down); !r) return r;
        if (m.name == ANTIGRAVITY)
          if (auto r = cambiar_chequeo_cli(c, false); !r) return r;
        if (auto r = tl_db::exec_on(c, "PRAGMA user_version = " + std::to_string(id - 1), json::array()); !r)
          return std::unexpected(r.error());
        return {};
      });
  if (hecho) return {};
  return std::unexpected(ErrorMigracion{"falló la migración " + m.name + " (down): " + hecho.error() +
                                            ". La transacción revirtió entera; el esquema sigue en " +
                                            std::to_string(id) + ".",
                                        m.name});
}

}  // namespace

std::filesystem::path carpeta_de_migraciones() {
  return std::filesystem::path(raiz_fuentes()) / "ui/src/datos/migraciones";
}

// Builds a migration from a file name and its text without judging either; revisar_lista does that
// later. For example "042_antigravity.sql" gives the name "042_antigravity" and the id 42.
Migracion migracion_de_texto(std::string_view nombre_de_archivo, std::string_view texto) {
  Migracion m;
  m.name = std::string(nombre_de_archivo.ends_with(".sql") ? nombre_de_archivo.substr(0, nombre_de_archivo.size() - 4)
                                                           : nombre_de_archivo);
  const std::string_view prefijo = std::string_view(m.name).substr(0, m.name.find('_'));
  // Up to 18 digits fit in a 64-bit integer, so stoll cannot overflow. Any other prefix is kept as
  // a string, which revisar_lista then reports as a non-integer id.
  const bool cifras = !prefijo.empty() && prefijo.size() <= 18 &&
                      std::all_of(prefijo.begin(), prefijo.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  m.id = cifras ? json(std::stoll(std::string(prefijo))) : json(std::string(prefijo));

  // Lines before "-- up" are dropped, and a "-- down" among them has no effect. The markers must
  // match the whole line exactly, so an indented one is treated as an ordinary comment.
  enum { Cabecera, Arriba, Abajo } estado = Cabecera;
  Seccion up, down;
  bool hay_up = false, hay_down = false;
  std::size_t desde = 0;
  // The `<=` lets the piece after the last newline through too, even when it is empty; the loop
  // leaves by the break.
  while (desde <= texto.size()) {
    const auto salto = texto.find('\n', desde);
    const std::string_view l = texto.substr(desde, salto == std::string_view::npos ? texto.npos : salto - desde);
    if (estado == Cabecera) {
      if (l == "-- up") estado = Arriba, hay_up = true;
    } else if (l == "-- down" && estado == Arriba) {
      estado = Abajo, hay_down = true;
    } else {
      (estado == Arriba ? up : down).linea(l);
    }
    if (salto == std::string_view::npos) break;
    desde = salto + 1;
  }
  // The flags keep an empty section apart from a missing one: the first gives an empty list, the
  // second leaves the optional unset.
  if (hay_up) m.up = up.terminar();
  if (hay_down) m.down = down.terminar();
  return m;
}

// Reads the .sql files directly in the folder, without entering subfolders. One unreadable file
// fails the whole reading, since a list with a hole in it could not be applied.
std::expected<std::vector<Migracion>, std::string> leer_migraciones(const std::filesystem::path& carpeta) {
  std::error_code ec;
  std::vector<std::filesystem::path> archivos;
  for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->path().extension() == ".sql") archivos.push_back(it->path());
  // Covers both a folder that cannot be opened and an error while stepping through it, as either
  // one ends the loop above.
  if (ec) return std::unexpected("no se pudo leer " + carpeta.string() + ": " + ec.message());
  // Directory order is unspecified. The zero-padded numbers make text order the same as number
  // order, so 009 comes before 010.
  std::sort(archivos.begin(), archivos.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
  std::vector<Migracion> lista;
  for (const auto& ruta : archivos) {
    std::ifstream in(ruta, std::ios::binary);
    std::ostringstream texto;
    texto << in.rdbuf();
    if (!in && !in.eof()) return std::unexpected("no se pudo leer " + ruta.string());
    lista.push_back(migracion_de_texto(ruta.filename().string(), texto.str()));
  }
  return lista;
}

// The files are read once per process, at the first call; a failure is kept as well, and later
// calls give the same one.
const std::expected<std::vector<Migracion>, std::string>& migraciones() {
  static const auto lista = leer_migraciones(carpeta_de_migraciones());
  return lista;
}

// Brings the store to version `objetivo`, or to the end of the list without one; 0 undoes
// everything. Every check comes before the first migration, so a refused list, target or history
// leaves the schema as it was.
std::expected<Informe, ErrorMigracion> migrar(tl_db::DbOwner& db, const std::vector<Migracion>& lista,
                                              std::optional<std::int64_t> objetivo) {
  if (auto r = revisar_lista(lista); !r) return std::unexpected(r.error());
  const auto n = static_cast<std::int64_t>(lista.size());
  const std::int64_t meta = objetivo.value_or(n);
  if (meta < 0) return std::unexpected(ErrorMigracion{"versión de esquema inválida: " + std::to_string(meta), {}});
  if (meta > n)
    return std::unexpected(ErrorMigracion{
        "objetivo " + std::to_string(meta) + " fuera de rango: esta app solo conoce hasta " + std::to_string(n), {}});

  // Cascades and composite keys only hold with foreign keys on; a connection that ignores the pragma must not migrate.
  auto fk = db.execute("PRAGMA foreign_keys = ON", json::array());
  auto leido = fk ? db.select("PRAGMA foreign_keys", json::array()) : std::expected<tl_db::Filas, std::string>();
  if (!fk || !leido || leido->empty() || (*leido)[0]["foreign_keys"] != 1)
    return std::unexpected(
        ErrorMigracion{"PRAGMA foreign_keys=ON no quedó activo en la conexión del migrator (leído: " +
                           (leido && !leido->empty() ? (*leido)[0].dump() : std::string("null")) +
                           "). El backend no garantiza pragmas por conexión.",
                       {}});

  auto uv = db.select("PRAGMA user_version", json::array());
  if (!uv || uv->empty() || !(*uv)[0]["user_version"].is_number_integer())
    return std::unexpected(ErrorMigracion{"no se pudo leer PRAGMA user_version", {}});
  const auto v = (*uv)[0]["user_version"].get<std::int64_t>();
  const std::string vs = std::to_string(v);
  // A store ahead of the list cannot be moved even downwards, because the down statements for its
  // extra migrations are not in the list.
  if (v > n)
    return std::unexpected(ErrorMigracion{"la base está en la versión " + vs + " y esta app solo conoce hasta " +
                                              std::to_string(n) + ": actualizá la aplicación",
                                          {}});

  // At version 0 the log is not consulted, as a new store has no such table yet. Above 0 it must
  // hold exactly v rows that match the list by id and name.
  if (v > 0) {
    auto historia = db.select("SELECT id, name FROM dulvo_schema_migrations ORDER BY id", json::array());
    if (!historia)
      return std::unexpected(ErrorMigracion{
          "user_version=" + vs + " pero la bitácora dulvo_schema_migrations no es legible: base inconsistente", {}});
    if (static_cast<std::int64_t>(historia->size()) != v)
      return std::unexpected(ErrorMigracion{"base inconsistente: user_version=" + vs + " pero la bitácora tiene " +
                                                std::to_string(historia->size()) + " filas",
                                            {}});
    for (std::size_t i = 0; i < historia->size(); ++i) {
      const json& fila = (*historia)[i];
      const std::int64_t p = static_cast<std::int64_t>(i) + 1;
      const std::string id = texto_de(fila["id"]);
      const std::string nombre = texto_de(fila["name"]);
      // The row count alone would miss a gap: at version 3, rows 1, 2 and 4 are three rows, but
      // position 3 holds id 4.
      if (fila["id"] != p)
        return std::unexpected(ErrorMigracion{
            "base inconsistente: user_version=" + vs + " exige la bitácora 1.." + vs + ", pero en la posición " +
                std::to_string(p) + " está anotada la migración " + id + " (\"" + nombre + "\"): historia no contigua",
            {}});
      if (p > n)
        return std::unexpected(
            ErrorMigracion{"la base aplicó la migración " + id + " (" + nombre + ") que esta app no conoce", {}});
      const Migracion& m = lista[i];
      // The same number under another name means the store was built by a different migration, so
      // the statements in the list may not fit its schema.
      if (m.name != nombre)
        return std::unexpected(ErrorMigracion{"la migración " + id + " cambió de identidad: la base tiene \"" + nombre +
                                                  "\" y el código trae \"" + m.name + "\"",
                                              m.name});
    }
  }

  Informe informe{.from = v, .to = v, .direction = "none", .applied = {}};
  if (meta == v) return informe;
  informe.direction = meta > v ? "up" : "down";
  if (meta > v) {
    // From 2 to 4 this applies 3 and then 4. Each migration has its own with_conn call, so if 4
    // fails the store stays at 3 and a later call goes on from there.
    for (std::int64_t k = v + 1; k <= meta; ++k) {
      const Migracion& m = lista[static_cast<std::size_t>(k - 1)];
      if (auto r = subir(db, m, k); !r) return std::unexpected(r.error());
      informe.to = k;
      informe.applied.push_back(m.name);
    }
  } else {
    // Newest first: from 4 to 2 this undoes 4 and then 3, each on the schema it left behind when
    // it was applied.
    for (std::int64_t k = v; k > meta; --k) {
      const Migracion& m = lista[static_cast<std::size_t>(k - 1)];
      if (auto r = bajar(db, m, k); !r) return std::unexpected(r.error());
      informe.to = k - 1;
      informe.applied.push_back(m.name);
    }
  }
  return informe;
}

std::expected<Informe, ErrorMigracion> migrar(tl_db::DbOwner& db, std::optional<std::int64_t> objetivo) {
  const auto& lista = migraciones();
  if (!lista) return std::unexpected(ErrorMigracion{lista.error(), {}});
  return migrar(db, *lista, objetivo);
}

namespace {

// Used for the template and for its copies alike, since a copy has the template's bytes and must
// open with the same key.
std::expected<std::unique_ptr<tl_db::DbOwner>, std::string> abrir(const std::filesystem::path& ruta) {
  return tl_db::DbOwner::open({.ruta = ruta, .clave = std::string(CLAVE_DE_PRUEBA), .espera_ms = 5000, .reloj = {}});
}

// Where the migrated store of this build is kept: beside the test program, under a name made of the program's
// identity (its size and modification time) and of the migrations it applies, so that a rebuilt program or a changed
// migration never takes an older store. Empty when the program cannot be found.
std::optional<std::filesystem::path> ruta_guardada(const std::vector<Migracion>& lista) {
  std::error_code ec;
  const auto programa = std::filesystem::read_symlink("/proc/self/exe", ec);
  struct stat datos {};
  if (ec || ::stat(programa.c_str(), &datos) != 0) return std::nullopt;
  // Size and modification time stand for the program's code, which also shapes the store: the
  // CHECK edit of 042 is not in the migration files.
  std::string huella = std::to_string(datos.st_size) + ' ' + std::to_string(datos.st_mtim.tv_sec) + '.' +
                       std::to_string(datos.st_mtim.tv_nsec);
  // The zero byte between texts keeps their limits in the hash, so "ab" and "c" do not give the
  // same input as "a" and "bc". The down statements are left out because a fully migrated store
  // never ran them.
  for (const auto& m : lista) {
    huella += '\0' + m.name;
    for (const auto& sentencia : m.up.value_or(std::vector<std::string>{})) huella += '\0' + sentencia;
  }
  return programa.parent_path() / (programa.filename().string() + ".plantillas") /
         (hex::sha256(huella).substr(0, 32) + ".db");
}

// Puts the migrated store where the later test processes of this build find it. It appears whole or not at all (a
// rename); the stores of earlier builds in that folder go. A failure only leaves each process to migrate its own.
void guardar(const std::filesystem::path& hecha, const std::filesystem::path& destino) {
  std::error_code ec;
  std::filesystem::create_directories(destino.parent_path(), ec);
  // The process id keeps test processes that start together from writing to the same file. The
  // name lies in the destination's folder so that the rename stays within one file system.
  const auto provisional = destino.string() + "." + std::to_string(::getpid());
  std::filesystem::copy_file(hecha, provisional, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(provisional, destino, ec);
  if (ec) {
    std::filesystem::remove(provisional, ec);
    return;
  }
  // Copies still being written by other processes end in a process id, not in ".db", so this
  // clean-up passes them by.
  for (const auto& otra : std::filesystem::directory_iterator(destino.parent_path(), ec))
    if (otra.path() != destino && otra.path().extension() == ".db") std::filesystem::remove(otra.path(), ec);
}

// The store every StoreTemporal copies, made once per build of the test program: every test is a process of its
// own, and migrating a new store took each of them a sixth of a second (half a second under the sanitizers). Closed
// once migrated, which folds the write-ahead log into the file.
class Plantilla {
 public:
  // Ends in one of three ways: a kept store is taken as it is, a new one is migrated in a
  // temporary folder, or fallo_ holds the reason for a failure. ruta() is of use only when fallo()
  // is empty.
  Plantilla() {
    const auto& lista = migraciones();
    if (!lista) {
      fallo_ = lista.error();
      return;
    }
    const auto guardada = ruta_guardada(*lista);
    std::error_code ec;
    if (guardada && std::filesystem::exists(*guardada, ec)) {
      ruta_ = *guardada;
      return;
    }
    dir_.emplace();
    ruta_ = dir_->ruta() / "dulvo.db";
    {
      // The owner lives in this inner block so that the store is closed before guardar copies the
      // file below; a copy taken while it was open could lack recent writes.
      auto db = abrir(ruta_);
      if (!db) {
        fallo_ = db.error();
        return;
      }
      if (auto hecho = migrar(**db, *lista); !hecho) {
        fallo_ = hecho.error().mensaje;
        return;
      }
    }
    // This process goes on using its own store in dir_ even after a copy has been kept for the
    // others.
    if (guardada) guardar(ruta_, *guardada);
  }
  const std::filesystem::path& ruta() const { return ruta_; }
  const std::optional<std::string>& fallo() const { return fallo_; }

 private:
  // Only for a store this process migrates itself.
  std::optional<DirTemporal> dir_;
  std::filesystem::path ruta_;
  std::optional<std::string> fallo_;
};

}  // namespace

// The template is made at the first StoreTemporal of the process and shared by the later ones; if
// it failed, each of them throws the same reason. Tests then write to their own copy, so the
// template stays as migrated.
StoreTemporal::StoreTemporal() {
  static const Plantilla plantilla;
  if (plantilla.fallo()) throw std::runtime_error("StoreTemporal: " + *plantilla.fallo());
  std::error_code ec;
  std::filesystem::copy_file(plantilla.ruta(), ruta(), ec);
  if (ec) throw std::runtime_error("StoreTemporal: " + ec.message());
  auto abierto = abrir(ruta());
  if (!abierto) throw std::runtime_error("StoreTemporal: " + abierto.error());
  db_ = std::move(*abierto);
}

}  // namespace prueba
