/*
 * Sends an agent's automatic follow-ups, at most one per pass. `despertar` runs `pasada` on a
 * detached thread while `EN_VUELO` keeps a second one from starting. A pass redoes open deadlines,
 * reads the settings, takes the first conversation that is due, reserves its row, has the text
 * generated and calls `asentar_y_vincular`, which queues the message and links it to the row in
 * one transaction. The reservation must come before the rest, because the later statements only
 * update that row.
 */
#include "src/seguimiento_local/pasada.h"

#include <pthread.h>

#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "base/filas.h"
#include "src/canal/dedup.h"
#include "src/canal/inbound.h"
#include "src/cola/asentar.h"
#include "src/cola/reclamo.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/plazos.h"
#include "src/seguimiento/redaccion.h"
#include "src/seguimiento_local/ajustes.h"
#include "src/seguimiento_local/redactar.h"

namespace seguimiento {

namespace {

using crm_seguimiento::Plazo;
using nlohmann::json;

// Only asks whether such a row exists, so that a pass with no deadline to redo opens no
// transaction for it.
constexpr std::string_view PLAZOS_ABIERTOS =
    "SELECT 1 FROM dulvo_seguimientos fs JOIN dulvo_outbox o ON o.mensaje_id = fs.mensaje_id\n"
    "          WHERE fs.agente_id = ? AND fs.vence_at IS NULL AND o.estado = 'pending' LIMIT 1";
// The inner join and the filters leave no row for an agent that is deleted, inactive or without
// configuration, and the pass then ends without an error.
constexpr std::string_view CONFIGURACION =
    "SELECT a.ai_enabled, c.enable_follow_up, c.follow_up\n"
    "               FROM dulvo_agentes a\n"
    "               JOIN dulvo_agente_config c ON c.agente_id = a.id\n"
    "              WHERE a.id = ? AND a.deleted_at IS NULL AND a.is_active = 1";
constexpr std::string_view PROGRAMADO =
    "SELECT scheduled_for FROM dulvo_seguimientos\n"
    "              WHERE conversacion_id = ? AND ordinal = ? AND sent_at IS NULL";
// One row per conversation and ordinal: a repeated reservation updates the schedule and keeps the
// id and `created_at`. A row with `sent_at` set is left untouched.
constexpr std::string_view RESERVAR =
    "INSERT INTO dulvo_seguimientos\n"
    "             (id, conversacion_id, agente_id, ordinal, scheduled_for, created_at, updated_at)\n"
    "         VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "         ON CONFLICT(conversacion_id, ordinal) DO UPDATE SET\n"
    "           scheduled_for = excluded.scheduled_for, updated_at = excluded.updated_at\n"
    "         WHERE dulvo_seguimientos.sent_at IS NULL";
constexpr std::string_view REPROGRAMAR =
    "UPDATE dulvo_seguimientos SET scheduled_for = ?, updated_at = ?\n"
    "                  WHERE conversacion_id = ? AND ordinal = ? AND sent_at IS NULL";
constexpr std::string_view MARCAR =
    "UPDATE dulvo_seguimientos\n"
    "                SET mensaje_id = ?, sent_at = ?, updated_at = ?\n"
    "              WHERE conversacion_id = ? AND ordinal = ? AND sent_at IS NULL";
constexpr std::string_view PONER_PLAZO =
    "UPDATE dulvo_seguimientos SET vence_at = ? WHERE conversacion_id = ? AND ordinal = ?";
// Compared as a whole with the error that comes back from settling, so it must stay identical,
// character for character, to the text produced there.
constexpr std::string_view CON_PERSONA = "handoff: la conversación dejó de ser automática antes de asentar";

constexpr std::int64_t DIA = 86'400;
constexpr std::int64_t POCO = 300;

// False for a missing column and for a value that does not read as an integer, so a doubtful
// switch counts as off.
bool es_uno(const json& fila, std::string_view columna) {
  const auto it = fila.find(columna);
  return it != fila.end() && ::filas::entero_si(*it) == 1;
}

// Days of silence as seconds; an absent value is one day, a negative one none, a huge one saturates.
std::int64_t segundos(std::optional<std::int64_t> dias) {
  const std::int64_t d = std::max<std::int64_t>(dias.value_or(1), 0);
  // Dividing the limit instead of multiplying the days keeps the check itself from overflowing.
  // Two days give 172800.
  if (d > std::numeric_limits<std::int64_t>::max() / DIA) return std::numeric_limits<std::int64_t>::max();
  return d * DIA;
}

}  // namespace

void despertar(std::shared_ptr<tl_db::DbOwner> db, std::string agente_id) {
  bool libre = false;
  // A call made while a pass is in flight is dropped, not queued, whichever agent it was for. The
  // flag is cleared by the thread when its pass ends, or in the handler below when the thread
  // could not start; otherwise no later call would get through.
  if (!EN_VUELO.compare_exchange_strong(libre, true)) return;
  try {
    // The thread is detached, so it takes its own share of the database owner and its own copy of
    // the agent's id to outlive the caller.
    std::thread([db = std::move(db), agente_id = std::move(agente_id)] {
      pthread_setname_np(pthread_self(), "tl-seguimiento");
      if (auto r = pasada(*db, agente_id); !r) {
        bitacora::evento(bitacora::Nivel::Aviso, "seguimiento_falla", {{"motivo", bitacora::Texto{r.error()}}});
      }
      EN_VUELO.store(false);
    }).detach();
  } catch (const std::system_error&) {
    EN_VUELO.store(false);
  }
}

std::expected<void, std::string> pasada(tl_db::DbOwner& db, std::string_view agente_id) {
  // Read once for the whole pass: due checks, row stamps and the settling all use it, so a message
  // is dated at the start of its pass.
  auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());

