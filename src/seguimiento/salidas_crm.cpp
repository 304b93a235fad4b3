/*
 * Keeps the queue of events for the CRM and writes the follow-up outcomes, replies and
 * conversation activity that feed it. A row waits as 'en_espera', becomes 'enviada' with a
 * sequence number, and ends as 'entregada' once that number is acknowledged, or goes back to
 * waiting. The event name is the key that makes queueing repeatable without duplicates. Activity
 * rows follow a further rule: one that is waiting or delivered gives way to a newer one of its
 * conversation, and none is offered while another of that conversation is in flight. Changes to a
 * request and their event belong in the caller's one transaction.
 */
#include "src/seguimiento/salidas_crm.h"

#include <map>

#include "base/filas.h"
#include "src/seguimiento/crm_seguimiento.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// A second row with the same event is silently dropped and changes no rows, which
// encolar_salida_en reports as false.
constexpr std::string_view ENCOLAR =
    "INSERT INTO dulvo_crm_salidas (id, tipo, evento, cuerpo, estado, created_at, updated_at) VALUES (?, ?, ?, ?, "
    "'en_espera', ?, ?)\n"
    "         ON CONFLICT (evento) DO NOTHING";

// Holds back an activity while another one of the same conversation is in flight: with order 5
// 'enviada', order 8 waits until 5 is acknowledged or returned. For a body without `actividad`,
// json_type is NULL, but EXISTS finds nothing because the conversation compares as NULL too; NULL
// AND 0 is 0, so NOT lets the row through.
constexpr std::string_view PENDIENTES =
    "SELECT id, tipo, evento, cuerpo, seq, enviada_at FROM dulvo_crm_salidas s\n"
    "          WHERE estado = 'en_espera'\n"
    "            AND NOT (json_type(s.cuerpo, '$.actividad') = 'object'\n"
    "                     AND EXISTS (SELECT 1 FROM dulvo_crm_salidas x\n"
    "                                  WHERE x.estado = 'enviada' AND json_type(x.cuerpo, '$.actividad') = "
    "'object'\n"
    "                                    AND json_extract(x.cuerpo, '$.actividad.conversacion_id') = "
    "json_extract(s.cuerpo, '$.actividad.conversacion_id')))\n"
    "          ORDER BY created_at, id";

// Deletes an activity when a newer one of its conversation exists in any state. Rows in flight are
// spared, since their acknowledgement is still to come: with 5 'entregada', 7 'enviada' and 9
// 'en_espera', only 5 goes now, and 7 after it is acknowledged or returned. The newest row stays
// even once delivered, so its event name keeps blocking a repeat.
constexpr std::string_view PODAR =
    "DELETE FROM dulvo_crm_salidas\n"
    "          WHERE estado IN ('en_espera', 'entregada') AND json_type(cuerpo, '$.actividad') = 'object'\n"
    "            AND EXISTS (SELECT 1 FROM dulvo_crm_salidas x\n"
    "                         WHERE json_type(x.cuerpo, '$.actividad') = 'object'\n"
    "                           AND json_extract(x.cuerpo, '$.actividad.conversacion_id') = "
    "json_extract(dulvo_crm_salidas.cuerpo, '$.actividad.conversacion_id')\n"
    "                           AND json_extract(x.cuerpo, '$.actividad.orden') > "
    "json_extract(dulvo_crm_salidas.cuerpo, '$.actividad.orden'))";

// The left join keeps requests that have no outbox message; `cola` is then empty, which omitir_en
// tells apart from a real queue state.
constexpr std::string_view LEER_PARA_OMITIR =
    "SELECT s.mensaje_id, s.intento, s.estado, COALESCE(s.conversacion_id, '') AS conversacion_id, "
    "COALESCE(o.estado, '') AS cola, COALESCE(o.last_error, '') AS error\n"
    "           FROM dulvo_crm_seguimientos s LEFT JOIN dulvo_outbox o ON o.mensaje_id = s.mensaje_id\n"
    "          WHERE s.plan_id = ? AND s.paso = ? AND s.tipo = ?";

