#include "src/cola/derivar.h"

namespace cola {

std::string componer_aviso(std::string_view, std::string_view) { return {}; }

std::expected<std::string, std::string> derivar(tl_db::DbOwner&, const Tarea&, std::string_view,
                                                const std::vector<std::string>&, std::int64_t, std::string_view,
                                                std::string_view, std::string_view, const handoff::Atribucion&, bool,
                                                std::string_view, const std::optional<agente_nuevo::Cerebro>&) {
  return std::unexpected(std::string("derivar: todavía no está"));
}

}  // namespace cola
