// The store operations the model may ask for during a store turn: catalogue queries, a shipping quote, an order
// summary or, with the program's own cart provider, a cart. Each request is checked against the turn, the agent's
// skill and the conversation's purchases before it reaches the store; a stored summary becomes the conversation's
// new purchase. Creating, confirming and paying an order are never the model's. Runs on the caller's thread under
// the conversation's purchase lock, blocking on the store request.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "store/tl_db.h"

namespace tienda {

// The store's answer (a refusal with `ok` false or an `error` member comes back as an answer, untouched), or the
// Spanish text of why the operation was not run or not recorded. `prueba`: the test bench, which sends no purchase.
std::expected<nlohmann::json, std::string> ejecutar_modelo_con(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                               std::string_view operacion,
                                                               const nlohmann::json& argumentos, bool prueba,
                                                               const std::function<bool()>& vigente);

}  // namespace tienda
