#include "src/handoff/abrir.h"

namespace handoff {

std::expected<std::string, std::string> nuevo_id() { return std::unexpected(std::string("handoff: todavía no está")); }

}  // namespace handoff
