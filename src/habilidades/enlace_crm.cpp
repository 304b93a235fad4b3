/*
 * Forwards the skills' calls to the CRM link and the follow-ups, turning the link's interest type
 * into plain name and text pairs so that callers need not know it. The pairs from separar_interes
 * can travel inside a skill request and come back through interes_en_prueba, which rebuilds the
 * interest, or registrar_interes_en, which hands them on as they are. The recording calls work on
 * the caller's transaction and return the result or error unchanged.
 */
#include "src/habilidades/enlace_crm.h"

#include "src/crm/interes.h"
#include "src/crm/oportunidades.h"
#include "src/seguimiento/permisos.h"

namespace habilidades {

std::pair<std::string, std::optional<Campos>> separar_interes(std::string texto) {
  auto [limpio, interes] = crm_local::separar_interes(texto);
  // Even without an interest the text comes from the link's result, as `texto` has been given away
  // by then. A structured binding is not moved implicitly, so without std::move the whole reply
  // would be copied.
  if (!interes) return {std::move(limpio), std::nullopt};
  return {std::move(limpio), interes->como_datos()};
}

std::pair<std::string, std::optional<bool>> separar_permiso(std::string texto) {
  return crm_seguimiento::separar_permiso(texto);
}

std::optional<InteresEnPrueba> interes_en_prueba(tl_db::DbOwner& db, const Campos& campos) {
  // The fields are turned back into an interest before the database is used, so unusable ones end
  // here without a read.
  const auto interes = crm_local::Interes::de_datos(campos);
  if (!interes) return std::nullopt;
  return InteresEnPrueba{crm_local::oportunidad_en_prueba(db, *interes), interes->a_json()};
}

std::expected<bool, std::string> registrar_interes_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                      std::string_view conversacion_id, std::string_view turno_id,
                                                      const Campos& campos, std::string_view ahora) {
  return crm_local::registrar_en(tx, agente_id, conversacion_id, turno_id, campos, ahora);
}

std::expected<bool, std::string> registrar_desde_pedido_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                           std::string_view conversacion_id,
                                                           std::string_view referencia, std::string_view resumen,
                                                           std::string_view ahora) {
  return crm_local::registrar_desde_pedido_en(tx, agente_id, conversacion_id, referencia, resumen, ahora);
}

std::expected<bool, std::string> anotar_permiso_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                   std::string_view conversacion_id, bool permiso,
                                                   std::string_view canal, std::string_view ahora) {
  return crm_seguimiento::anotar_permiso_en(tx, agente_id, conversacion_id, permiso, canal, ahora);
}

}  // namespace habilidades
