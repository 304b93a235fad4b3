// What the companion CRM reads of an opportunity or a fact: the body of its mailbox message. Built inside the link
// pass's transaction just before the row is marked sent; they only read. Bodies are sorted maps, so every object's
// keys go out in byte order, and a missing text is the empty string.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/crm/hechos.h"
#include "src/crm/oportunidades.h"
#include "store/tl_db.h"

namespace crm_local {

// The agent's name; "la oportunidad no tiene agente" without its row, empty when the name is not text.
std::expected<std::string, std::string> nombre_del_agente(tl_db::Conexion& conn, std::string_view agente_id);

// The sixteen keys of an "oportunidad" message. Failures: the agent's; "la oportunidad no tiene contacto"; a read's.
std::expected<nlohmann::json, std::string> cuerpo(tl_db::Conexion& conn, const Oportunidad& o);

// The seven keys of a "hecho" message. Failures: "el hecho no tiene oportunidad"; the agent's; a read's.
std::expected<nlohmann::json, std::string> cuerpo_hecho(tl_db::Conexion& conn, const HechoGuardado& h);

}  // namespace crm_local
