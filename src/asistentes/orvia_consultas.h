// The analyst's window on the inbox: nine named, read-only queries, each bound to one agent and a range of the owner's
// local days. The model picks a query by name and gives its parameters as JSON; nothing it writes ever becomes SQL
// text, only bound values. Notice conversations ('aviso') are left out of every query but the hand-over one, so the
// owner's own report deliveries never count as customer traffic. Failures are texts for the caller to log; nothing
// is logged here. The catalogue is immutable and safe on any thread; each query is one read through the store owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace orvia {

enum class TipoParametro : std::uint8_t { fecha, texto, numero };

struct Parametro {
  std::string_view nombre;
  TipoParametro tipo;
};

struct Consulta {
  std::string_view nombre;
  std::string_view explicacion;
  std::span<const Parametro> parametros;
};

// The nine entries, in the order the planning prompt lists them.
extern const std::array<Consulta, 9> CATALOGO;

// The entry whose name is byte for byte `nombre`, or null.
const Consulta* consulta_de(std::string_view nombre);

// The entry as the planning prompt shows it: "- {nombre} ({parámetros})\n  {explicacion}\n".
std::string renglon(const Consulta& consulta);

// Exactly "AAAA-MM-DD" (ASCII digits), a real calendar date, year below 9999.
bool fecha_valida(std::string_view texto);

// The UTC instant "YYYY-MM-DDTHH:MM:SS.000Z" of the local midnight that starts `fecha` (or the day after it) in
// `zona`. A skipped midnight takes the offset in force before the change, a repeated one its earlier instant.
std::expected<std::string, std::string> cota_utc(std::string_view zona, std::string_view fecha, bool dia_siguiente);

// The parameters checked against the entry's declared list, first failure wins: dates kept as given, texts cut to
// 200 characters and lower-cased with the same mapping the store's tl_casefold applies to the stored text, numbers
// clamped to 1..500. Keys the entry does not declare are dropped. Ends with the desde/hasta order check.
std::expected<nlohmann::json, std::string> validar(const Consulta& consulta, const nlohmann::json& parametros);

// A fixed statement and its values in binding order.
struct Sentencia {
  std::string sql;
  nlohmann::json valores;  // array
};

// The statement of the entry for validated parameters and the range's UTC bounds.
std::expected<Sentencia, std::string> armar(const Consulta& consulta, std::string_view agente_id, std::string_view zona,
                                            const nlohmann::json& validados, std::string_view desde_utc,
                                            std::string_view hasta_utc);

// Looks the query up, validates `parametros` (the JSON object the model gave; an empty map when none), turns the
// dates into bounds in `zona` and runs the statement. Rows come back whole; the LIMIT is the only cap.
std::expected<tl_db::Filas, std::string> ejecutar(tl_db::DbOwner& db, std::string_view agente_id, std::string_view zona,
                                                  std::string_view nombre, const nlohmann::json& parametros);

// The rows as a numbered text table of at most `presupuesto` bytes (when the heading and the note fit at all): cells
// "{columna}: {valor}" in the byte order of the column names; rows that do not fit are counted in a closing note.
std::string tabular(std::string_view titulo, const tl_db::Filas& filas, std::size_t presupuesto);

}  // namespace orvia
