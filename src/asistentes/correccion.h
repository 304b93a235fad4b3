// Correction of a report's text, one line at a time: what the queries returned (UTC timestamps, zone names, raw
// booleans and nulls, internal state codes) is rewritten into what the report's reader expects, while links, e-mail
// addresses, hashtags, file and domain names and the values that follow words such as "pedido" or "factura" stay
// exactly as written. Also the period and zone labels of the report's header. Pure; safe on any thread; nothing here
// fails: what matches no rule stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/tz.h>

#include "src/asistentes/horario.h"

namespace reportes {

// A byte range of a text.
struct Rango {
  std::size_t ini = 0;
  std::size_t fin = 0;
  bool operator==(const Rango&) const = default;
};

// `zona` is null when the report's zone is unknown; `codigos` flags the code columns of the current table (cells past
// its end count as unflagged).
std::string corregir_linea(std::string_view linea, const date::time_zone* zona, const Fecha& desde, const Fecha& hasta,
                           const std::vector<bool>& codigos);
std::string corregir_texto(std::string_view texto, const date::time_zone* zona, const Fecha& desde, const Fecha& hasta);

// ISO date-times as "YYYY-MM-DD HH:MM[:SS]", those with a UTC offset moved to the report's zone.
std::string fechas_legibles(std::string_view texto, const date::time_zone* zona);
// Canonical zone names (exact case) as "hora de <lugar> (UTC±h)" labels over the period.
std::string zonas_legibles(std::string_view texto, const Fecha& desde, const Fecha& hasta);
// true, false and null as ✓, ✗ and — where they stand as a value.
std::string valores_crudos(std::string_view texto);
// The symbol of a whole cell holding only a raw value, else nothing.
std::optional<std::string> valor_crudo(std::string_view celda);
// The state codes no_verificable and current_only as phrases, unless they are part of a path, name or address.
std::string estados_legibles(std::string_view texto);
// Maximal runs of Unicode letters, numbers and "_", in order.
std::vector<Rango> palabras_de(std::string_view texto);
// Whether a table header names a column of codes (order numbers, invoices, coupons…) that must stay as written.
bool es_columna_de_codigos(std::string_view celda);

// "hora de Madrid (UTC+1 o UTC+2 según fecha)", with U+2212 for a negative offset; nothing without offsets.
std::optional<std::string> rotulo_de_zona(std::string_view nombre, const std::vector<std::int32_t>& desfases);
// The zone's offsets in seconds from 00:00 of the earlier date to 00:00 after the later one, ascending, without
// repeats; nothing when either end cannot be placed.
std::optional<std::vector<std::int32_t>> desfases_del_periodo(const date::time_zone& zona, const Fecha& desde,
                                                              const Fecha& hasta);
// "YYYY-MM-DD", zero padded.
std::string fecha_texto(const Fecha& fecha);
// "YYYY-MM-DD" for one day, else "desde – hasta".
std::string periodo_texto(const Fecha& desde, const Fecha& hasta);

}  // namespace reportes
