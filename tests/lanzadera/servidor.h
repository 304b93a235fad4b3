// A test program's server: one started copy of the program that runs each test asked of it in a fork of itself. A
// test process otherwise spends most of a short test starting (the dynamic loader, the sanitizers' set-up of every
// global and registered test, the tests' registration); a fork inherits all of it.
//
// A child gets the launcher's standard descriptors, arguments, environment and folder, its own process group, and
// the signal mask the program started with; it runs `correr` and exits with what it returns, through exit(), so that
// the leak check and every exit handler run as in a program started for that test. Only the program's own static
// initialisation is shared by all tests: it must neither start threads nor read the environment.
#pragma once

#include <string>

namespace lanzadera {

using Correr = int (*)(int argc, char** argv);

// Listens on the socket `enchufe` (replacing a stale one) for launchers of the same user asking for this very
// program, and serves them until killed or until the process that started it ends. Writes "listo" on standard output
// once it listens. A launcher that goes away takes its test's process group with it. Returns 1, with the reason on
// standard error, only when it cannot listen.
int servir(const std::string& enchufe, Correr correr);

// A served program's main: `--tl-servir SOCKET` makes it its own server, anything else runs `correr` once.
int principal(int argc, char** argv, Correr correr);

}  // namespace lanzadera
