/*
 * Runs one report on demand, from its stored row to a closed run record. The row is read and
 * validated, the text is generated, the row is checked again and a run is reserved; only then is
 * anything delivered and the verdict written. Both locking entry points take TRABAJANDO and leave
 * the work to one function that assumes it is held; they differ in where the time comes from. An
 * error found before the reservation leaves no run row behind.
 */
#include "src/asistentes/corrida_manual.h"

#include <mutex>

#include "src/asistentes/entrega.h"
#include "src/asistentes/generacion.h"
#include "src/asistentes/orvia_vuelo.h"
#include "src/canal/fila_canal.h"
#include "src/motor/motor.h"
#include "src/nucleo/salida.h"

namespace reportes {
namespace {

using nlohmann::json;

// The caller must already hold TRABAJANDO; the mutex is not recursive, so locking it here would
// deadlock. Each error return comes before the first delivery, so an error means that nothing was
// sent.
std::expected<ResumenCorrida, std::string> correr_con_candado(tl_db::DbOwner& db, const std::string& agente_id,
                                                              const std::string& skill_id, const std::string& ahora) {
  // `ancla` falls back to updated_at for a report that has no last firing yet.
  const auto filas = db.select(
      "SELECT id, nombre, contenido, regla_rrule, hora_local, zona_iana,\n                    destino_email, "
      "destino_whatsapp, updated_at,\n                    COALESCE(ultimo_disparo, updated_at) AS ancla\n             "
      "  FROM dulvo_orvia_skill\n              WHERE id = ? AND agente_id = ?",
      json::array({skill_id, agente_id}));
  if (!filas) return std::unexpected("skill: " + filas.error());
  if (filas->empty()) return std::unexpected(std::string("TL_REPORTE_NO_EXISTE"));
  const auto skill = skill_de((*filas)[0], ahora);
  if (!skill) return std::unexpected(std::string("TL_REPORTE_REGLA_INVALIDA"));
  const date::time_zone* zona = zona_de(skill->zona_iana);
  if (zona == nullptr) return std::unexpected(std::string("TL_REPORTE_ZONA_INVALIDA"));
  const auto momento = leer_instante(ahora);
  if (!momento) return std::unexpected("reloj ilegible: '" + ahora + "'");
  const Fecha hoy = fecha_local(*momento, *zona);
  const auto dias = periodo(skill->regla, hoy);
  if (!dias) return std::unexpected(dias.error());

  const auto cli = bombeo::cli_del_agente(db, agente_id);
  if (!cli) return std::unexpected(cli.error());
  const auto usable = motor::usable_proactivo(db, *cli, ahora);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) return std::unexpected(std::string("TL_ORVIA_MOTOR_NO_DISPONIBLE"));

  std::expected<Reporte, std::string> generado = std::unexpected(std::string());
  {
    // `vuelo` is destroyed at the end of this block, so it is not held while the e-mails go out.
    auto vuelo = orvia::Vuelo::tomar();
    if (!vuelo) return std::unexpected(vuelo.error());
    generado = generar(db, agente_id, *skill, hoy, dias->desde, dias->hasta);
  }
  if (!generado) return std::unexpected(generado.error());

  // The owner may edit or switch off the report while it is being generated. A text made from the
  // old row is dropped here, before a run is reserved or anything is sent.
  const auto vigente = sigue_vigente(db, *skill);
  if (!vigente) return std::unexpected(vigente.error());
  if (!*vigente) return std::unexpected(std::string("TL_REPORTE_CAMBIADO"));
  // Without a scheduled time programado_para is NULL, and NULLs do not collide under a unique key,
  // so repeated manual runs each get their own row.
  const auto id = reservar(db, skill->id, std::nullopt, ahora);
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(std::string("la corrida manual no se pudo reservar"));

  // The run's id is part of the key, so a second manual run of the same report is not taken for a
  // repeat of the first.
  const std::string clave = "reporte:" + skill->id + ":manual:" + **id;
  const Entrega entrega = entregar(db, agente_id, *skill, *generado, dias->desde, dias->hasta, clave, ahora);
  const Veredicto v = veredicto(entrega.entregado_a.size(), entrega.fallos);
  // A delivery that reached nobody is still closed and answered as a summary with "fallo", not as
  // an error.
  cerrar_corrida(db, **id, ahora, v.estado, v.motivo, generado->texto, entrega.entregado_a);
  return ResumenCorrida{v.estado, v.motivo, entrega.entregado_a};
}

}  // namespace

std::expected<ResumenCorrida, std::string> correr_manual_en(tl_db::DbOwner& db, const std::string& agente_id,
                                                            const std::string& skill_id, const std::string& ahora) {
  const std::lock_guard lock(TRABAJANDO);
  return correr_con_candado(db, agente_id, skill_id, ahora);
}

std::expected<ResumenCorrida, std::string> correr_manual(tl_db::DbOwner& db, const std::string& agente_id,
                                                         const std::string& skill_id) {
  const std::lock_guard lock(TRABAJANDO);
  // The clock is read after the lock is obtained: waiting for a running cycle could otherwise
  // leave a time, and so a period, that is already past.
  const auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return correr_con_candado(db, agente_id, skill_id, *ahora);
}

std::expected<nlohmann::ordered_json, std::string> dulvo_reporte_correr(db::EstadoDb& estado,
                                                                        const std::string& agente_id,
                                                                        const std::string& skill_id) {
  auto owner = db::owner(estado);
  if (!owner) return std::unexpected(owner.error());
  auto r = correr_manual(**owner, agente_id, skill_id);
  if (!r) return std::unexpected(r.error());
  return a_json(*r);
}

}  // namespace reportes
