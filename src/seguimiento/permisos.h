// A customer's follow-up permission: the private block a model reply may carry ("[SEGUIMIENTO_PERMISO]{…}[/…]"),
// whether the customer's own words read as a yes, and the recording of a yes or a no on the contact
// (`dulvo_contactos.follow_up`, NULL none, 1 yes, 0 no; `follow_up_emisor` the own number of the yes), each recorded
// decision reported to the CRM as one "seguimiento_permiso" event. A model's yes counts only when the customer's last
// message reads as a yes and no stored denial matches; a no is recorded at once and stops every pending follow-up of
// the contact. Also the cloud conversations' permissions as stored.
//
// Store operations run in the caller's open transaction and must be rolled back by the caller on failure, so a
// half-written permission never stays. The pure parts are thread-safe: the expressions are compiled once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/tl_db.h"

namespace crm_seguimiento {

// The reply without its permission blocks (and left-over tags), and the first decision a block carried: yes, no, or
// nothing. A reply without the tag word comes back byte for byte.
std::pair<std::string, std::optional<bool>> separar_permiso(std::string_view texto);

// Whether the customer's message is a yes: it opens with an agreement word and holds no refusal word and no request
// not to be written to.
bool es_un_si(std::string_view texto);

// Records the permission of the conversation's contact; whether something was recorded. Failure: "la conversación
// <id> no es del agente <agente>" when the conversation is not the agent's, or a statement's text.
std::expected<bool, std::string> anotar_permiso_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                   std::string_view conversacion_id, bool permiso,
                                                   std::string_view canal, std::string_view ahora);

// The stored permission of a cloud conversation, "si" or "no"; nothing for an unknown channel, no row or a failing
// read.
std::optional<std::string> permiso_nube(tl_db::Conexion& conn, std::string_view canal,
                                        std::string_view nube_conversacion_id);

// The digits of the own number recorded with the contact's yes; empty when none or unreadable.
std::string emisor_del_permiso(tl_db::Conexion& conn, std::string_view contacto_id);

}  // namespace crm_seguimiento
