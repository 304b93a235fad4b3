// Hand-over records: a conversation that must go to a person gets one live record in dulvo_handoff, turns manual
// with a "pase" control event, is reported to the CRM link, and, only when this call opened the record, has its
// WhatsApp notices queued and its e-mail notice prepared. All inside the caller's transaction. Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/handoff/pase.h"
#include "store/tl_db.h"

namespace handoff {

inline constexpr std::size_t MOTIVO_MAX = 500;
inline constexpr std::size_t EVIDENCIAS_MAX = 6;
inline constexpr std::size_t EVIDENCIA_MAX = 300;
// The name of the notice conversation of a hand-over.
inline constexpr std::string_view TITULO_AVISOS = "Avisos de traspaso";

// "ho_" and 24 hexadecimal characters. Failure: "sin azar del sistema: el handoff no se abre".
std::expected<std::string, std::string> nuevo_id();

// The stored condition type: one of the three known words exactly, otherwise nothing.
std::optional<std::string> tipo_guardado(std::string_view tipo_condicion);
// The stored evidence: the first 6 non-blank quotes, each cut to 300 characters, as a compact JSON array; nothing when
// no quote remains.
std::optional<std::string> evidencia_guardada(const std::vector<std::string>& evidencia);

// Opens the record inside the caller's transaction; on an error the caller rolls back. The plan is present only when
// the record is new and an e-mail notice is configured.
std::expected<std::pair<Abierto, std::optional<PlanDeCorreo>>, std::string> abrir_dentro(
    tl_db::Conexion& tx, std::string_view id, std::string_view agente_id, std::string_view conversacion_id,
    std::optional<std::string_view> mensaje_id, std::string_view origen, std::string_view motivo,
    const Atribucion& atribucion, std::string_view ahora);

}  // namespace handoff
