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
#pragma once

#include <functional>

#include "shell/activos.h"
#include "src/despacho.h"

namespace ventana {

// Registers commands that only a test build has, after the program's own.
using Registro = std::function<void(despacho::Despachador&)>;

// Builds the shell and runs its event loop on the calling thread until an exit
// request passes; then ends the process with that code, or re-executes the
// program for the restart code. A second launch (`segunda`) only hands over to
// the running instance and ends with 0. Never returns; ends with 101 when there
// is no display.
[[noreturn]] void correr(despacho::App& app, bool segunda, shell::activos::Tabla tabla, const Registro& extra = {});

}  // namespace ventana
