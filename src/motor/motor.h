// The engines' health record: one row of `dulvo_motor_cli` per engine program, the breaker that three counted
// failures open for 120 s, the writers of real outcomes and the readiness rules asked before an engine starts; where
// the engine programs are found; and the probe that measures one (status and version commands) into its row, run by
// the pump's periodic pass and by the interface's state check.
//
// Times are the store's UTC text "%Y-%m-%dT%H:%M:%fZ"; callers pass their "now" explicitly, so nothing here reads a
// clock except the store's own date arithmetic. Fixed-width times compare as byte strings; an empty time means never.
// Every function may be called from any thread; the writers block on COORDINADOR_ESTADO and on the store.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/motor/aislado.h"
#include "src/motor/cli.h"
#include "src/motor/motor_clasificar.h"
#include "src/nucleo/db.h"
#include "store/tl_db.h"

namespace motor {

std::string_view nombre(Estado estado);
// Exact match against the seven names; anything else reads as inservible.
Estado estado_de(std::string_view nombre);
bool es_fallo_contado(Estado estado);

bool es_detalle_de_cupo(std::string_view detalle);

struct Fila {
  std::string cli;
  Estado estado = Estado::inservible;
  std::string detalle;
  std::string ruta;
  std::string version;
  std::string medido_at;
  std::int64_t fallos = 0;
  std::string abierto_hasta;  // '' = closed
  std::string comprobado_at;
  std::string intento_generacion_at;
  friend bool operator==(const Fila&, const Fila&) = default;
};

struct Breaker {
  std::int64_t fallos = 0;
  std::string abierto_hasta;  // '' = closed

  // The breaker after `nuevo` given the previous row (none: never measured). Only a counted failure that reaches the
  // third needs the store (now + 120 s); its date error is returned and the caller must write nothing.
  static std::expected<Breaker, std::string> siguiente(tl_db::DbOwner& db, const std::optional<Fila>& previa,
                                                       Estado nuevo, std::string_view ahora);
};

// How long an open breaker stays open after each counted failure from the third on.
inline constexpr std::int64_t SEGUNDOS_ABIERTO = 120;
inline constexpr std::int64_t FALLOS_PARA_ABRIR = 3;

// The UI view of a row; a_json keeps the keys in declaration order.
struct VistaEstadoIa {
  std::string cli;
  std::string estado;
  std::string detalle;
  std::string ruta;
  std::string version;
  std::string medido_at;
  std::string comprobado_at;
  bool listo = false;
  bool probado = false;
  bool breaker_abierto = false;
  bool sin_cupo = false;
  friend bool operator==(const VistaEstadoIa&, const VistaEstadoIa&) = default;
};
nlohmann::ordered_json a_json(const VistaEstadoIa& vista);
inline void to_json(nlohmann::ordered_json& j, const VistaEstadoIa& vista) { j = a_json(vista); }

// Serialises every read-modify-write of the table, including the probe's whole pass. Not re-entrant.
inline std::mutex COORDINADOR_ESTADO;

// Whether a store error says a table or column is missing (an older schema, or no table yet).
bool falta_el_esquema(std::string_view error);

// The row, none (also when the table does not exist yet), or "motor: <store text>". Reads the older schema without
// the proof columns. Takes no lock.
std::expected<std::optional<Fila>, std::string> leer(tl_db::DbOwner& db, std::string_view cli);
// Upserts the whole row; on the older schema the proof columns are dropped. Failure: "motor: <store text>".
std::expected<void, std::string> guardar(tl_db::DbOwner& db, const Fila& fila);
Fila fila_sin_medicion(std::string_view cli, std::string_view ahora);

// A failed real generation: the breaker counts it; a counted failure changes the state only with a quota detail.
std::expected<void, std::string> registrar_fallo_real(tl_db::DbOwner& db, std::string_view cli, Estado estado,
                                                      std::string_view detalle, std::string_view ahora);
// An accepted real answer proves the engine and closes the breaker. Only "claude" and "codex" are accepted.
std::expected<void, std::string> registrar_respuesta_real(tl_db::DbOwner& db, std::string_view cli,
                                                          std::string_view ahora);
// The end of an owner test run in the UI; answers the view of the written row.
std::expected<VistaEstadoIa, std::string> registrar_prueba(tl_db::DbOwner& db, std::string_view cli, bool termino,
                                                           std::string_view ahora);

// Replies and owner-facing assistants: a quota row stays usable (the engine may still answer other calls).
std::expected<bool, std::string> usable(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora);
// Background work: only a proven, available engine with a closed breaker.
std::expected<bool, std::string> usable_proactivo(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora);
VistaEstadoIa vista(const Fila& fila, std::string_view ahora);

// Classifies the run (clasificar_generacion) and, unless it is available or was cancelled by its caller, records it
// as a failed real generation of `cli`; a failure to record is logged ("motor_fallo_no_registrado") and swallowed.
Clasificacion registrar_generacion(tl_db::DbOwner& db, std::string_view cli, std::string_view etiqueta,
                                   const cli::SalidaCli& salida, std::string_view texto, std::string_view ahora);

// The engine test's hold on the shared store and this record. Lives for one command; `estado` must outlive it.
class RegistroDb : public aislado::Registro {
 public:
  explicit RegistroDb(db::EstadoDb& estado) : estado_(estado) {}
  std::expected<void, std::string> abrir() override;
  std::expected<std::string, std::string> ahora() override;
  void registrar_generacion(std::string_view cli, std::string_view nombre, const cli::SalidaCli& salida,
                            std::string_view texto, std::string_view ahora) override;

