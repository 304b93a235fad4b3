/*
 * Moves outbox rows out of 'sending' once something is learned about their send: an echo, a
 * refusal, a later rejection or plain silence. Each change of state is an UPDATE whose WHERE names
 * the states it may leave, so a repeated or late call matches no row instead of overwriting a
 * newer outcome. Echoes and server rejections find the row by agent and provider id, the outcomes
 * of a send by the row's own id. The notices to the interface are separate reads of the same
 * table, meant to run after the change they announce.
 */
#include "src/salida/eco.h"

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nucleo/salida.h"
#include "src/salida/outbox.h"

namespace salida {

using nlohmann::json;

namespace {

// Shared by the SELECT and the UPDATE so that both pick rows by one rule; its parameters are the
// agent, then the cutoff. The cutoff is inclusive: at 12:02:00 with a window of 120 s it is
// 12:00:00, and a row started exactly then is overdue. A NULL start time never matches.
constexpr std::string_view VENCIDAS = "agente_id = ? AND estado = 'sending' AND attempt_started_at <= ?";

}  // namespace

std::expected<bool, std::string> confirmar_eco(tl_db::DbOwner& db, std::string_view agente_id,
                                               std::string_view provider_id, std::string_view ahora) {
  const std::string id = utf8::recortar(provider_id);
  if (id.empty()) return false;
  // 'ambiguous' is accepted too, because the echo may come after the window has closed; it then
  // settles the doubt and clears the stored error. A second echo finds the row 'sent' and gives
  // false, and a 'failed' row is not revived.
  auto r = db.execute(
      "UPDATE dulvo_outbox SET estado = 'sent', sent_at = ?, last_error = NULL, next_attempt_at = NULL, "
      "updated_at = ? WHERE agente_id = ? AND provider_message_id = ? AND estado IN ('sending', 'ambiguous')",
      json::array({ahora, ahora, agente_id, id}));
  if (!r) return std::unexpected("confirmar_eco " + id + ": " + r.error());
  return r->rowsAffected == 1;
}

std::expected<bool, std::string> rechazo_del_servidor(tl_db::DbOwner& db, std::string_view agente_id,
                                                      std::string_view provider_id, std::string_view causa,
                                                      std::string_view ahora) {
  const std::string id = utf8::recortar(provider_id);
  if (id.empty()) return false;
  // A row already 'sent' is outside the guard and stays sent. Clearing next_attempt_at leaves the
  // failed row with no retry scheduled.
  auto r = db.execute(
      "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ? "
      "WHERE agente_id = ? AND provider_message_id = ? AND estado IN ('sending', 'ambiguous')",
      json::array({utf8::cortar(causa, LARGO_CAUSA), ahora, agente_id, id}));
  if (!r) return std::unexpected("rechazo_del_servidor " + id + ": " + r.error());
  return r->rowsAffected == 1;
}

// `condicion` is pasted into the SQL as it stands, so it must be fixed text with a "?" for each
// value in `params`. There is no ORDER BY: the condition should single out one row.
std::optional<aviso::Novedad> novedad_de(tl_db::DbOwner& db, std::string_view condicion, const json& params) {
  auto filas = db.select(
      "SELECT conversacion_id, mensaje_id FROM dulvo_outbox WHERE " + std::string(condicion) + " LIMIT 1", params);
  // A failed query looks the same as no row, so a notice can be lost but never turns a completed
  // state change into an error.
  if (!filas || filas->empty()) return std::nullopt;
  const json& f = (*filas)[0];
  // Reading a JSON null as a string would throw, so a row lacking either id gives no notice.
  if (!f["conversacion_id"].is_string() || !f["mensaje_id"].is_string()) return std::nullopt;
  return aviso::Novedad{f["conversacion_id"].get<std::string>(), f["mensaje_id"].get<std::string>()};
}

void avisar_por_proveedor(tl_db::DbOwner& db, std::string_view agente_id, std::string_view provider_id,
                          aviso::Avisador& avisador) {
  const std::string id = utf8::recortar(provider_id);
  if (id.empty()) return;
  if (auto n = novedad_de(db, "agente_id = ? AND provider_message_id = ?", json::array({agente_id, id}))) {
    avisador.actualizado(*n);
  }
}

void avisar_fila(tl_db::DbOwner& db, std::string_view fila_id, aviso::Avisador& avisador) {
  if (auto n = novedad_de(db, "id = ?", json::array({fila_id}))) avisador.actualizado(*n);
}

std::expected<std::uint64_t, std::string> reconciliar_avisando(tl_db::DbOwner& db, std::string_view agente_id,
                                                               std::string_view ahora, aviso::Avisador& avisador) {
  auto limite = reloj_mas(db, ahora, -VENTANA_ECO_S);
  if (!limite) return std::unexpected(limite.error());
  // The rows must be read before reconciliar runs: afterwards they are 'ambiguous' and no longer
  // match VENCIDAS. Both functions derive the cutoff from the same `ahora`.
  auto vencidas = db.select("SELECT conversacion_id, mensaje_id FROM dulvo_outbox WHERE " + std::string(VENCIDAS),
                            json::array({agente_id, *limite}));
  if (!vencidas) return std::unexpected("reconciliar (vencidas): " + vencidas.error());
  if (vencidas->empty()) return 0;
  auto n = reconciliar(db, agente_id, ahora);
  if (!n) return n;
  // Notices go out only after the update succeeded. They follow the earlier list, while the
  // returned number is what the UPDATE changed, so the two can differ if a row was settled in
  // between.
  for (const json& f : *vencidas) {
    if (f["conversacion_id"].is_string() && f["mensaje_id"].is_string()) {
      avisador.actualizado({f["conversacion_id"].get<std::string>(), f["mensaje_id"].get<std::string>()});
    }
  }
  return n;
}

std::expected<std::uint64_t, std::string> reconciliar(tl_db::DbOwner& db, std::string_view agente_id,
                                                      std::string_view ahora) {
  auto limite = reloj_mas(db, ahora, -VENTANA_ECO_S);
  if (!limite) return std::unexpected(limite.error());
  auto r = db.execute(
      "UPDATE dulvo_outbox SET estado = 'ambiguous', last_error = ?, next_attempt_at = NULL, updated_at = ? WHERE " +
          std::string(VENCIDAS),
      json::array({SIN_ECO, ahora, agente_id, *limite}));
  if (!r) return std::unexpected("reconciliar: " + r.error());
  return static_cast<std::uint64_t>(r->rowsAffected);
}

// Takes the caller's connection so that rechazado can run it right after its own update of the
// row. Finding no message to change is not an error.
std::expected<void, std::string> olvidar_id_del_mensaje(tl_db::Conexion& tx, std::string_view fila_id,
                                                        std::string_view ahora) {
  auto r = tl_db::exec_on(tx,
                          "UPDATE dulvo_mensajes SET provider_message_id = NULL, updated_at = ? "
                          "WHERE id = (SELECT mensaje_id FROM dulvo_outbox WHERE id = ?)",
                          json::array({ahora, fila_id}));
  if (!r) return std::unexpected("rechazado " + std::string(fila_id) + " (mensaje): " + r.error());
  return {};
}

// Reads the attempts so far, chooses between retry and failure, then applies the choice together
// with the clearing of the message's id. The count is only read here, not raised.
std::expected<Rechazo, std::string> rechazado(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                              std::string_view ahora) {
  const std::string id(fila_id);
  auto filas = db.select("SELECT attempts FROM dulvo_outbox WHERE id = ?", json::array({fila_id}));
  if (!filas) return std::unexpected("intentos de " + id + ": " + filas.error());
  const auto intentos = filas->empty() ? std::nullopt : filas::entero_si((*filas)[0]["attempts"]);
  if (!intentos) return std::unexpected("no existe la fila de outbox " + id);
  const std::string motivo = utf8::cortar(causa, LARGO_CAUSA);
  // Starts as the final failure; the retry branch replaces it whole.
  Rechazo rechazo{Rechazo::Tipo::Fallida, "", *intentos};
  std::string sql;
  json params;
  if (*intentos < INTENTOS_MAXIMOS) {
    // The wait grows with the count: after attempt 1 it is 120 s, after attempt 4 it is 480 s, and
    // at 5 this branch is not taken.
    auto siguiente = reloj_mas(db, ahora, *intentos * PASO_REINTENTO_S);
    if (!siguiente) return std::unexpected(siguiente.error());
    rechazo = {Rechazo::Tipo::Reintento, *siguiente, *intentos};
    // The id is dropped because the next attempt goes out under a newly reserved one.
    sql =
        "UPDATE dulvo_outbox SET estado = 'pending', last_error = ?, next_attempt_at = ?, provider_message_id = NULL, "
        "updated_at = ? WHERE id = ? AND estado = 'sending'";
    params = json::array({motivo, *siguiente, ahora, fila_id});
  } else {
    // The outbox row keeps its provider id, under which a late echo or rejection is still recognised.
    sql =
        "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ? "
        "WHERE id = ? AND estado = 'sending'";
    params = json::array({motivo, ahora, fila_id});
  }
  auto hecho =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
        auto r = tl_db::exec_on(tx, sql, params);
        if (!r) return std::unexpected("rechazado " + id + ": " + r.error());
        // Only if the row was still 'sending'. If an echo confirmed it meanwhile, the message must
        // keep the id it was sent under.
        if (r->rowsAffected == 1) return olvidar_id_del_mensaje(tx, fila_id, ahora);
        return {};
      });
  if (!hecho) return std::unexpected(hecho.error());
  // This is the outcome worked out from the count; it is returned even when the guard matched no
  // row.
  return rechazo;
}

// Leaves no retry time, since a resend could reach the customer twice. An echo that confirmed the
// row while the send was still returning wins, and the result is then false.
std::expected<bool, std::string> ambiguo(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                         std::string_view ahora) {
  auto r = db.execute(
      "UPDATE dulvo_outbox SET estado = 'ambiguous', last_error = ?, next_attempt_at = NULL, updated_at = ? "
      "WHERE id = ? AND estado = 'sending'",
      json::array({utf8::cortar(causa, LARGO_CAUSA), ahora, fila_id}));
  if (!r) return std::unexpected("ambiguo " + std::string(fila_id) + ": " + r.error());
  return r->rowsAffected == 1;
}

}  // namespace salida
