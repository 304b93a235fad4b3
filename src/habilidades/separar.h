// The skill marks of a reply: "[HABILIDAD: clave {json}]" anywhere in a line, plus the CRM interest and follow-up
// permission marks, taken out of the text the customer sees and turned into skill requests. The reply is the model's
// output and is not trusted: every step is linear in its length. Pure and thread-safe; the one pattern is compiled
// once per process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/habilidades/pedido.h"

namespace habilidades {

inline constexpr std::size_t MAX_PEDIDOS = 4;
inline constexpr std::size_t MAX_CAMPOS = 20;
inline constexpr std::size_t MAX_VALOR = 300;  // characters
inline constexpr std::size_t MAX_CLAVE = 40;
// The longest JSON object a mark may carry, in bytes. A real mark holds a few short fields; a longer one is dropped
// as if it never closed. Without this bound a reply full of marks whose object never closes would make every mark
// read on to the end of the reply, and the splitting would take time quadratic in the reply's length.
inline constexpr std::size_t MAX_OBJETO = 16 * 1024;

// The text for the customer and the requests, at most MAX_PEDIDOS. Never fails.
//
// A mark is removed from its "[" through its closing "]" when it is well formed, keeping what follows on the line.
// A malformed one (bad key, object that never closes or is not JSON, no "]") is removed up to the first "]" on its
// line after the point where it went wrong, or to the end of that line. When its object spans several lines and is
// then not followed by "]", the removal ends at the first "]" after the object on the object's last line, or at the
// end of that line: the whole object goes, and nothing of the line it ends on is kept before the closing bracket.
std::pair<std::string, std::vector<Pedido>> separar(std::string_view respuesta);

// Where the JSON object that opens at `inicio` (a "{") closes: the index of its closing "}", braces inside JSON
// strings not counted. Nothing when the text or MAX_OBJETO bytes end first, or as soon as a byte shows that the text
// cannot be a JSON object (a byte JSON never holds outside its strings, a raw control character inside one).
std::optional<std::size_t> cierre_del_objeto(std::string_view texto, std::size_t inicio);

// A field name as the model wrote it, normalised: trimmed, common Latin accents folded, lower case, every other
// character "_", no empty pieces between underscores, at most 40 characters, and the aliases of the name, e-mail and
// telephone fields mapped to "nombre", "correo" and "telefono".
std::string nombre_de_campo(std::string_view nombre);

}  // namespace habilidades
