#include "src/handoff/marca.h"

namespace handoff {

std::optional<std::string> pide_humano(std::string_view) { return std::nullopt; }
std::optional<std::string> marca_a_mitad(std::string_view) { return std::nullopt; }

}  // namespace handoff
