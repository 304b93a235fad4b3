// Schedules of the owner's reports: the four recurrence rules a report may carry, its local time of day, the instant
// that time names in the report's zone, the next firing after an anchor and the days a run reports on; and the one
// row reader that builds a report from its stored schedule. Pure computation over the system's time-zone database:
// no store, no log, no shared state; safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>
#include <nlohmann/json.hpp>

namespace reportes {

// A parsed recurrence rule. `dia` is the weekday (1 Monday … 7 Sunday) of a weekly rule and the day of the month
// (1 to 28) of a monthly one; 0 otherwise.
struct Regla {
  enum Tipo : std::uint8_t { Diaria, Semanal, Mensual, UltimoDia };
  Tipo tipo = Diaria;
  std::uint8_t dia = 0;
  bool operator==(const Regla&) const = default;
};

// A local time of day; seconds are always zero.
struct HoraDelDia {
  std::uint8_t hora = 0;    // 0 to 23
  std::uint8_t minuto = 0;  // 0 to 59
  bool operator==(const HoraDelDia&) const = default;
};

// A civil date of the proleptic Gregorian calendar; years −9999 to 9999 are supported.
struct Fecha {
  std::int16_t anio = 1970;
  std::uint8_t mes = 1;
  std::uint8_t dia = 1;
  bool operator==(const Fecha&) const = default;
};

// Both ends included, desde ≤ hasta.
struct Periodo {
  Fecha desde;
  Fecha hasta;
  bool operator==(const Periodo&) const = default;
};

// A UTC instant to the nanosecond over years −9999 to 9999 (wider than one 64-bit count of nanoseconds reaches).
struct Instante {
  date::sys_seconds segundos;
  std::uint32_t nanos = 0;  // below one second
  auto operator<=>(const Instante&) const = default;
};

// One scheduled report as the reports loop holds it.
struct Skill {
  std::string id;
  std::string nombre;
  std::string contenido;
  std::string regla_rrule;
  std::string hora_local;
  std::string zona_iana;
  std::string ancla;  // the last occurrence dealt with, else the row's last change
  std::string updated_at;
  std::optional<std::string> destino_email;     // JSON array as stored
  std::optional<std::string> destino_whatsapp;  // JSON array as stored
  Regla regla;
};

// Exactly "FREQ=DAILY", "FREQ=WEEKLY;BYDAY=XX", "FREQ=MONTHLY;BYMONTHDAY=-1" or "FREQ=MONTHLY;BYMONTHDAY=n" (n 1 to
// 28, read as a signed 8-bit decimal); anything else, whatever a general RRULE reader would make of it, is nothing.
std::optional<Regla> parsear_regla(std::string_view texto);
// "HH:MM" on a 24-hour clock; each half may also be a sign and one digit ("+8:00" reads 08:00).
std::optional<HoraDelDia> parsear_hora(std::string_view texto);
bool fecha_cumple(const Fecha& fecha, const Regla& regla);

// The zone of that exact database name (a link's name included), or null.
const date::time_zone* zona_de(std::string_view nombre);
// Whether the name is one of the database's own zones, not a link to one ("US/Eastern" is not, "America/New_York"
// is); exact case.
bool es_zona_canonica(std::string_view nombre);

// The local date and time in the zone, read as RFC 5545 reads a DTSTART: a time inside a forward gap takes the offset
// before the gap, a repeated time its earlier instant. `hora` and `minuto` must be in range.
std::expected<Instante, std::string> instante(const Fecha& fecha, int hora, int minuto, const date::time_zone& zona);

// The next firing strictly after the anchor (RFC 3339 with an explicit offset), as an instant text; nothing when the
// rule or the time of day is unrecognised or no firing lies within 401 local dates of the anchor's.
std::expected<std::optional<std::string>, std::string> siguiente(std::string_view regla_rrule,
                                                                 std::string_view hora_local,
                                                                 std::string_view zona_iana, std::string_view ancla);

// The days a run on the local date `dia` reports on: from the day after the rule's previous firing date to `dia`.
std::expected<Periodo, std::string> periodo(const Regla& regla, const Fecha& dia);

// Every free-standing "UTC" that carries no offset gets "+0"; the rest of the text is copied byte for byte.
std::string utc_suelto(std::string_view texto);

// The report a row of dulvo_orvia_skill holds, or nothing when its rule is unrecognised or it has no text id.
std::optional<Skill> skill_de(const nlohmann::json& fila, std::string_view ancla_por_omision);

// Reading and writing instants: the store's form "YYYY-MM-DDTHH:MM:SS.000Z" out; RFC 3339 with "Z" or ±hh:mm in
// ("t", "z" or a space for "T" and fractions of 1 to 9 digits accepted).
std::string texto_de_instante(Instante instante);
std::optional<Instante> leer_instante(std::string_view texto);

// The day after and the day before, or an error past year 9999 or before −9999.
std::expected<Fecha, std::string> dia_siguiente(const Fecha& fecha);
std::expected<Fecha, std::string> dia_anterior(const Fecha& fecha);
// Whether the date exists (month lengths and leap years) within the supported years.
bool fecha_valida(const Fecha& fecha);
// The date in the zone at that instant.
Fecha fecha_local(Instante instante, const date::time_zone& zona);

}  // namespace reportes
