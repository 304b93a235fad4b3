// The reply turn: one burst of a customer's messages answered in one conversation. It checks its gates (engine,
// cancellation, still automatic, not a broadcast, the contact's quota), may hand over at once (nothing to say, or
// the business's hand-over conditions met), prepares the prompt within its budget, runs the engine (stepping down
// the context's rungs while the engine says the prompt is too long), and finishes the answer: health record, marks,
// censoring, final shape, the send-or-hand-over decision, and settlement or hand-over. Runs on a reply worker's
// thread and blocks it for the whole turn; every engine call is a child process with a deadline.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "src/cola/complementos.h"
#include "src/cola/composicion.h"
#include "src/cola/entorno.h"
#include "src/cola/oraculo.h"
#include "src/cola/rafaga.h"

namespace cola {

inline constexpr std::string_view MOTOR_NO_USABLE = "el motor no puede contestar todavía";
inline constexpr std::string_view CUPO_AGOTADO = "el contacto alcanzó el cupo temporal de atención";
inline constexpr std::string_view AVISO_POR_OMISION =
    "Recibimos tu mensaje. En breve te contesta una persona del equipo.";

// How a turn reaches the engine and its surroundings; tests hand in their own.
struct Piezas {
  Generar generar = generar_aislado();
  Complementos* complementos = &sin_complementos();
};

// The turn reference on a sent reply; the hand-over's result on a hand-over; otherwise the failure text.
std::expected<std::string, std::string> responder_con(const Entorno& entorno, const std::vector<orden::Turno>& rafaga,
                                                      const Piezas& piezas);

// The reply turn the live workers run.
std::expected<std::string, std::string> responder(const Entorno& entorno, const std::vector<orden::Turno>& rafaga);

}  // namespace cola
