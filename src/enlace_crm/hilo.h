// The link's background thread `tl-enlace-crm`: once the store is there, every cycle one link pass under RONDA and one
// CRM follow-up pass outside it, each turned into the interface's notices. The program starts it and never joins it;
// tests drive single cycles or stop the loop through its pause.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/ronda.h"
#include "src/nucleo/despacho.h"
#include "src/seguimiento/pasada.h"
#include "store/tl_db.h"

namespace crm_local_app {

inline constexpr std::string_view EVENTO_ENLACE = "dulvo-crm-enlace";
inline constexpr std::string_view EVENTO_ABRIR = "dulvo-crm-abrir";

// Emits `dulvo-crm-enlace` {"clase": clase}; without a window, or when it fails, nothing happens.
void avisar(despacho::App& app, std::string_view clase);

// What a link pass tells the interface: the window shown once and one `dulvo-crm-abrir` per request, in order, then
// at most one notice: "saludo", else "estado", else "movimiento" when anything moved.
void notificar(despacho::App& app, const crm_local::Novedades& n);

// The pieces one cycle works with.
struct Piezas {
  crm_local::Guardallaves& llavero;
  crm_seguimiento::Redactor& redactor;
  crm_seguimiento::Enviador& enviador;
};

// One cycle without its pause: the clock, the link pass, its notices, the follow-up pass and its notice. Failures
// end as log lines.
void vuelta(despacho::App& app, tl_db::DbOwner& db, const enlace::Buzon& buzon, const Piezas& piezas);

// The thread's body: waits silently for the store (`abrir` answers null meanwhile, retried after each pause), then
// cycles at once and after every pause. `dormir` pauses and answers whether to go on; the program's never stops.
void servir(despacho::App& app, const std::function<std::shared_ptr<tl_db::DbOwner>()>& abrir,
            const enlace::Buzon& buzon, const Piezas& piezas, const std::function<bool(std::chrono::seconds)>& dormir);

// Spawns `tl-enlace-crm` and returns at once; a refused thread is logged `enlace_crm_sin_hilo` and nothing else.
void arrancar_desde_setup(despacho::App& app);

}  // namespace crm_local_app
