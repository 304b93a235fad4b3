// The resident desktop agent: closing the window only hides it, the tray says
// whether the AI is answering, and quitting asks the interface to confirm
// first. Also the single-instance lock the start-up tests.
//
// This module holds the decisions; the window, the tray and the event loop are
// the platform shell's, reached through `Anfitrion`, which the shell registers
// as managed state. Without it (no shell, as in the core's tests) showing,
// hiding and emitting do nothing and the tray update fails with "bandeja".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/autoarranque.h"
#include "platform/bandeja.h"
#include "platform/ventana.h"
#include "src/nucleo/aviso.h"
#include "src/nucleo/despacho.h"

namespace escritorio {

inline constexpr std::string_view VENTANA = "main";
inline constexpr std::string_view MENU_SALIR = "dulvo-menu-salir";
inline constexpr std::string_view ACELERADOR_SALIR = "CmdOrCtrl+Q";
inline constexpr std::string_view BANDEJA = bandeja::BANDEJA;
inline constexpr std::string_view BANDEJA_ESTADO = "dulvo-bandeja-estado";
inline constexpr std::string_view BANDEJA_ABRIR = "dulvo-bandeja-abrir";
inline constexpr std::string_view BANDEJA_SALIR = "dulvo-bandeja-salir";
inline constexpr std::string_view EVENTO_SALIR = "dulvo://salir-pedido";
// Told to the page after the close button hid the window, so that it can check that nothing typed is unsaved.
inline constexpr std::string_view EVENTO_CIERRE = "dulvo://cierre-pedido";
inline constexpr std::string_view CANDADO_ARCHIVO = "instancia.lock";
inline constexpr std::size_t TEXTO_MAXIMO = 120;  // Unicode scalar values per tray text
inline constexpr std::chrono::seconds REPETICION{10};
inline constexpr int CODIGO_REINICIO = ventana::CODIGO_REINICIO;

using Reloj = std::chrono::steady_clock;

// The quit-confirmation state, managed by the shell.
struct EstadoSalida {
  std::mutex mutex;
  std::optional<Reloj::time_point> ultimo_pedido;  // under `mutex`
  std::atomic<bool> confirmado{false};
};

// The tray texts the interface sends.
struct TextosBandeja {
  std::string titulo;  // tooltip
  std::string estado;  // first, disabled, menu line
  std::string abrir;   // opens the window
  std::string salir;   // quits
};
void from_json(const nlohmann::json& j, TextosBandeja& t);

using bandeja::Imagen;
using bandeja::MenuBandeja;

// What this module needs of the platform shell. Every operation may be called
// from any thread; the shell carries it out on its event loop.
class Anfitrion : public aviso::Emisor {
 public:
  // emitir (of aviso::Emisor): to the page; failures ignored
  virtual void mostrar() = 0;          // unminimise, show, focus the window "main"; failures ignored
  virtual void esconder() = 0;         // save the window state, then hide; failures ignored
  virtual void salir(int codigo) = 0;  // ends the event loop with this exit code
                                       // (the gate has passed)
  // Builds the tray on the first call and updates it in place later; waits for
  // the event loop. False on failure.
  virtual bool actualizar_bandeja(const MenuBandeja& menu) = 0;
  // The application's default window icon, if any.
  virtual std::optional<Imagen> icono() const = 0;
};

// The dim tray icon: grey = (30R + 59G + 11B) / 100, alpha = 45A / 100.
Imagen atenuar(const Imagen& icono);

// Operations on the application handle; each finds `Anfitrion` and
// `EstadoSalida` among its managed state.
void mostrar(despacho::App& app);
void esconder(despacho::App& app);
// The window's close button: the window hides (the program goes on in the tray) and the page hears of it through
// `dulvo://cierre-pedido`; a page that still holds an unsaved draft shows the window again.
void cerrar_ventana(despacho::App& app);
// A quit request: a repeat within 10 s (inclusive) of the previous one exits
// with 0; otherwise the window is shown and the interface asked through
// `dulvo://salir-pedido`.
void pedir_salida(despacho::App& app, Reloj::time_point ahora = Reloj::now());
// The exit-request gate: whether an exit with this code (none: the system asks)
// may go on. When it may not, a quit request is made instead.
bool puerta_de_salida(despacho::App& app, std::optional<int> codigo);

// Whether another process holds the instance lock in `dir` (the data
// directory). Takes the lock otherwise and keeps it for the life of the process
// (the descriptor is close-on-exec, so a restart by re-execution lets it go).
bool hay_otra_abierta(const std::filesystem::path& dir);

// Commands.
std::expected<void, std::string> dulvo_bandeja_estado(despacho::App& app, const TextosBandeja& textos,
                                                      bool contestando);
void dulvo_salir_confirmar(despacho::App& app, EstadoSalida& estado);
void dulvo_salir_cancelar(EstadoSalida& estado);

// The login item. The commands use the `plataforma::Autoarranque` registered as managed state, else the XDG
// autostart entry named by the bundle identifier. Failures are the stable codes "leer", "prender", "apagar" and
// "ubicacion", each logged as ERROR `inicio_sesion`; the system's detail is dropped.
std::expected<bool, std::string> inicio_sesion_leer(plataforma::Autoarranque& autoarranque);
// `ejecutable`: the running executable's path, nothing when it cannot be read. Turning the item on from a
// translocated copy (or an unknown place) is refused. The answer is the state read back after the change.
std::expected<bool, std::string> inicio_sesion_cambiar(plataforma::Autoarranque& autoarranque,
                                                       const std::optional<std::string>& ejecutable, bool encendido);
std::expected<bool, std::string> dulvo_inicio_sesion_leer(despacho::App& app);
std::expected<bool, std::string> dulvo_inicio_sesion_cambiar(despacho::App& app, bool encendido);

// Registers the frame's commands on the dispatcher.
void registrar(despacho::Despachador& despachador);

}  // namespace escritorio
