// Whether a prepared order summary really reached the customer: an outgoing message that carries the whole summary
// text must be proven delivered, and the store must acknowledge it, before the purchase counts as presented at that
// message's place in the conversation. Only customer messages after that place can confirm the order.
//
// Every check runs under the conversation's purchase lock (tienda::candado_conversacion) and reads the store one
// statement at a time, so the store's lease is never held while the check waits on the lock or on the cloud.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "store/tl_db.h"

namespace tienda {

// The outbox echo's entry: the check for message `mensaje_id` with the client aimed at the maker's cloud.
std::expected<void, std::string> presentado(tl_db::DbOwner& db, std::string_view conversacion_id,
                                            std::string_view mensaje_id, const std::function<bool()>& vigente);
// Takes the conversation's purchase lock and runs the check under it.
std::expected<void, std::string> presentado_con(tl_db::DbOwner& db, Servicio& servicio,
                                                std::string_view conversacion_id, std::string_view mensaje_id,
                                                const std::function<bool()>& vigente);
// A cloud-inbox message that the inbox reports delivered: registered in the conversation's history first (which takes
// and releases the lock itself), then checked under the lock.
std::expected<void, std::string> presentado_nube_con(tl_db::DbOwner& db, Servicio& servicio,
                                                     std::string_view conversacion_id, std::string_view agente_id,
                                                     const nlohmann::json& mensaje,
                                                     const std::function<bool()>& vigente);
// Recovery of a missed check: the newest delivered outgoing message (of the 30 newest since the purchase was made)
// that carries the summary is checked. Runs under the lock its caller already holds; the check's own outcome is
// dropped.
std::expected<void, std::string> reintentar_presentacion(tl_db::DbOwner& db, Servicio& servicio, const Turno& turno,
                                                         const std::function<bool()>& vigente);

}  // namespace tienda
