#include "src/nucleo/salida.h"

#include <nlohmann/json.hpp>

namespace salida {

std::expected<std::string, std::optional<std::string>> reloj_mas_sin_texto(tl_db::DbOwner& db, std::string_view base,
                                                                           std::int64_t segundos) {
  auto filas = db.select("SELECT strftime(?, ?, ?) AS t",
                         nlohmann::json::array({"%Y-%m-%dT%H:%M:%fZ", base, std::to_string(segundos) + " seconds"}));
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty() || !(*filas)[0]["t"].is_string()) return std::unexpected(std::nullopt);
  return (*filas)[0]["t"].get<std::string>();
}

std::expected<std::string, std::string> reloj_mas(tl_db::DbOwner& db, std::string_view base, std::int64_t segundos) {
  auto t = reloj_mas_sin_texto(db, base, segundos);
  if (t) return *t;
  if (t.error()) return std::unexpected("reloj: " + *t.error());
  return std::unexpected("reloj: `" + std::string(base) + "` no es una fecha que la base entienda");
}

}  // namespace salida
