// The hand-over's fact for the CRM companion link. The link's opportunity log is not in this build: the default
// reporter records nothing; the CRM subsystem installs its own.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace handoff {

// Reports fact `hecho` of the conversation inside the hand-over's transaction.
using RegistrarHecho = std::function<std::expected<void, std::string>(
    tl_db::Conexion& tx, std::string_view conversacion_id, std::string_view hecho, std::string_view motivo,
    std::string_view ahora)>;

// Replaces the process's reporter (an empty one restores the default). Call before the reply workers start.
void instalar_hecho_crm(RegistrarHecho registrar);

std::expected<void, std::string> registrar_hecho(tl_db::Conexion& tx, std::string_view conversacion_id,
                                                 std::string_view hecho, std::string_view motivo,
                                                 std::string_view ahora);

}  // namespace handoff
