// The owner's reactions: the interface writes them pending and the program delivers them. Each pump cycle reconciles
// the reactions in flight for 20 s or more, then sends at most a few due ones; the journal drain confirms or fails
// them by their channel id. A refused or unconfirmed attempt is retried after attempts × 120 s and fails at the
// fifth. Every statement commits alone and is conditioned on the state it leaves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/nucleo/aviso.h"
#include "src/salida/alambre.h"
#include "store/tl_db.h"

namespace salida {

inline constexpr std::int64_t VENTANA_REACCION_S = 20;
inline constexpr std::string_view REACCION_PERDIDA = "la reacción no llegó al servidor";

struct ReaccionDespachable {
  std::string fila_id;
  std::string jid;
  std::string emoji;
  std::string objetivo_id;  // the channel id of the message reacted to
  std::string mensaje_id;
  std::string conversacion_id;
  std::int64_t intentos = 0;
  bool propia = false;  // the message reacted to is the program's own
  bool operator==(const ReaccionDespachable&) const = default;
};

struct ReaccionesDespachadas {
  std::uint64_t filas = 0;
  std::uint64_t aceptadas = 0;
  std::uint64_t en_vuelo = 0;
  std::uint64_t rechazadas = 0;
  std::uint64_t ambiguas = 0;
  std::uint64_t omitidas = 0;
  bool operator==(const ReaccionesDespachadas&) const = default;
};

// A refused attempt: retried at `siguiente`, or failed for good.
struct ReaccionRechazada {
  bool final = false;
  std::string siguiente;  // when not final
  std::int64_t intentos = 0;
};

std::expected<ReaccionesDespachadas, std::string> despachar_reacciones(tl_db::DbOwner& db, std::string_view agente_id,
                                                                       std::string_view ahora, Alambre& alambre,
                                                                       std::int64_t limite, aviso::Avisador& avisador);
// The agent's due reactions, oldest first; the first row that cannot be built fails the whole call.
std::expected<std::vector<ReaccionDespachable>, std::string> reacciones_despachables(tl_db::DbOwner& db,
                                                                                     std::string_view agente_id,
                                                                                     std::string_view ahora,
                                                                                     std::int64_t limite);
// pendiente → enviando under `id`: whether this call claimed the row.
std::expected<bool, std::string> despachar_reaccion(tl_db::DbOwner& db, std::string_view fila_id, std::string_view id,
                                                    std::string_view ahora);
std::expected<ReaccionRechazada, std::string> reaccion_rechazada(tl_db::DbOwner& db, std::string_view fila_id,
                                                                 std::string_view motivo, std::string_view ahora);
// Reactions in flight for 20 s or more are treated as refused. The number reconciled.
std::expected<std::uint64_t, std::string> reconciliar_reacciones(tl_db::DbOwner& db, std::string_view agente_id,
                                                                 std::string_view ahora, aviso::Avisador& avisador);
std::expected<std::optional<aviso::Novedad>, std::string> objetivo_de_reaccion(tl_db::DbOwner& db,
                                                                               std::string_view agente_id,
                                                                               std::string_view provider_id);
std::expected<std::optional<aviso::Novedad>, std::string> confirmar_reaccion(tl_db::DbOwner& db,
                                                                             std::string_view agente_id,
                                                                             std::string_view provider_id,
                                                                             std::string_view ahora);
std::expected<std::optional<aviso::Novedad>, std::string> rechazo_de_reaccion(tl_db::DbOwner& db,
                                                                              std::string_view agente_id,
                                                                              std::string_view provider_id,
                                                                              std::string_view motivo,
                                                                              std::string_view ahora);

}  // namespace salida
