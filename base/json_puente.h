// The command bridge's JSON, shared by the window and the test bridge: payloads are read in one pass that never
// recurses and refuses what the rest of the program cannot take, and every text sent to the page is valid UTF-8.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_puente {

// Reading, copying and writing a JSON value recurse once per level: a payload nested deeper is refused before any
// of that touches it.
inline constexpr std::size_t PROFUNDIDAD_MAXIMA = 512;

// Why a payload was refused.
struct Rechazo {
  // From the root down to the fault: the key of each object member on the way, nothing for an array element.
  std::vector<std::optional<std::string>> ruta;
  std::string detalle;  // "recursion limit exceeded" or "duplicate field `<key>`"

  // The refusal as the dispatcher's argument error for `comando`, naming the member at `nivel` of the path (0 when
  // the payload is the whole text), or `args` when the fault lies outside any member at that level.
  std::string como_argumento(std::string_view comando, std::size_t nivel = 0) const;
};

struct Lectura {
  nlohmann::json valor;            // the value; after a refusal, only what was read before the fault
  std::optional<Rechazo> rechazo;  // the fault, if any: a container more than `profundidad` levels deep, or a key
                                   // given twice in one object (at any depth)
};

// Reads JSON text, stopping at the first fault. Nothing when the text is not JSON (invalid UTF-8 in a string
// included).
std::optional<Lectura> leer(std::string_view texto, std::size_t profundidad = PROFUNDIDAD_MAXIMA);

// "invalid args `<clave>` for command `<comando>`: <detalle>"
std::string argumento_invalido(std::string_view clave, std::string_view comando, std::string_view detalle);

// The compact JSON text of a value for the page. Texts and keys may carry bytes from anywhere (an engine's message,
// a blob read as text): every invalid UTF-8 sequence becomes U+FFFD, exactly as utf8::reparar does, instead of the
// writer throwing.
template <class Json>
std::string escribir(const Json& valor) {
  return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace json_puente
