/*
 * Carries the agent's own reactions from pendiente through enviando to puesta or fallida.
 * despachar_reacciones lists the due rows, claims each under a fresh channel id and only then
 * calls the wire. Accepted and in-flight sends stay enviando until confirmar_reaccion or
 * rechazo_de_reaccion finds them by that id, or reconciliar_reacciones gives up waiting. The
 * database row is the only state shared between these steps, and the state named in each UPDATE's
 * condition stops a late step from overwriting a newer one.
 */
#include "src/salida/reacciones.h"

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nucleo/salida.h"
#include "src/salida/eco.h"
#include "src/salida/outbox.h"

namespace salida {

using nlohmann::json;

namespace {

// The row id is checked first because the later causes start with it. A missing emoji becomes
// empty text and a missing attempt count 0, while a missing jid, target, message or conversation
// refuses the row.
std::expected<ReaccionDespachable, std::string> armar(const json& f) {
  if (!f["fila_id"].is_string()) return std::unexpected(std::string("fila de reacción sin id"));
  ReaccionDespachable r;
  r.fila_id = f["fila_id"].get<std::string>();
  if (!f["jid"].is_string()) return std::unexpected(r.fila_id + ": la conversación no tiene jid");
  r.jid = f["jid"].get<std::string>();
  r.emoji = f["emoji"].is_string() ? f["emoji"].get<std::string>() : std::string();
  // Trimmed before the emptiness check, so an id made only of blanks is refused like a missing
  // one.
  r.objetivo_id = f["objetivo_id"].is_string() ? utf8::recortar(f["objetivo_id"].get<std::string>()) : std::string();
  if (r.objetivo_id.empty()) return std::unexpected(r.fila_id + ": el mensaje reaccionado no tiene id");
  if (!f["mensaje_id"].is_string()) return std::unexpected(r.fila_id + ": sin mensaje");
  r.mensaje_id = f["mensaje_id"].get<std::string>();
  if (!f["conversacion_id"].is_string()) return std::unexpected(r.fila_id + ": sin conversación");
  r.conversacion_id = f["conversacion_id"].get<std::string>();
  r.intentos = filas::entero_si(f["intentos"]).value_or(0);
  r.propia = f["direccion"].is_string() && f["direccion"].get<std::string>() == "outbound";
  return r;
}

// Moves the agent's reaction in flight under `provider_id` (trimmed) with `sql` (whose last two parameters are the
// agent and the id) and gives its target when exactly one row changed.
std::expected<std::optional<aviso::Novedad>, std::string> cerrar(tl_db::DbOwner& db, std::string_view agente_id,
                                                                 std::string_view provider_id, std::string_view sql,
                                                                 json params, std::string_view error) {
  // A blank id could match no real send, so it is answered as "nothing of ours" before the
  // database is touched.
  const std::string id = utf8::recortar(provider_id);
  if (id.empty()) return std::nullopt;
  // The target has to be read before the update: objetivo_de_reaccion finds only rows in enviando,
  // and the update takes the row out of that state.
  auto objetivo = objetivo_de_reaccion(db, agente_id, id);
  if (!objetivo) return std::unexpected(objetivo.error());
  if (!*objetivo) return std::nullopt;
  // The caller's parameters come first and these two complete them: confirmar_reaccion passes
  // [ahora], which becomes [ahora, agent, id].
  params.push_back(agente_id);
  params.push_back(id);
  auto r = db.execute(sql, params);
  if (!r) return std::unexpected(std::string(error) + " " + id + ": " + r.error());
  // Zero rows means that another step closed the reaction after the read above; nullopt then keeps
  // the caller from announcing a change it did not make.
  if (r->rowsAffected != 1) return std::nullopt;
  return objetivo;
}

}  // namespace

std::expected<std::vector<ReaccionDespachable>, std::string> reacciones_despachables(tl_db::DbOwner& db,
                                                                                     std::string_view agente_id,
                                                                                     std::string_view ahora,
                                                                                     std::int64_t limite) {
  // A reaction to a message that has no channel id yet is left out and waits as pendiente. The
  // LEFT JOIN keeps a reaction whose contact is missing, so that armar reports the absent jid
  // instead of the row silently never appearing. A retry due exactly at `ahora` is included.
  auto filas = db.select(
      "SELECT r.id AS fila_id, k.jid AS jid, r.emoji AS emoji, m.provider_message_id AS objetivo_id, "
      "r.mensaje_id AS mensaje_id, r.conversacion_id AS conversacion_id, r.attempts AS intentos, "
      "m.direction AS direccion "
      "FROM dulvo_reacciones r JOIN dulvo_mensajes m ON m.id = r.mensaje_id "
      "JOIN dulvo_conversaciones c ON c.id = r.conversacion_id LEFT JOIN dulvo_contactos k ON k.id = c.contacto_id "
      "WHERE r.agente_id = ? AND r.autor = 'propio' AND r.estado = 'pendiente' "
      "AND m.provider_message_id IS NOT NULL AND (r.next_attempt_at IS NULL OR r.next_attempt_at <= ?) "
      "ORDER BY r.rowid ASC LIMIT ?",
      json::array({agente_id, ahora, limite}));
  if (!filas) return std::unexpected("reacciones despachables: " + filas.error());
  std::vector<ReaccionDespachable> listas;
  for (const json& f : *filas) {
    auto r = armar(f);
    if (!r) return std::unexpected(r.error());
    listas.push_back(std::move(*r));
  }
  return listas;
}

std::expected<bool, std::string> despachar_reaccion(tl_db::DbOwner& db, std::string_view fila_id, std::string_view id,
                                                    std::string_view ahora) {
  const std::string limpio = utf8::recortar(id);
  if (limpio.empty()) return std::unexpected("despachar_reaccion " + std::string(fila_id) + ": id vacío");
  // The attempt is counted here, at the claim, so reaccion_rechazada later reads a number that
  // includes the current try. Storing the id before the send lets a quick confirmation find its
  // row. The old retry time and error are cleared because they belong to the previous attempt.
  auto r = db.execute(
      "UPDATE dulvo_reacciones SET estado = 'enviando', attempts = attempts + 1, provider_message_id = ?, "
      "attempt_started_at = ?, next_attempt_at = NULL, last_error = NULL, updated_at = ? "
      "WHERE id = ? AND estado = 'pendiente'",
      json::array({limpio, ahora, ahora, fila_id}));
  if (!r) return std::unexpected("despachar_reaccion " + std::string(fila_id) + ": " + r.error());
  // False means the row was no longer pendiente, so the caller must not send it.
  return r->rowsAffected == 1;
}

std::expected<ReaccionRechazada, std::string> reaccion_rechazada(tl_db::DbOwner& db, std::string_view fila_id,
                                                                 std::string_view motivo, std::string_view ahora) {
  const std::string id(fila_id);
  auto filas = db.select("SELECT attempts FROM dulvo_reacciones WHERE id = ?", json::array({fila_id}));
  if (!filas) return std::unexpected("intentos de la reacción " + id + ": " + filas.error());
  const auto intentos = filas->empty() ? std::nullopt : filas::entero_si((*filas)[0]["attempts"]);
  // A row that does not exist and a count that is not an integer end in the same error.
  if (!intentos) return std::unexpected("no existe la fila de reacción " + id);
  const std::string razon = utf8::cortar(motivo, LARGO_CAUSA);
  // The wait grows with the attempts already counted. With the step of 120 s and the limit of five
  // given in reacciones.h, the first refusal waits 1 × 120 = 120 s, the fourth 4 × 120 = 480 s,
  // and the fifth takes the final branch below.
  if (*intentos < INTENTOS_MAXIMOS) {
    auto siguiente = reloj_mas(db, ahora, *intentos * PASO_REINTENTO_S);
    if (!siguiente) return std::unexpected(siguiente.error());
    // Clearing the channel id cuts the row off from the refused attempt: a late confirmation of
    // that id no longer matches, and the next claim writes a new one.
    auto r = db.execute(
        "UPDATE dulvo_reacciones SET estado = 'pendiente', last_error = ?, next_attempt_at = ?, "
        "provider_message_id = NULL, attempt_started_at = NULL, updated_at = ? WHERE id = ? AND estado = 'enviando'",
        json::array({razon, *siguiente, ahora, fila_id}));
    if (!r) return std::unexpected("reaccion_rechazada " + id + ": " + r.error());
    return ReaccionRechazada{false, *siguiente, *intentos};
  }
  // The final failure keeps provider_message_id and attempt_started_at, unlike the retry above,
  // and drops the retry time.
  auto r = db.execute(
      "UPDATE dulvo_reacciones SET estado = 'fallida', last_error = ?, next_attempt_at = NULL, updated_at = ? "
      "WHERE id = ? AND estado = 'enviando'",
      json::array({razon, ahora, fila_id}));
  if (!r) return std::unexpected("reaccion_rechazada " + id + ": " + r.error());
  return ReaccionRechazada{true, "", *intentos};
}

std::expected<ReaccionesDespachadas, std::string> despachar_reacciones(tl_db::DbOwner& db, std::string_view agente_id,
                                                                       std::string_view ahora, Alambre& alambre,
                                                                       std::int64_t limite, aviso::Avisador& avisador) {
  auto filas = reacciones_despachables(db, agente_id, ahora, limite);
  if (!filas) return std::unexpected(filas.error());
  ReaccionesDespachadas cuenta;
  cuenta.filas = filas->size();
  // A database error or a failure to obtain an id ends the whole pass. Rows already handled keep
  // their new state, and those not reached are still pendiente for the next call.
  for (const ReaccionDespachable& r : *filas) {
    auto id = alambre.id_de_envio();
    if (!id) return std::unexpected(id.error());
    auto reclamada = despachar_reaccion(db, r.fila_id, *id, ahora);
    if (!reclamada) return std::unexpected(reclamada.error());
    // Another step took the row between the listing and the claim, so it is counted as skipped and
    // not sent.
    if (!*reclamada) {
      ++cuenta.omitidas;
      continue;
    }
    const Entrega e = alambre.reaccionar(r.jid, r.emoji, r.objetivo_id, r.propia, *id);
    // Neither success branch writes to the row or notifies: it stays enviando until the channel's
    // answer or the reconciliation closes it.
    if (e.tipo == Entrega::Tipo::Aceptado) {
      ++cuenta.aceptadas;
    } else if (e.tipo == Entrega::Tipo::EnVuelo) {
      ++cuenta.en_vuelo;
    } else {
      // A refusal and an ambiguous outcome are recorded alike, as a retry or a final failure; only
      // the counter below tells them apart.
      if (auto hecho = reaccion_rechazada(db, r.fila_id, e.causa, ahora); !hecho) {
        return std::unexpected(hecho.error());
      }
      avisador.actualizado({r.conversacion_id, r.mensaje_id});
      ++(e.tipo == Entrega::Tipo::Rechazado ? cuenta.rechazadas : cuenta.ambiguas);
    }
  }
  return cuenta;
}

std::expected<std::uint64_t, std::string> reconciliar_reacciones(tl_db::DbOwner& db, std::string_view agente_id,
                                                                 std::string_view ahora, aviso::Avisador& avisador) {
  // The cut-off is `ahora` minus the window and is inclusive: at 12:00:20, an attempt started at
  // 12:00:00 is already overdue.
  auto limite = reloj_mas(db, ahora, -VENTANA_REACCION_S);
  if (!limite) return std::unexpected(limite.error());
  auto filas = db.select(
      "SELECT id, conversacion_id, mensaje_id, attempts FROM dulvo_reacciones "
      "WHERE agente_id = ? AND estado = 'enviando' AND attempt_started_at <= ?",
      json::array({agente_id, *limite}));
  if (!filas) return std::unexpected("reacciones vencidas: " + filas.error());
  std::uint64_t n = 0;
  for (const json& f : *filas) {
    if (!f["id"].is_string() || !f["conversacion_id"].is_string() || !f["mensaje_id"].is_string()) continue;
    // This goes through the same path as a refusal by the channel, so a lost attempt uses up one
    // of the tries and gets the same growing wait.
    if (auto hecho = reaccion_rechazada(db, f["id"].get<std::string>(), REACCION_PERDIDA, ahora); !hecho) {
      return std::unexpected(hecho.error());
    }
    avisador.actualizado({f["conversacion_id"].get<std::string>(), f["mensaje_id"].get<std::string>()});
    ++n;
  }
  return n;
}

// Only reactions in flight are found. An id already confirmed, failed or returned to pendiente
// gives nullopt, and so does an id that belongs to no reaction.
std::expected<std::optional<aviso::Novedad>, std::string> objetivo_de_reaccion(tl_db::DbOwner& db,
                                                                               std::string_view agente_id,
                                                                               std::string_view provider_id) {
  auto filas = db.select(
      "SELECT conversacion_id, mensaje_id FROM dulvo_reacciones "
      "WHERE agente_id = ? AND provider_message_id = ? AND estado = 'enviando'",
      json::array({agente_id, provider_id}));
  if (!filas) return std::unexpected("objetivo de la reacción " + std::string(provider_id) + ": " + filas.error());
  if (filas->empty()) return std::nullopt;
  const json& f = (*filas)[0];
  if (!f["conversacion_id"].is_string() || !f["mensaje_id"].is_string()) return std::nullopt;
  return aviso::Novedad{f["conversacion_id"].get<std::string>(), f["mensaje_id"].get<std::string>()};
}

std::expected<std::optional<aviso::Novedad>, std::string> confirmar_reaccion(tl_db::DbOwner& db,
                                                                             std::string_view agente_id,
                                                                             std::string_view provider_id,
                                                                             std::string_view ahora) {
  // Delivery clears the error and retry time but keeps the channel id on the row.
  return cerrar(db, agente_id, provider_id,
                "UPDATE dulvo_reacciones SET estado = 'puesta', last_error = NULL, next_attempt_at = NULL, "
                "updated_at = ? WHERE agente_id = ? AND provider_message_id = ? AND estado = 'enviando'",
                json::array({ahora}), "confirmar_reaccion");
}

std::expected<std::optional<aviso::Novedad>, std::string> rechazo_de_reaccion(tl_db::DbOwner& db,
                                                                              std::string_view agente_id,
                                                                              std::string_view provider_id,
                                                                              std::string_view motivo,
                                                                              std::string_view ahora) {
  // Unlike reaccion_rechazada, this ends the reaction at once, whatever its attempt count, with no
  // retry. The cause is cut to LARGO_CAUSA before it is stored.
  return cerrar(db, agente_id, provider_id,
                "UPDATE dulvo_reacciones SET estado = 'fallida', last_error = ?, next_attempt_at = NULL, "
                "updated_at = ? WHERE agente_id = ? AND provider_message_id = ? AND estado = 'enviando'",
                json::array({utf8::cortar(motivo, LARGO_CAUSA), ahora}), "rechazo_de_reaccion");
}

}  // namespace salida
