// The escape from App Translocation: a start from a translocated copy of the bundle marks the bundle it came from so
// that the system stops translocating it, relaunches that bundle and ends; when that is impossible the start goes on
// degraded. A marker file in the data directory records each attempt, and its age is what keeps a failed escape from
// looping. Also the interface's question whether the integrated update can replace the running bundle.
//
// The decisions are pure; the system is reached only through plataforma::Traslocacion.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/traslocacion.h"
#include "src/nucleo/despacho.h"

namespace desanclaje {

inline constexpr std::string_view MARCA = "/AppTranslocation/";
inline constexpr std::string_view MARCADOR = "e8_desanclaje.json";
inline constexpr std::string_view ATRIBUTO_CUARENTENA = "com.apple.quarantine";
inline constexpr unsigned BIT_NO_TRASLOCAR = 0x0100;
// A marker younger than this blocks the next attempt.
inline constexpr std::chrono::seconds RECIENTE{120};
inline constexpr std::chrono::milliseconds ESPERA_MARCADO{4000};

// Whether the path (already UTF-8) lies in a translocated copy.
bool traslocada(std::string_view ruta);

struct Seguir {
  bool operator==(const Seguir&) const = default;
};
struct Relanzar {
  std::string origen;
  bool operator==(const Relanzar&) const = default;
};
struct Degradado {
  std::string motivo;
  bool operator==(const Degradado&) const = default;
};
using Decision = std::variant<Seguir, Relanzar, Degradado>;

// Marks a bundle so that it is not translocated again; success or an error text.
using Marcar = std::function<std::expected<void, std::string>(const std::string& bundle)>;

// The decision table. `marcar` runs only when the escape is attempted (translocated, no recent attempt, a source).
Decision decidir(std::string_view ejecutable, const std::optional<std::string>& origen, bool reintento,
                 const Marcar& marcar);

// The mount source as a bundle: valid UTF-8 without NUL, cut at its first NUL byte (at most 1,024 bytes), whose
// extension is exactly "app".
std::optional<std::string> bundle_de_origen(const std::optional<std::string>& montaje);

// The quarantine value with the no-translocation bit set ("flags;rest", flags 1 to 4 hex digits, written back as four
// lowercase digits), the value unchanged when the bit is already set, or nothing when the value is not of that form.
std::optional<std::string> valor_sin_traslocacion(std::string_view valor);

enum class Marcado { SinMarca, Marcada, Quitada };
// Sets the bit on the bundle's quarantine attribute, or removes the attribute when that is impossible.
std::expected<Marcado, std::string> evitar_traslocacion(const std::string& bundle,
                                                        plataforma::AtributosExtendidos& atributos);

// "el sistema no respondió en <ms> ms al pedido de evitar la traslocación ... (permiso de «Gestión de apps»)"
std::string sin_respuesta(std::chrono::milliseconds espera);
// Runs `marcar` on a thread of its own and waits at most `espera` for its answer. A thread given up on is left to
// finish by itself; its answer is dropped.
std::expected<void, std::string> evitar_traslocacion_con_reloj(const std::string& bundle, Marcar marcar,
                                                               std::chrono::milliseconds espera = ESPERA_MARCADO);

Decision desanclar_si_hace_falta(plataforma::Traslocacion& sistema, bool reintento);

// Whether the marker was written less than RECIENTE before `ahora` (a time in the future does not count).
bool reintento_de(const std::filesystem::path& marcador, std::filesystem::file_time_type ahora);

// The start-up step: true when the source bundle was relaunched and this process must end at once with status 0.
// Never fails; a marker that cannot be written is skipped.
bool al_arrancar(const std::filesystem::path& marcador, plataforma::Traslocacion& sistema,
                 std::filesystem::file_time_type ahora = std::filesystem::file_time_type::clock::now());

// Whether the integrated update can replace the bundle that holds `ruta`.
struct Aptitud {
  bool integrada_posible = false;
  std::string motivo;  // "ok", "traslocada" or "bundle_no_escribible"
  bool operator==(const Aptitud&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Aptitud& a);
// Whether the integrated update can replace the executable at `ruta`: the folder around its enclosing ".app"
// bundle must have a write bit. An executable in no bundle (as installed on Linux) is replaced on its own, so its
// own folder is examined instead.
Aptitud aptitud_de(const std::filesystem::path& ruta);

Aptitud dulvo_actualizacion_aptitud();

void registrar(despacho::Despachador& despachador);

}  // namespace desanclaje

namespace tl {

// The first start-up step, on the system: true when this process must end now with status 0.
bool desanclar_al_arrancar(const std::filesystem::path& marcador);

}  // namespace tl
