#include "src/cola/asentar.h"

namespace cola {

namespace {
const std::string PENDIENTE = "asentar: todavía no está";
}

std::expected<std::int64_t, std::string> barreras(tl_db::Conexion&, std::string_view, std::string_view,
                                                  const std::optional<Foto>&) {
  return std::unexpected(PENDIENTE);
}

std::expected<std::string, std::string> asentar_en(tl_db::Conexion&, std::string_view, std::string_view,
                                                   std::string_view, std::string_view, std::string_view,
                                                   std::string_view, const std::optional<Foto>&, bool,
                                                   std::optional<std::int64_t>,
                                                   const std::optional<nlohmann::ordered_json>&) {
  return std::unexpected(PENDIENTE);
}

std::expected<std::string, std::string> asentar_con_foto_y(tl_db::DbOwner&, std::string_view, std::string_view,
                                                           std::string_view, std::string_view, std::string_view,
                                                           const std::optional<Foto>&,
                                                           const std::optional<nlohmann::ordered_json>&) {
  return std::unexpected(PENDIENTE);
}

std::expected<std::string, std::string> asentar_con_archivos(tl_db::DbOwner&, std::string_view, std::string_view,
                                                             std::string_view, std::string_view, std::string_view,
                                                             const std::optional<Foto>&,
                                                             const std::optional<nlohmann::ordered_json>&,
                                                             const std::vector<archivos_agente::Copia>&,
                                                             const std::vector<habilidades::Pedido>&) {
  return std::unexpected(PENDIENTE);
}

std::expected<std::string, std::string> asentar_vigente_en(tl_db::Conexion&, std::string_view, std::string_view,
                                                           std::string_view, std::string_view, std::string_view,
                                                           std::int64_t) {
  return std::unexpected(PENDIENTE);
}

}  // namespace cola
