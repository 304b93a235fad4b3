/*
 * Runs the e-mail side of the skill notices. `ronda_con` plans, reads the due rows and takes each
 * one through a committed reservation, the send, and a second transaction for the outcome. The
 * row's `updated_at` and `intentos` serve as its version: each write names the values it expects,
 * so a row that moved meanwhile is left untouched. The same `ahora` must reach the reservation and
 * the outcome, because the second finds the first by it.
 */
#include "src/habilidades/avisos_correo.h"

#include <algorithm>

#include "base/filas.h"
#include "src/canal/dedup.h"
#include "src/habilidades/avisos_habilidades.h"
#include "src/habilidades/avisos_plan.h"

namespace avisos_habilidades {

namespace {

using nlohmann::json;

// False means that no row, or more than one, matched the guarded WHERE; only a store failure
// becomes an error.
std::expected<bool, std::string> uno(const std::expected<tl_db::ExecResult, std::string>& cambiadas) {
  if (!cambiadas) return std::unexpected(cambiadas.error());
  return cambiadas->rowsAffected == 1;
}

}  // namespace

// The words returned are stored as the notice's state, so they decide its future: the due query
// picks "fallo" up again but not "incierto".
std::string CorreoDelProducto::enviar(std::string_view destino, std::string_view cuerpo) {
  const auto r = correo::enviar_aviso(sobre_, destino, ASUNTO_CORREO, cuerpo);
  if (r) return "enviado";
  return r.error().envioIncierto ? "incierto" : "fallo";
}

// The comparison with `updated_at` as read makes this a compare-and-set: a notice that another
// step has touched since then matches nothing and the answer is false.
std::expected<bool, std::string> cambiar_correo_pendiente_en(tl_db::Conexion& tx, const json& fila,
                                                             std::string_view estado, std::string_view ahora) {
  return uno(tl_db::exec_on(tx,
                            "UPDATE dulvo_habilidad_avisos SET estado=?, updated_at=? WHERE evento_id=? AND "
                            "canal='correo' AND destino=? AND estado IN ('pendiente','fallo') AND updated_at=?",
                            json::array({estado, ahora, fila.value("evento_id", json()), fila.value("destino", json()),
                                         fila.value("updated_at", json())})));
}

std::expected<bool, std::string> reservar_correo_en(tl_db::Conexion& tx, const json& fila, std::string_view ahora) {
  // The settings are read again here, in the reserving transaction, because they may have changed
  // since the due list was read. An agent without a configuration row still gives a row, with null
  // `correos`, and then only the fallback address can count.
  const auto ajustes = filas(tx,
                             "SELECT COALESCE((SELECT aviso_a FROM dulvo_correo WHERE id='local'),'') AS respaldo, "
                             "c.send_to_human_email AS correos FROM dulvo_habilidad_eventos e "
                             "LEFT JOIN dulvo_agente_config c ON c.agente_id = e.agente_id WHERE e.id=?",
                             json::array({fila.value("evento_id", json())}));
  if (!ajustes) return std::unexpected(ajustes.error());
  bool vigente = false;
  if (!ajustes->empty()) {
    const json& a = ajustes->front();
    const auto actuales = correos_actuales(a.value("correos", json()), a.value("respaldo", json()));
    vigente = std::ranges::find(actuales, filas::texto_de(fila, "destino")) != actuales.end();
  }
  // Also reached when the event no longer exists. The answer is false even though the retirement
  // was written, since false is what makes the caller skip the send.
  if (!vigente) {
    auto retirado = cambiar_correo_pendiente_en(tx, fila, "retirado", ahora);
    if (!retirado) return std::unexpected(retirado.error());
    return false;
  }
  // The attempt is counted before the send. If the process dies during the exchange, the row stays
  // "incierto" and the due query does not select it.
  return uno(tl_db::exec_on(tx,
                            "UPDATE dulvo_habilidad_avisos SET estado='incierto', intentos=intentos+1, updated_at=? "
                            "WHERE evento_id=? AND canal='correo' AND destino=? AND estado IN ('pendiente','fallo') "
                            "AND updated_at=?",
                            json::array({ahora, fila.value("evento_id", json()), fila.value("destino", json()),
                                         fila.value("updated_at", json())})));
}

// Matches the reservation exactly. A row read with 2 attempts is reserved with 3 and `updated_at`
// = `ahora`, so this looks for "incierto", 3 and that same time.
std::expected<bool, std::string> finalizar_correo_en(tl_db::Conexion& tx, const json& fila, std::string_view estado,
                                                     std::string_view ahora) {
  return uno(tl_db::exec_on(tx,
                            "UPDATE dulvo_habilidad_avisos SET estado=?, updated_at=? WHERE evento_id=? AND "
                            "canal='correo' AND destino=? AND estado='incierto' AND intentos=? AND updated_at=?",
                            json::array({estado, ahora, fila.value("evento_id", json()), fila.value("destino", json()),
                                         filas::entero_de(fila, "intentos") + 1, ahora})));
}

std::expected<void, std::string> ronda_con(tl_db::DbOwner& db, Correo* correo, std::string_view ahora) {
  auto plan = dedup::en_transaccion(db, [&](tl_db::Conexion& tx) { return plan_en(tx, ahora); });
  if (!plan) return plan;

  // A notice with no counted attempt is due at once; a later one waits five minutes from its last
  // change: failed at 12:00:00, it is due from 12:05:00. Rows beyond the tenth wait for another
  // run.
  const auto debidos = db.select(
      "SELECT v.evento_id AS evento_id, v.destino AS destino, v.intentos AS intentos, v.updated_at AS "
      "updated_at, e.cuerpo AS cuerpo FROM dulvo_habilidad_avisos v "
      "JOIN dulvo_habilidad_eventos e ON e.id = v.evento_id "
      "JOIN dulvo_agentes a ON a.id = e.agente_id AND a.deleted_at IS NULL "
      "WHERE v.canal = 'correo' AND v.destino <> '' AND v.estado IN ('pendiente','fallo') "
      "AND (v.intentos = 0 OR datetime(v.updated_at, '+5 minutes') <= datetime(?)) "
      "ORDER BY e.created_at LIMIT 10",
      json::array({ahora}));
  if (!debidos) return std::unexpected(debidos.error());

  for (const json& fila : *debidos) {
    // The attempt count is left alone, so a notice at 0 attempts is due again in the next run
    // without the five-minute wait.
    if (correo == nullptr) {
      auto r = dedup::en_transaccion(
          db, [&](tl_db::Conexion& tx) { return cambiar_correo_pendiente_en(tx, fila, "fallo", ahora); });
      if (!r) return std::unexpected(r.error());
      continue;
    }
    auto reservado =
        dedup::en_transaccion(db, [&](tl_db::Conexion& tx) { return reservar_correo_en(tx, fila, ahora); });
    if (!reservado) return std::unexpected(reservado.error());
    // Retired or changed since it was read: there is no reservation, so nothing may be sent.
    if (!*reservado) continue;
    // The reservation is committed: from here on the notice is at most "incierto", never sent twice.
    const std::string estado = correo->enviar(filas::texto_de(fila, "destino"), filas::texto_de(fila, "cuerpo"));
    // Only a store error stops the run. If the guard matches no row, the notice keeps the state it
    // has and the run goes on.
    auto final =
        dedup::en_transaccion(db, [&](tl_db::Conexion& tx) { return finalizar_correo_en(tx, fila, estado, ahora); });
    if (!final) return std::unexpected(final.error());
  }
  return {};
}

}  // namespace avisos_habilidades
