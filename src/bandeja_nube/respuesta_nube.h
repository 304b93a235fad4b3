// The store-aware reply for a cloud-inbox conversation: when the agent sells through a connected store, the core
// reads the conversation again from the inbox, checks that the message to answer is the customer's latest text and
// still unanswered, records the conversation's history for the store, and has the test bench's pipeline compose the
// reply with the store step attached. Nothing is sent to the customer. Blocks for as long as the engine does.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/cola/motor_agente.h"
#include "src/ingeniero/prueba.h"
#include "src/ingeniero/registros.h"
#include "src/nube/tienda_nube.h"
#include "store/tl_db.h"

namespace tienda_nube {

// The test bench's whole reply pipeline for one cloud conversation (engine, agent, the customer's message, history,
// channel, the checked context), with no cancellation flag and no images.
using Componer = std::function<prueba::ResultadoPrueba(
    tl_db::DbOwner& db, const cola::Motor& motor, const std::string& agente, const std::string& mensaje,
    const std::vector<prueba::TurnoPrueba>& historial, const std::string& canal, const Conversacion& contexto)>;

// The reply, nothing when the conversation is not for the store-aware road (the interface then uses the test bench's
// own command), or a failure text (the store's, the session's or the code), which the command replaces by the code.
std::expected<std::optional<prueba::RespuestaPrueba>, std::string> responder_si_comercio(tl_db::DbOwner& db,
                                                                                         const Solicitud& solicitud,
                                                                                         const Componer& componer);

}  // namespace tienda_nube
