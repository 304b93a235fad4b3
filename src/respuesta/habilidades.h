// The agent's skills as one reply turn sees them: the turn's skill list that the persona carries, and the skills
// section of the system prompt built from it. Pure and thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace habilidades {

// One skill of the turn's list.
struct EnTurno {
  std::string clave;   // the catalogue key
  std::string nombre;  // the display name
  std::string cuando;
  std::string instrucciones;  // the business's instructions when the skill is on, as written; empty otherwise
  std::vector<std::pair<std::string, std::string>> datos;  // what this conversation gave the skill, by field
  std::string contexto;       // the turn text, filled while the turn is prepared; printed in the prompt
  std::string contexto_base;  // the citable part of the turn text; never printed
  nlohmann::json settings = nlohmann::json::object();
  bool activa = false;  // the skill's row says it is switched on
};

// The skills section of the system prompt, or an empty text when there is no skill to present.
std::string bloque(const std::vector<EnTurno>& habilidades);

}  // namespace habilidades
