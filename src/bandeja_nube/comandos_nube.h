// The interface's two cloud-inbox commands. Both run on the blocking pool and answer every failure of their own work
// with the single code "TL_TIENDA_CONVERSACION_NO_COMPROBADA"; only a store that cannot be opened answers with the
// store's own text. Argument: {"solicitud": the request}.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "src/bandeja_nube/respuesta_nube.h"
#include "src/nucleo/despacho.h"

namespace tienda_nube {

// The composed reply as the test bench writes it, or {"usarPrueba": true} when the interface should use the bench's
// own command.
std::expected<nlohmann::ordered_json, std::string> dulvo_tienda_nube_responder(despacho::App& app,
                                                                               const nlohmann::json& solicitud,
                                                                               const Componer& componer);

// The same composed by the test bench's core with the program's own surroundings of a reply (store flow, skills,
// retrieval), for real.
std::expected<nlohmann::ordered_json, std::string> dulvo_tienda_nube_responder(despacho::App& app,
                                                                               const nlohmann::json& solicitud);

// Null once the posted message was checked and presented.
std::expected<void, std::string> dulvo_tienda_nube_presentado(despacho::App& app, const nlohmann::json& solicitud);

}  // namespace tienda_nube
