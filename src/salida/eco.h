// Settling rows that left pending: the program's own echo confirms a row, a silent row turns ambiguous after 120 s
// (never resent by itself: at most once), a refusal by the channel is retried after attempts × 120 s and fails at the
// fifth, a rejection the server reports later fails the row; and the interface is told which message changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nucleo/aviso.h"
#include "store/tl_db.h"

namespace salida {

inline constexpr std::int64_t VENTANA_ECO_S = 120;
inline constexpr std::int64_t PASO_REINTENTO_S = 120;
inline constexpr std::int64_t INTENTOS_MAXIMOS = 5;
inline constexpr std::string_view SIN_ECO = "sin eco propio dentro de la ventana: no se sabe si salió";

// A refusal's outcome: retried at `siguiente`, or failed for good.
struct Rechazo {
  enum class Tipo { Reintento, Fallida };
  Tipo tipo = Tipo::Reintento;
  std::string siguiente;  // Reintento only
  std::int64_t intentos = 0;
  bool operator==(const Rechazo&) const = default;
};

// The echo of `provider_id` (trimmed): sending or ambiguous → sent. Whether a row was confirmed.
std::expected<bool, std::string> confirmar_eco(tl_db::DbOwner& db, std::string_view agente_id,
                                               std::string_view provider_id, std::string_view ahora);
// The server rejected `provider_id`: sending or ambiguous → failed, no retry. Whether a row was failed.
std::expected<bool, std::string> rechazo_del_servidor(tl_db::DbOwner& db, std::string_view agente_id,
                                                      std::string_view provider_id, std::string_view causa,
                                                      std::string_view ahora);
void avisar_por_proveedor(tl_db::DbOwner& db, std::string_view agente_id, std::string_view provider_id,
                          aviso::Avisador& avisador);
void avisar_fila(tl_db::DbOwner& db, std::string_view fila_id, aviso::Avisador& avisador);
// The (conversation, message) of the first outbox row matching `condicion`; absent on any failure.
std::optional<aviso::Novedad> novedad_de(tl_db::DbOwner& db, std::string_view condicion, const nlohmann::json& params);

// Rows sending for 120 s or more → ambiguous, each told to the interface. The number changed.
std::expected<std::uint64_t, std::string> reconciliar_avisando(tl_db::DbOwner& db, std::string_view agente_id,
                                                               std::string_view ahora, aviso::Avisador& avisador);
std::expected<std::uint64_t, std::string> reconciliar(tl_db::DbOwner& db, std::string_view agente_id,
                                                      std::string_view ahora);

// The channel refused the attempt: back to pending after attempts × 120 s, or failed from the fifth attempt on.
std::expected<Rechazo, std::string> rechazado(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                              std::string_view ahora);
// The send's outcome is unknown: sending → ambiguous. Whether the row changed.
std::expected<bool, std::string> ambiguo(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                         std::string_view ahora);
// Clears the message row's provider id once a refusal took the row out of sending.
std::expected<void, std::string> olvidar_id_del_mensaje(tl_db::Conexion& tx, std::string_view fila_id,
                                                        std::string_view ahora);

}  // namespace salida
