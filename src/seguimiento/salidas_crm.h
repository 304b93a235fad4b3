// What the follow-ups tell the companion CRM: event rows of `dulvo_crm_salidas` (a step's result, a customer's
// answer after a step, activity in a conversation with an opportunity, a permission, a verification's answer), each
// under a unique key so that the same fact is queued once. The CRM link sends waiting events one at a time, marks
// them sent under their message's number and delivered when the CRM acknowledges that number. Also: the one way a
// step is omitted (`omitir_en`), and the counts of requests by state.
//
// Every operation runs in the caller's open transaction; failures are the statement's text, ": " and the store's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_seguimiento {

// One event as read for sending. `cuerpo` is an object (an empty one when the stored text does not parse).
struct Salida {
  std::string id;
  std::string tipo;
  std::string evento;
  nlohmann::json cuerpo = nlohmann::json::object();
  std::optional<std::int64_t> seq;
  std::optional<std::string> enviada_at;
  bool operator==(const Salida&) const = default;
};

// Requests by state.
struct Conteo {
  std::int64_t recibidos = 0;
  std::int64_t listos = 0;
  std::int64_t encolados = 0;
  std::int64_t enviados = 0;
  std::int64_t omitidos = 0;
  // {"recibidos", "listos", "encolados", "enviados", "omitidos"} in that order.
  nlohmann::ordered_json a_json() const;
  bool operator==(const Conteo&) const = default;
};

// Queues one event (body as compact JSON, members in byte order); false when the key already exists, whose event is
// left as it was.
std::expected<bool, std::string> encolar_salida_en(tl_db::Conexion& conn, std::string_view tipo,
                                                   std::string_view evento, const nlohmann::json& cuerpo,
                                                   std::string_view ahora);
// "resultado:<plan>:<paso>:<tipo>", with ":<intento>" from the second attempt on.
std::string evento_resultado(std::string_view plan_id, std::int64_t paso, std::string_view tipo, std::int64_t intento);
// Puts the event of that key back to waiting unless it already waits; an unknown key changes nothing.
std::expected<void, std::string> reenviar_salida_en(tl_db::Conexion& conn, std::string_view evento,
                                                    std::string_view ahora);

// Waiting events, oldest first, except activity of a conversation whose earlier activity is still in flight.
std::expected<std::vector<Salida>, std::string> salidas_pendientes(tl_db::Conexion& conn);
// Every event in flight.
std::expected<std::vector<Salida>, std::string> salidas_enviadas(tl_db::Conexion& conn);
Salida salida_de(const nlohmann::json& fila);
// The message body: the event's body with "evento" set to its key.
nlohmann::json cuerpo_de(const Salida& salida);

// A waiting event leaves under `seq`; whether it changed.
std::expected<bool, std::string> marcar_enviada_en(tl_db::Conexion& conn, std::string_view id, std::int64_t seq,
                                                   std::string_view ahora);
// The events sent under `seq` are delivered; the number changed (superseded activity is pruned when some changed).
std::expected<std::int64_t, std::string> acusar_en(tl_db::Conexion& conn, std::int64_t seq, std::string_view ahora);
// One event in flight waits again (its deposit failed, or the CRM took it without acknowledging it).
std::expected<void, std::string> volver_a_esperar_en(tl_db::Conexion& conn, std::string_view id);
// Every event in flight waits again, for a link that sends everything anew.
std::expected<void, std::string> volver_todas_a_esperar_en(tl_db::Conexion& conn);
// Deletes waiting or delivered activity notices that a later notice of the same conversation supersedes.
std::expected<void, std::string> podar_actividad_en(tl_db::Conexion& conn);

// Records the customer's first answer after the step `fila` (a request row) and queues its notice; false when the
// answer was already recorded.
std::expected<bool, std::string> avisar_respuesta_en(tl_db::Conexion& conn, const nlohmann::json& fila,
                                                     std::int64_t orden, std::string_view at, std::string_view ahora);
// One activity notice per conversation with an opportunity, for its newest of the inbound rows `entrantes` (each with
// `conversacion_id`, `orden`, `created_at`); the number stored.
std::expected<std::int64_t, std::string> avisar_actividad_en(tl_db::Conexion& conn, const tl_db::Filas& entrantes,
                                                             std::string_view ahora);

// Omits one step with a reason, takes its queued message out of the outbox and queues its result. A step whose
// message is already on its way only gets the reason noted; a finished step is left alone.
std::expected<void, std::string> omitir_en(tl_db::Conexion& conn, std::string_view plan_id, std::int64_t paso,
                                           std::string_view tipo, std::string_view motivo, std::string_view ahora);

std::expected<Conteo, std::string> conteo(tl_db::Conexion& conn);

}  // namespace crm_seguimiento