  auto abiertos = db.select(PLAZOS_ABIERTOS, json::array({agente_id}));
  if (!abiertos) return std::unexpected("plazos: " + abiertos.error());
  // Comes before the settings are looked at, so deadlines of messages already queued are redone
  // even when the agent's follow-ups are now switched off.
  if (!abiertos->empty()) {
    auto rehechos = dedup::en_transaccion(
        db, [&](tl_db::Conexion& conn) { return crm_seguimiento::rehacer_plazos_locales_en(conn, agente_id, *ahora); });
    if (!rehechos) return std::unexpected("plazos: " + rehechos.error());
  }

  auto config = db.select(CONFIGURACION, json::array({agente_id}));
  if (!config) return std::unexpected("configuración: " + config.error());
  if (config->empty()) return {};
  const json& fila = config->front();
  if (!es_uno(fila, "ai_enabled") || !es_uno(fila, "enable_follow_up")) return {};
  const Ajustes ajustes = Ajustes::de_columna(fila.value("follow_up", json()));
  // Without a positive number of messages there are no follow-ups, which is also how unreadable
  // settings end here. The number is capped, so 12 counts as 5.
  if (!ajustes.number_of_messages || *ajustes.number_of_messages <= 0) return {};
  const std::int64_t maximo = std::min<std::int64_t>(*ajustes.number_of_messages, 5);

  auto candidatas = crm_seguimiento::conversaciones_para_seguimiento_local(db, agente_id);
  if (!candidatas) return std::unexpected("conversaciones: " + candidatas.error());

  std::optional<Candidato> elegido;
  std::string programado;
  // The first candidate that passes every check wins, so the order of the list decides who is
  // served; the others wait for another pass.
  for (const auto& c : *candidatas) {
    if (c.enviados >= maximo) continue;
    if (inbound::sin_conversacion(c.jid)) continue;
    if (c.id.empty() || c.ultimo.empty()) continue;
    Candidato candidato{.conversacion_id = c.id,
                        .contacto = c.contacto,
                        .ultimo = c.ultimo,
                        .incentivo = ajustes.additional_incentive.value_or(""),
                        .nombre_agente = ajustes.agent_name.value_or(""),
                        .personalidad = ajustes.agent_personality.value_or(""),
                        .genero = ajustes.agent_gender.value_or(""),
                        .ordinal = c.enviados + 1,
                        .dias = 0};
    // The first follow-up waits from the last message by one setting, the later ones by the other;
    // an absent setting counts as one day in both.
    const auto dias = c.enviados == 0 ? ajustes.days_after_last_message : ajustes.days_between_messages;
    candidato.dias = std::max<std::int64_t>(dias.value_or(1), 0);
    auto debido = salida::reloj_mas(db, c.ultimo, segundos(dias));
    if (!debido) return std::unexpected(debido.error());
    std::string cuando = *debido;
    // A time already stored for this unsent ordinal replaces the computed one; this is how a
    // postponement after a failed generation takes effect. If the lookup fails, the computed time
    // stands.
    if (auto f = db.select(PROGRAMADO, json::array({c.id, candidato.ordinal})); f && !f->empty()) {
      const auto it = f->front().find("scheduled_for");
      if (it != f->front().end() && it->is_string()) cuando = it->get<std::string>();
    }
    // Times are compared as text, so both must have the same sortable format. A time equal to now
    // is due.
    if (cuando > *ahora) continue;
    auto plazo = dedup::en_transaccion(db, [&](tl_db::Conexion& conn) {
      return crm_seguimiento::plazo_local_en(conn, agente_id, c.id, candidato.ordinal, *ahora);
    });
    if (!plazo) return std::unexpected(plazo.error());
    // A refused or unreadable deadline passes over this conversation only, and the next candidate
    // gets its turn.
    if (plazo->tipo == Plazo::Tipo::Rechazado || plazo->tipo == Plazo::Tipo::Indeterminado) continue;
    elegido = std::move(candidato);
    programado = std::move(cuando);
    break;
  }
  if (!elegido) return {};

