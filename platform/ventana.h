// The desktop shell on GTK 3 and WebKitGTK 4.1: the window "main" with its web
// view, the embedded interface served from the application's own scheme, the
// command bridge, events, the tray and the event loop.
//
// The page's API (injected at document start into the top frame of our own
// origin only):
//   window.__TIRSA_DULVO__.invoke(command, args) → Promise: args is an object
//   of named arguments (JSON) or an
//     ArrayBuffer / typed array (raw bytes); it resolves with the JSON reply
//     or, for a raw-bytes reply, an ArrayBuffer, and rejects with the failure
//     text (a string).
//   window.__TIRSA_DULVO__.listen(event, handler) → Promise<unlisten>:
//   handler({event, id, payload}).
// Commands travel as POSTs to ipc://localhost/<command>; only the main window's
// top frame at tirsa://localhost is heard, and the window never navigates to
// any other origin.
//
// The shell knows nothing of the application: it hands each call to `Aplicacion::llamar` and reports the user's
// gestures through the other callbacks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bandeja.h"
#include "shell/activos.h"
#include "shell/config.h"

namespace ventana {

// The exit code that asks for the program to start again.
inline constexpr int CODIGO_REINICIO = 2147483647;

// A call's payload: named arguments (JSON) or raw bytes.
using Carga = std::variant<nlohmann::json, std::vector<std::uint8_t>>;
// A success: JSON with its keys in order, or raw bytes; a failure's text goes to the page as a JSON string.
using Respuesta = std::expected<std::variant<nlohmann::ordered_json, std::vector<std::uint8_t>>, std::string>;

// One command call from the page, with where it came from as the shell observed it (never as the page claims it).
struct Llamada {
  std::string nombre;
  Carga carga;
  std::string ventana;          // label of the calling window, empty for any other web view
  std::string origen;           // the calling document's origin
  bool marco_superior = false;  // the call carries the token that only our top-frame script holds
};

// A test's fake of the maker's cloud: its origins take the built-in ones' place in the documents' policy and in the
// page, and the certificate it presents (PEM) is trusted for those origins' hosts alone, and for `otros_hosts`. With
// `proxy`, the web view reaches every host through that proxy (a test's, which leads the fake's host names, and those
// other hosts, to its ports).
struct NubeDePrueba {
  shell::OrigenesNube origenes;
  std::string certificado;
  std::optional<std::string> proxy = {};
  std::vector<std::string> otros_hosts = {};
};

// What the shell calls in the application. `llamar` may answer from any thread, exactly once; the others run on
// the main loop.
struct Aplicacion {
  std::function<void(Llamada, std::function<void(Respuesta)>)> llamar;
  // The permitted plug-in commands the shell does not provide itself (the updater's); answered like `llamar`.
  std::function<void(Llamada, std::function<void(Respuesta)>)> plugin;
  std::function<void()> mostrar;                             // the tray's open item
  std::function<void()> esconder;                            // the window's close button
  std::function<void()> pedir_salida;                        // the tray's quit item, Ctrl+Q
  std::function<bool(std::optional<int>)> puerta_de_salida;  // whether an exit with this code may go on now
  // Lets WebKitWebDriver drive the web view. Only a test-only executable sets it: the release program never does.
  bool automatizacion = false;
  // Test-only as well: WebKit's simulated capture devices (a generated tone) in place of real ones.
  bool dispositivos_simulados = false;
  // Test-only as well: the page's microphone requests refused, as by an owner who said no.
  bool microfono_negado = false;
  // Test-only as well: the cloud the window reaches.
  std::optional<NubeDePrueba> nube_de_prueba;
};

// The window "main" with its web view, the tray and the event loop. Operations other than `construir` and `bucle`
// may be called from any thread; they are carried out on the event loop.
class Ventana {
 public:
  // Starts GTK; nothing when there is no display. `datos` is the data folder (window state, web storage).
  static std::unique_ptr<Ventana> abrir(Aplicacion aplicacion, shell::activos::Tabla tabla,
                                        std::filesystem::path datos);
  ~Ventana();
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  // Builds the window, the tray and the page, on the main thread. From then on the process creates files owner-only
  // (umask 077), as WebKit's helper processes, which inherit it, write the page's storage under `datos`/webkit.
  void construir();
  // Runs the event loop on the calling (main) thread until an exit passes, tears the window down and returns the
  // exit code.
  int bucle();

  void mostrar();   // unminimise, show, focus; failures ignored
  void esconder();  // save the window state, then hide; failures ignored
  void emitir(std::string_view evento, const nlohmann::json& carga);  // to the page; failures ignored
  void salir(int codigo);                                             // ends the event loop with this code
  // Builds the tray on the first call and updates it in place later; waits for the event loop. False on failure.
  bool actualizar_bandeja(const bandeja::MenuBandeja& menu);
  // The application's window icon.
  static bandeja::Imagen icono();

 private:
  struct Impl;
  explicit Ventana(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Replaces the process with a fresh start of the same executable and arguments.
[[noreturn]] void reejecutar();

}  // namespace ventana
