// The engineer's own files, kept sealed in the "ingeniero" container: each agent's change history, the owner's saved
// chats and unsent drafts, and the outcomes of the last engineer turns; and the recorded way to apply a change and
// to undo it. A change is recorded as "preparada" before it is written, so a stop in between leaves a version that
// can still be restored. Blocking; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ingeniero/ingeniero_aplicar.h"
#include "src/ingeniero/registros.h"
#include "src/nucleo/db.h"
#include "store/tl_db.h"

namespace ingeniero_local {

inline constexpr std::size_t VERSIONES_MAX = 500;
inline constexpr std::size_t CHARLAS_MAX = 4'000'000;
inline constexpr std::size_t BORRADOR_MAX = 256'000;
inline constexpr std::size_t TURNOS_MAX = 20;
inline constexpr std::size_t TURNOS_BYTES_MAX = 4'000'000;
inline constexpr std::size_t PORQUE_MAX = 1'000;

// Held across every read-modify-write of a history or an outcomes file.
inline std::mutex CANDADO;

// The files of the "ingeniero" container.
class Almacen {
 public:
  virtual ~Almacen() = default;
  // The file's bytes, none when it is absent, or the key's or the container's failure.
  virtual std::expected<std::optional<std::string>, std::string> leer(const std::string& nombre) = 0;
  virtual std::expected<void, std::string> guardar(const std::string& nombre, std::string_view bytes) = 0;
};

class AlmacenReal final : public Almacen {
 public:
  explicit AlmacenReal(ingeniero_aplicar::Clave clave);
  AlmacenReal();  // the key through the start-up keychain gate
  std::expected<std::optional<std::string>, std::string> leer(const std::string& nombre) override;
  std::expected<void, std::string> guardar(const std::string& nombre, std::string_view bytes) override;

 private:
  ingeniero_aplicar::Clave clave_;
};

struct Version {
  std::string id, fecha, campo, titulo, documento, antes, despues, porque, origen, estado, restaura, detalle;
  bool operator==(const Version&) const = default;
};
// The twelve members in their recorded order.
nlohmann::ordered_json a_json(const Version& version);

// 1 to 128 bytes of ASCII letters, digits, "-" and "_"; else "TL_ING_SIN_AGENTE".
std::expected<void, std::string> agente_valido(std::string_view agente);
// "borrador-<agente>-<contexto>.json"; "TL_ING_SIN_AGENTE" or "TL_ING_BORRADOR_INVALIDO".
std::expected<std::string, std::string> archivo_borrador(std::string_view agente, std::string_view contexto);

std::expected<std::vector<Version>, std::string> leer_historial(Almacen& almacen, std::string_view agente);
// Prunes the list in place before storing it.
std::expected<void, std::string> guardar_historial(Almacen& almacen, std::string_view agente,
                                                   std::vector<Version>& versiones);
// Above VERSIONES_MAX, drops the earliest "restaurada" or "fallo" versions; never an applied or prepared one.
void podar(std::vector<Version>& versiones);

std::expected<nlohmann::json, std::string> leer_charlas(Almacen& almacen, std::string_view agente);
std::expected<void, std::string> guardar_charlas(Almacen& almacen, std::string_view agente,
                                                 const nlohmann::json& datos);
std::expected<nlohmann::json, std::string> leer_borrador(Almacen& almacen, std::string_view agente,
                                                         std::string_view contexto);
std::expected<void, std::string> guardar_borrador(Almacen& almacen, std::string_view agente, std::string_view contexto,
                                                  const nlohmann::json& datos);

// Newest first; an element that does not read as an outcome is skipped.
std::expected<std::vector<Desenlace>, std::string> leer_desenlaces(Almacen& almacen, std::string_view agente);
std::expected<std::optional<Desenlace>, std::string> leer_desenlace(Almacen& almacen, std::string_view agente,
                                                                    std::string_view solicitud);
// Puts the outcome first (replacing one of the same request), keeps the 20 newest and drops the oldest until the
// file fits in TURNOS_BYTES_MAX.
std::expected<void, std::string> guardar_desenlace(Almacen& almacen, std::string_view agente,
                                                   const Desenlace& desenlace);

// "<stem>-<anterior|nueva>-<14 digits of fecha>.txt".
std::string nombre_descarga(std::string_view titulo, std::string_view cual, std::string_view fecha);

struct Texto {
  std::string nombre;
  std::string texto;
};
// The earlier ("anterior") or the later text of a recorded version, with its download name.
std::expected<Texto, std::string> texto_version(Almacen& almacen, std::string_view agente, std::string_view id,
                                                std::string_view cual);
// Writes that text into Downloads; the file's full path.
std::expected<std::string, std::string> descargar_version(Almacen& almacen, std::string_view agente,
                                                          std::string_view id, std::string_view cual);

// ---- Applying and restoring ----

struct Pedido {
  std::string campo;  // a catalogue key or "documento"
  std::string documento;
  std::string despues;
  std::string porque;
  std::string origen;
  std::optional<std::string> esperado;
};

struct Registrado {
  ingeniero_aplicar::Aplicado aplicado;
  Version version;
};
// {"aplicado": {...}, "version": {...}}.
nlohmann::ordered_json a_json(const Registrado& registrado);

struct Actual {
  std::string actual;
  std::string titulo;
  std::string documento;  // the library's name; empty for a field
};
std::expected<Actual, std::string> valor_actual(tl_db::DbOwner& db, std::string_view agente, std::string_view campo,
                                                std::string_view documento);

// Applies one change against the history list (changed in place), recording it before and after the write.
std::expected<Registrado, std::string> aplicar_en(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                                  std::vector<Version>& versiones, const Pedido& pedido,
                                                  std::string_view restaura, std::string_view fecha,
                                                  const ingeniero_aplicar::Clave& clave);
std::expected<Registrado, std::string> aplicar(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                               const Pedido& pedido, std::string_view fecha,
                                               const ingeniero_aplicar::Clave& clave);
// Writes back what the version replaced, while the field or document still holds what the version wrote.
std::expected<Registrado, std::string> restaurar(Almacen& almacen, tl_db::DbOwner& db, std::string_view agente,
                                                 std::string_view id, std::string_view fecha,
                                                 const ingeniero_aplicar::Clave& clave);

// ---- The interface's commands (run on the blocking pool; files through AlmacenReal) ----

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_aplicar_cambio(
    db::EstadoDb& estado, std::string agente_id, std::string campo, std::string documento, std::string despues,
    std::optional<std::string> esperado, std::optional<std::string> porque, std::optional<std::string> origen);
std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_restaurar(db::EstadoDb& estado,
                                                                             std::string agente_id,
                                                                             std::string version_id);
std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_historial(std::string agente_id);
std::expected<std::string, std::string> dulvo_ingeniero_descargar_version(std::string agente_id, std::string version_id,
                                                                          std::string cual);
std::expected<nlohmann::json, std::string> dulvo_ingeniero_charlas_leer(std::string agente_id);
std::expected<void, std::string> dulvo_ingeniero_charlas_guardar(std::string agente_id, nlohmann::json datos);
std::expected<nlohmann::json, std::string> dulvo_ingeniero_borrador_leer(std::string agente_id, std::string contexto);
std::expected<void, std::string> dulvo_ingeniero_borrador_guardar(std::string agente_id, std::string contexto,
                                                                  nlohmann::json datos);

}  // namespace ingeniero_local
