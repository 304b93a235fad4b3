// What the attended turn hands the reply turn: the store, the agent's engine and the task, and the reply turn itself
// as a call, which answers the covering reference of the turn it settled or an error text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "src/cola/cola.h"
#include "src/cola/motor_agente.h"
#include "src/cola/rafaga.h"
#include "store/tl_db.h"

namespace cola {

struct Entorno {
  tl_db::DbOwner& db;
  const Motor& motor;
  const Tarea& tarea;
};

using Responder =
    std::function<std::expected<std::string, std::string>(const Entorno&, const std::vector<orden::Turno>&)>;

}  // namespace cola
