/*
 * Returns an agent's inbox rows left in 'processing' to 'pending', or marks them 'failed' once
 * their attempts are spent, then optionally prunes old closed rows and counts the failures. Every
 * time limit comes from `corrido`, which has the store shift the caller's `ahora`, so no clock is
 * read here. An error ends the sweep at once, and nothing here undoes the steps already run.
 * `Alertas::toca` stands apart from the sweep: it spaces out repeated alerts by key, in memory.
 */
#include "src/canal/barrido.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "src/nucleo/salida.h"

namespace barrido {

using nlohmann::json;

namespace {

constexpr std::int64_t INTENTOS = 5;
constexpr std::uint64_t DIA = 86'400;

// No rows or a non-positive count gives 0, so the cast to unsigned cannot wrap.
std::uint64_t cuenta_de(const tl_db::Filas& filas) {
  if (filas.empty()) return 0;
  const std::int64_t n = filas::entero_de(filas[0], "n");
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

std::int64_t atras(std::uint64_t segundos) {
  // Clamping to the int64 maximum first keeps both the cast and the negation in range; 3600 gives
  // -3600.
  return -static_cast<std::int64_t>(std::min<std::uint64_t>(segundos, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<Informe, std::string> barrer(tl_db::DbOwner& db, std::string_view agente_id, std::string_view ahora,
                                           bool con_edad, std::uint64_t segundos, bool podar, std::uint64_t dias) {
  // Without `con_edad` the cut is `ahora` itself, so even a row claimed a moment ago qualifies,
  // including one that a running pass still holds.
  std::string corte(ahora);
  if (con_edad) {
    auto c = corrido(db, ahora, atras(segundos));
    if (!c) return std::unexpected(c.error());
    corte = *c;
  }
  Informe informe;
  // The two updates split the stuck rows on `attempts`: 5 or more fails here, 4 goes back to
  // 'pending' below. No row matches both.
  auto abandono = db.execute(
      "UPDATE dulvo_inbox\n"
      "SET estado = 'failed', last_error = ?, updated_at = ?\n"
      "WHERE agente_id = ? AND estado = 'processing'\n"
      "AND attempts >= ? AND updated_at <= ?",
      json::array({"3l: sin intentos restantes tras rescatarlo del pase anterior", ahora, agente_id, INTENTOS, corte}));
  if (!abandono) return std::unexpected("barrido (abandono): " + abandono.error());
  informe.abandonados = static_cast<std::uint64_t>(abandono->rowsAffected);

  auto rescate = db.execute(
      "UPDATE dulvo_inbox\n"
      "SET estado = 'pending', last_error = ?, updated_at = ?\n"
      "WHERE agente_id = ? AND estado = 'processing'\n"
      "AND attempts < ? AND updated_at <= ?",
      json::array({"3l: rescatado, el pase que lo tomó no llegó a terminar", ahora, agente_id, INTENTOS, corte}));
  if (!rescate) return std::unexpected("barrido (rescate): " + rescate.error());
  informe.rescatados = static_cast<std::uint64_t>(rescate->rowsAffected);

  if (podar) {
    auto limite = corrido(db, ahora, atras(dias * DIA));
    if (!limite) return std::unexpected(limite.error());
    // The count and the delete share these values and differ only in the `media_sha256` test.
    const json params = json::array({agente_id, *limite});
    auto conservados = db.select(
        "SELECT COUNT(*) AS n FROM dulvo_inbox\n"
        "WHERE agente_id = ? AND estado IN ('done', 'discarded')\n"
        "AND updated_at <= ? AND media_sha256 IS NOT NULL",
        params);
    if (!conservados) return std::unexpected("barrido (medios conservados): " + conservados.error());
    informe.medios_conservados = cuenta_de(*conservados);
    // Rows that carry media stay: the sealed file they point at is only reachable through them.
    auto poda = db.execute(
        "DELETE FROM dulvo_inbox\n"
        "WHERE agente_id = ? AND estado IN ('done', 'discarded')\n"
        "AND updated_at <= ? AND media_sha256 IS NULL",
        params);
    if (!poda) return std::unexpected("barrido (poda): " + poda.error());
    informe.podados = static_cast<std::uint64_t>(poda->rowsAffected);
  }

  // Counted after the updates, so it includes rows abandoned just now as well as older failures.
  auto n = fallidos(db, agente_id);
  if (!n) return std::unexpected(n.error());
  informe.fallidos = *n;
  return informe;
}

std::expected<std::string, std::string> corrido(tl_db::DbOwner& db, std::string_view ahora, std::int64_t segundos) {
  auto t = salida::reloj_mas_sin_texto(db, ahora, segundos);
  if (t) return *t;
  // An error with text is a store failure; an empty one means the date could not be shifted.
  if (t.error()) return std::unexpected("barrido (reloj): " + *t.error());
  return std::unexpected("barrido: `" + std::string(ahora) + "` no es una fecha que la base entienda");
}

std::expected<std::uint64_t, std::string> fallidos(tl_db::DbOwner& db, std::string_view agente_id) {
  auto filas = db.select("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE agente_id = ? AND estado = 'failed'",
                         json::array({agente_id}));
  if (!filas) return std::unexpected("barrido (fallidos): " + filas.error());
  return cuenta_de(*filas);
}

std::expected<bool, std::string> Alertas::toca(tl_db::DbOwner& db, const std::string& clave, std::string_view ahora,
                                               std::uint64_t espacio) {
  auto corte = corrido(db, ahora, atras(espacio));
  if (!corte) return std::unexpected(corte.error());
  // Check and write share one lock, taken after the store call so that other keys don't wait on
  // it.
  std::lock_guard bloqueo(mutex_);
  const auto it = ultimas_.find(clave);
  // Compared as text, so timestamps must sort chronologically. With `espacio` 600 and a last alert
  // at 12:00:00, 12:09:59 is refused and 12:10:00 passes.
  if (it != ultimas_.end() && it->second > *corte) return false;
  // Refused calls leave the stored time alone, so they don't prolong the silence.
  ultimas_[clave] = std::string(ahora);
  return true;
}

}  // namespace barrido
