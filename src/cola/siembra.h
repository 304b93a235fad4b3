// Seeding the reply queue, once per pump cycle: in-flight tasks whose conversation left automatic mode (or whose agent
// lost its AI switch) are flagged, then every conversation of the agent with uncovered customer events, automatic and
// with the AI on, is offered to the queue. Runs on the pump thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/cola/cola.h"
#include "store/tl_db.h"

namespace cola {

struct Siembra {
  std::uint64_t canceladas = 0;
  std::uint64_t encoladas = 0;
  std::uint64_t repetidas = 0;
  std::uint64_t rechazadas = 0;
  std::uint64_t en_espera = 0;  // conversations whose engine failed them and whose retry is not due yet
  bool operator==(const Siembra&) const = default;
};

// The seeding statement; parameters: the agent, "discarded", "failed".
extern const std::string_view SQL_PENDIENTES;

// The agent's conversations that wait for a reply, the one whose oldest pending event arrived first first.
// Failure: "pendientes: …".
std::expected<std::vector<Pedido>, std::string> pendientes(tl_db::DbOwner& db, const std::string& agente_id);
// One seeding pass; fails only when the pending conversations cannot be read (the cancellations stay done).
std::expected<Siembra, std::string> sembrar(tl_db::DbOwner& db, const std::string& agente_id, Cola& cola);

}  // namespace cola
