/*
 * Stores facts about an opportunity and turns stored rows back into records. The routes for a
 * conversation key, a cloud channel and a hand-over each work out an opportunity id and end in
 * registrar_hecho_por_id, the one function here that writes. It needs the opportunity's row to
 * exist, so an opportunity has to be registered before its facts. No function here opens a
 * transaction; each works on the connection it is given.
 */
#include "src/crm/hechos.h"

#include "base/filas.h"
#include "base/hex.h"
#include "src/crm/claves_crm.h"
#include "src/crm/interes.h"

namespace crm_local {

using nlohmann::json;

std::string id_de_hecho(std::string_view oportunidad_id, std::string_view hecho, std::string_view detalle,
                        std::string_view ahora) {
  std::string base = "hecho|";
  base.append(oportunidad_id).append("|").append(hecho).append("|").append(detalle).append("|").append(ahora);
  return "hecho_" + hex::sha256(base).substr(0, 24);
}

std::expected<bool, std::string> registrar_hecho_por_id(tl_db::Conexion& conn, std::string_view oportunidad_id,
                                                        std::string_view hecho, std::string_view detalle,
                                                        std::string_view ahora) {
  if (hecho != "cita" && hecho != "pase") return std::unexpected("hecho desconocido: " + std::string(hecho));
  auto existe = filas(conn, "SELECT id FROM dulvo_crm_oportunidades WHERE id = ?", json::array({oportunidad_id}));
  if (!existe) return std::unexpected(existe.error());
  if (existe->empty()) return false;
  // The cleaned detail goes into both the id and the column, so two raw details that clean to the
  // same text, with the same time text, give one row.
  const std::string detalle_limpio = limpio(detalle, MAX_DETALLE);
  // A repeated id leaves the first row untouched, its estado included, and the call still returns
  // true because the fact is in the table.
  auto r = exec(conn,
                "INSERT INTO dulvo_crm_hechos (id, oportunidad_id, hecho, detalle, estado, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, 'en_espera', ?, ?) ON CONFLICT (id) DO NOTHING",
                json::array({id_de_hecho(oportunidad_id, hecho, detalle_limpio, ahora), oportunidad_id, hecho,
                             detalle_limpio, ahora, ahora}));
  if (!r) return std::unexpected(r.error());
  return true;
}

std::expected<bool, std::string> registrar_hecho_en(tl_db::Conexion& conn, std::string_view clave,
                                                    std::string_view hecho, std::string_view detalle,
                                                    std::string_view ahora) {
  return registrar_hecho_por_id(conn, id_de(clave), hecho, detalle, ahora);
}

std::expected<bool, std::string> registrar_hecho_nube_en(tl_db::Conexion& conn, std::string_view canal,
                                                         std::string_view conversacion_id, std::string_view hecho,
                                                         std::string_view detalle, std::string_view ahora) {
  const auto normal = canal_normal(canal);
  if (!normal || *normal == "whatsapp") return std::unexpected("canal de nube desconocido: " + std::string(canal));
  // TikTok leaves before the identifier is looked at, so an empty one is no failure there.
  if (*normal == "tiktok") return false;
  // This must clean and cut to the same 120 characters as registrar_nube_en, or clave_nube would
  // get another id and the fact would miss its opportunity.
  const std::string id = limpio(conversacion_id, 120);
  if (id.empty()) return std::unexpected(std::string("conversación de nube sin identificador"));
  return registrar_hecho_por_id(conn, id_de(clave_nube(*normal, id)), hecho, detalle, ahora);
}

std::expected<void, std::string> hecho_del_pase(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                std::string_view hecho, std::string_view detalle,
                                                std::string_view ahora) {
  auto r = registrar_hecho_en(conn, conversacion_id, hecho, detalle, ahora);
  // The flag is dropped: a conversation without an opportunity counts as success and only failures
  // are passed on.
  if (!r) return std::unexpected(r.error());
  return {};
}

HechoGuardado hecho_de(const json& fila) {
  HechoGuardado h;
  h.id = ::filas::texto_de(fila, "id");
  h.oportunidad_id = ::filas::texto_de(fila, "oportunidad_id");
  h.hecho = ::filas::texto_de(fila, "hecho");
  h.detalle = ::filas::texto_de(fila, "detalle");
  h.estado = ::filas::texto_de(fila, "estado");
  if (const auto it = fila.find("seq"); it != fila.end()) h.seq = ::filas::entero_si(*it);
  if (std::string e = ::filas::texto_de(fila, "enviada_at"); !e.empty()) h.enviada_at = std::move(e);
  return h;
}

}  // namespace crm_local
