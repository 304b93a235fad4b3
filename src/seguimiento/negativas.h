// Applying a do-not-contact wish: it spreads over every contact row that shares a number, an e-mail or an id with
// the person (and then with those rows, until nothing new is reached), stores the identifiers reached as denial keys
// and turns each matching contact's permission to no. Wishes come from the companion CRM, from a cloud-channel no
// the owner records, and from re-applying the stored keys, so that contacts made later are caught too. Also the
// cloud conversations' permissions the owner records.
//
// Every operation runs in the caller's open transaction, which the caller rolls back on failure: a denial is applied
// completely or not at all.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/crm/oportunidades.h"
#include "src/seguimiento/identidad.h"
#include "store/tl_db.h"

namespace crm_seguimiento {

// Spreads the identity (and the listed contacts' identifiers) over all contacts, stores the new keys under `canal`
// and records a no for each reached contact that has a conversation and had not already said no; the number of
// contacts turned to no. An empty identity without contacts reads nothing.
std::expected<std::uint64_t, std::string> aplicar_negativa_en(tl_db::Conexion& conn, const Identidad& identidad,
                                                              const std::vector<std::string>& contacto_ids,
                                                              std::string_view canal, std::string_view ahora);

// A do-not-contact message of the CRM (its body object): "contacto" {"telefono", "whatsapp", "correo", "id"},
// "conversacion_id", "canal". A number that is the user part of a local contact's non-telephone id stands for that
// id. Failure: "negativa sin identidad" when it names nobody recognisable.
std::expected<std::uint64_t, std::string> atender_negativa_en(tl_db::Conexion& conn, const nlohmann::json& mensaje,
                                                              std::string_view ahora);

// The stored keys applied again to every contact, new identifiers stored with the channel "contacto".
std::expected<std::uint64_t, std::string> reaplicar_negativas_en(tl_db::Conexion& conn, std::string_view ahora);

// Records the owner's decision for a cloud conversation (facebook, instagram, web or tiktok). A no first applies a
// denial to the local contacts that match the cloud contact. Whether something was recorded. Failures: "canal de
// nube desconocido: <canal>", "conversación de nube sin identificador", a statement's text.
std::expected<bool, std::string> anotar_permiso_nube_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                        std::string_view canal, std::string_view nube_conversacion_id,
                                                        const crm_local::Contacto& contacto, bool permiso,
                                                        std::string_view ahora);

}  // namespace crm_seguimiento