// Each comparison yields 1 or 0, so SUM counts the matches; on an empty table SUM is NULL and
// COALESCE makes it 0.
constexpr std::string_view CONTEO =
    "SELECT COALESCE(SUM(estado = 'recibido'), 0) AS r, COALESCE(SUM(estado = 'listo'), 0) AS l, "
    "COALESCE(SUM(estado = 'encolado'), 0) AS q,\n"
    "                COALESCE(SUM(estado = 'enviado'), 0) AS e, COALESCE(SUM(estado = 'omitido'), 0) AS o FROM "
    "dulvo_crm_seguimientos";

// What the owner writes into an 'ambiguous' send settled as not to be sent again.
constexpr std::string_view NO_REENVIAR = "El operador resolvió no reenviar un envío de resultado desconocido.";

// The statement takes no parameters and must select the six columns that salida_de reads.
std::expected<std::vector<Salida>, std::string> leer_salidas(tl_db::Conexion& conn, std::string_view sql) {
  auto f = filas(conn, sql, json::array());
  if (!f) return std::unexpected(f.error());
  std::vector<Salida> salidas;
  salidas.reserve(f->size());
  for (const auto& fila : *f) salidas.push_back(salida_de(fila));
  return salidas;
}

}  // namespace

// An ordered object keeps the keys in this sequence; the plain json type would sort them by name.
nlohmann::ordered_json Conteo::a_json() const {
  nlohmann::ordered_json j;
  j["recibidos"] = recibidos;
  j["listos"] = listos;
  j["encolados"] = encolados;
  j["enviados"] = enviados;
  j["omitidos"] = omitidos;
  return j;
}

// True when the event is new, false when it was already stored; in that case the stored body stays
// as it was, even if `cuerpo` differs.
std::expected<bool, std::string> encolar_salida_en(tl_db::Conexion& conn, std::string_view tipo,
                                                   std::string_view evento, const json& cuerpo,
                                                   std::string_view ahora) {
  auto id = id_nuevo("sal");
  if (!id) return std::unexpected(id.error());
  // Invalid UTF-8 is replaced, because the default handler would throw on it.
  const std::string texto = cuerpo.dump(-1, ' ', false, json::error_handler_t::replace);
  auto r = exec(conn, ENCOLAR, json::array({*id, tipo, evento, texto, ahora, ahora}));
  if (!r) return std::unexpected(r.error());
  return *r == 1;
}

// Plan "p1", step 2, type "x" gives "resultado:p1:2:x" on attempt 1 and "resultado:p1:2:x:3" on
// attempt 3. Without the suffix, the result of a later attempt would collide with the first one's
// event and be dropped.
std::string evento_resultado(std::string_view plan_id, std::int64_t paso, std::string_view tipo, std::int64_t intento) {
  std::string e = "resultado:" + std::string(plan_id) + ":" + std::to_string(paso) + ":" + std::string(tipo);
  if (intento >= 2) e += ":" + std::to_string(intento);
  return e;
}

