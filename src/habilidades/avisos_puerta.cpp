/*
 * Re-checks a pending WhatsApp notice against the live settings, inside the caller's transaction.
 * The outbox row leads to its skill event, the event to its agent and hand-over numbers, and
 * sigue_querido judges each notice row the join returns. Rows the gate has no say over leave early
 * with true. A refusal fails the outbox row first and retires its notices only when that update
 * took hold, so the two tables change together.
 */
#include "src/habilidades/avisos_puerta.h"

#include <algorithm>

#include "base/filas.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/handoff/avisos.h"
#include "src/salida/seleccion.h"

namespace avisos_habilidades {

namespace {

using nlohmann::json;

// An agent without a settings row leaves `numeros` null through the LEFT JOIN, so it is handed on
// as nullopt and get<std::string> is never tried on a null. The destination is compared as exact
// text.
bool sigue_querido(const json& aviso) {
  if (filas::texto_de(aviso, "estado") != "encolado") return false;
  if (const auto it = aviso.find("agente_borrado"); it != aviso.end() && !it->is_null()) return false;
  const auto it = aviso.find("numeros");
  const auto numeros =
      handoff::numeros_de(it != aviso.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt);
  return std::ranges::find(numeros, filas::texto_de(aviso, "destino")) != numeros.end();
}

}  // namespace

std::expected<bool, std::string> autorizar_whatsapp_en(tl_db::Conexion& tx, std::string_view outbox_id,
                                                       std::string_view ahora) {
  // The join further down would be an SQL error on a store that lacks the table, so its presence
  // is probed first.
  const auto tabla =
      filas(tx, "SELECT 1 AS x FROM sqlite_master WHERE type='table' AND name='dulvo_habilidad_avisos'", json::array());
  if (!tabla) return std::unexpected(tabla.error());
  if (tabla->empty()) return true;

  const auto fila =
      filas(tx, "SELECT habilidad_evento_id, estado FROM dulvo_outbox WHERE id=?", json::array({outbox_id}));
  if (!fila) return std::unexpected(fila.error());
  if (fila->empty()) return true;
  const std::string evento = filas::texto_de(fila->front(), "habilidad_evento_id");
  if (evento.empty() || filas::texto_de(fila->front(), "estado") != "pending") return true;

  const auto avisos = filas(tx,
                            "SELECT v.destino AS destino, v.estado AS estado, cfg.send_to_human_whatsapp_number AS "
                            "numeros, a.deleted_at AS agente_borrado FROM dulvo_habilidad_avisos v "
                            "JOIN dulvo_habilidad_eventos e ON e.id = v.evento_id "
                            "JOIN dulvo_agentes a ON a.id = e.agente_id "
                            "LEFT JOIN dulvo_agente_config cfg ON cfg.agente_id = e.agente_id "
                            "WHERE v.outbox_id = ? AND v.evento_id = ? AND v.canal = 'whatsapp'",
                            json::array({outbox_id, evento}));
  if (!avisos) return std::unexpected(avisos.error());
  // all_of is true for an empty range, so emptiness is tested first; otherwise a row with no
  // notice behind it would be sent. One unwanted notice among several is enough to refuse.
  if (!avisos->empty() && std::ranges::all_of(*avisos, sigue_querido)) return true;

  const std::string_view motivo = avisos->empty() ? SIN_HECHO : DESTINO_RETIRADO;
  // The row is left looking like one that was tried: 0 attempts become 1, 3 stay 3, and a start
  // time already present is kept.
  auto fallada =
      tl_db::exec_on(tx,
                     "UPDATE dulvo_outbox SET estado='failed', last_error=?, "
                     "attempts=CASE WHEN attempts < 1 THEN 1 ELSE attempts END, "
                     "attempt_started_at=COALESCE(attempt_started_at, ?), next_attempt_at=NULL, updated_at=? "
                     "WHERE id=? AND estado='pending'",
                     json::array({motivo, ahora, ahora, outbox_id}));
  if (!fallada) return std::unexpected(fallada.error());
  // Zero rows means the outbox row had stopped being pending, so its notices are left alone, yet
  // the answer is still false.
  if (fallada->rowsAffected == 1) {
    auto retirado = exec(tx,
                         "UPDATE dulvo_habilidad_avisos SET estado='retirado', updated_at=? "
                         "WHERE outbox_id=? AND canal='whatsapp' AND estado='encolado'",
                         json::array({ahora, outbox_id}));
    if (!retirado) return std::unexpected(retirado.error());
  }
  return false;
}

void instalar_puerta() {
  auto puertas = salida::compuertas();
  puertas.habilidad = autorizar_whatsapp_en;
  salida::instalar_compuertas(std::move(puertas));
}

}  // namespace avisos_habilidades
