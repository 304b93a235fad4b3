// The engines' health record: one row of `dulvo_motor_cli` per engine program, the breaker that three counted
// failures open for 120 s, the writers of real outcomes and the readiness rules asked before an engine starts.
//
// Times are the store's UTC text "%Y-%m-%dT%H:%M:%fZ"; callers pass their "now" explicitly, so nothing here reads a
// clock except the store's own date arithmetic. Fixed-width times compare as byte strings; an empty time means never.
// Every function may be called from any thread; the writers block on COORDINADOR_ESTADO and on the store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/aislado.h"
#include "src/cli.h"
#include "src/db.h"
#include "store/tl_db.h"

namespace motor {

// Stored by name; ocupado, timeout and inservible are the counted failures that move the breaker.
enum class Estado : std::uint8_t { disponible = 0, ausente = 1, deslogueado = 2, vencido = 3, ocupado = 4, timeout = 5,
                                   inservible = 6 };

std::string_view nombre(Estado estado);
// Exact match against the seven names; anything else reads as inservible.
Estado estado_de(std::string_view nombre);
bool es_fallo_contado(Estado estado);

// A detail with this exact byte prefix on an `ocupado` row means the provider's quota ran out.
inline constexpr std::string_view PREFIJO_CUPO = "cupo del proveedor agotado: ";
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

// The (state, detail) a generation's outcome is classified as.
struct Clasificacion {
  Estado estado = Estado::inservible;
  std::string detalle;
  friend bool operator==(const Clasificacion&, const Clasificacion&) = default;
};
// Classifies one generation from the engine label, the run record and the answer text.
using Clasificador = std::function<Clasificacion(std::string_view etiqueta, const cli::SalidaCli& salida,
                                                 std::string_view texto)>;

// Classifies the run and, unless it is available or was cancelled by its caller, records it as a failed real
// generation of `cli`; a failure to record is logged ("motor_fallo_no_registrado") and swallowed.
Clasificacion registrar_generacion(tl_db::DbOwner& db, std::string_view cli, std::string_view etiqueta,
                                   const cli::SalidaCli& salida, std::string_view texto, std::string_view ahora,
                                   const Clasificador& clasificar);

// Classification without the text patterns of engine messages: time ceiling, start failure, a usable answer, else
// an unusable answer. Stands in until the pattern classifier exists.
Clasificacion clasificacion_basica(std::string_view etiqueta, const cli::SalidaCli& salida, std::string_view texto);

// The store's current UTC time text, or the store's error.
std::expected<std::string, std::string> ahora(tl_db::DbOwner& db);

// The engine test's hold on the shared store and this record. Lives for one command; `estado` must outlive it.
class RegistroDb : public aislado::Registro {
 public:
  explicit RegistroDb(db::EstadoDb& estado, Clasificador clasificar = clasificacion_basica)
      : estado_(estado), clasificar_(std::move(clasificar)) {}
  std::expected<void, std::string> abrir() override;
  std::expected<std::string, std::string> ahora() override;
  void registrar_generacion(std::string_view cli, std::string_view nombre, const cli::SalidaCli& salida,
                            std::string_view texto, std::string_view ahora) override;

 private:
  db::EstadoDb& estado_;
  Clasificador clasificar_;
  std::shared_ptr<tl_db::DbOwner> db_;
};

// The interface's engine test over the shared store: aislado::dulvo_motor_generar with RegistroDb.
std::expected<nlohmann::ordered_json, std::string> dulvo_motor_generar(db::EstadoDb& estado, const std::string& bin,
                                                                       const std::string& ruta,
                                                                       const std::string& prompt,
                                                                       std::uint64_t timeout_ms);

}  // namespace motor
