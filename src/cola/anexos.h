// What a reply may carry besides its text: prepared copies of the agent's files and the skill requests of the
// answer. Their subsystems are not in this build yet; the types are the small shape settlement passes on unchanged.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace archivos_agente {

// A prepared copy of one of the agent's files, waiting in the container "medios" to become a file message.
struct Copia {
  std::string medio;   // its name inside the container
  std::string nombre;  // the file's name as the customer sees it
  std::string mime;
  bool operator==(const Copia&) const = default;
};

}  // namespace archivos_agente

namespace habilidades {

// One skill request of an answer.
struct Pedido {
  std::string habilidad;
  nlohmann::json argumentos;
  bool operator==(const Pedido&) const = default;
};

}  // namespace habilidades
