// The store planning loop of a reply turn: before the reply is composed, the model is asked in a short loop of its
// own which store operations the turn needs (catalogue queries, a shipping quote, an order summary or a cart), one
// JSON request per cycle, each checked against a fixed list of operations and argument names before the store runs
// it. Nothing reaches the customer from here. Runs on the caller's thread, one engine run and at most one store call
// per cycle, one after the other.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tienda_turno {

struct PlanTienda {
  std::vector<std::pair<std::string, nlohmann::json>> pasos;  // (operation, result), in the order they ran
  bool limite = false;  // the loop used all its cycles, each of which asked for an operation
};

// The prompt text, or nothing when the engine is unavailable or its run failed.
using Motor = std::function<std::optional<std::string>(const std::string& prompt)>;
// Runs one operation: its result, or a failure text (never shown to the model).
using Tienda = std::function<std::expected<nlohmann::json, std::string>(const std::string& operacion,
                                                                        const nlohmann::json& argumentos)>;

inline constexpr int CICLOS = 8;
// A planning answer is one small JSON object; a longer or deeper one (the customer can steer the model) is not read.
inline constexpr std::size_t RESPUESTA_MAXIMA = 65536;
inline constexpr std::size_t PROFUNDIDAD_RESPUESTA = 64;

// Never fails: every problem ends the loop with the steps gathered so far. `tienda`: what the store side of the turn
// knows; `historial`: the conversation as JSON text; `mensajes`: the customer's current messages, joined.
PlanTienda planificar(std::string_view tienda, std::string_view historial, std::string_view mensajes,
                      std::string_view instrucciones, const Motor& motor, const Tienda& llamar);

// One cycle's prompt: the instructions and the fenced cycle data.
std::string prompt(std::string_view instrucciones, std::string_view tienda, std::string_view historial,
                   std::string_view mensajes, const std::vector<std::pair<std::string, nlohmann::json>>& pasos);

}  // namespace tienda_turno
