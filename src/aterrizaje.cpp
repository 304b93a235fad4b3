#include "src/aterrizaje.h"

namespace aterrizaje {

std::expected<Resumen, std::string> pasada(tl_db::DbOwner&, std::string_view, std::string_view, aviso::Avisador&) {
  return std::unexpected(std::string("el aterrizaje todavía no existe"));
}

}  // namespace aterrizaje
