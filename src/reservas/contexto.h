// What a reply turn of an agent with the bookings skill tells the model: the chosen calendar, its appointment types,
// whether bookings wait for approval, the real free times of the coming days, and the mark that asks for a booking.
// Read live from the calendar every turn; the lookups for the different durations run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nube/agenda.h"
#include "src/respuesta/habilidades.h"

namespace agenda {

// No calendar chosen, or a calendar without durations.
inline constexpr std::string_view SIN_CALENDARIO =
    "No hay un calendario elegido para Agenda: no ofrezcas horarios ni reserves. Tomá los datos que pidan las "
    "instrucciones y decile al cliente que le confirman la cita.";
// Reading the calendar failed.
inline constexpr std::string_view SIN_HORARIOS =
    "No se pudieron consultar los horarios del calendario en este momento: no ofrezcas horarios ni reserves. Tomá "
    "los datos que pidan las instrucciones y decile al cliente que le confirman la cita en breve.";

// The calendar card and, per distinct duration (at most six, in the card's first-seen order), its free "HH:MM"
// times by local day.
struct Vista {
  Ficha ficha;
  std::vector<std::pair<std::uint32_t, std::map<std::string, std::vector<std::string>>>> horarios;
};

// The calendar chosen in the skill's settings: a trimmed https booking link, else the older id with both slugs.
std::optional<Elegido> elegido(const nlohmann::json& settings);
// The card and the free times of the next 14 days (up to 7 days per duration), one thread per duration.
std::expected<Vista, Falla> mirar(Calendario& calendario, const Elegido& elegido,
                                  std::chrono::system_clock::time_point ahora);
std::string contexto_con(const Vista& vista, const Elegido& elegido);
// "AAAA-MM-DD" as "mié 05/03"; any other text unchanged.
std::string dia_legible(std::string_view dia);
// The 10-byte date and the 5 characters after the first "T"; nothing when either is missing.
std::optional<std::pair<std::string, std::string>> partir(std::string_view texto);
// Writes the booking context into the turn's active "agenda" entry; the turn goes on whatever the calendar does.
void preparar(std::vector<habilidades::EnTurno>& habilidades, Calendario& calendario,
              std::chrono::system_clock::time_point ahora);

}  // namespace agenda
