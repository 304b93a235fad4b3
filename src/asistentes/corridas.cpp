/*
 * Keeps the run rows of the reports and moves the cached next firing. A run is first inserted as
 * an interrupted failure, then delivered by the caller, then updated with the verdict, so a crash
 * in between leaves a truthful row. Changes by the owner are detected by comparing updated_at with
 * the value read at the start, both before sending and when the cache is advanced. The two globals
 * are the run lock and the set of notices already logged, which has its own mutex.
 */
#include "src/asistentes/corridas.h"

#include "src/canal/dedup.h"
#include "src/nucleo/bitacora.h"

namespace reportes {

std::mutex TRABAJANDO;
Avisadas AVISADAS;

namespace {

using nlohmann::json;

// Joined with "; ", and empty when there are no failures, which cerrar_corrida then stores as
// NULL.
std::string unidos(const std::vector<std::string>& fallos) {
  std::string r;
  for (const auto& f : fallos) {
    if (!r.empty()) r += "; ";
    r += f;
  }
  return r;
}

// An absent text becomes a JSON null, so the statement binds NULL rather than an empty string.
json nulo_o(const std::optional<std::string>& texto) { return texto ? json(*texto) : json(nullptr); }

}  // namespace

nlohmann::ordered_json a_json(const ResumenCorrida& resumen) {
  nlohmann::ordered_json j;
  j["estado"] = resumen.estado;
  j["motivo"] = resumen.motivo;
  j["entregadoA"] = resumen.entregado_a;
  return j;
}

// One address reached and two failures give "ok" with both failures as the motive; nobody reached
// and no failures means there was no usable destination, which needs a motive of its own.
Veredicto veredicto(std::size_t alcanzados, const std::vector<std::string>& fallos) {
  if (alcanzados >= 1) return {"ok", unidos(fallos)};
  return {"fallo", fallos.empty() ? std::string("sin destinatarios válidos") : unidos(fallos)};
}

// Test and insertion are one step under the lock, so of two threads with the same key just one
// gets false and logs.
bool ya_avisada(const std::string& clave) {
  const std::lock_guard lock(AVISADAS.mu);
  return !AVISADAS.claves.insert(clave).second;
}

std::expected<std::string, std::string> id_corrida() {
  const std::string azar = dedup::identificador();
  // A short identifier is refused rather than used, since a weak or empty id could collide with
  // another run's row.
  if (azar.size() < 24) return std::unexpected(std::string("sin azar del sistema: la corrida no se asienta"));
  return "mc_" + azar.substr(0, 24);
}

std::expected<bool, std::string> sigue_vigente(tl_db::DbOwner& db, const Skill& skill) {
  const auto filas =
      db.select("SELECT 1 AS x FROM dulvo_orvia_skill\n              WHERE id = ? AND activo = 1 AND updated_at = ?",
                json::array({skill.id, skill.updated_at}));
  if (!filas) return std::unexpected("vigencia: " + filas.error());
  if (!filas->empty()) return true;
  (void)db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = NULL WHERE id = ?", json::array({skill.id}));
  // The result of clearing the cache is ignored: the run must be dropped either way.
  return false;
}

std::expected<std::optional<std::string>, std::string> reservar(tl_db::DbOwner& db, const std::string& skill_id,
                                                                const std::optional<std::string>& programado,
                                                                const std::string& ahora) {
  auto id = id_corrida();
  if (!id) return std::unexpected(id.error());
  // The row already says "fallo" and interrupted before anything is sent. The conflict clause lets
  // just one caller win a given occurrence; the loser sees zero affected rows and gets an empty
  // optional, not an error.
  const auto r = db.execute(
      "INSERT INTO dulvo_orvia_corrida\n                 (id, skill_id, programado_para, corrido_en, estado, motivo, "
      "entregado_a,\n                  created_at)\n             VALUES (?, ?, ?, ?, 'fallo',\n                     "
      "'la "
      "corrida se interrumpió: no se sabe qué alcanzó a salir', '[]', ?)\n             ON CONFLICT (skill_id, "
      "programado_para) DO NOTHING",
      json::array({*id, skill_id, nulo_o(programado), ahora, ahora}));
  if (!r) return std::unexpected("reservar corrida: " + r.error());
  if (r->rowsAffected == 1) return std::optional<std::string>(*id);
  return std::optional<std::string>();
}

void cerrar_corrida(tl_db::DbOwner& db, const std::string& id, const std::string& corrido_en, const std::string& estado,
                    const std::string& motivo, const std::string& salida, const std::vector<std::string>& entregado_a) {
  // Invalid UTF-8 in a destination is replaced; the default handler would throw and leave the run
  // unclosed.
  const std::string lista = json(entregado_a).dump(-1, ' ', false, json::error_handler_t::replace);
  // An empty motive becomes NULL, so a run without failures also loses the interrupted text that
  // the reservation put there.
  const auto r = db.execute(
      "UPDATE dulvo_orvia_corrida\n            SET corrido_en = ?, estado = ?, motivo = NULLIF(?, ''), salida = "
      "NULLIF(?, ''),\n                entregado_a = ?\n          WHERE id = ?",
      json::array({corrido_en, estado, motivo, salida, lista, id}));
  if (!r) {
    bitacora::evento(bitacora::Nivel::Aviso, "reporte_corrida_sin_cerrar",
                     {{"corrida", bitacora::Texto{id}}, {"motivo", bitacora::Texto{r.error()}}});
  } else if (r->rowsAffected == 0) {
    bitacora::evento(bitacora::Nivel::Aviso, "reporte_corrida_sin_cerrar", {{"corrida", bitacora::Texto{id}}});
  }
}

// updated_at is compared but not changed, so advancing the cache does not look like an edit by the
// owner. If the owner did edit the row, no row matches and that still counts as success. A rule
// with no further firing stores NULL.
std::expected<void, std::string> avanzar(tl_db::DbOwner& db, const Skill& skill,
                                         const std::optional<std::string>& ocurrencia, const std::string& ahora) {
  const auto proxima = siguiente(skill.regla_rrule, skill.hora_local, skill.zona_iana, ahora);
  if (!proxima) return std::unexpected(proxima.error());
  // Only a handled occurrence moves ultimo_disparo; without one just the next firing is
  // recalculated.
  if (ocurrencia) {
    const auto r = db.execute(
        "UPDATE dulvo_orvia_skill\n                    SET ultimo_disparo = ?, proxima_utc = ?\n                  "
        "WHERE id = ? AND updated_at = ?",
        json::array({*ocurrencia, nulo_o(*proxima), skill.id, skill.updated_at}));
    if (!r) return std::unexpected("avanzar: " + r.error());
    return {};
  }
  const auto r =
      db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = ?\n                  WHERE id = ? AND updated_at = ?",
                 json::array({nulo_o(*proxima), skill.id, skill.updated_at}));
  if (!r) return std::unexpected("recalcular próxima: " + r.error());
  return {};
}

}  // namespace reportes
