// The start-up sequence and the setup hook: the top of the program, which starts every subsystem.
#pragma once

#include <functional>

#include "base/rutas.h"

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

// Joins the CRM link with its neighbours: the hand-over reports its fact to the link, and the link reads the
// follow-ups' counts and puts their sent events back to waiting. Part of `preparar`; before it, a hand-over reports
// nothing to the CRM and the link sees no follow-ups.
void instalar_enlace_crm();

// The setup hook: starts the background subsystems, each on threads of its own that use `app` for the rest of the
// process (run's handle is never released). The shell calls it once, on the main thread, when it has been built;
// a second launch never does.
void preparar(despacho::App& app);

// Stops the child processes that must not outlive the application: the channel child (TERM, then KILL after 1.5 s),
// an engine sign-in in progress, the embeddings model's download and the embeddings sidecar. Engine runs are left
// alone. Called by the shell on the main thread once its event loop has ended, before the process exits or restarts.
void bajar_hijos();

}  // namespace tl
