#include "src/persistencia.h"

#include <limits>

#include "src/utf8.h"

namespace persistencia {

using nlohmann::json;

std::expected<std::vector<Registro>, std::string> DiarioDelCanal::pendientes() {
  return std::unexpected(std::string("el diario todavía no se lee"));
}

std::expected<void, std::string> DiarioDelCanal::confirmar(std::uint64_t) {
  return std::unexpected(std::string("el diario todavía no se confirma"));
}

std::expected<Drenado, std::string> drenar_todo(tl_db::DbOwner&, Diario&, std::string_view, std::string_view,
                                                aviso::Avisador&, medio::Bandeja&) {
  return std::unexpected(std::string("el drenaje todavía no existe"));
}

std::expected<bool, std::string> reclamar(tl_db::DbOwner& db, std::string_view id, std::string_view ahora) {
  auto r = db.execute(
      "UPDATE dulvo_inbox\n                SET estado = 'processing', attempts = attempts + 1, updated_at = ?\n"
      "              WHERE id = ? AND estado = 'pending'",
      json::array({ahora, id}));
  if (!r) return std::unexpected("reclamar " + std::string(id) + ": " + r.error());
  return r->rowsAffected == 1;
}

std::expected<std::pair<bool, std::int64_t>, std::string> fallo(tl_db::DbOwner& db, std::string_view id,
                                                                std::string_view motivo, std::string_view ahora) {
  auto filas = db.select("SELECT attempts FROM dulvo_inbox WHERE id = ?", json::array({id}));
  if (!filas) return std::unexpected("fallo " + std::string(id) + ": " + filas.error());
  const json* intentos = filas->empty() ? nullptr : &(*filas)[0]["attempts"];
  const bool entero = intentos != nullptr &&
                      (intentos->is_number_integer() && !(intentos->is_number_unsigned() &&
                                                          intentos->get<std::uint64_t>() >
                                                              static_cast<std::uint64_t>(
                                                                  std::numeric_limits<std::int64_t>::max())));
  if (!entero) return std::unexpected("fallo: no existe la fila " + std::string(id));
  const std::int64_t intentos_leidos = intentos->get<std::int64_t>();
  const bool agotada = intentos_leidos >= 5;
  auto r = db.execute(
      "UPDATE dulvo_inbox\n                SET estado = ?, last_error = ?, updated_at = ?\n              WHERE id = ?",
      json::array({agotada ? "failed" : "pending", utf8::cortar(motivo, 500), ahora, id}));
  if (!r) return std::unexpected("fallo " + std::string(id) + ": " + r.error());
  return std::pair{agotada, intentos_leidos};
}

}  // namespace persistencia
