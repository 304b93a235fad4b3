#include "src/barrido.h"

namespace barrido {

std::expected<Informe, std::string> barrer(tl_db::DbOwner&, std::string_view, std::string_view, bool, std::uint64_t,
                                           bool, std::uint64_t) {
  return std::unexpected(std::string("el barrido todavía no existe"));
}

std::expected<std::string, std::string> corrido(tl_db::DbOwner&, std::string_view, std::int64_t) {
  return std::unexpected(std::string("el barrido todavía no existe"));
}

std::expected<std::uint64_t, std::string> fallidos(tl_db::DbOwner&, std::string_view) {
  return std::unexpected(std::string("el barrido todavía no existe"));
}

std::expected<bool, std::string> Alertas::toca(tl_db::DbOwner&, const std::string&, std::string_view, std::uint64_t) {
  return std::unexpected(std::string("el barrido todavía no existe"));
}

}  // namespace barrido
