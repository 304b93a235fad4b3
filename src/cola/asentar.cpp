/*
 * Settles an automatic reply: on one connection it checks that the conversation may still be
 * answered automatically, inserts the message, queues its send in the outbox and updates the
 * conversation's times. The turn, derived from the conversation and the rows of the burst, makes
 * this repeatable, because a turn already queued yields its earlier message id. The entry points
 * create the new id first and differ in what they guard with (a photo of the burst or an expected
 * sequence) and in whether files and skill requests travel along.
 */
#include "src/cola/asentar.h"

#include <algorithm>

#include "base/filas.h"
#include "src/canal/dedup.h"
#include "src/cola/rafaga.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "src/habilidades/ejecutar.h"
#include "src/salida/outbox.h"
#include "src/salida/seleccion.h"

namespace cola {

namespace {

using nlohmann::json;

std::string no_es_del_agente(std::string_view conversacion_id, std::string_view agente_id) {
  return "la conversación " + std::string(conversacion_id) + " no es del agente " + std::string(agente_id);
}

// The conversation's automatic_seq as the barriers read it: 0 unless a signed 64-bit integer.
std::int64_t seq_de(const json& fila) { return filas::entero_de(fila, "automatic_seq"); }

// A missing column counts as not 1, so an incomplete row stops the automatic reply instead of
// letting it through.
bool es_uno(const json& fila, std::string_view columna) {
  const auto it = fila.find(columna);
  return it != fila.end() && filas::entero_si(*it) == 1;
}

// A message of the business's own phone: it lands as outbound and not automatic, through an inbox row of its own
// (from_me) for the customer's address. One that arrived after the burst's first event means a person answered
// that burst.
std::expected<bool, std::string> dueno_contesto(tl_db::Conexion& tx, std::string_view agente_id,
                                                std::string_view conversacion_id, const Foto& foto) {
  // An empty burst has no first event for the owner's message to come after.
  if (foto.filas.empty()) return false;
  // The caller must have checked that remote_jid is set. The rowid stands for the order of
  // arrival: with burst rows 40 and 43, an own-phone message at 42 counts and one at 39 does not.
  // If none of the burst's ids exist, MIN gives NULL and the comparison matches nothing. The ids
  // travel as one JSON array, so the statement stays the same for a burst of any size.
  auto r =
      tl_db::select_on(tx,
                       "SELECT 1 AS hay FROM dulvo_inbox AS i\n"
                       "JOIN dulvo_mensajes AS m ON m.id = i.mensaje_id\n"
                       "WHERE i.agente_id = ? AND i.remote_jid = ? AND i.from_me = 1\n"
                       "AND m.conversacion_id = ? AND m.direction = 'outbound' AND m.automatic = 0\n"
                       "AND i.rowid > (SELECT MIN(rowid) FROM dulvo_inbox\n"
                       "               WHERE agente_id = ? AND id IN (SELECT value FROM json_each(?)))\n"
                       "LIMIT 1",
                       json::array({agente_id, *foto.remote_jid, conversacion_id, agente_id, json(foto.filas).dump()}));
  if (!r) return std::unexpected("dueño al asentar: " + r.error());
  return !r->empty();
}

std::expected<std::string, std::string> id_de_mensaje() {
  auto id = dedup::identificador_con("msg_");
  if (!id) return std::unexpected(std::string("sin azar del sistema: la respuesta no se asienta"));
  return std::move(*id);
}

}  // namespace

// Returns the automatic_seq in force when every barrier passes, so that the caller can record it
// with the send, or else the text that says why the reply must not go out. All reads use the
// caller's connection, which keeps the checks in the same transaction as the writes that follow.
// Without a photo, or with one that lacks an address, only ownership and the two flags are
// checked.
std::expected<std::int64_t, std::string> barreras(tl_db::Conexion& tx, std::string_view agente_id,
                                                  std::string_view conversacion_id, const std::optional<Foto>& foto) {
  auto leida = tl_db::select_on(tx,
                                "SELECT c.automatic AS automatic, c.automatic_seq AS automatic_seq,\n"
                                "a.ai_enabled AS ai_enabled\n"
                                "FROM dulvo_conversaciones AS c JOIN dulvo_agentes AS a ON a.id = c.agente_id\n"
                                "WHERE c.id = ? AND c.agente_id = ?",
                                json::array({conversacion_id, agente_id}));
  if (!leida) return std::unexpected("vigencia al asentar: " + leida.error());
  // The join needs both rows, so a missing agent ends here as well as a conversation that belongs
  // to another one.
  if (leida->empty()) return std::unexpected(no_es_del_agente(conversacion_id, agente_id));
  const json& fila = leida->front();
  if (!es_uno(fila, "automatic") || !es_uno(fila, "ai_enabled")) {
    return std::unexpected(std::string(textos::DEJO_DE_SER_AUTOMATICA));
  }
  const std::int64_t actual = seq_de(fila);
  if (!foto || !foto->remote_jid) return actual;
  // The flags alone show only the present: both may read 1 while the sequence has moved since the
  // photo, say from 7 to 9. Equality catches that case.
  if (foto->automatic_seq != actual) return std::unexpected(std::string(textos::DEJO_DE_SER_AUTOMATICA));

  auto ahora = orden::filas_pendientes_en(tx, std::string(agente_id), *foto->remote_jid);
  if (!ahora) return std::unexpected(ahora.error());
  // Both lists are sorted so that only their contents matter: {a, b} against {b, a} passes, {a, b}
  // against {a, b, c} does not. A row that is no longer pending fails the comparison too. The
  // photo is copied because it is const.
  std::vector<std::string> antes = foto->filas;
  std::ranges::sort(antes);
  std::ranges::sort(*ahora);
  if (antes != *ahora) return std::unexpected(std::string(textos::RAFAGA_CRECIO));

  auto dueno = dueno_contesto(tx, agente_id, conversacion_id, *foto);
  if (!dueno) return std::unexpected(dueno.error());
  if (*dueno) return std::unexpected(std::string(textos::DUENO_CONTESTO));
  return actual;
}

// Gives the burst its usual turn unless the send queued under that turn failed with INTERVINO. In
// that case asentar_en would find the old outbox row and return its message instead of writing a
// new one, so the turn is derived again with the control sequence as an extra entry, "control:9"
// for sequence 9. Calling again with the same rows and sequence builds the same list.
std::expected<std::string, std::string> turno_para(tl_db::DbOwner& db, const std::string& agente_id,
                                                   const std::string& conversacion_id,
                                                   const std::vector<std::string>& filas, std::int64_t seq) {
  std::string turno = turno_de(conversacion_id, filas);
  auto previo = db.select(
      "SELECT 1 AS hay FROM dulvo_outbox WHERE agente_id = ? AND idempotency_key = ? AND estado = 'failed' AND "
      "last_error = ?",
      json::array({agente_id, salida::clave_intento(salida::PROVEEDOR, conversacion_id, turno), salida::INTERVINO}));
  if (!previo) return std::unexpected("turno de la ráfaga: " + previo.error());
  if (previo->empty()) return turno;
  std::vector<std::string> con_version = filas;
  con_version.push_back("control:" + std::to_string(seq));
  return turno_de(conversacion_id, con_version);
}

// Returns the id of the message that stands for the turn: mensaje_id when it was written now, an
// earlier id when the turn was already queued. Callers tell the two apart by comparing. It opens
// no transaction of its own, and an error can come after some of the writes, so the caller must
// roll back on failure.
std::expected<std::string, std::string> asentar_en(tl_db::Conexion& tx, std::string_view mensaje_id,
                                                   std::string_view agente_id, std::string_view conversacion_id,
                                                   std::string_view texto, std::string_view turno,
                                                   std::string_view ahora, const std::optional<Foto>& foto,
                                                   bool con_barreras, std::optional<std::int64_t> seq_esperado,
                                                   const std::optional<nlohmann::ordered_json>& metadata) {
  const std::string clave = salida::clave_intento(salida::PROVEEDOR, conversacion_id, turno);
  // This lookup comes before the barriers, so repeating a settled turn returns its message even if
  // the conversation has since stopped being automatic.
  auto previo = tl_db::select_on(tx, "SELECT mensaje_id FROM dulvo_outbox WHERE agente_id = ? AND idempotency_key = ?",
                                 json::array({agente_id, clave}));
  if (!previo) return std::unexpected("intento previo: " + previo.error());
  if (!previo->empty()) {
    const auto it = previo->front().find("mensaje_id");
    if (it != previo->front().end() && it->is_string()) return it->get<std::string>();
  }

  std::int64_t actual = 0;
  if (con_barreras) {
    auto b = barreras(tx, agente_id, conversacion_id, foto);
    if (!b) return std::unexpected(b.error());
    actual = *b;
    // For callers without a photo, this is the check that the sequence has not moved since they
    // read it.
    if (seq_esperado && *seq_esperado != actual) {
      return std::unexpected(std::string(textos::DEJO_DE_SER_AUTOMATICA));
    }
  }

  // The position is read on the same connection that inserts the message, so both belong to one
  // transaction.
  auto orden = salida::orden_siguiente_en(tx, conversacion_id);
  if (!orden) return std::unexpected("orden causal: " + orden.error());

  // There are two statements so that, without metadata, the column is left out and takes its
  // default rather than a value bound here.
  auto insertado =
      metadata
          ? tl_db::exec_on(
                tx,
                "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,\n"
                "message_type, content, metadata, orden, created_at, updated_at)\n"
                "VALUES (?, ?, ?, 'outbound', 'pending', 1, 'text', ?, ?, ?, ?, ?)",
                json::array({mensaje_id, conversacion_id, agente_id, texto, metadata->dump(), *orden, ahora, ahora}))
          : tl_db::exec_on(tx,
                           "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,\n"
                           "message_type, content, orden, created_at, updated_at)\n"
                           "VALUES (?, ?, ?, 'outbound', 'pending', 1, 'text', ?, ?, ?, ?)",
                           json::array({mensaje_id, conversacion_id, agente_id, texto, *orden, ahora, ahora}));
  if (!insertado) return std::unexpected("dulvo_mensajes: " + insertado.error());

  // The outbox row refers to the message by id, so the message is inserted first.
  auto encolado = salida::encolar_en(tx, agente_id, conversacion_id, mensaje_id, turno, ahora);
  if (!encolado) return std::unexpected(encolado.error());

  if (con_barreras) {
    auto control =
        tl_db::exec_on(tx, "UPDATE dulvo_outbox SET control_seq = ? WHERE id = ?", json::array({actual, encolado->id}));
    // Records the sequence under which the barriers let the reply through. The one error tolerated
    // is the one falta_control_seq recognises; the reply then stays queued without the stamp.
    if (!control && !salida::falta_control_seq(control.error())) {
      return std::unexpected("versión de control del envío: " + control.error());
    }
  }

  auto bump = tl_db::exec_on(tx,
                             "UPDATE dulvo_conversaciones SET last_interaction_at = ?, updated_at = ?\n"
                             "WHERE id = ? AND agente_id = ?",
                             json::array({ahora, ahora, conversacion_id, agente_id}));
  if (!bump) return std::unexpected("bump de conversación: " + bump.error());
  // With con_barreras false the join in barreras has not run, so this count checks that the
  // conversation exists and belongs to the agent.
  if (bump->rowsAffected != 1) return std::unexpected(no_es_del_agente(conversacion_id, agente_id));
  return std::string(mensaje_id);
}

// The id is made before the connection is requested, so a failing random source costs no
// transaction. No expected sequence is passed, because the photo carries its own.
std::expected<std::string, std::string> asentar_con_foto_y(tl_db::DbOwner& db, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view texto,
                                                           std::string_view turno, std::string_view ahora,
                                                           const std::optional<Foto>& foto,
                                                           const std::optional<nlohmann::ordered_json>& metadata) {
  auto id = id_de_mensaje();
  if (!id) return std::unexpected(id.error());
  return db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    return asentar_en(tx, *id, agente_id, conversacion_id, texto, turno, ahora, foto, true, std::nullopt, metadata);
  });
}

