// The interface's commands of an engineer turn: asking (the request registered under its id until its outcome is
// recorded), reading a turn's state (also after a restart, from the agent's turn file), and cancelling, which only
// sets a flag and never waits.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "src/nucleo/despacho.h"

namespace ingeniero_turno {

// The result as JSON text, or the failure text. Arguments: agenteId, reclamo, conversacion, historial, solicitudId,
// and the optional modo ("revision"), origen ("conversacion"), adjuntos, cambios and pedido.
std::expected<std::string, std::string> dulvo_ingeniero_preguntar(despacho::App& app, const despacho::Carga& carga);
// {"estado", "respuesta", "codigo"}.
std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_turno_estado(std::string agente_id,
                                                                                std::string solicitud_id);
bool dulvo_ingeniero_cancelar(const std::string& solicitud_id);

}  // namespace ingeniero_turno
