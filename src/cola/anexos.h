// What a reply may carry besides its text: prepared copies of the agent's files (archivos_agente::Copia) and the
// skill requests of the answer (habilidades::Pedido).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "src/habilidades/archivos_agente.h"
#include "src/habilidades/pedido.h"
