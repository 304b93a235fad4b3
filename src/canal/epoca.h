// Channel ownership and journal epochs. Exactly one agent owns the linked WhatsApp account at a time, while the
// channel child keeps numbering its journal events; every event is filed under the agent that owned the channel
// when the event was recorded. The store keeps that history as epochs (dulvo_canal_epoca): each names an agent and,
// once closed, the last journal sequence that belongs to it. The schema's triggers open and retire epochs when the
// channel row changes; the journal drain seals them at journal boundaries, applies a requested change of owner only
// at such a boundary, raises the confirmed watermark and sets aside events whose epoch agent no longer exists.
//
// Every statement is one call of the store owner; the functions hold no lock of their own and run inside one drain
// at a time (the pump's landing lock serialises the drains). Failures are texts for the drain to stop its pass with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace epoca {

struct Epoca {
  std::string agente_id;
  std::optional<std::uint64_t> seq_hasta;  // the last sequence of a closed epoch
};

// What one drain reads before filing its events.
struct Sellos {
  std::vector<Epoca> epocas;          // every epoch, oldest first
  std::vector<std::string> ausentes;  // the epochs' agents without a row in dulvo_agentes, sorted, no repeats
};

// The agent an event belongs to, and whether it must be set aside because that agent no longer exists.
struct Atribucion {
  std::string agente_id;
  bool huerfano = false;
};

// The epochs and their absent agents, checking that at most one epoch is open and that it is `dueno`'s. Without the
// epoch table: no epochs. Failures: "épocas: …", "una época sin agente", "el diario del canal tiene más de una época
// abierta: <n> filas", "el dueño corriente no es el de la época abierta: <dueno> vs. <agente>", "agentes de época: …".
std::expected<Sellos, std::string> leer_sellos(tl_db::DbOwner& db, std::string_view dueno);

// The agent of the event with sequence `seq`: the first epoch that is not closed before it, else `dueno`.
Atribucion atribuir(const Sellos& sellos, std::uint64_t seq, std::string_view dueno);

// Sets an event aside in dulvo_inbox_huerfano under the key the inbox would use; whether a row was added (false for
// an event already set aside). Failure: "cuarentena de <agente_id> en <seq>: …".
std::expected<bool, std::string> encuarentenar(tl_db::DbOwner& db, std::string_view agente_id, std::uint64_t seq,
                                               std::string_view tipo, const nlohmann::json& evento,
                                               std::string_view recibido_en);

// The current owner and the owner the interface asked for, when a different one is pending. An older schema
// without these columns has nothing pending. Failure: "relevo: …".
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> relevo_pedido(tl_db::DbOwner& db);

// Carries out a pending change of owner at the journal boundary `seq` when the requested agent is available: closes
// the open epoch at the largest of `seq`, the watermark and every earlier epoch's end, then switches the owner (the
// schema opens the new owner's epoch). Gives (previous owner, new owner) when the switch happened; an unavailable
// agent changes nothing and the request stays. Failures: "relevo: …", "cerrar la época del relevo: …", "aplicar el
// relevo: …".
std::expected<std::optional<std::pair<std::string, std::string>>, std::string> aplicar_relevo(tl_db::DbOwner& db,
                                                                                              std::uint64_t seq,
                                                                                              std::string_view ahora);

// Closes every epoch waiting to close at the same end as a switch would; how many. Failure: "sellar época: …".
std::expected<std::uint64_t, std::string> sellar_frontera(tl_db::DbOwner& db, std::uint64_t seq,
                                                          std::string_view ahora);

// Raises the confirmed-sequence watermark to `seq` (never lowers it; 0 does nothing). Failure: "marca de agua: …".
std::expected<void, std::string> marcar_confirmado(tl_db::DbOwner& db, std::uint64_t seq);

}  // namespace epoca
