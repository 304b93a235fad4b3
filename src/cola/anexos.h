// What a reply may carry besides its text: prepared copies of the agent's files (archivos_agente::Copia) and the
// skill requests of the answer.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "src/habilidades/archivos_agente.h"

namespace habilidades {

// One skill request of an answer.
struct Pedido {
  std::string habilidad;
  nlohmann::json argumentos;
  bool operator==(const Pedido&) const = default;
};

}  // namespace habilidades