  const std::string& conversacion = elegido->conversacion_id;
  const std::int64_t ordinal = elegido->ordinal;
  auto reservado = db.execute(RESERVAR, json::array({"fu_" + conversacion + "_" + std::to_string(ordinal), conversacion,
                                                     agente_id, ordinal, programado, *ahora, *ahora}));
  if (!reservado) return std::unexpected("reservar: " + reservado.error());

  // Checked before a text is generated, so none is written for a conversation that is no longer
  // automatic. The sequence number read here goes along to the settling, which happens after the
  // generation.
  auto vigencia = orden::vigencia(db, conversacion);
  if (!vigencia) return std::unexpected(vigencia.error());
  if (!vigencia->automatic) return {};

  auto texto = generar(db, agente_id, *elegido, *ahora);
  if (!texto) {
    // A held-back text waits a day, any other failure five minutes: a failure at 10:00 moves the
    // schedule to 10:05. The new time is stored without checking the outcome, so the caller gets
    // the generation's error either way.
    const std::int64_t espera = texto.error() == RETENIDO ? DIA : POCO;
    auto luego = salida::reloj_mas(db, *ahora, espera);
    if (!luego) return std::unexpected(luego.error());
    (void)db.execute(REPROGRAMAR, json::array({*luego, *ahora, conversacion, ordinal}));
    return std::unexpected(texto.error());
  }

  auto asentado = asentar_y_vincular(db, agente_id, conversacion, ordinal, *texto, *ahora, vigencia->automatic_seq);
  if (!asentado) {
    if (asentado.error() == CON_PERSONA) return {};
    return std::unexpected(asentado.error());
  }
  return {};
}

std::expected<std::string, std::string> asentar_y_vincular(tl_db::DbOwner& db, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::int64_t ordinal,
                                                           std::string_view texto, std::string_view ahora,
                                                           std::int64_t automatic_seq) {
  return dedup::en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<std::string, std::string> {
    // Asked again although `pasada` already did, because the rows may have changed while the text
    // was generated. Here a refusal is an error, and no message is queued.
    auto plazo = crm_seguimiento::plazo_local_en(conn, agente_id, conversacion_id, ordinal, ahora);
    if (!plazo) return std::unexpected(plazo.error());
    if (plazo->tipo == Plazo::Tipo::Rechazado) {
      return std::unexpected("el seguimiento ya terminó (" + plazo->valor + ")");
    }
    if (plazo->tipo == Plazo::Tipo::Indeterminado) {
      return std::unexpected(std::string("el plazo del seguimiento no se puede leer"));
    }
    // Built from the conversation and the ordinal alone, so each try at the same follow-up gives
    // the same key, such as "followup:c7:2".
    const std::string clave = "followup:" + std::string(conversacion_id) + ":" + std::to_string(ordinal);
    auto mensaje = cola::asentar_vigente_en(conn, agente_id, conversacion_id, texto, clave, ahora, automatic_seq);
    // Passed on without a prefix, unlike the errors below, because `pasada` compares the whole
    // text with `CON_PERSONA`.
    if (!mensaje) return std::unexpected(mensaje.error());
    // `sent_at` is set when the message is queued, not when it is delivered. From then on
    // reserving and rescheduling leave the row alone.
    auto marcado = crm_seguimiento::exec(conn, MARCAR, json::array({*mensaje, ahora, ahora, conversacion_id, ordinal}));
    if (!marcado) return std::unexpected("marcar: " + marcado.error());
    // Other accepted outcomes leave `vence_at` as it is; if it is null, the row is what
    // `PLAZOS_ABIERTOS` looks for while its message is pending. This update cannot filter on an
    // empty `sent_at` as the others do, since the mark has just filled it.
    if (plazo->tipo == Plazo::Tipo::Vence) {
      auto puesto = crm_seguimiento::exec(conn, PONER_PLAZO, json::array({plazo->valor, conversacion_id, ordinal}));
      if (!puesto) return std::unexpected("plazo: " + puesto.error());
    }
    return *mensaje;
  });
}

}  // namespace seguimiento