// Puts a sent or even a delivered event back in the queue. Clearing `seq` keeps a late
// acknowledgement of the earlier sending from matching. An unknown event, or one already waiting,
// changes nothing and still counts as success.
std::expected<void, std::string> reenviar_salida_en(tl_db::Conexion& conn, std::string_view evento,
                                                    std::string_view ahora) {
  auto r = exec(conn,
                "UPDATE dulvo_crm_salidas SET estado = 'en_espera', seq = NULL, enviada_at = NULL, updated_at = ? "
                "WHERE evento = ? AND estado <> 'en_espera'",
                json::array({ahora, evento}));
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<std::vector<Salida>, std::string> salidas_pendientes(tl_db::Conexion& conn) {
  return leer_salidas(conn, PENDIENTES);
}

std::expected<std::vector<Salida>, std::string> salidas_enviadas(tl_db::Conexion& conn) {
  return leer_salidas(conn,
                      "SELECT id, tipo, evento, cuerpo, seq, enviada_at FROM dulvo_crm_salidas WHERE estado = "
                      "'enviada'");
}

Salida salida_de(const json& fila) {
  Salida s;
  s.id = t(fila, "id");
  s.tipo = t(fila, "tipo");
  s.evento = t(fila, "evento");
  // Text that is not a JSON object leaves the body at its initial value instead of failing the
  // whole list.
  json cuerpo = json::parse(t(fila, "cuerpo"), nullptr, false);
  if (cuerpo.is_object()) s.cuerpo = std::move(cuerpo);
  if (const auto it = fila.find("seq"); it != fila.end()) s.seq = ::filas::entero_si(*it);
  if (const auto it = fila.find("enviada_at"); it != fila.end() && it->is_string()) {
    s.enviada_at = it->get<std::string>();
  }
  return s;
}

// The event name is written last, so it replaces any "evento" the stored body carries.
json cuerpo_de(const Salida& salida) {
  json c = salida.cuerpo.is_object() ? salida.cuerpo : json::object();
  c["evento"] = salida.evento;
  return c;
}

// False when the row is no longer waiting, for instance because it was pruned or already sent
// after the list was read. The `seq` stored here is what acusar_en later looks for.
std::expected<bool, std::string> marcar_enviada_en(tl_db::Conexion& conn, std::string_view id, std::int64_t seq,
                                                   std::string_view ahora) {
  auto r = exec(conn,
                "UPDATE dulvo_crm_salidas SET estado = 'enviada', seq = ?, enviada_at = ?, updated_at = ? WHERE id = ? "
                "AND estado = 'en_espera'",
                json::array({seq, ahora, ahora, id}));
  if (!r) return std::unexpected(r.error());
  return *r == 1;
}

// Matches only rows in flight, so a repeated or unknown number gives 0 and changes nothing.
std::expected<std::int64_t, std::string> acusar_en(tl_db::Conexion& conn, std::int64_t seq, std::string_view ahora) {
  auto r = exec(conn,
                "UPDATE dulvo_crm_salidas SET estado = 'entregada', entregada_at = ?, updated_at = ? WHERE seq = ? AND "
                "estado = 'enviada'",
                json::array({ahora, ahora, seq}));
  if (!r) return std::unexpected(r.error());
  // A delivered activity may now be deleted, which it could not be while in flight.
  if (*r > 0) {
    if (auto p = podar_actividad_en(conn); !p) return std::unexpected(p.error());
  }
  return *r;
}

// The row keeps its created_at and so its place in the queue. Pruning follows because a newer
// activity may have arrived meanwhile: if 5 comes back while 8 waits, 5 is deleted and 8 goes
// next.
std::expected<void, std::string> volver_a_esperar_en(tl_db::Conexion& conn, std::string_view id) {
  auto r = exec(conn,
                "UPDATE dulvo_crm_salidas SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE id = ? AND "
                "estado = 'enviada'",
                json::array({id}));
  if (!r) return std::unexpected(r.error());
  return podar_actividad_en(conn);
}

// Afterwards no row holds a number from an earlier sending, so old acknowledgements find nothing.
std::expected<void, std::string> volver_todas_a_esperar_en(tl_db::Conexion& conn) {
  auto r = exec(conn,
                "UPDATE dulvo_crm_salidas SET estado = 'en_espera', seq = NULL, enviada_at = NULL WHERE estado = "
                "'enviada'",
                json::array());
  if (!r) return std::unexpected(r.error());
  return podar_actividad_en(conn);
}

std::expected<void, std::string> podar_actividad_en(tl_db::Conexion& conn) {
  auto r = exec(conn, PODAR, json::array());
  if (!r) return std::unexpected(r.error());
  return {};
}

// Only the first reply to a request is reported: the update needs an empty respondido_at, and a
// later call changes no row and returns false. The mark and the event must be committed together;
// a mark kept without its event would silence the reply for good.
std::expected<bool, std::string> avisar_respuesta_en(tl_db::Conexion& conn, const json& fila, std::int64_t orden,
                                                     std::string_view at, std::string_view ahora) {
  const std::string plan_id = t(fila, "plan_id");
  const std::int64_t paso = n(fila, "paso");
  const std::string tipo = t(fila, "tipo");
  auto r = exec(conn,
                "UPDATE dulvo_crm_seguimientos SET respondido_at = ?, updated_at = ? WHERE plan_id = ? AND paso = ? "
                "AND tipo = ? AND respondido_at IS NULL",
                json::array({at, ahora, plan_id, paso, tipo}));
  if (!r) return std::unexpected(r.error());
  if (*r == 0) return false;
  const json cuerpo = {{"plan_id", plan_id},
                       {"referencia", t(fila, "referencia")},
                       {"conversacion_id", t(fila, "conversacion_id")},
                       {"paso", paso},
                       {"orden", orden},
                       {"at", at}};
  return encolar_salida_en(conn, "seguimiento_respuesta",
                           "respuesta:" + plan_id + ":" + std::to_string(paso) + ":" + tipo, cuerpo, ahora);
}

// Reports at most one activity per conversation, and only for conversations tied to a CRM
// opportunity. Returns how many events were new, so the same batch passed again adds nothing for a
// message whose event is still stored.
std::expected<std::int64_t, std::string> avisar_actividad_en(tl_db::Conexion& conn, const tl_db::Filas& entrantes,
                                                             std::string_view ahora) {
  // The newest inbound row of each conversation; on equal orders the later row wins. Ascending by conversation id.
  std::map<std::string, const json*> ultimos;
  for (const auto& e : entrantes) {
    const std::string conv = t(e, "conversacion_id");
    if (conv.empty()) continue;
    auto [it, nuevo] = ultimos.try_emplace(conv, &e);
    // With orders 4, 9 and 9 the last row is kept. The map holds pointers into `entrantes`, which
    // must stay unchanged until the loop below ends.
    if (!nuevo && n(e, "orden") >= n(*it->second, "orden")) it->second = &e;
  }
  std::int64_t guardados = 0;
  for (const auto& [conv, e] : ultimos) {
    // With several opportunities the most recently updated one is the reference, and the id
    // settles ties so that the choice is stable.
    auto opo = filas(conn,
                     "SELECT id FROM dulvo_crm_oportunidades WHERE conversacion_id = ? ORDER BY updated_at DESC, id "
                     "LIMIT 1",
                     json::array({conv}));
    if (!opo) return std::unexpected(opo.error());
    if (opo->empty()) continue;
    auto emisor = numero_del_hilo_en(conn, conv);
    if (!emisor) return std::unexpected(emisor.error());
    const std::int64_t orden = n(*e, "orden");
    const json cuerpo = {{"actividad",
                          {{"referencia", t(opo->front(), "id")},
                           {"conversacion_id", conv},
                           {"canal", "whatsapp"},
                           {"at", t(*e, "created_at")},
                           {"orden", orden},
                           {"emisor", *emisor}}}};
    // The order is part of the name, so each newer message makes a new event while the same one is
    // stored once.
    auto r = encolar_salida_en(conn, "seguimiento_respuesta", "actividad:" + conv + ":" + std::to_string(orden), cuerpo,
                               ahora);
    if (!r) return std::unexpected(r.error());
    if (*r) ++guardados;
  }
  // Removes the activities the new ones supersede. It also drops an older one queued again after
  // its row had been pruned, since the newer row is still there.
  if (guardados > 0) {
    if (auto p = podar_actividad_en(conn); !p) return std::unexpected(p.error());
  }
  return guardados;
}

// Closes a request as 'omitido', takes its message out of the queue and reports the outcome. An
// unknown request, or one already closed, is left alone without an error, so repeating the call
// sends no second event.
std::expected<void, std::string> omitir_en(tl_db::Conexion& conn, std::string_view plan_id, std::int64_t paso,
                                           std::string_view tipo, std::string_view motivo_pedido,
                                           std::string_view ahora) {
  auto leida = filas(conn, LEER_PARA_OMITIR, json::array({plan_id, paso, tipo}));
  if (!leida) return std::unexpected(leida.error());
  if (leida->empty()) return {};
  const json& fila = leida->front();
  const std::string estado = t(fila, "estado");
  const std::string cola = t(fila, "cola");
  const bool encolado = estado == "encolado";
  std::string motivo(motivo_pedido);

  // The queue has moved past the point of cancelling: the state is neither pending nor failed.
  // Only the reason is noted; the request stays 'encolado' and no outcome is reported here.
  if (encolado && !cola.empty() && cola != "failed" && cola != "pending") {
    auto r = exec(conn,
                  "UPDATE dulvo_crm_seguimientos SET motivo = ?, updated_at = ? WHERE plan_id = ? AND paso = ? AND "
                  "tipo = ? AND estado = 'encolado'",
                  json::array({motivo, ahora, plan_id, paso, tipo}));
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // A send whose fate was unknown and that the owner chose not to repeat must not go out again on a re-armed request.
  if (encolado && cola == "failed" && t(fila, "error") == NO_REENVIAR && rearmable(motivo)) motivo = "envio_dudoso";

  // The state condition repeats the check inside the write: a request already 'enviado' or
  // 'omitido' changes no row, and the function stops before cancelling or reporting anything.
  auto omitida = exec(conn,
                      "UPDATE dulvo_crm_seguimientos SET estado = 'omitido', motivo = ?, updated_at = ? WHERE plan_id "
                      "= ? AND paso = ? AND tipo = ? AND estado IN ('recibido', 'listo', 'encolado')",
                      json::array({motivo, ahora, plan_id, paso, tipo}));
  if (!omitida) return std::unexpected(omitida.error());
  if (*omitida != 1) return {};

  if (encolado) {
    // Uses `motivo` as it stands now, which may have become "envio_dudoso" above, so that the
    // queue and the event give the same reason.
    if (auto c = cancelar_en_cola_en(conn, t(fila, "mensaje_id"), motivo, ahora); !c) {
      return std::unexpected(c.error());
    }
  }
  json cuerpo = {{"plan_id", plan_id}, {"paso", paso}, {"tipo", tipo}, {"resultado", "omitido"}, {"motivo", motivo}};
  // Only this reason carries the person's last message and the thread's number. Both keys are then
  // present in every case: the time is null when there is no conversation or no message.
  if (motivo == "aun_no") {
    const std::string conv = t(fila, "conversacion_id");
    json ultimo = nullptr;
    std::string emisor;
    if (!conv.empty()) {
      auto u = ultimo_mensaje_de_la_persona_en(conn, conv);
      if (!u) return std::unexpected(u.error());
      if (!u->empty()) ultimo = *u;
      auto e = numero_del_hilo_en(conn, conv);
      if (!e) return std::unexpected(e.error());
      emisor = *e;
    }
    cuerpo["ultimo_mensaje_at"] = ultimo;
    cuerpo["emisor_hilo"] = emisor;
  }
  // The attempt is part of the event name, so a request omitted again on attempt 2 is reported
  // anew.
  auto r = encolar_salida_en(conn, "seguimiento_resultado", evento_resultado(plan_id, paso, tipo, n(fila, "intento")),
                             cuerpo, ahora);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<Conteo, std::string> conteo(tl_db::Conexion& conn) {
  auto f = filas(conn, CONTEO, json::array());
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return Conteo{};
  const json& fila = f->front();
  // Filled by position: the values must follow the order of Conteo's fields, with `q` the queued
  // ones and `e` the sent ones.
  return Conteo{n(fila, "r"), n(fila, "l"), n(fila, "q"), n(fila, "e"), n(fila, "o")};
}

}  // namespace crm_seguimiento
