#include "src/respuesta/habilidades.h"

namespace habilidades {

// No skill presents itself in the prompt yet: the section stays out until the skills have their texts.
std::string bloque(const std::vector<EnTurno>& /*habilidades*/) { return {}; }

}  // namespace habilidades
