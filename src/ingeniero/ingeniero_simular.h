// Trying proposed changes in the simulator before the owner applies them: the engine writes two customer messages
// that exercise the change, the test bench answers each with the configuration as it is and with the changes in
// place, and the engine reads the four answers and says whether the change does what was asked. Nothing is applied,
// sent or stored. Blocks the calling thread; one engineer operation at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/ingeniero/ingeniero_comparar.h"
#include "src/ingeniero/ingeniero_turno_correr.h"

namespace ingeniero_prueba {

inline constexpr std::size_t CAMBIOS_MAX = 3;

// One "### Cambio en …" block per change, joined by a blank line.
std::string cambios_escritos(const std::vector<CambioAProbar>& cambios);
// The four answers as the verdict prompt shows them; `agente` names the agent in them.
std::string casos_escritos(const std::vector<CasoProbado>& casos, std::string_view agente);
std::string prompt_casos(const ingeniero::Config& config, std::string_view redes, std::string_view pedido,
                         const std::vector<CambioAProbar>& cambios, const std::optional<std::string>& origen,
                         std::string_view id);
std::string prompt_veredicto(const ingeniero::Config& config, std::string_view redes, std::string_view pedido,
                             const std::vector<CambioAProbar>& cambios, const std::vector<CasoProbado>& casos,
                             std::string_view id);

// The JSON object from the answer's first "{" to its last "}", or none.
std::optional<nlohmann::json> objeto_de(std::string_view respuesta);
// The last customer turn with text, trimmed, and the turns before it; none without one.
std::optional<ingeniero_local::UltimaPregunta> origen_de(
    const std::vector<ingeniero_turno::TurnoProbado>& conversacion);
// The member's text trimmed and cut to 1,000 characters; empty when missing or not text.
std::string probar_con(const nlohmann::json& objeto, std::string_view clave);

// The test as an engineer answer whose `prueba` holds the two cases and the verdict. A cancelled request ends
// "TL_ING_CANCELADA" whatever it reached.
ingeniero_turno::Resultado turno_prueba(tl_db::DbOwner& db, const std::string& agente, std::string_view pedido,
                                        const std::vector<CambioAProbar>& cambios,
                                        const std::vector<ingeniero_turno::TurnoProbado>& conversacion,
                                        const ingeniero_turno::Bandera& bandera,
                                        const ingeniero_turno::Entorno& entorno, const prueba::Piezas& piezas);

}  // namespace ingeniero_prueba
