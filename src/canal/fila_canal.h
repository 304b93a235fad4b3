// Lookups of the one channel row: who owns the channel, the business's own number, and the engine an agent runs.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "store/tl_db.h"

namespace bombeo {

// The agent that owns the channel: the one channel row's agent, which must be available (active, not in the bin).
// When it is not and the interface asked for an available agent, the change of owner is carried out first, at the
// confirmed watermark, and the new owner is the answer: with one live agent allowed, the previous owner is already
// in the bin by the time a takeover is asked for, and waiting for a drain boundary would wait forever, since no drain
// runs without an owner. Failures: "sin esquema todavía", "vínculo: …", "sin canal vinculado", "vínculo de canal
// ambiguo: <n> filas", "agente: …", "el agente vinculado no está disponible: <id>", and the takeover's texts.
// The caller holds the pump's landing lock, so that no drain is under way when an epoch closes.
std::expected<std::string, std::string> dueno_del_canal(tl_db::DbOwner& db);

// The business's own WhatsApp number as the channel row stores it, trimmed; nothing when it is empty, when there is
// no row or when the schema does not have it yet. Failure: "número propio: …".
std::expected<std::optional<std::string>, std::string> numero_propio_guardado(tl_db::DbOwner& db);

// Stores the number the channel child reported as the business's own when it differs from the stored one (a stored
// number with blanks around it is the same number); whether a new number was stored, which is logged with its length
// only. A failed read or write stores nothing and answers false. The store half of the pump's own-number refresh.
bool recordar_numero_propio(tl_db::DbOwner& db, const std::string& numero);

// The engine an agent runs: "codex" only when its row says exactly that, else "claude". Failures: "cli del agente:
// …", and "cli ausente para <id>" for an agent that is missing, inactive, in the bin or without a text in `cli`.
std::expected<std::string, std::string> cli_del_agente(tl_db::DbOwner& db, const std::string& agente);

}  // namespace bombeo
