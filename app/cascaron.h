// The desktop shell's wiring: the platform window, the command dispatcher, the desktop agent's decisions and the
// setup hook, put together on the main thread.
#pragma once

#include <functional>

#include "app/costuras.h"
#include "shell/activos.h"
#include "src/nucleo/despacho.h"

namespace cascaron {

// Registers commands that only a test build has, after the program's own.
using Registro = std::function<void(despacho::Despachador&)>;

// Builds the shell and runs its event loop on the calling thread until an exit request passes; then ends the
// process with that code, or re-executes the program for the restart code. A second launch (`segunda`) only hands
// over to the running instance and ends with 0. Never returns; ends with 101 when there is no display. `seams` come
// from a test-only executable only.
[[noreturn]] void correr(despacho::App& app, bool segunda, shell::activos::Tabla tabla, const Registro& extra = {},
                         const Costuras& seams = {});

}  // namespace cascaron
