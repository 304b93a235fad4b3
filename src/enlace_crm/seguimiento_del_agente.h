// What the CRM's follow-up pass asks of the agent: writing a follow-up with the agent's own engine, in its voice, from
// the business's documents and the recent conversation, checked against the business's information; and queueing an
// approved follow-up in the conversation while it is still automatic. The pass's own subsystem runs no engine and
// writes no message; it is handed these at each pass. Neither type holds data.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/seguimiento/pasada.h"

namespace crm_local_app {

// The failures of a run that gave nothing usable, and of a text that was only marks.
inline constexpr std::string_view NO_PUDO = "la IA no pudo redactar el seguimiento";
inline constexpr std::string_view VACIO = "la IA devolvió un seguimiento vacío";

// At most this many characters of document chunks go into the prompt, and this many history messages.
inline constexpr std::size_t MAX_DOCUMENTOS = 6000;
inline constexpr int MAX_HISTORIAL = 12;

// One engine run, outside any store transaction, with the agent's persona, documents and the conversation's last
// messages. Failures: the engine unusable or not found (crm_seguimiento::SIN_MODELO), the engine's, the persona's or
// the run's own text, NO_PUDO, VACIO, or the review's refusal (crm_seguimiento::RETENIDO).
class RedactorDelAgente final : public crm_seguimiento::Redactor {
 public:
  std::expected<std::string, std::string> redactar(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::optional<std::string_view> conversacion_id,
                                                   std::string_view canal, const nlohmann::json& contexto,
                                                   std::int64_t paso, std::string_view ahora) override;
};

// Settles the text and its outbox row in the caller's transaction, only while the conversation is automatic; the
// message's id. Failures: "vigencia: <store>", "vigencia de una conversación inexistente: <id>", the hand-over text
// when a person has the conversation, or what the settling answers.
class ColaDelAgente final : public crm_seguimiento::Enviador {
 public:
  std::expected<std::string, std::string> enviar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                    std::string_view conversacion_id, std::string_view texto,
                                                    std::string_view clave, std::string_view ahora) override;
};

}  // namespace crm_local_app
