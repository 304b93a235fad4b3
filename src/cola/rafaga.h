// The burst of a conversation: the customer's events in the inbox that no reply has covered yet, read in the order
// the customer wrote them, how long the customer has been silent, and the covering of an answered burst, which the
// store lets a writer set once. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace orden {

// One pending customer event of a burst.
struct Turno {
  std::optional<std::int64_t> provider_timestamp;
  std::string id;
  std::string provider_event_id;
  std::optional<std::string> texto;  // the message text the event carries, if any
  nlohmann::json payload;            // null when the stored text is not valid JSON
  std::size_t posicion = 0;          // 1-based place after ordering
  std::int64_t llegada = 0;          // the inbox rowid: arrival order
};

// The four parameters of the burst condition: agent, JID, and the two states that leave a burst.
nlohmann::json parametros_rafaga(const std::string& agente_id, const std::string& remote_jid);

// A stored provider timestamp: an integer in the signed range, or a text of one optional sign and digits.
std::optional<std::int64_t> marca_de_tiempo(const nlohmann::json& valor);

// Orders events given in arrival order: each takes the latest earlier timestamp (the event's own when it has one),
// leading events without one sort first, and equal times keep arrival order. Numbers them from 1.
void ordenar(std::vector<Turno>& turnos);

// The burst's statement, with the parameters of parametros_rafaga.
const std::string& sql_rafaga();
// The silence's statement: the time `ahora`, then the parameters of parametros_rafaga.
const std::string& sql_silencio();
// The statement of the burst's row ids, with the parameters of parametros_rafaga.
const std::string& sql_pendientes();

// Failure: "rafaga: …".
std::expected<std::vector<Turno>, std::string> rafaga(tl_db::DbOwner& db, const std::string& agente_id,
                                                      const std::string& remote_jid);
// Milliseconds between the burst's last received event and `ahora`; 0 for an empty burst or a later event.
// Failure: "silencio de la ráfaga: …".
std::expected<std::uint64_t, std::string> silencio_ya_observado(tl_db::DbOwner& db, const std::string& agente_id,
                                                                const std::string& remote_jid,
                                                                const std::string& ahora);
// The burst's row ids in arrival order, inside the caller's transaction. Failure: "ráfaga pendiente: …".
std::expected<std::vector<std::string>, std::string> filas_pendientes_en(tl_db::Conexion& conn,
                                                                         const std::string& agente_id,
                                                                         const std::string& remote_jid);
// Marks the events covered by `cubierto_por` in one transaction, each only while uncovered; answers the rows changed.
// Failures: "cubrir sin turno: el vínculo causal necesita a quién apuntar", "cubrir: …" (nothing changed).
std::expected<std::uint64_t, std::string> cubrir(tl_db::DbOwner& db, const std::vector<std::string>& ids,
                                                 const std::string& cubierto_por, const std::string& ahora);

}  // namespace orden
