// The delivered history of a cloud-inbox conversation, kept for the store flow: which messages of the conversation
// the cloud reports, in the order they were first seen, and whether each really went out. A message that changes or
// fails after it was recorded withdraws the presentations that may rest on it, so the summary must be delivered
// again. Holds the conversation's purchase lock for the whole pass; there is no transaction around it, and a repeated
// pass with the same history changes nothing more.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "store/tl_db.h"

namespace tienda {

inline constexpr std::size_t MENSAJES_DE_HISTORIAL = 100;

// With the client aimed at the maker's cloud.
std::expected<void, std::string> registrar_historial_nube(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                          std::string_view agente_id, const nlohmann::json& historial);
// `historial`: a list of at most 100 message objects {id, direction, status, created_at, content, automatic,
// message_type?}. The messages before the first invalid one stay stored.
std::expected<void, std::string> registrar_historial_nube_con(tl_db::DbOwner& db, Servicio& servicio,
                                                              std::string_view conversacion_id,
                                                              std::string_view agente_id,
                                                              const nlohmann::json& historial);
// Whether the id is a cloud conversation's alias: "nube:" and a UUID-shaped reference (hex digits of either case).
bool alias_de_nube(std::string_view conversacion_id);

}  // namespace tienda
