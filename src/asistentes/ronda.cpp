/*
 * Runs the scheduled reports from one background loop. servir waits for the database and then
 * calls ronda with a pause after each round; a round takes one agent, fills in missing next times
 * and handles the skills that are due, earliest first. For each skill, older missed occurrences
 * are recorded as skipped and only the latest is generated, reserved, delivered and closed.
 * Progress lives in the database: proxima_utc decides when a skill is looked at, and setting it to
 * NULL asks for it to be worked out again.
 */
#include "src/asistentes/ronda.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/asistentes/corridas.h"
#include "src/asistentes/entrega.h"
#include "src/asistentes/generacion.h"
#include "src/asistentes/orvia_vuelo.h"
#include "src/canal/fila_canal.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"

namespace reportes {
namespace {

using nlohmann::json;

constexpr std::size_t TOPE_PONERSE_AL_DIA = 400;
// Seconds. Failed generations are retried for six hours from the scheduled time, with at least ten
// minutes between tries: a report due at 08:00 is given up at the first failure at or after 14:00.
constexpr std::int64_t PLAZO_REINTENTOS = 6 * 3600;
constexpr std::int64_t PAUSA_REINTENTO = 600;
constexpr auto ESPERA_DE_BASE = std::chrono::seconds(5);
constexpr auto PAUSA = std::chrono::seconds(15);

// A missing key, a NULL column and a value that is not text all give the default.
std::string texto_o(const json& fila, const char* clave, const std::string& defecto = {}) {
  const auto it = fila.find(clave);
  return it != fila.end() && it->is_string() ? it->get<std::string>() : defecto;
}

// The key decides what counts as the same warning. Callers put "zona:" or "ancla:" before the id
// so that different faults of one skill are told apart.
void avisar_regla(const std::string& clave, const std::string& skill_id) {
  if (!ya_avisada(clave))
    bitacora::evento(bitacora::Nivel::Aviso, "reporte_regla_invalida", {{"skill", bitacora::Texto{skill_id}}});
}

// With NULL the skill drops out of the due query until llenar_proximas can work out a time from
// its rule again.
std::expected<void, std::string> limpiar_cache(tl_db::DbOwner& db, const std::string& skill_id) {
  const auto r = db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = NULL WHERE id = ?", json::array({skill_id}));
  if (!r) return std::unexpected("limpiar caché: " + r.error());
  return {};
}

// The occurrences after the anchor and up to now, oldest first; at most the 400 most recent.
std::expected<std::vector<Instante>, std::string> perdidas(const Skill& skill, HoraDelDia hora,
                                                           const date::time_zone& zona, Instante ancla,
                                                           Instante ahora) {
  const Fecha primera = fecha_local(ancla, zona);
  Fecha dia = fecha_local(ahora, zona);
  std::vector<Instante> guardadas;
  bool recortada = false;
  const auto antes = [](const Fecha& a, const Fecha& b) {
    return std::tie(a.anio, a.mes, a.dia) < std::tie(b.anio, b.mes, b.dia);
  };
  // Walks back one local day at a time from today to the anchor's day, both included, so the
  // newest occurrences are found first and the cap cuts off the oldest.
  while (!antes(dia, primera)) {
    if (fecha_cumple(dia, skill.regla)) {
      const auto t = instante(dia, hora.hora, hora.minuto, zona);
      if (!t) return std::unexpected(t.error());
      // The anchor itself is excluded and the present moment included, so an occurrence equal to
      // the anchor does not count as missed again.
      if (ancla < *t && *t <= ahora) {
        // Tested before adding, so the warning needs a 401st occurrence; exactly 400 pass without
        // it.
        if (guardadas.size() == TOPE_PONERSE_AL_DIA) {
          recortada = true;
          break;
        }
        guardadas.push_back(*t);
      }
    }
    const auto previo = dia_anterior(dia);
    if (!previo) break;
    dia = *previo;
  }
  std::ranges::reverse(guardadas);
  if (recortada)
    bitacora::evento(bitacora::Nivel::Aviso, "reporte_catchup_recortado", {{"skill", bitacora::Texto{skill.id}}});
  return guardadas;
}

std::expected<void, std::string> llenar_proximas(tl_db::DbOwner& db, const std::string& agente_id,
                                                 const std::string& ahora) {
  const auto filas = db.select(
      "SELECT id, regla_rrule, hora_local, zona_iana,\n                    COALESCE(ultimo_disparo, updated_at) AS "
      "ancla\n               FROM dulvo_orvia_skill\n              WHERE agente_id = ? AND activo = 1 AND regla_rrule "
      "IS NOT NULL\n                AND proxima_utc IS NULL",
      json::array({agente_id}));
  if (!filas) return std::unexpected("skills sin próxima: " + filas.error());
  for (const auto& fila : *filas) {
    const std::string id = texto_o(fila, "id");
    const auto proxima = siguiente(texto_o(fila, "regla_rrule"), texto_o(fila, "hora_local"),
                                   texto_o(fila, "zona_iana"), texto_o(fila, "ancla", ahora));
    // The outer test is for an error and the inner one for a rule with no further occurrence.
    // Either way proxima_utc stays NULL, so the row is read again on the next pass.
    if (proxima && *proxima) {
      const auto r =
          db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = ? WHERE id = ?", json::array({**proxima, id}));
      if (!r) return std::unexpected("caché de próxima: " + r.error());
    } else {
      avisar_regla(id, id);
    }
  }
  return {};
}

}  // namespace

// Handles one due skill. Returning success without changing proxima_utc means "try again next
// round": this happens when the agent's engine is not usable, another question holds the flag, or
// the skill is no longer current after generation. The other successful paths advance the skill,
// clear its cached time or set a retry time.
std::expected<void, std::string> correr_programado(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill,
                                                   const std::string& ahora) {
  const auto hora = parsear_hora(skill.hora_local);
  if (!hora) return limpiar_cache(db, skill.id);
  const date::time_zone* zona = zona_de(skill.zona_iana);
  if (zona == nullptr) {
    avisar_regla("zona:" + skill.id, skill.id);
    return limpiar_cache(db, skill.id);
  }
  const auto ancla = leer_instante(skill.ancla);
  if (!ancla) {
    avisar_regla("ancla:" + skill.id, skill.id);
    return limpiar_cache(db, skill.id);
  }
  const auto momento = leer_instante(ahora);
  if (!momento) return std::unexpected("reloj ilegible: '" + ahora + "'");

  const auto ocurrencias = perdidas(skill, *hora, *zona, *ancla, *momento);
  if (!ocurrencias) return std::unexpected(ocurrencias.error());
  if (ocurrencias->empty()) return avanzar(db, skill, std::nullopt, ahora);

  const Instante ultima = ocurrencias->back();
  const std::string programado = texto_de_instante(ultima);
  // All but the last, which is the one to run: of three missed occurrences two are recorded as
  // skipped. The list is not empty here. A retry passes through this loop again, and the conflict
  // clause leaves rows already recorded untouched.
  for (std::size_t i = 0; i + 1 < ocurrencias->size(); ++i) {
    const auto id = id_corrida();
    if (!id) return std::unexpected(id.error());
    const auto r = db.execute(
        "INSERT INTO dulvo_orvia_corrida\n                     (id, skill_id, programado_para, corrido_en, estado, "
        "motivo, entregado_a,\n                      created_at)\n                 VALUES (?, ?, ?, NULL, 'saltado', "
        "'venció antes de poder ejecutarse', '[]', ?)\n                 ON CONFLICT (skill_id, programado_para) DO "
        "NOTHING",
        json::array({*id, skill.id, texto_de_instante((*ocurrencias)[i]), ahora}));
    if (!r) return std::unexpected("asentar saltado: " + r.error());
  }

  const auto previa = db.select("SELECT estado FROM dulvo_orvia_corrida WHERE skill_id = ? AND programado_para = ?",
                                json::array({skill.id, programado}));
  if (!previa) return std::unexpected("corrida previa: " + previa.error());
  // Any row for this occurrence, whatever its state, means it has been dealt with, so the skill
  // moves on without a second report.
  if (!previa->empty()) return avanzar(db, skill, programado, ahora);

  const auto cli = bombeo::cli_del_agente(db, agente_id);
  if (!cli) return std::unexpected(cli.error());
  const auto usable = motor::usable_proactivo(db, *cli, ahora);
  if (!usable) return std::unexpected(usable.error());
  if (!*usable) return {};

  // The local date of the occurrence, not of the present moment, so a report that runs late still
  // covers the period it was scheduled for.
  const Fecha hoy = fecha_local(ultima, *zona);
  const auto dias = periodo(skill.regla, hoy);
  if (!dias) return std::unexpected(dias.error());

  // A placeholder error, replaced inside the block below; it is declared out here so that the
  // result outlives the flag.
  std::expected<Reporte, std::string> generado = std::unexpected(std::string());
  {
    // The block ends the hold on the shared flag as soon as generation is over, so the chat is not
    // refused during delivery.
    auto vuelo = orvia::Vuelo::tomar();
    if (!vuelo) return {};
    generado = generar(db, agente_id, skill, hoy, dias->desde, dias->hasta);
  }

  if (!generado) {
    const auto limite = salida::reloj_mas(db, programado, PLAZO_REINTENTOS);
    if (!limite) return std::unexpected(limite.error());
    // Compared as text, which needs both times in the same sortable format.
    if (ahora < *limite) {
      const auto reintento = salida::reloj_mas(db, ahora, PAUSA_REINTENTO);
      if (!reintento) return std::unexpected(reintento.error());
      // Only the next look is postponed. The anchor is not touched, so the same occurrence is
      // found again after the pause.
      const auto r =
          db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = ? WHERE id = ?", json::array({*reintento, skill.id}));
      if (!r) return std::unexpected("backoff: " + r.error());
      bitacora::evento(bitacora::Nivel::Aviso, "reporte_generacion_reintento",
                       {{"motivo", bitacora::Texto{generado.error()}}});
      return {};
    }
    const auto id = reservar(db, skill.id, programado, ahora);
    if (!id) return std::unexpected(id.error());
    // Without a reservation there is no row of ours to close, and the skill just advances.
    if (*id) cerrar_corrida(db, **id, ahora, "fallo", generado.error(), "", {});
    return avanzar(db, skill, programado, ahora);
  }

  // The skill was read before generation, which may take a while, so it is checked again before
  // anything is recorded or sent.
  const auto vigente = sigue_vigente(db, skill);
  if (!vigente) return std::unexpected(vigente.error());
  if (!*vigente) return {};
  // Reserved before delivery: if no id comes back, nothing is sent.
  const auto id = reservar(db, skill.id, programado, ahora);
  if (!id) return std::unexpected(id.error());
  if (!*id) return avanzar(db, skill, programado, ahora);
  // Built from the skill and the occurrence, not from the present time, so a repeat for the same
  // occurrence would carry the same key.
  const std::string clave = "reporte:" + skill.id + ":" + programado;
  const Entrega entrega = entregar(db, agente_id, skill, *generado, dias->desde, dias->hasta, clave, ahora);
  const Veredicto v = veredicto(entrega.entregado_a.size(), entrega.fallos);
  cerrar_corrida(db, **id, ahora, v.estado, v.motivo, generado->texto, entrega.entregado_a);
  return avanzar(db, skill, programado, ahora);
}

// The whole pass works with one fixed time, so filling, selecting and running agree on what is
// due. Next times are filled first so that a skill whose time has already come can run in this
// same pass.
std::expected<void, std::string> pasada_en(tl_db::DbOwner& db, const std::string& agente_id, const std::string& ahora) {
  if (auto r = llenar_proximas(db, agente_id, ahora); !r) return r;
  const auto debidas = db.select(
      "SELECT id, nombre, contenido, regla_rrule, hora_local, zona_iana,\n                    destino_email, "
      "destino_whatsapp, updated_at,\n                    COALESCE(ultimo_disparo, updated_at) AS ancla\n             "
      "  FROM dulvo_orvia_skill\n              WHERE agente_id = ? AND activo = 1 AND proxima_utc IS NOT NULL\n      "
      "          AND proxima_utc <= ?\n              ORDER BY proxima_utc",
      json::array({agente_id, ahora}));
  if (!debidas) return std::unexpected("agenda: " + debidas.error());
  for (const auto& fila : *debidas) {
    const auto skill = skill_de(fila, ahora);
    if (!skill) {
      // A row that cannot be read as a skill loses its cached time; otherwise it would come up as
      // due on each round. The result is ignored, and a failed update just leaves the row for the
      // next one.
      if (fila.contains("id") && fila["id"].is_string())
        (void)db.execute("UPDATE dulvo_orvia_skill SET proxima_utc = NULL WHERE id = ?", json::array({fila["id"]}));
      continue;
    }
    // An error is logged and the loop goes on, so one failing skill does not hold up those after
    // it.
    if (auto r = correr_programado(db, agente_id, *skill, ahora); !r) {
      bitacora::evento(bitacora::Nivel::Aviso, "reporte_corrida_falla",
                       {{"skill", bitacora::Texto{skill->id}}, {"motivo", bitacora::Texto{r.error()}}});
    }
  }
  return {};
}

std::expected<void, std::string> pasada(tl_db::DbOwner& db, const std::string& agente_id) {
  const auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return pasada_en(db, agente_id, *ahora);
}

void ronda(tl_db::DbOwner& db) {
  // Does not wait: if the lock is taken, this round is skipped. It is held until the round ends.
  const std::unique_lock lock(TRABAJANDO, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // Without the table there is nothing to schedule, and the round ends without a log entry.
  const auto tablas =
      db.select("SELECT 1 AS x FROM sqlite_master WHERE type = 'table' AND name = 'dulvo_orvia_skill'", json::array());
  if (!tablas || tablas->empty()) return;
  const auto agentes =
      db.select("SELECT id FROM dulvo_agentes WHERE is_active = 1 AND deleted_at IS NULL ORDER BY created_at LIMIT 1",
                json::array());
  if (!agentes || agentes->empty()) return;
  const auto& id = (*agentes)[0]["id"];
  if (!id.is_string()) return;
  if (auto r = pasada(db, id.get<std::string>()); !r)
    bitacora::evento(bitacora::Nivel::Aviso, "reporte_falla", {{"motivo", bitacora::Texto{r.error()}}});
}

// Both the opening of the database and the sleeping are passed in; a false from dormir is the one
// orderly way to end the loop. The first round starts as soon as the database opens, and the pause
// is counted from the end of each round.
void servir(const std::function<std::shared_ptr<tl_db::DbOwner>()>& abrir,
            const std::function<bool(std::chrono::seconds)>& dormir) {
  std::shared_ptr<tl_db::DbOwner> db;
  while (!(db = abrir())) {
    if (!dormir(ESPERA_DE_BASE)) return;
  }
  do {
    try {
      ronda(*db);
    } catch (const std::exception& e) {
      // A cycle that throws is lost, not the loop: the next one starts over from the store.
      bitacora::evento(bitacora::Nivel::Aviso, "reporte_falla", {{"motivo", bitacora::Texto{e.what()}}});
    }
  } while (dormir(PAUSA));
}

// The thread is detached and keeps a reference to app, so app must outlive it. Its sleep function
// returns true each time, so the loop runs until the process ends.
void arrancar_desde_setup(despacho::App& app) {
  auto trabajo = [&app] {
    pthread_setname_np(pthread_self(), "tl-reportes");
    servir(
        [&app]() -> std::shared_ptr<tl_db::DbOwner> {
          db::EstadoDb* estado = app.estado<db::EstadoDb>();
          // Null tells servir that the database is not ready yet, and it asks again after five
          // seconds.
          if (estado == nullptr) return nullptr;
          auto owner = db::owner(*estado);
          return owner ? *owner : nullptr;
        },
        [](std::chrono::seconds s) {
          std::this_thread::sleep_for(s);
          return true;
        });
  };
  try {
    // The constructor throws when the system cannot create a thread; the program then carries on
    // without scheduled reports.
    std::thread(std::move(trabajo)).detach();
  } catch (const std::system_error&) {
    bitacora::evento(bitacora::Nivel::Aviso, "reportes_sin_hilo",
                     {{"motivo", bitacora::Texto{"no se pudo crear el hilo"}}});
  }
}

}  // namespace reportes
