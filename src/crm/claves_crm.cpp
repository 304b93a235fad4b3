/*
 * Gives the rest of the CRM link thin wrappers over the store, plus the keys and channel names its
 * records are filed under. The wrappers run on a connection the caller passes in and hand the
 * store's failure text back unchanged. The skill check is built on the query wrapper, while the
 * key and channel functions work on text alone.
 */
#include "src/crm/claves_crm.h"

#include <array>
#include <utility>

#include "base/filas.h"
#include "base/hex.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace crm_local {

using nlohmann::json;

std::expected<std::int64_t, std::string> exec(tl_db::Conexion& conn, std::string_view sql, const json& params) {
  auto r = tl_db::exec_on(conn, sql, params);
  if (!r) return std::unexpected(r.error());
  return r->rowsAffected;
}

std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& conn, std::string_view sql, const json& params) {
  return tl_db::select_on(conn, sql, params);
}

std::string id_de(std::string_view clave) {
  return "opo_" + hex::sha256("oportunidad|" + std::string(clave)).substr(0, 24);
}

std::string clave_nube(std::string_view canal, std::string_view conversacion_id) {
  return "nube:" + std::string(canal) + ":" + std::string(conversacion_id);
}

std::optional<std::string> canal_normal(std::string_view canal) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> NOMBRES = {{
      {"whatsapp", "whatsapp"},
      {"facebook", "facebook"},
      {"facebook_comment", "facebook"},
      {"instagram", "instagram"},
      {"instagram_comment", "instagram"},
      {"tiktok", "tiktok"},
      {"tiktok_comment", "tiktok"},
      {"web", "web"},
      {"webchat", "web"},
      {"website", "web"},
      {"web_chat", "web"},
  }};
  // The whole trimmed, lowercased name has to match an entry: " WebChat " becomes "webchat" and
  // gives "web", while "web page" matches nothing.
  const std::string nombre = unicode::minusculas_ascii(utf8::recortar(canal));
  for (const auto& [dicho, canal_de] : NOMBRES) {
    if (dicho == nombre) return std::string(canal_de);
  }
  return std::nullopt;
}

std::expected<bool, std::string> habilidad_activa(tl_db::Conexion& conn, std::string_view agente_id) {
  auto f = filas(conn, "SELECT enabled FROM dulvo_agente_habilidades WHERE agente_id = ? AND clave = ?",
                 json::array({agente_id, "crm"}));
  if (!f) return std::unexpected(f.error());
  // An agent with no row for the skill, or a row without the column, counts as switched off; an
  // error is returned when the query itself fails.
  if (f->empty()) return false;
  const auto it = f->front().find("enabled");
  if (it == f->front().end()) return false;
  return ::filas::entero_si(*it) == 1;
}

}  // namespace crm_local