// Takes charge of the prepared copies: whichever way the call ends, those that were not queued are
// handed to descartar_sobrantes. With neither copies nor requests it is the plain settlement.
std::expected<std::string, std::string> asentar_con_archivos(
    tl_db::DbOwner& db, std::string_view agente_id, std::string_view conversacion_id, std::string_view texto,
    std::string_view turno, std::string_view ahora, const std::optional<Foto>& foto,
    const std::optional<nlohmann::ordered_json>& metadata, const std::vector<archivos_agente::Copia>& copias,
    const std::vector<habilidades::Pedido>& pedidos, archivos_agente::Disco& disco) {
  if (copias.empty() && pedidos.empty()) {
    return asentar_con_foto_y(db, agente_id, conversacion_id, texto, turno, ahora, foto, metadata);
  }
  auto id = id_de_mensaje();
  if (!id) {
    archivos_agente::descartar_sobrantes(disco, copias, {});
    return std::unexpected(id.error());
  }
  // The copies whose messages this transaction queued; they count only once it commits. The skill requests run
  // after the reply and its files, in the same transaction, so that their data, orders and events commit or roll
  // back with it.
  std::vector<std::string> asentadas;
  auto r = db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<std::string, std::string> {
        // Emptied at the start of the callback, so that names left by a run that did not commit
        // could never count as queued.
        asentadas.clear();
        auto asentado =
            asentar_en(tx, *id, agente_id, conversacion_id, texto, turno, ahora, foto, true, std::nullopt, metadata);
        // A turn settled before keeps the files it queued then; these copies are spares.
        if (!asentado || *asentado != *id) return asentado;
        if (!copias.empty()) {
          auto archivos = archivos_agente::asentar_en(tx, agente_id, conversacion_id, turno, *id, ahora, copias);
          if (!archivos) return std::unexpected(archivos.error());
          asentadas = std::move(*archivos);
        }
        habilidades::ejecutar_en(tx, agente_id, conversacion_id, turno, pedidos, ahora);
        return asentado;
      });
  // Done only after with_conn has returned, when the outcome is known; discarding earlier could
  // remove files that a committed message needs. On failure the empty list makes every copy a
  // spare, as happens when the turn had been settled before. With three copies and two queued, one
  // is discarded.
  archivos_agente::descartar_sobrantes(disco, copias, r ? asentadas : std::vector<std::string>{});
  return r;
}

// Settles inside a transaction the caller already holds. With no photo, neither the pending rows
// nor an answer by the owner is checked; the flags and the sequence decide: an expected 4 against
// a current 5 is refused. A turn that is already queued still returns its earlier id, since that
// lookup comes first.
std::expected<std::string, std::string> asentar_vigente_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view texto,
                                                           std::string_view turno, std::string_view ahora,
                                                           std::int64_t seq_esperado) {
  auto id = id_de_mensaje();
  if (!id) return std::unexpected(id.error());
  return asentar_en(tx, *id, agente_id, conversacion_id, texto, turno, ahora, std::nullopt, true, seq_esperado,
                    std::nullopt);
}

}  // namespace cola
