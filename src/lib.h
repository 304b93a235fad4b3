// The application's root module: where the user's data lives, and the start-up markers.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tl {

// The bundle identifier: it names the data directory, the login item and the keychain service.
inline constexpr std::string_view IDENTIFICADOR = "com.belmo.tirsaDulvo";

// The application's data directory: $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>, else the same under the
// system's temporary directory when HOME is unset or not valid UTF-8. Only computes the path (the folder is made by
// reposo::asegurar_dir); computed anew at each call, from any thread.
std::filesystem::path data_dir();

// The user's home folder: HOME as the system gives it (any bytes), or the temporary directory when it is unset.
std::filesystem::path home_dir();

// Start-up markers: each writes the value as compact JSON with sorted keys as the whole content of its file in the
// data directory, owner-only and atomically. Failures are ignored: a marker is diagnostic only.
void marca_llavero(const nlohmann::json& valor);   // e7a_llavero.json
void marca_reposo(const nlohmann::json& valor);    // e7b_reposo.json
void marca_prestamo(const nlohmann::json& valor);  // e3k_prestamo.json

// The marker writer behind the three above, for the markers that other modules own.
void escribir_marca(std::string_view archivo, const nlohmann::json& valor);

}  // namespace tl

namespace despacho {
class App;
}

namespace tl {

// The desktop shell, built once the start-up steps have passed. It receives the application handle, with the managed
// state already registered, and whether another instance holds the lock (a second launch, which it hands over).
// It runs the event loop on the calling (main) thread and returns the process's exit code.
using Cascaron = std::function<int(despacho::App& app, bool segunda)>;

// The start-up sequence: the translocation step (a relaunch from a translocated copy returns 0), the instance lock,
// the keychain key (exit 78), the owner-only data directory and the sealing of the containers (exit 79), the sweep
// of media copies lent by an earlier run, the event log with its `arranque` event (exit 80), then the shell. Without
// a shell it returns 0 after the event log. Returns the process's exit code.
int run(const Cascaron& cascaron = {});

// The setup hook: starts the background subsystems, each on threads of its own that use `app` for the rest of the
// process (run's handle is never released). The shell calls it once, on the main thread, when it has been built;
// a second launch never does.
void preparar(despacho::App& app);

// Stops the child processes that must not outlive the application: the channel child (TERM, then KILL after 1.5 s)
// and an engine sign-in in progress. Engine runs are left alone. Called by the shell on the main thread once its
// event loop has ended, before the process exits or restarts.
void bajar_hijos();

}  // namespace tl
