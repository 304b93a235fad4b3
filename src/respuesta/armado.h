// The reply prompt within its character budget: the agent's persona prompt followed by one data fence that holds
// the cumulative summary, the recent history, the business's documents and the customer's new messages. Every
// section has a limit; a section that does not fit is cut or replaced by a short note that tells the engine what is
// missing, and a prompt still above the total is assembled again on a tighter rung. Counts are in characters. Pure
// apart from the fence's random identifier and the log lines; runs on the caller's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/respuesta/contexto.h"
#include "src/respuesta/persona.h"
#include "src/respuesta/presupuesto.h"
#include "src/respuesta/resumen.h"

namespace presupuesto {

// One customer message of the burst being answered.
struct EnRafaga {
  std::size_t posicion = 1;  // in the burst, from 1
  nlohmann::json payload;    // the message record as the inbox stores it
  std::optional<std::string> texto;
};

// The inputs of one assembly, borrowed from the caller.
struct Entrada {
  const persona::Persona& persona;     // as completed for the turn
  std::span<const Mensaje> historial;  // the whole conversation, oldest first
  std::span<const Trozo> documentos;   // in the order the caller chose
  std::span<const EnRafaga> mensajes;  // oldest first
  const std::optional<Resumen>& resumen;
};

// The working limits of a rung, derived from the turn's limits.
struct Limites {
  std::size_t persona;
  std::size_t documentos;
  std::size_t historial;
  std::size_t turnos;
  std::size_t resumen;
  std::size_t mensajes;
  std::size_t por_mensaje;
};
Limites limites_de(const Topes& topes, Peldano peldano);

// The prompt at one rung. Never fails.
Armado armar(const Entrada& entrada, const Topes& topes, Peldano peldano);

// The first assembly from `desde` down whose length is within `topes.total`, or the "minimo" one.
Armado ajustar_desde(const Entrada& entrada, const Topes& topes, Peldano desde);

// The rung below, or nothing after "minimo".
std::optional<Peldano> siguiente(Peldano peldano);

// The length of the persona prompt of an empty persona: the fixed part of every persona prompt.
std::size_t piso_persona();

// Whether an engine run's output says the prompt was too long for it.
bool desbordo(std::string_view salida, std::string_view errores);

// One AVISO "presupuesto_recorte" event with what was cut, unless the rung is "completo" and nothing was cut. `cli`
// is the engine's name.
void anotar(const Armado& armado, std::string_view cli);

}  // namespace presupuesto
