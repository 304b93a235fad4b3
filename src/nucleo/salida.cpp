#include "src/nucleo/salida.h"

#include <nlohmann/json.hpp>

namespace salida {

std::expected<std::string, std::string> reloj_mas(tl_db::DbOwner& db, std::string_view base, std::int64_t segundos) {
  auto filas = db.select("SELECT strftime(?, ?, ?) AS t",
                         nlohmann::json::array({"%Y-%m-%dT%H:%M:%fZ", base, std::to_string(segundos) + " seconds"}));
  if (!filas) return std::unexpected("reloj: " + filas.error());
  if (filas->empty() || !(*filas)[0]["t"].is_string()) {
    return std::unexpected("reloj: `" + std::string(base) + "` no es una fecha que la base entienda");
  }
  return (*filas)[0]["t"].get<std::string>();
}

}  // namespace salida
