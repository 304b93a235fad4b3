// The cumulative summary of a conversation: one short line per message that has left the recent-history window, the
// customer's and the business's, built mechanically and kept in the store, one row per conversation and agent. Each
// fold starts from the stored summary and adds the messages that left the window since the previous fold; the
// oldest lines give way when the summary outgrows its limit. Lengths count characters, never bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/respuesta/presupuesto.h"
#include "store/conexion.h"

namespace presupuesto {

// A conversation's summary as stored and as returned.
struct Resumen {
  std::string resumen;           // the lines, separated by line breaks
  std::int64_t turnos = 0;       // messages folded into it so far
  std::string hasta_mensaje_id;  // the last message folded
  std::string hasta_created_at;  // and its creation time
  bool operator==(const Resumen&) const = default;
};

// The longest message text a summary line keeps.
inline constexpr std::size_t LARGO_RENGLON_RESUMEN = 160;

// The stored summary of the conversation with this agent, if any. Runs inside the caller's transaction. Failure:
// "resumen acumulativo: " and the store's text.
std::expected<std::optional<Resumen>, std::string> resumen_en(tl_db::Conexion& conn, std::string_view agente,
                                                              std::string_view conversacion);

// Folds the messages of `historial` (the whole conversation, in order) that have left the window of `topes.turnos`
// newest messages and were not folded yet, stores the result and returns the current summary. Must run inside a
// store transaction, which the caller rolls back on failure. Failures: those of `resumen_en`, and "plegar
// resumen: " with the store's text when the row cannot be written.
std::expected<std::optional<Resumen>, std::string> plegar_en(tl_db::Conexion& conn, std::string_view agente,
                                                             std::string_view conversacion,
                                                             const std::vector<Mensaje>& historial,
                                                             std::string_view nombre_agente, const Topes& topes,
                                                             std::string_view ahora);

// The summary line of one message: "- [persona] Cliente: …" or "- [negocio] {agent}: …", with the message text
// trimmed, on one line and cut to 160 characters.
std::string renglon_de_resumen(const Mensaje& mensaje, std::string_view nombre_agente);

// The previous summary's lines followed by one line per message with text, keeping the newest lines that fit in
// `limite` characters (each line counted with its line break); when not even the newest fits, that line cut to the
// limit. Empty when there is no line at all. Pure.
std::string resumir(const std::optional<Resumen>& previo, std::span<const Mensaje> mensajes,
                    std::string_view nombre_agente, std::size_t limite);

}  // namespace presupuesto