 private:
  db::EstadoDb& estado_;
  std::shared_ptr<tl_db::DbOwner> db_;
};

// The interface's engine test over the shared store: aislado::dulvo_motor_generar with RegistroDb.
std::expected<nlohmann::ordered_json, std::string> dulvo_motor_generar(db::EstadoDb& estado, const std::string& bin,
                                                                       const std::string& ruta,
                                                                       const std::string& prompt,
                                                                       std::uint64_t timeout_ms);

// ---- Discovery ----
// Where an engine program may be: the PATH entries (taken literally, empty ones skipped), then these folders, "~/"
// standing for HOME.
inline constexpr std::array<std::string_view, 7> CARPETAS_DE_INSTALACION = {
    "~/.npm-global/bin", "~/.local/bin", "~/bin", "~/.codex/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

// The ordered candidate paths of an engine, without repeats; for the name exactly "codex" the copies inside the
// ChatGPT desktop application follow. Reads nothing but its arguments.
std::vector<std::string> candidatas(std::string_view cli, std::string_view home, std::string_view path);
// The first candidate that is an executable file (cli::dulvo_cli_existe), or none. One file status per candidate.
std::optional<std::string> ubicar(std::string_view cli, std::string_view home, std::string_view path);
// The interface's question, with this process's HOME and PATH: the path, none, or "Ese proveedor no está disponible"
// for a name other than "claude" or "codex".
std::expected<std::optional<std::string>, std::string> dulvo_motor_ubicar(const std::string& cli);

// The arguments of an engine's sign-in status command, chosen by its lower-cased name.
std::vector<std::string> argv_sesion(std::string_view cli);

// ---- Probe and periodic pass ----
// The outcome of measuring one engine without asking it for an answer.
struct Sondeo {
  std::string cli;
  Estado estado = Estado::inservible;
  std::string detalle;
  std::string ruta;               // the executable found, '' when none
  std::string version;            // '' when not measured
  std::vector<std::string> argv;  // the status arguments run; empty when no executable was found
};

// Executable path -> (modification time, version text): a version is measured again only when the file changed.
// At most 16 paths; a seventeenth empties it. Its lock is held only for a look-up or an insertion.
struct CacheVersiones {
  struct Entrada {
    std::int64_t segundos = 0;
    std::int64_t nanos = 0;
    std::string version;
  };
  std::mutex mutex;
  std::map<std::string, Entrada, std::less<>> entradas;
};
inline CacheVersiones VERSIONES;

// Both callers use this ceiling for each child (status and version).
inline constexpr std::uint64_t TECHO_SONDEO_MS = 15'000;
// A row measured more recently than this is not probed again unless the owner forces it.
inline constexpr std::int64_t SEGUNDOS_FRESCO = 300;

// Finds the executable and runs its status command (and, when it answered, its version command) under the ceiling.
// `home` and `path` serve discovery only. Engine trouble is a state of the result, never an error. Blocks for up to
// two ceilings; takes no lock but the version cache's.
Sondeo sondear_con_impl(std::string_view cli, std::string_view home, std::string_view path, std::uint64_t techo_ms,
                        bool con_cache);
// The first line of "--version" (standard output, or standard error when that is blank), trimmed, at most 80
// characters; '' when it cannot be read.
std::string version(const std::string& ruta, std::uint64_t techo_ms);
// Writes the probe into the row of `cli` (a quota row stays ocupado when the probe finds it available) and reads it
// back. The proof columns are never written. The caller holds COORDINADOR_ESTADO.
std::expected<Fila, std::string> guardar_sondeo(tl_db::DbOwner& db, std::string_view cli, const Sondeo& sondeo,
                                                const std::optional<Fila>& previa, std::string_view ahora);

// The report of one periodic pass.
struct Pasada {
  bool consultado = false;             // an executable was found, so its status command was attempted
  bool omitido = false;                // the row was fresh or its breaker open: nothing was probed
  bool cambio = false;                 // the stored state differs from the one before (true when there was no row)
  Estado estado = Estado::inservible;  // the row's state after the pass
  friend bool operator==(const Pasada&, const Pasada&) = default;
};
// The pump's periodic health duty for the row `cli`, probing the engine named `buscar` only when the row is stale
// and its breaker closed. Holds COORDINADOR_ESTADO throughout, child runs included.
std::expected<Pasada, std::string> pasada_con(tl_db::DbOwner& db, std::string_view cli, std::string_view buscar,
                                              std::string_view home, std::string_view path, std::string_view ahora);

// ---- State commands ----
// The interface's check: the stored view when it is fresh (and not forced) or its breaker is open, else a probe.
// Holds COORDINADOR_ESTADO throughout, child runs included.
std::expected<VistaEstadoIa, std::string> comprobar_estado_ia(tl_db::DbOwner& db, std::string_view cli,
                                                              std::string_view home, std::string_view path,
                                                              std::string_view ahora, bool forzar);
// The command bodies, over the shared store and this process's HOME and PATH; they block, so they run on the
// dispatcher's pool.
std::expected<VistaEstadoIa, std::string> dulvo_estado_ia_comprobar(db::EstadoDb& estado, const std::string& cli,
                                                                    bool forzar_sesion);
std::expected<VistaEstadoIa, std::string> dulvo_estado_ia_registrar_prueba(db::EstadoDb& estado, const std::string& cli,
                                                                           bool termino);

}  // namespace motor
