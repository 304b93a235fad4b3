// The text that tells a customer a person will answer: the agent's general text, per-channel texts, and other texts
// outside the business's service hours, which are read in the agent's IANA time zone. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace handoff {

// The current time; tests give one of their own.
using Reloj = std::function<std::chrono::system_clock::time_point()>;

// Whether a slot of the hours covers `dia` (0 = Sunday) at `hora` ("HH:MM"): the start minute belongs to the slot,
// the end minute does not.
bool franja_activa(const nlohmann::json& horario, std::int64_t dia, std::string_view hora);

// The weekday (0 = Sunday) and "HH:MM" of `instante` in the IANA zone `zona`; nothing when the zone is unknown.
std::optional<std::pair<std::int64_t, std::string>> momento_en(std::string_view zona,
                                                               std::chrono::system_clock::time_point instante);

// The agent's hand-over text for `canal` now, trimmed; empty when nothing is configured. Failure: "config de
// derivación: …".
std::expected<std::string, std::string> mensaje_de_derivacion_para(tl_db::DbOwner& db, std::string_view agente_id,
                                                                   std::string_view canal, const Reloj& reloj = {});

}  // namespace handoff
