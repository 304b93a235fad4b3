// The store turn as the reply workers take it: installed at start as the program's store flow, it prepares and plans
// each turn's store side against the maker's cloud with the agent's engine, and has the last word on the text sent.
#pragma once

#include <functional>
#include <memory>

#include "src/cola/complementos.h"
#include "src/nube/tienda.h"

namespace tienda_agente {

// What the reply turn carries of the store's turn.
cola::TurnoTienda para_la_respuesta(const tienda::Turno& turno);

// The linked store each turn talks to, built over the turn's store file.
using Enlace = std::function<std::unique_ptr<tienda::Servicio>(tl_db::DbOwner& db)>;

// The maker of the store flow over one store file, for cola::instalar_tienda: its turns talk to the maker's cloud.
cola::FabricaDeTienda fabrica();
// The same with another linked store (tests).
cola::FabricaDeTienda fabrica_con(Enlace enlace);

}  // namespace tienda_agente
