// What a reply may carry besides its text: prepared copies of the agent's files and the skill requests of the
// answer (habilidades::Pedido). The files' subsystem is not in this build yet; its type is the small shape settlement
// passes on unchanged.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "src/habilidades/pedido.h"

namespace archivos_agente {

// A prepared copy of one of the agent's files, waiting in the container "medios" to become a file message.
struct Copia {
  std::string medio;   // its name inside the container
  std::string nombre;  // the file's name as the customer sees it
  std::string mime;
  bool operator==(const Copia&) const = default;
};

}  // namespace archivos_agente
