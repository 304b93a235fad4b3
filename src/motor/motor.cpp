/*
 * Keeps one stored row per engine and answers from it whether that engine can be used now. A probe
 * finds the program, runs its session command and classifies the answer; real generations and the
 * owner's tests write to the same row, and a breaker in it pauses an engine that keeps failing.
 * The entry points that read a row, change it and write it back hold COORDINADOR_ESTADO for the
 * whole sequence, so one update cannot overwrite another. The current time is taken from the store
 * and passed down as `ahora`, so all decisions of one operation share one moment. Version texts
 * sit in a separate in-memory cache with its own mutex.
 */
#include "src/motor/motor.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <utility>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/motor/motor_clasificar.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"

namespace motor {

namespace {

using nlohmann::json;

// The order must follow the Estado enumerators, because nombre indexes this table and estado_de
// casts the position back. The texts are also what the store holds: renaming one would make
// existing rows read as inservible.
constexpr std::array<std::string_view, 7> NOMBRES = {"disponible", "ausente", "deslogueado", "vencido",
                                                     "ocupado",    "timeout", "inservible"};

// Tried first; LEER_ANTIGUA is the same query without the last two columns, for a store whose
// table does not have them.
constexpr std::string_view LEER =
    "SELECT cli, estado, detalle, ruta, version, medido_at, fallos, abierto_hasta, comprobado_at, "
    "intento_generacion_at FROM dulvo_motor_cli WHERE cli = ?";
constexpr std::string_view LEER_ANTIGUA =
    "SELECT cli, estado, detalle, ruta, version, medido_at, fallos, abierto_hasta FROM dulvo_motor_cli WHERE cli = ?";
// Insert or update in one statement, keyed by cli. The placeholders follow the order of the
// parameter array in guardar.
constexpr std::string_view GUARDAR =
    "INSERT INTO dulvo_motor_cli (cli, estado, detalle, ruta, version, medido_at, fallos, abierto_hasta, "
    "comprobado_at, intento_generacion_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(cli) DO UPDATE SET "
    "estado = excluded.estado, detalle = excluded.detalle, ruta = excluded.ruta, version = excluded.version, "
    "medido_at = excluded.medido_at, fallos = excluded.fallos, abierto_hasta = excluded.abierto_hasta, "
    "comprobado_at = excluded.comprobado_at, intento_generacion_at = excluded.intento_generacion_at";
// Takes the first eight parameters of GUARDAR in the same order, so guardar only has to drop the
// last two. On an existing row the columns it does not name keep their values.
constexpr std::string_view GUARDAR_ANTIGUA =
    "INSERT INTO dulvo_motor_cli (cli, estado, detalle, ruta, version, medido_at, fallos, abierto_hasta) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(cli) DO UPDATE SET estado = excluded.estado, detalle = excluded.detalle, "
    "ruta = excluded.ruta, version = excluded.version, medido_at = excluded.medido_at, fallos = excluded.fallos, "
    "abierto_hasta = excluded.abierto_hasta";

constexpr std::string_view SIN_PROVEEDOR = "Ese proveedor no está disponible";

using filas::entero_de;
using filas::texto_de;

// Turns a selected row into a Fila. A state text that is not in NOMBRES becomes inservible through
// estado_de, so an odd row is never taken for a working engine.
Fila fila_de(const json& j) {
  Fila f;
  f.cli = texto_de(j, "cli");
  f.estado = estado_de(texto_de(j, "estado"));
  f.detalle = texto_de(j, "detalle");
  f.ruta = texto_de(j, "ruta");
  f.version = texto_de(j, "version");
  f.medido_at = texto_de(j, "medido_at");
  f.fallos = entero_de(j, "fallos");
  f.abierto_hasta = texto_de(j, "abierto_hasta");
  f.comprobado_at = texto_de(j, "comprobado_at");
  f.intento_generacion_at = texto_de(j, "intento_generacion_at");
  return f;
}

// An empty time means never, so it is never "later" than anything.
bool abierto_en(const Fila& f, std::string_view ahora) { return !f.abierto_hasta.empty() && f.abierto_hasta > ahora; }

// Matches the exact lowercase names, so "Claude" is rejected and cannot create a second row beside
// "claude".
bool proveedor_conocido(std::string_view cli) { return cli == "claude" || cli == "codex"; }

// Fills `fila` with something to edit, either the stored row or the unmeasured placeholder, and
// returns the stored row by itself. Callers need both: the first to write back, the second to let
// the breaker know whether there was any history.
std::expected<std::optional<Fila>, std::string> leer_o_nada(tl_db::DbOwner& db, std::string_view cli,
                                                            std::string_view ahora, Fila& fila) {
  auto previa = leer(db, cli);
  if (!previa) return std::unexpected(previa.error());
  fila = *previa ? **previa : fila_sin_medicion(cli, ahora);
  return *previa;
}

// Fresh: measured after now - 300 s. When the store cannot compute that moment the row is treated as stale.
bool fresco(tl_db::DbOwner& db, const Fila& f, std::string_view ahora) {
  if (f.medido_at.empty()) return false;
  // Moments are compared as text, which works while both come from the same clock format. At
  // 12:10:00 the limit is 12:05:00: a row measured at 12:05:01 is fresh, one measured at exactly
  // 12:05:00 is not.
  const auto limite = salida::reloj_mas(db, ahora, -SEGUNDOS_FRESCO);
  return limite && f.medido_at > *limite;
}

// The version through the cache: measured only when the path is new or its file changed since.
std::string version_en_cache(const std::string& ruta, std::uint64_t techo_ms) {
  struct stat st {};
  // Without a modification time there is nothing to compare a cached entry with, so the program is
  // asked directly and nothing is stored. stat follows links, so replacing the target of a link
  // counts as a change.
  if (::stat(ruta.c_str(), &st) != 0) return version(ruta, techo_ms);
  const std::int64_t segundos = st.st_mtim.tv_sec, nanos = st.st_mtim.tv_nsec;
  {
    std::lock_guard cerrojo(VERSIONES.mutex);
    const auto it = VERSIONES.entradas.find(ruta);
    if (it != VERSIONES.entradas.end() && it->second.segundos == segundos && it->second.nanos == nanos) {
      return it->second.version;
    }
  }
  // Runs without the lock, since the program may take up to techo_ms. Two threads may therefore
  // both measure the same path, and the later one simply overwrites the entry.
  std::string v = version(ruta, techo_ms);
  std::lock_guard cerrojo(VERSIONES.mutex);
  // Keeps the cache at 16 entries at most: a seventeenth path empties it and is then stored alone,
  // while a known path is updated in place.
  if (!VERSIONES.entradas.contains(ruta) && VERSIONES.entradas.size() > 15) VERSIONES.entradas.clear();
  // The time stored was read before the program ran. If the file is replaced during the run, the
  // next call sees a different time and measures again.
  VERSIONES.entradas[ruta] = {segundos, nanos, v};
  return v;
}

// Tried by candidatas twice, as an absolute path and under the home folder, and only for codex.
constexpr std::string_view CHATGPT_CODEX = "/Applications/ChatGPT.app/Contents/Resources/codex";

}  // namespace

std::string_view nombre(Estado estado) { return NOMBRES[static_cast<std::size_t>(estado)]; }

// Inverse of nombre. An unknown or empty text gives inservible, which neither usable nor
// usable_proactivo accepts.
Estado estado_de(std::string_view texto) {
  for (std::size_t i = 0; i < NOMBRES.size(); ++i) {
    if (NOMBRES[i] == texto) return static_cast<Estado>(i);
  }
  return Estado::inservible;
}

// Only these three move the breaker. An engine that is not installed, signed out or expired needs
// action from the user, and pausing it would not help.
bool es_fallo_contado(Estado estado) {
  return estado == Estado::ocupado || estado == Estado::timeout || estado == Estado::inservible;
}

// The prefix of the detail is the only thing that tells an exhausted quota from any other ocupado,
// so code that rewrites a detail has to respect it.
bool es_detalle_de_cupo(std::string_view detalle) { return detalle.starts_with(PREFIJO_CUPO); }

// Computes the next failure count and pause deadline without storing them. Success clears both,
// and a state that is not a counted failure carries them over unchanged. A counted failure adds
// one, and from FALLOS_PARA_ABRIR on it sets the deadline SEGUNDOS_ABIERTO after `ahora`.
std::expected<Breaker, std::string> Breaker::siguiente(tl_db::DbOwner& db, const std::optional<Fila>& previa,
                                                       Estado nuevo, std::string_view ahora) {
  if (nuevo == Estado::disponible) return Breaker{0, ""};
  if (!es_fallo_contado(nuevo)) return previa ? Breaker{previa->fallos, previa->abierto_hasta} : Breaker{0, ""};
  if (!previa) return Breaker{1, ""};
  const std::int64_t fallos = previa->fallos + 1;
  // The count is not reset when a pause runs out. An engine already at the threshold is paused
  // again by its next counted failure, and only an available result brings it back to zero.
  if (fallos < FALLOS_PARA_ABRIR) return Breaker{fallos, previa->abierto_hasta};
  auto hasta = salida::reloj_mas(db, ahora, SEGUNDOS_ABIERTO);
  if (!hasta) return std::unexpected(hasta.error());
  return Breaker{fallos, std::move(*hasta)};
}

// The interface's names are written out here because they differ from the stored column names, as
// in medidoAt for medido_at.
nlohmann::ordered_json a_json(const VistaEstadoIa& v) {
  nlohmann::ordered_json j;
  j["cli"] = v.cli;
  j["estado"] = v.estado;
  j["detalle"] = v.detalle;
  j["ruta"] = v.ruta;
  j["version"] = v.version;
  j["medidoAt"] = v.medido_at;
  j["comprobadoAt"] = v.comprobado_at;
  j["listo"] = v.listo;
  j["probado"] = v.probado;
  j["breakerAbierto"] = v.breaker_abierto;
  j["sinCupo"] = v.sin_cupo;
  return j;
}

// Recognises the SQLite messages for an absent column in a query, an absent column in an insert
// and an absent table. The comparison ignores ASCII case. Other errors are real failures and must
// not trigger the older statements.
bool falta_el_esquema(std::string_view error) {
  std::string bajo(error);
  for (char& c : bajo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return bajo.find("no such column") != std::string::npos || bajo.find("has no column named") != std::string::npos ||
         bajo.find("no such table") != std::string::npos;
}

// No value means the engine was never measured; an error means the store failed. Callers treat the
// two differently, so they must not be merged.
std::expected<std::optional<Fila>, std::string> leer(tl_db::DbOwner& db, std::string_view cli) {
  const json params = json::array({cli});
  auto filas = db.select(LEER, params);
  if (!filas && falta_el_esquema(filas.error())) {
    filas = db.select(LEER_ANTIGUA, params);
    // If even the shorter query does not fit, the table itself is not usable yet, and this counts
    // as never measured instead of as an error.
    if (!filas && falta_el_esquema(filas.error())) return std::nullopt;
  }
  if (!filas) return std::unexpected("motor: " + filas.error());
  if (filas->empty()) return std::nullopt;
  return fila_de(filas->front());
}

std::expected<void, std::string> guardar(tl_db::DbOwner& db, const Fila& f) {
  json params = json::array({f.cli, nombre(f.estado), f.detalle, f.ruta, f.version, f.medido_at, f.fallos,
                             f.abierto_hasta, f.comprobado_at, f.intento_generacion_at});
  auto hecho = db.execute(GUARDAR, params);
  if (!hecho && falta_el_esquema(hecho.error())) {
    // The higher index goes first: erasing 8 first would shift the last element down to 8 and
    // leave 9 out of range. The values dropped are comprobado_at and intento_generacion_at.
    params.erase(9);
    params.erase(8);
    hecho = db.execute(GUARDAR_ANTIGUA, params);
  }
  if (!hecho) return std::unexpected("motor: " + hecho.error());
  return {};
}

// Placeholder for an engine without a row. It is inservible, so it cannot pass as usable, and it
// reaches the store only if the caller saves it after editing.
Fila fila_sin_medicion(std::string_view cli, std::string_view ahora) {
  Fila f;
  f.cli = cli;
  f.estado = Estado::inservible;
  f.detalle = "todavía no se midió la conexión";
  f.medido_at = ahora;
  return f;
}

// Records a failure seen in real use. The edit starts from the stored row, so the path, version
// and proof times survive it.
std::expected<void, std::string> registrar_fallo_real(tl_db::DbOwner& db, std::string_view cli, Estado estado,
                                                      std::string_view detalle, std::string_view ahora) {
  std::lock_guard cerrojo(COORDINADOR_ESTADO);
  Fila fila;
  auto previa = leer_o_nada(db, cli, ahora, fila);
  if (!previa) return std::unexpected(previa.error());
  auto breaker = Breaker::siguiente(db, *previa, estado, ahora);
  if (!breaker) return std::unexpected(breaker.error());
  // A timeout or unusable answer of a working engine only counts toward the breaker; a quota shows as ocupado.
  if (!es_fallo_contado(estado) || es_detalle_de_cupo(detalle)) fila.estado = estado;
  // Detail and time change even when the state does not. A disponible engine that times out stays
  // disponible with one more failure and the timeout's text, and stops being usable only when the
  // breaker opens.
  fila.detalle = detalle;
  fila.medido_at = ahora;
  fila.fallos = breaker->fallos;
  fila.abierto_hasta = std::move(breaker->abierto_hasta);
  return guardar(db, fila);
}

// A completed real answer is the strongest evidence: it sets the engine to disponible, marks it as
// proven and clears both the breaker and any exhausted quota. The stored path and version are
// kept.
std::expected<void, std::string> registrar_respuesta_real(tl_db::DbOwner& db, std::string_view cli,
                                                          std::string_view ahora) {
  std::lock_guard cerrojo(COORDINADOR_ESTADO);
  if (!proveedor_conocido(cli)) return std::unexpected(std::string(SIN_PROVEEDOR));
  Fila fila;
  if (auto previa = leer_o_nada(db, cli, ahora, fila); !previa) return std::unexpected(previa.error());
  fila.estado = Estado::disponible;
  fila.detalle = "la última respuesta real del agente terminó correctamente";
  fila.medido_at = fila.comprobado_at = fila.intento_generacion_at = ahora;
  fila.fallos = 0;
  fila.abierto_hasta.clear();
  return guardar(db, fila);
}

// Records the owner's test. A finished one has the same effect as a real answer. An unfinished one
// only withdraws the proof: state, failure count and pause stay as they were.
std::expected<VistaEstadoIa, std::string> registrar_prueba(tl_db::DbOwner& db, std::string_view cli, bool termino,
                                                           std::string_view ahora) {
  std::lock_guard cerrojo(COORDINADOR_ESTADO);
  if (!proveedor_conocido(cli)) return std::unexpected(std::string(SIN_PROVEEDOR));
  Fila fila;
  if (auto previa = leer_o_nada(db, cli, ahora, fila); !previa) return std::unexpected(previa.error());
  fila.medido_at = ahora;
  if (termino) {
    fila.estado = Estado::disponible;
    fila.detalle = "la última prueba terminó con una respuesta";
    fila.fallos = 0;
    fila.abierto_hasta.clear();
    fila.comprobado_at = fila.intento_generacion_at = ahora;
  } else {
    // A quota detail is left alone because its prefix is what usable and vista recognise;
    // overwriting it would turn the row into an ordinary ocupado.
    if (!es_detalle_de_cupo(fila.detalle)) fila.detalle = "la última prueba no terminó; la app volverá a verificar";
    // Without this time usable_proactivo answers false, although the engine may still be
    // disponible and shown as ready.
    fila.comprobado_at.clear();
    fila.intento_generacion_at.clear();
  }
  if (auto hecho = guardar(db, fila); !hecho) return std::unexpected(hecho.error());
  return vista(fila, ahora);
}

// Decides for work the user asked for. An exhausted quota still passes while the breaker is
// closed, because only a real answer or a finished test can show that the quota is back. A row
// that does not exist answers false.
std::expected<bool, std::string> usable(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora) {
  auto fila = leer(db, cli);
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return false;
  const Fila& f = **fila;
  const bool cupo = f.estado == Estado::ocupado && es_detalle_de_cupo(f.detalle);
  return (f.estado == Estado::disponible || cupo) && !abierto_en(f, ahora);
}

// Stricter than usable: the engine must be disponible and also proven by a real answer or a
// finished test. A probe that merely found a valid session is not enough, and an exhausted quota
// does not pass.
std::expected<bool, std::string> usable_proactivo(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora) {
  auto fila = leer(db, cli);
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return false;
  const Fila& f = **fila;
  return f.estado == Estado::disponible && !abierto_en(f, ahora) && !f.comprobado_at.empty();
}

// Derives the interface's flags at the moment `ahora`, so the same row can show an open breaker
// now and a closed one later without being written. Unlike usable, `listo` is false for an
// exhausted quota.
VistaEstadoIa vista(const Fila& f, std::string_view ahora) {
  VistaEstadoIa v;
  v.cli = f.cli;
  v.estado = nombre(f.estado);
  v.detalle = f.detalle;
  v.ruta = f.ruta;
  v.version = f.version;
  v.medido_at = f.medido_at;
  v.comprobado_at = f.comprobado_at;
  v.breaker_abierto = abierto_en(f, ahora);
  v.listo = f.estado == Estado::disponible && !v.breaker_abierto;
  v.probado = !f.comprobado_at.empty();
  v.sin_cupo = f.estado == Estado::ocupado && es_detalle_de_cupo(f.detalle);
  return v;
}

// Classifies a finished generation and stores it only when it counts as a failure. A store that
// cannot be written is logged, and the caller still receives the classification.
Clasificacion registrar_generacion(tl_db::DbOwner& db, std::string_view cli, std::string_view etiqueta,
                                   const cli::SalidaCli& salida, std::string_view texto, std::string_view ahora) {
  Clasificacion c = clasificar_generacion(etiqueta, salida, texto);
  // A cancellation is the caller's choice, not the engine's failure; an available answer is recorded by whoever
  // accepts it.
  if (c.estado != Estado::disponible && !salida.abortado) {
    if (auto hecho = registrar_fallo_real(db, cli, c.estado, c.detalle, ahora); !hecho) {
      bitacora::evento(bitacora::Nivel::Aviso, "motor_fallo_no_registrado",
                       {{"motivo", bitacora::Texto{hecho.error()}}});
    }
  }
  return c;
}

std::expected<void, std::string> RegistroDb::abrir() {
  auto owner = db::owner(estado_);
  if (!owner) return std::unexpected(owner.error());
  db_ = std::move(*owner);
  return {};
}

// Gives the store's current time in the format the rows use, so it can be compared with their text
// moments. Calling it before abrir is reported as an error.
std::expected<std::string, std::string> RegistroDb::ahora() {
  if (!db_) return std::unexpected(std::string("motor: el almacén no está abierto"));
  return salida::reloj_mas(*db_, "now", 0);
}

void RegistroDb::registrar_generacion(std::string_view cli, std::string_view nombre, const cli::SalidaCli& salida,
                                      std::string_view texto, std::string_view ahora) {
  // Without an open store there is nowhere to record, and the result is dropped without a message;
  // the generation itself is not affected.
  if (!db_) return;
  // The qualification is needed because the member of the same name hides the free function.
  motor::registrar_generacion(*db_, cli, nombre, salida, texto, ahora);
}

std::expected<nlohmann::ordered_json, std::string> dulvo_motor_generar(db::EstadoDb& estado, const std::string& bin,
                                                                       const std::string& ruta,
                                                                       const std::string& prompt,
                                                                       std::uint64_t timeout_ms) {
  RegistroDb registro(estado);
  return aislado::dulvo_motor_generar(registro, bin, ruta, prompt, timeout_ms);
}

// Lists the places to look in order of preference: PATH folders, known installation folders, then
// the application bundle for codex. With the PATH "/a::/b/" the list for codex begins "/a/codex",
// "/b/codex".
std::vector<std::string> candidatas(std::string_view cli, std::string_view home, std::string_view path) {
  std::vector<std::string> carpetas;
  for (std::size_t i = 0; i <= path.size();) {
    const std::size_t fin = std::min(path.find(':', i), path.size());
    // An empty segment, from a doubled, leading or trailing colon, is skipped and not read as the
    // current folder.
    if (fin > i) carpetas.emplace_back(path.substr(i, fin - i));
    i = fin + 1;
  }
  for (const std::string_view c : CARPETAS_DE_INSTALACION) {
    // "~/x" becomes home + "/x"; no shell is involved that would expand the tilde.
    carpetas.push_back(c.starts_with("~/") ? std::string(home) + "/" + std::string(c.substr(2)) : std::string(c));
  }
  std::vector<std::string> lista;
  const auto agregar = [&lista](std::string ruta) {
    // A linear search keeps the first occurrence and its place, which a sorted set would lose; the
    // order is what ubicar relies on.
    if (std::find(lista.begin(), lista.end(), ruta) == lista.end()) lista.push_back(std::move(ruta));
  };
  // Trailing separators are removed so that "/usr/bin" and "/usr/bin/" give one candidate and not
  // two.
  for (std::string& carpeta : carpetas) {
    while (!carpeta.empty() && (carpeta.back() == '/' || carpeta.back() == '\\')) carpeta.pop_back();
    const std::filesystem::path programa(cli);
    agregar(utf8::reparar((carpeta.empty() ? programa : std::filesystem::path(carpeta) / programa).native()));
  }
  // Byte-exact on purpose: only the engine named exactly "codex" ships inside the desktop application.
  if (cli == "codex") {
    agregar(std::string(CHATGPT_CODEX));
    agregar(std::string(home) + std::string(CHATGPT_CODEX));
  }
  return lista;
}

// The first candidate that exists wins, so a program on the PATH is preferred to one in an
// installation folder.
std::optional<std::string> ubicar(std::string_view cli, std::string_view home, std::string_view path) {
  for (std::string& ruta : candidatas(cli, home, path)) {
    if (cli::dulvo_cli_existe(ruta)) return std::move(ruta);
  }
  return std::nullopt;
}

// An unknown engine is an error, while a known engine that is not installed is a success without a
// value.
std::expected<std::optional<std::string>, std::string> dulvo_motor_ubicar(const std::string& cli) {
  if (!proveedor_conocido(cli)) return std::unexpected(std::string(SIN_PROVEEDOR));
  const cli::EntornoCli entorno = cli::dulvo_cli_entorno();
  return ubicar(cli, entorno.home, entorno.path);
}

// Looks for the name inside the text, ignoring case, so a full path works as well as a bare name.
// "claude" is tested first, and a name with neither gets the same arguments as claude.
std::vector<std::string> argv_sesion(std::string_view cli) {
  const std::string bajo = utf8::minusculas(cli);
  if (bajo.find("claude") != std::string::npos) return {"auth", "status"};
  if (bajo.find("codex") != std::string::npos) return {"login", "status"};
  return {"auth", "status"};
}

// Returns an empty text when the program cannot run or exceeds the ceiling. The exit status is not
// considered. Standard error is used when standard output is blank, and the result is the first
// line, trimmed and cut to 80.
std::string version(const std::string& ruta, std::uint64_t techo_ms) {
  const auto r = cli::ejecutar_con_techo(ruta, {"--version"}, techo_ms);
  if (!r || r->error || r->agotado) return {};
  std::string_view linea = utf8::recortar(r->stdout_).empty() ? r->stderr_ : r->stdout_;
  linea = linea.substr(0, linea.find('\n'));
  if (linea.ends_with('\r')) linea.remove_suffix(1);
  return utf8::cortar(utf8::recortar(linea), 80);
}

// Examines one engine without touching the store: find the program, run its session command,
// classify, then ask for the version. Each early return still gives a complete state and detail,
// so a failed probe is an ordinary result and not an error.
Sondeo sondear_con_impl(std::string_view cli, std::string_view home, std::string_view path, std::uint64_t techo_ms,
                        bool con_cache) {
  Sondeo s;
  s.cli = cli;
  auto ruta = ubicar(cli, home, path);
  if (!ruta) {
    s.estado = Estado::ausente;
    s.detalle = "no está en el PATH ni en los " + std::to_string(CARPETAS_DE_INSTALACION.size()) +
                " directorios de instalación conocidos";
    return s;
  }
  s.ruta = std::move(*ruta);
  // Set only once a program was found. pasada_con reads an empty argv as "no command was run".
  s.argv = argv_sesion(cli);
  const auto salida = cli::ejecutar_con_techo(s.ruta, s.argv, techo_ms);
  if (!salida) {
    s.estado = Estado::inservible;
    s.detalle = "no se pudo ejecutar (" + salida.error() + "); sesión no demostrada";
    return s;
  }
  Clasificacion c = clasificar(cli, *salida);
  s.estado = c.estado;
  s.detalle = std::move(c.detalle);
  // A status command that could not run or hung says nothing about the program's version: it is not asked.
  if (!salida->error && !salida->agotado) {
    s.version = con_cache ? version_en_cache(s.ruta, techo_ms) : version(s.ruta, techo_ms);
  }
  return s;
}

// Merges a probe with the earlier row and stores it. `previa` must be the row read under the lock
// the caller still holds, or the breaker would be computed from old history.
std::expected<Fila, std::string> guardar_sondeo(tl_db::DbOwner& db, std::string_view cli, const Sondeo& sondeo,
                                                const std::optional<Fila>& previa, std::string_view ahora) {
  Estado estado = sondeo.estado;
  std::string detalle = sondeo.detalle;
  Breaker breaker;
  // Example: a row with an exhausted quota meets a probe that finds a valid session. State,
  // detail, count and pause stay as stored, and only the path, version and measuring time are
  // renewed.
  if (previa && estado == Estado::disponible && previa->estado == Estado::ocupado &&
      es_detalle_de_cupo(previa->detalle)) {
    // Only a real answer or a finished owner test clears an exhausted quota; a signed-in status proves neither.
    estado = Estado::ocupado;
    detalle = previa->detalle;
    breaker = {previa->fallos, previa->abierto_hasta};
  } else {
    auto siguiente = Breaker::siguiente(db, previa, estado, ahora);
    if (!siguiente) return std::unexpected(siguiente.error());
    breaker = std::move(*siguiente);
  }
  // The proof columns stay out, so one statement fits both schemas and a probe never proves an engine.
  auto hecho = db.execute(GUARDAR_ANTIGUA, json::array({cli, nombre(estado), detalle, sondeo.ruta, sondeo.version,
                                                        ahora, breaker.fallos, breaker.abierto_hasta}));
  if (!hecho) return std::unexpected("motor: " + hecho.error());
  // Read back instead of built here, so the result carries the proof times that the statement
  // above did not touch.
  auto fila = leer(db, cli);
  if (!fila) return std::unexpected(fila.error());
  if (!*fila) return std::unexpected(std::string("motor: el sondeo no quedó persistido"));
  return std::move(**fila);
}

// One periodic check. `cli` is the key of the stored row and `buscar` the program name searched
// for. The lock is held during the probe itself, so other state changes wait until it ends.
std::expected<Pasada, std::string> pasada_con(tl_db::DbOwner& db, std::string_view cli, std::string_view buscar,
                                              std::string_view home, std::string_view path, std::string_view ahora) {
  std::lock_guard cerrojo(COORDINADOR_ESTADO);
  auto previa = leer(db, cli);
  if (!previa) return std::unexpected(previa.error());
  // A fresh row needs no new probe and a paused engine must not get one; either way the stored
  // state is returned.
  if (*previa && (fresco(db, **previa, ahora) || abierto_en(**previa, ahora))) {
    return Pasada{false, true, false, (*previa)->estado};
  }
  const Sondeo sondeo = sondear_con_impl(buscar, home, path, TECHO_SONDEO_MS, true);
  auto fila = guardar_sondeo(db, cli, sondeo, *previa, ahora);
  if (!fila) return std::unexpected(fila.error());
  // The first flag is false when no program was found, since nothing was run. The third is true
  // when the state differs from the earlier row, and a first row counts as a change.
  return Pasada{!sondeo.argv.empty(), false, !*previa || (*previa)->estado != fila->estado, fila->estado};
}

// The check behind the interface's command. It follows the same path as pasada_con, but accepts
// only known engines, can be forced past a fresh row, and returns the full view.
std::expected<VistaEstadoIa, std::string> comprobar_estado_ia(tl_db::DbOwner& db, std::string_view cli,
                                                              std::string_view home, std::string_view path,
                                                              std::string_view ahora, bool forzar) {
  std::lock_guard cerrojo(COORDINADOR_ESTADO);
  if (!proveedor_conocido(cli)) return std::unexpected(std::string(SIN_PROVEEDOR));
  auto previa = leer(db, cli);
  if (!previa) return std::unexpected(previa.error());
  // An open breaker is not probed even when forced: the engine gets its pause.
  if (*previa && (abierto_en(**previa, ahora) || (!forzar && fresco(db, **previa, ahora)))) {
    return vista(**previa, ahora);
  }
  const Sondeo sondeo = sondear_con_impl(cli, home, path, TECHO_SONDEO_MS, true);
  auto fila = guardar_sondeo(db, cli, sondeo, *previa, ahora);
  if (!fila) return std::unexpected(fila.error());
  return vista(*fila, ahora);
}

// Takes the time from the store itself, so it compares correctly with the moments saved in the
// rows, and searches with the environment's home and PATH.
std::expected<VistaEstadoIa, std::string> dulvo_estado_ia_comprobar(db::EstadoDb& estado, const std::string& cli,
                                                                    bool forzar_sesion) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  const cli::EntornoCli entorno = cli::dulvo_cli_entorno();
  auto ahora = salida::reloj_mas(**owner, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return comprobar_estado_ia(**owner, cli, entorno.home, entorno.path, *ahora, forzar_sesion);
}

// Opens the store and stamps the owner's test with its clock; registrar_prueba does the rest,
// including the rejection of unknown engines.
std::expected<VistaEstadoIa, std::string> dulvo_estado_ia_registrar_prueba(db::EstadoDb& estado, const std::string& cli,
                                                                           bool termino) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  auto ahora = salida::reloj_mas(**owner, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return registrar_prueba(**owner, cli, termino, *ahora);
}

}  // namespace motor
