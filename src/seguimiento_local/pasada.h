// The agent's automatic follow-ups: on each pump cycle a one-shot thread "tl-seguimiento" runs one pass, unless one
// runs already. A pass picks the quietest conversation that is due, reserves its follow-up row, has the engine write
// the text and settles it as an outgoing message with an outbox row keyed "followup:<conversation>:<ordinal>";
// whether that row may leave is decided later by the follow-ups' gate at dispatch.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace seguimiento {

// True while a pass thread exists.
inline std::atomic<bool> EN_VUELO{false};

// Returns at once; starts a pass thread for the agent when none runs. A failed pass is logged ("seguimiento_falla").
void despertar(std::shared_ptr<tl_db::DbOwner> db, std::string agente_id);

// One pass; success also when nothing was due. Failures: "plazos: …", "configuración: …", "conversaciones: …",
// "reservar: …", or what the clock, the writing or the settling answered.
std::expected<void, std::string> pasada(tl_db::DbOwner& db, std::string_view agente_id);

// In one transaction: checks the limits again, settles the text while the conversation is still automatic at
// `automatic_seq`, marks the row sent and stores its deadline; the new message's id. Failures: "el seguimiento ya
// terminó (<reason>)", "el plazo del seguimiento no se puede leer", "marcar: …", "plazo: …", or the settling's.
std::expected<std::string, std::string> asentar_y_vincular(tl_db::DbOwner& db, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::int64_t ordinal,
                                                           std::string_view texto, std::string_view ahora,
                                                           std::int64_t automatic_seq);

}  // namespace seguimiento
