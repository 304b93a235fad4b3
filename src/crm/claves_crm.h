// What every record the CRM link keeps shares: statements run in the caller's transaction with the store's own
// failure text, the identifiers of opportunities, the cloud channels' names and the check of an agent's CRM skill.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_local {

// One change statement on the caller's open transaction: the rows it changed, or the store's text unchanged.
std::expected<std::int64_t, std::string> exec(tl_db::Conexion& conn, std::string_view sql,
                                              const nlohmann::json& params);
// One query on the caller's open transaction: its rows as JSON objects, or the store's text unchanged.
std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& conn, std::string_view sql,
                                               const nlohmann::json& params);

// "opo_" and the first 24 hexadecimal digits of SHA-256("oportunidad|" + key): 28 characters. A WhatsApp
// conversation's key is its id; a cloud conversation's is `clave_nube`.
std::string id_de(std::string_view clave);
// "nube:" + channel + ":" + conversation id.
std::string clave_nube(std::string_view canal, std::string_view conversacion_id);
// "whatsapp", "facebook", "instagram", "tiktok" or "web" for the accepted spellings (trimmed, ASCII case ignored), or
// nothing.
std::optional<std::string> canal_normal(std::string_view canal);

// Whether the agent's "crm" skill is on: its `enabled` is exactly the integer 1.
std::expected<bool, std::string> habilidad_activa(tl_db::Conexion& conn, std::string_view agente_id);

}  // namespace crm_local
