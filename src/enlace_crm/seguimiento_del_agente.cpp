#include "src/enlace_crm/seguimiento_del_agente.h"

#include "base/filas.h"
#include "src/cola/asentar.h"

namespace crm_local_app {

using nlohmann::json;

std::expected<std::string, std::string> ColaDelAgente::enviar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                                 std::string_view conversacion_id,
                                                                 std::string_view texto, std::string_view clave,
                                                                 std::string_view ahora) {
  auto f = tl_db::select_on(conn, "SELECT automatic, automatic_seq FROM dulvo_conversaciones WHERE id = ?",
                            json::array({conversacion_id}));
  if (!f) return std::unexpected("vigencia: " + f.error());
  if (f->empty()) return std::unexpected("vigencia de una conversación inexistente: " + std::string(conversacion_id));
  const json& fila = f->front();
  const auto automatic = fila.find("automatic");
  if (automatic == fila.end() || ::filas::entero_si(*automatic) != 1) {
    return std::unexpected(std::string(crm_seguimiento::CON_PERSONA));
  }
  const auto seq = fila.find("automatic_seq");
  const std::int64_t esperado = seq == fila.end() ? 0 : ::filas::entero_si(*seq).value_or(0);
  return cola::asentar_vigente_en(conn, agente_id, conversacion_id, texto, clave, ahora, esperado);
}

}  // namespace crm_local_app
