// The check that a reply the core composed for a cloud-inbox conversation really went out: the conversation and its
// messages are read back from the inbox, the posted message must be outbound and reported sent, delivered or read,
// and then the store module records it and marks as presented the summary it carried. When the purchase has become an
// order and the agent's CRM skill is on, a purchase opportunity is registered for the cloud contact, in one store
// transaction. Sends nothing to the customer. Blocks (curl, the store).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "src/crm/oportunidades.h"
#include "src/nube/tienda.h"
#include "src/nube/tienda_nube.h"
#include "store/tl_db.h"

namespace tienda_nube {

// The contact of a cloud conversation's record; on Instagram or Facebook without phone or e-mail, the name stands in
// for the missing user id.
crm_local::Contacto contacto_de(const nlohmann::json& registro, std::string_view canal);

// Nothing, or a failure text; a failure of the CRM step is logged ("tienda_pedido_crm_no_registrado") and is not one.
std::expected<void, std::string> presentar_comprobado(tl_db::DbOwner& db, const Solicitud& solicitud,
                                                      LecturaNube& lectura, tienda::Servicio& servicio);

}  // namespace tienda_nube
