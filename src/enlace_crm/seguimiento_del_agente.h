// What the CRM's follow-up pass asks of the agent: queueing an approved follow-up in the conversation while it is
// still automatic. The pass's own subsystem runs no engine and writes no message; it is handed these at each pass.
// The type holds no data.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/seguimiento/pasada.h"

namespace crm_local_app {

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
