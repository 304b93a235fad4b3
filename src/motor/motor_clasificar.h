// What an engine's own output says about its health: the sign-in status command of a probe, or a real generation,
// turned into one of the engine states with a short Spanish detail.
//
// Engines report trouble only in free text, so four class patterns (expired sign-in, exhausted quota, busy, sign-in
// needed) are searched in what they print. The patterns are written in a small dialect of our own (alternatives,
// optional atoms, non-nesting groups, literal character sets) with its own matcher: no backtracking, so a match
// costs at most one pass per start position. Everything here is pure and thread-safe, and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/motor/cli.h"

namespace motor {

// Stored by name; ocupado, timeout and inservible are the counted failures that move the breaker.
enum class Estado : std::uint8_t {
  disponible = 0,
  ausente = 1,
  deslogueado = 2,
  vencido = 3,
  ocupado = 4,
  timeout = 5,
  inservible = 6
};

// A detail with this exact byte prefix on an `ocupado` row means the provider's quota ran out.
inline constexpr std::string_view PREFIJO_CUPO = "cupo del proveedor agotado: ";

// The (state, detail) a generation's outcome is classified as.
struct Clasificacion {
  Estado estado = Estado::inservible;
  std::string detalle;
  friend bool operator==(const Clasificacion&, const Clasificacion&) = default;
};

// The class patterns, tested in this order; the first that matches decides, so the quota phrases that also appear
// among the busy ones always classify as quota.
inline constexpr std::string_view PATRON_VENCIDO =
    "session (has )?expired|token (has )?expired|credentials? (have )?expired|expired (session|token|credential)|"
    "sesi[oó]n (ha )?(expirad|vencid)|token (expirad|vencid)";
inline constexpr std::string_view PATRON_CUPO =
    "usage limit|quota exceeded|l[ií]mite de uso|5-hour limit|5 hour limit|weekly limit|usage_limit_reached|"
    "you've hit your limit|you’ve hit your limit|insufficient_quota";
inline constexpr std::string_view PATRON_OCUPADO =
    "rate ?limit|too many requests|429|overloaded|usage limit|quota exceeded|server is busy|try again later|"
    "already (running|in progress)|resource busy|l[ií]mite de uso";
inline constexpr std::string_view PATRON_SESION =
    "not logged in|logged out|log ?in|sign in|not authenticated|unauthenticated|unauthorized|no api key|"
    "missing (api )?key|invalid (api )?(key|credential)|no autenticad|sin sesi[oó]n";

// Whether the pattern matches anywhere in the text, after the text is lower-cased (full Unicode mapping). Patterns
// are not lower-cased: they are written in lower case.
bool coincide(std::string_view patron, std::string_view texto);
// The top-level alternatives of a pattern: a '|' outside every '(' and '[' separates them. An empty pattern is one
// empty alternative.
std::vector<std::u32string> ramas(std::u32string_view patron);
// How many characters one alternative consumes when it matches at the start of `texto`; nothing when it does not.
std::optional<std::size_t> calza(std::u32string_view alternativa, std::u32string_view texto);
// Whether one alternative matches at some position of the text, including just past its end.
bool en_algun_lado(std::u32string_view alternativa, std::u32string_view texto);

// The text with every run of white space made one blank, trimmed, cut to its first 160 characters.
std::string resumen(std::string_view texto);

// The sign-in status command of a probe: `cli` is the engine name (its lower case decides how the output reads).
Clasificacion clasificar(std::string_view cli, const cli::SalidaCli& salida);
// A real generation, with the engine label the details name and the answer text. Cancellation is not looked at:
// the recorder decides what to do with a cancelled run.
Clasificacion clasificar_generacion(std::string_view etiqueta, const cli::SalidaCli& salida, std::string_view texto);

}  // namespace motor
