/*
 * Turns an outgoing message into a pending row of dulvo_outbox and gives the message writers the
 * numbering and schema check they need. encolar_en derives the key with clave_intento, tries the
 * insert and, when the key is taken, reads the earlier row back on the same connection and adopts
 * it. Nothing here opens or commits a transaction: the caller decides what is stored together.
 */
#include "src/salida/outbox.h"

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace salida {

using nlohmann::json;

// Trimming makes "t7" and " t7 " one turn: for conversation c1 under PROVEEDOR both hash
// "baileys|c1|turn:t7".
std::string clave_intento(std::string_view proveedor, std::string_view conversacion, std::string_view turno) {
  std::string texto(proveedor);
  texto += '|';
  texto += conversacion;
  texto += "|turn:";
  texto += utf8::recortar(turno);
  return hex::sha256(texto);
}

std::expected<Encolado, std::string> encolar_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                std::string_view conversacion_id, std::string_view mensaje_id,
                                                std::string_view turno, std::string_view ahora) {
  if (conversacion_id.empty() || mensaje_id.empty() || utf8::recortar(turno).empty()) {
    return std::unexpected("encolar: intent inválido (conv=" + std::string(conversacion_id) +
                           ", mensaje=" + std::string(mensaje_id) + ", turno=" + std::string(turno) + ")");
  }
  const std::string clave = clave_intento(PROVEEDOR, conversacion_id, turno);
  // Derived from the key, so a repeated turn computes the same id: "ob_" plus 24 hex digits, 27
  // characters.
  const std::string id = "ob_" + clave.substr(0, 24);
  // DO NOTHING covers this one conflict: zero rows changed means the agent already has the key,
  // while a failure of another constraint still comes back as an error.
  auto insertado = tl_db::exec_on(
      tx,
      "INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'pending', 0, ?, ?) "
      "ON CONFLICT (agente_id, idempotency_key) DO NOTHING",
      json::array({id, conversacion_id, agente_id, mensaje_id, clave, ahora, ahora}));
  if (!insertado) return std::unexpected("dulvo_outbox: " + insertado.error());
  if (insertado->rowsAffected == 1) return Encolado{id, "pending", false};

  auto previa = tl_db::select_on(
      tx, "SELECT id, estado, mensaje_id FROM dulvo_outbox WHERE agente_id = ? AND idempotency_key = ?",
      json::array({agente_id, clave}));
  if (!previa) return std::unexpected("dulvo_outbox (adopción): " + previa.error());
  if (previa->empty())
    return std::unexpected("conflicto de outbox sin fila previa para " + clave + ": base inconsistente");
  const json& fila = (*previa)[0];
  if (!fila["id"].is_string()) return std::unexpected(std::string("fila de outbox sin id"));
  Encolado e{fila["id"].get<std::string>(), fila["estado"].is_string() ? fila["estado"].get<std::string>() : "pending",
             true};
  const json& cuerpo = fila["mensaje_id"];
  // A row past pending may already have gone out with its earlier message, so its pointer stays as
  // it was.
  if (e.estado == "pending" && !(cuerpo.is_string() && cuerpo.get<std::string>() == mensaje_id)) {
    auto cas =
        tl_db::exec_on(tx, "UPDATE dulvo_outbox SET mensaje_id = ?, updated_at = ? WHERE id = ? AND estado = 'pending'",
                       json::array({mensaje_id, ahora, e.id}));
    if (!cas) return std::unexpected("dulvo_outbox (CAS del cuerpo): " + cas.error());
  }
  return e;
}

// Gaps are not refilled: orders 1, 2 and 5 give 6.
std::expected<std::int64_t, std::string> orden_siguiente_en(tl_db::Conexion& tx, std::string_view conversacion_id) {
  auto r = tl_db::select_on(
      tx, "SELECT COALESCE(MAX(orden), 0) + 1 AS siguiente FROM dulvo_mensajes WHERE conversacion_id = ?",
      nlohmann::json::array({conversacion_id}));
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return 1;
  const auto it = r->front().find("siguiente");
  return it == r->front().end() ? 1 : filas::entero_si(*it).value_or(1);
}

bool falta_control_seq(std::string_view error) {
  std::string bajo(error);
  for (char& c : bajo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Both halves are needed: a constraint error that merely names control_seq must not pass for a
  // schema without it.
  return bajo.contains("no such column") && (bajo.contains("control_seq") || bajo.contains("automatic"));
}

}  // namespace salida
