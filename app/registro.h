// The one place that binds every implemented command of the table to the dispatcher.
#pragma once

#include "src/nucleo/despacho.h"

namespace comandos {

// Registers every command whose implementation exists; the interface gets "Command {} not found" for the others.
// Once, while the shell is built.
void registrar(despacho::Despachador& despachador);

}  // namespace comandos
