// The last decision of a reply turn: send the finished reply, or hand the conversation over to a person because the
// model wrote the hand-over mark, the review left nothing worth sending, the reply promises a person, or (when the
// agent asks for it) the engine finds that the reply did not answer. The review and the engine are handed in, so
// the test bench decides exactly as the live turn does. Runs on the caller's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/respuesta/derivacion.h"
#include "src/respuesta/revision.h"

namespace cola {

// Why and how a turn hands over: `origen` is "agente", "check_response", "validador" or "condiciones".
struct Derivacion {
  std::string motivo;
  std::string texto_agente;  // what the agent wrote that still reaches the customer before the hand-over message
  std::string origen;
  bool avisar = true;
  bool operator==(const Derivacion&) const = default;
};

struct Desenlace {
  std::string texto;  // the reviewed reply: what a send delivers
  std::vector<validadores::Accion> acciones;
  std::optional<Derivacion> derivacion;  // absent: send
};

// The review of one reply text.
using Revisar = std::function<revision_final::Revisada(std::string_view texto)>;
// Why the whole reply repeats the turn's own prompt, or nothing.
using Eco = std::function<std::optional<std::string>(std::string_view texto)>;

inline constexpr std::string_view GUARDA_ECO = "retener_eco_del_prompt";

inline constexpr std::string_view MOTIVO_MARCA = "el agente derivó la conversación a una persona";
inline constexpr std::string_view MOTIVO_VALIDADOR_VACIO =
    "el validador dejó la respuesta vacía: la atiende una persona";

// `agente` is the persona's name, for the answer check's history. A reply that `eco` finds repeating the prompt is
// held back whole and handed over, before any hand-over mark in it is read: a mark inside an echoed rule is part of
// the echo, and nothing around it is sent.
Desenlace decidir_desenlace(std::string_view texto_respuesta, bool revisar_respuesta, const derivacion::Motor& oraculo,
                            std::string_view mensaje, const std::vector<presupuesto::Mensaje>& historial,
                            std::string_view agente, const Revisar& revisar, const Eco& eco = {});

}  // namespace cola
