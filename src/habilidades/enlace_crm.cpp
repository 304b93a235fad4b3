#include "src/habilidades/enlace_crm.h"

namespace habilidades {

std::pair<std::string, std::optional<Campos>> separar_interes(std::string texto) {
  return {std::move(texto), std::nullopt};
}

std::pair<std::string, std::optional<bool>> separar_permiso(std::string texto) {
  return {std::move(texto), std::nullopt};
}

std::expected<bool, std::string> registrar_interes_en(tl_db::Conexion&, std::string_view, std::string_view,
                                                      std::string_view, const Campos&, std::string_view) {
  return false;
}

std::expected<bool, std::string> registrar_desde_pedido_en(tl_db::Conexion&, std::string_view, std::string_view,
                                                           std::string_view, std::string_view, std::string_view) {
  return false;
}

std::expected<bool, std::string> anotar_permiso_en(tl_db::Conexion&, std::string_view, std::string_view, bool,
                                                   std::string_view, std::string_view) {
  return false;
}

}  // namespace habilidades
