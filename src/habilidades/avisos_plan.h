// Skill notice planning: every skill event becomes one notice row per channel and destination of its agent's
// hand-over settings, kept in step with those settings as they change; WhatsApp notices are queued into the outbox as
// ordinary messages to the owner's number. Runs only on the notice worker, inside one transaction of the caller.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace avisos_habilidades {

// The title that names the owner's notice contact and conversation.
inline constexpr std::string_view TITULO_WHATSAPP = "Avisos de Habilidades";

// The configured entries of a setting: its JSON array's string elements, trimmed, the blank ones dropped, in order.
// Anything but an array gives none.
std::vector<std::string> entradas(std::string_view texto);

// The current e-mail destinations: the hand-over addresses, or when there are none the account's notice address
// (trimmed and lower-cased) when it looks like one. A column read as null counts as absent.
std::vector<std::string> correos_actuales(const nlohmann::json& correos, const nlohmann::json& respaldo);
// The current WhatsApp destinations: the hand-over numbers (digits only) of 7 to 15 characters.
std::vector<std::string> numeros_actuales(const nlohmann::json& numeros);

// One planning pass at the store time `ahora`: places the notices of new events (and of events whose channel lacks a
// destination), retires those whose destination left the settings, and queues the WhatsApp ones. Any failure is
// returned and the caller's transaction must roll the whole pass back. Errors of its own: "sin hilo del aviso",
// "aviso sin outbox", "outbox del aviso pertenece a otro hecho".
std::expected<void, std::string> plan_en(tl_db::Conexion& tx, std::string_view ahora);

}  // namespace avisos_habilidades
