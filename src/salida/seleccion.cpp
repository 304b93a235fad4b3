/*
 * Decides which outbox rows may leave and turns them into sends. despachables first fails the
 * pending rows that must not go out, then selects the due ones and builds each, keeping the
 * unbuildable ones apart with their cause for indespachable. autorizar_en is the last step before
 * the wire: inside the caller's transaction it runs the installed gates and moves the row to
 * sending, checking control of the conversation again because it may have changed since the
 * selection. The gates are process-wide state behind a mutex.
 */
#include "src/salida/seleccion.h"

#include <mutex>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/salida/outbox.h"

namespace salida {

using nlohmann::json;

namespace {

// Guards the gates. compuertas_del_proceso hands out a reference, so its callers must hold this
// lock for as long as they use it.
std::mutex compuertas_mutex;
Compuertas& compuertas_del_proceso() {
  static Compuertas puertas;
  return puertas;
}

// The columns every move of a never-tried pending row to failed writes besides its cause, so that the schema's
// "not pending means tried" invariant holds.
constexpr std::string_view A_FALLIDA =
    "UPDATE dulvo_outbox SET estado = 'failed', last_error = ?, next_attempt_at = NULL, updated_at = ?, "
    "attempts = CASE WHEN attempts > 0 THEN attempts ELSE 1 END, "
    "attempt_started_at = COALESCE(attempt_started_at, ?) ";

// A conversation still automatic under the row's control_seq.
constexpr std::string_view BAJO_CONTROL =
    "EXISTS (SELECT 1 FROM dulvo_conversaciones c WHERE c.id = dulvo_outbox.conversacion_id AND c.automatic = 1 "
    "AND c.automatic_seq = dulvo_outbox.control_seq)";

// Joins the pieces with nothing between them, so each must bring its own spaces. Placeholders bind
// in text order: after A_FALLIDA come its cause and `ahora` twice, then whatever the WHERE adds.
std::string sql(std::initializer_list<std::string_view> partes) {
  std::string s;
  for (auto p : partes) s += p;
  return s;
}

// No value means that the row carries no file: text and location rows end here, as does an unknown
// type.
std::optional<Clase> clase_de(std::string_view tipo) {
  if (tipo == "image") return Clase::Imagen;
  if (tipo == "sticker") return Clase::Sticker;
  if (tipo == "audio") return Clase::Audio;
  if (tipo == "document") return Clase::Documento;
  return std::nullopt;
}

// One due row built into a send, or its cause.
std::expected<Despachable, std::string> armar(tl_db::DbOwner& db, const json& fila) {
  // Checked first because the later causes start with the row's id.
  if (!fila["fila_id"].is_string()) return std::unexpected(std::string("fila de outbox sin id"));
  Despachable d;
  d.fila_id = fila["fila_id"].get<std::string>();
  const std::string& id = d.fila_id;
  const std::string tipo = filas::texto_de(fila, "tipo");
  if (const auto clase = clase_de(tipo)) {
    MedioDeEnvio m;
    m.clase = *clase;
    m.ruta = filas::texto_de(fila, "medio_ruta");
    m.mime = filas::texto_de(fila, "medio_mime");
    if (m.clase == Clase::Documento) m.nombre = filas::texto_de(fila, "medio_nombre");
    // The selection drops a NULL media_path but not an empty one, which is caught here.
    if (m.ruta.empty()) return std::unexpected(id + ": fila de " + nombre_del_tipo(fila) + " sin archivo");
    if (m.mime.empty()) return std::unexpected(id + ": fila de " + nombre_del_tipo(fila) + " sin mime");
    if (m.clase == Clase::Audio) {
      const json& s = fila["medio_segundos"];
      // A voice note needs a whole number of seconds, at least 1: NULL, 0 and 2.5 are all refused.
      if (!s.is_number_integer() || filas::entero_de(fila, "medio_segundos") < 1) {
        return std::unexpected(id + ": nota de voz sin duración; no se manda");
      }
      m.segundos = filas::entero_de(fila, "medio_segundos");
    }
    d.medio = std::move(m);
  }
  if (tipo == "location") {
    // The location's data lives in the message's metadata, which the main selection does not
    // return, hence a second query for each such row. Absent or non-text metadata is passed on as
    // no value, and de_metadata decides what to answer.
    auto meta = db.select("SELECT metadata FROM dulvo_mensajes WHERE id = ?", json::array({fila["mensaje_id"]}));
    if (!meta) return std::unexpected(id + ": la ubicación no se pudo leer (" + meta.error() + ")");
    std::optional<std::string> texto;
    if (!meta->empty() && (*meta)[0]["metadata"].is_string()) texto = (*meta)[0]["metadata"].get<std::string>();
    auto u = UbicacionDeEnvio::de_metadata(texto);
    if (!u) return std::unexpected(id + ": " + u.error());
    d.ubicacion = std::move(*u);
  }
  if (!fila["jid"].is_string()) return std::unexpected(id + ": la conversación no tiene jid");
  d.jid = fila["jid"].get<std::string>();
  // Text is required only when it is the whole message: beside a file it may be empty, and a
  // location carries none.
  if (!d.ubicacion) {
    d.texto = filas::texto_de(fila, "texto");
    if (!d.medio && utf8::recortar(d.texto).empty()) return std::unexpected(id + ": mensaje de texto sin contenido");
  }
  d.intentos = filas::entero_de(fila, "intentos");
  return d;
}

// The reply a failed row carried leaves the customer's messages it covered unanswered: their coverage goes back, so
// that they are answered when the conversation is the agent's again (or covered at that hand-back by the person's own
// answer). The row keeps only a digest of its turn, so the conversation's covering turns are matched against it.
std::expected<void, std::string> devolver_cobertura_en(tl_db::Conexion& tx, std::string_view fila_id,
                                                       std::string_view ahora) {
  auto fila = tl_db::select_on(tx, "SELECT agente_id, conversacion_id, idempotency_key FROM dulvo_outbox WHERE id = ?",
                               json::array({fila_id}));
  if (!fila) return std::unexpected("devolver la cobertura: " + fila.error());
  // A row that is gone covers nothing, so there is nothing to give back and this is no error.
  if (fila->empty()) return {};
  const std::string agente = filas::texto_de(fila->front(), "agente_id");
  const std::string conversacion = filas::texto_de(fila->front(), "conversacion_id");
  const std::string clave = filas::texto_de(fila->front(), "idempotency_key");
  // Candidate turns are gathered in two ways, by the contact's jid and by the messages stored in
  // the conversation, so an inbox row linked in only one of them still counts. The numbered
  // placeholders let the conversation be bound once and used twice.
  auto turnos = tl_db::select_on(
      tx,
      "SELECT DISTINCT i.covered_by AS turno FROM dulvo_inbox i WHERE i.agente_id = ?1 AND i.covered_by IS NOT NULL "
      "AND (i.remote_jid IN (SELECT k.jid FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id "
      "WHERE c.id = ?2) OR i.mensaje_id IN (SELECT m.id FROM dulvo_mensajes m WHERE m.conversacion_id = ?2))",
      json::array({agente, conversacion}));
  if (!turnos) return std::unexpected("devolver la cobertura: " + turnos.error());
  for (const json& t : *turnos) {
    const std::string turno = filas::texto_de(t, "turno");
    // The digest cannot be reversed, so each candidate is hashed the same way as when the row was
    // queued. The loop does not stop at a match, because the key trims the turn and two stored
    // spellings, "t7" and "t7 ", can both give it.
    if (clave_intento(PROVEEDOR, conversacion, turno) != clave) continue;
    auto r = tl_db::exec_on(
        tx, "UPDATE dulvo_inbox SET covered_by = NULL, updated_at = ? WHERE agente_id = ? AND covered_by = ?",
        json::array({ahora, agente, turno}));
    if (!r) return std::unexpected("devolver la cobertura: " + r.error());
  }
  return {};
}

}  // namespace

// Returns a copy, so the gates run without the lock held and a later installation does not alter a
// set already in use.
Compuertas compuertas() {
  std::lock_guard bloqueo(compuertas_mutex);
  return compuertas_del_proceso();
}

// Replaces the whole set: a gate left empty in `nuevas` is switched off, not kept from before.
void instalar_compuertas(Compuertas nuevas) {
  std::lock_guard bloqueo(compuertas_mutex);
  compuertas_del_proceso() = std::move(nuevas);
}

std::string nombre_del_tipo(const json& fila) {
  const std::string tipo = filas::texto_de(fila, "tipo");
  if (tipo == "document") return "documento";
  if (tipo == "location") return "ubicación";
  if (tipo == "sticker") return "sticker";
  if (tipo == "audio") return "nota de voz";
  return "imagen";
}

std::expected<std::uint64_t, std::string> cancelar_por_control(tl_db::DbOwner& db, std::string_view agente_id,
                                                               std::string_view ahora) {
  // A row queued under control_seq 4 stays while its conversation is automatic with automatic_seq
  // 4. It is cancelled once automatic is off, or when the conversation is automatic again under 5.
  // Rows with no control_seq are exempt.
  const std::string condicion =
      sql({"WHERE agente_id = ? AND estado = 'pending' AND control_seq IS NOT NULL AND NOT ", BAJO_CONTROL});
  auto r = db.with_conn(
      tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<std::uint64_t, std::string> {
        // The ids must be read before the update: afterwards the rows are no longer pending and
        // the same condition would find none.
        auto marcadas = tl_db::select_on(tx, "SELECT id FROM dulvo_outbox " + condicion, json::array({agente_id}));
        if (!marcadas) return std::unexpected(marcadas.error());
        auto fallidas =
            tl_db::exec_on(tx, sql({A_FALLIDA, condicion}), json::array({INTERVINO, ahora, ahora, agente_id}));
        if (!fallidas) return std::unexpected(fallidas.error());
        for (const json& f : *marcadas) {
          if (auto d = devolver_cobertura_en(tx, filas::texto_de(f, "id"), ahora); !d)
            return std::unexpected(d.error());
        }
        return static_cast<std::uint64_t>(fallidas->rowsAffected);
      });
  if (!r) {
    // Without the control columns no row can have been queued under a control number, so there is
    // nothing to cancel.
    if (falta_control_seq(r.error())) return 0;
    return std::unexpected("cancelar por control: " + r.error());
  }
  if (*r > 0) {
    bitacora::evento(bitacora::Nivel::Info, "salida_cancelada_por_control",
                     {{"cantidad", bitacora::Entero{static_cast<std::int64_t>(*r)}}});
  }
  return r;
}

std::expected<std::uint64_t, std::string> cancelar_sin_conversacion(tl_db::DbOwner& db, std::string_view agente_id,
                                                                    std::string_view ahora) {
  // The jid is compared in lower case and without surrounding blanks (codes 9 to 13 and 32), so "
  // Status@Broadcast" is caught as well.
  auto r = db.execute(
      sql({A_FALLIDA,
           "WHERE agente_id = ? AND estado = 'pending' AND conversacion_id IN (SELECT c.id FROM dulvo_conversaciones c "
           "JOIN dulvo_contactos k ON k.id = c.contacto_id WHERE "
           "lower(trim(k.jid, char(9, 10, 11, 12, 13, 32))) LIKE '%@broadcast' OR "
           "lower(trim(k.jid, char(9, 10, 11, 12, 13, 32))) LIKE '%@newsletter')"}),
      json::array({SIN_CONVERSACION, ahora, ahora, agente_id}));
  if (!r) return std::unexpected("cancelar lo que no es una conversación: " + r.error());
  return static_cast<std::uint64_t>(r->rowsAffected);
}

std::expected<Lote, std::string> despachables(tl_db::DbOwner& db, std::string_view agente_id, std::string_view ahora,
                                              std::int64_t limite) {
  // Both cancellations run before the selection, so that doomed rows are not returned and do not
  // use up the limit.
  if (auto r = cancelar_por_control(db, agente_id, ahora); !r) return std::unexpected(r.error());
  if (auto r = cancelar_sin_conversacion(db, agente_id, ahora); !r) return std::unexpected(r.error());
  // json_valid comes before json_extract because SQLite raises an error on malformed JSON, and one
  // bad metadata would then fail the whole selection. Message types outside the list, and media
  // rows whose media_path is NULL, are not returned and stay pending.
  auto filas = db.select(
      "SELECT o.id AS fila_id, o.mensaje_id AS mensaje_id, k.jid AS jid, m.content AS texto, o.attempts AS intentos, "
      "m.message_type AS tipo, m.media_path AS medio_ruta, m.media_mime AS medio_mime, "
      "m.media_segundos AS medio_segundos, "
      "CASE WHEN m.message_type = 'document' AND json_valid(m.metadata) "
      "THEN json_extract(m.metadata, '$.media.file_name') END AS medio_nombre "
      "FROM dulvo_outbox o JOIN dulvo_mensajes m ON m.id = o.mensaje_id "
      "JOIN dulvo_conversaciones c ON c.id = o.conversacion_id JOIN dulvo_contactos k ON k.id = c.contacto_id "
      "WHERE o.agente_id = ? AND o.estado = 'pending' "
      "AND m.message_type IN ('text', 'image', 'sticker', 'audio', 'document', 'location') "
      "AND (m.message_type IN ('text', 'location') OR m.media_path IS NOT NULL) "
      "AND (o.next_attempt_at IS NULL OR o.next_attempt_at <= ?) "
      "ORDER BY o.rowid ASC LIMIT ?",
      json::array({agente_id, ahora, limite}));
  if (!filas) return std::unexpected("despachables: " + filas.error());
  Lote lote;
  // A row that cannot be built does not stop the others. Both lists share the limit: 10 rows
  // selected with 2 unbuildable give 8 sends.
  for (const json& fila : *filas) {
    auto d = armar(db, fila);
    if (d) {
      lote.filas.push_back(std::move(*d));
    } else {
      // The id is taken before the next line moves the error text out, since a row without an id
      // uses that text in its place.
      std::string id = fila["fila_id"].is_string() ? fila["fila_id"].get<std::string>() : d.error();
      lote.indespachables.emplace_back(std::move(id), std::move(d.error()));
    }
  }
  return lote;
}

std::expected<bool, std::string> indespachable(tl_db::DbOwner& db, std::string_view fila_id, std::string_view causa,
                                               std::string_view ahora) {
  // A row never tried ends with attempts 1 and `ahora` as its start; one with attempts 2 and a
  // start time keeps both. False means it had already left pending.
  auto r = db.execute(sql({A_FALLIDA, "WHERE id = ? AND estado = 'pending'"}),
                      json::array({utf8::cortar(causa, LARGO_CAUSA), ahora, ahora, fila_id}));
  if (!r) return std::unexpected("indespachable " + std::string(fila_id) + ": " + r.error());
  return r->rowsAffected == 1;
}

std::expected<Autorizacion, std::string> autorizar_en(tl_db::Conexion& tx, std::string_view fila_id,
                                                      std::string_view provider_id, std::string_view ahora,
                                                      const Compuertas& puertas) {
  const std::string id(fila_id);
  // The gates run before the row is claimed, while it is still pending. A gate that is not
  // installed is skipped, and an error from one ends the authorisation.
  if (puertas.habilidad) {
    auto sigue = puertas.habilidad(tx, fila_id, ahora);
    if (!sigue) return std::unexpected(sigue.error());
    if (!*sigue) return Autorizacion::Cancelada;
  }
  if (puertas.seguimiento) {
    auto paso = puertas.seguimiento(tx, fila_id, ahora);
    if (!paso) return std::unexpected(paso.error());
    // Held back, not refused: this function writes nothing to the row and the caller must not send
    // it.
    if (*paso == Seguimiento::Retener) return Autorizacion::SinCambio;
    if (*paso == Seguimiento::Cancelar) return Autorizacion::Cancelada;
  }
  // Kept free of the control condition so that it can also run alone on a schema without those
  // columns.
  const std::string marcar =
      "UPDATE dulvo_outbox SET estado = 'sending', attempts = attempts + 1, provider_message_id = ?, "
      "attempt_started_at = ?, next_attempt_at = NULL, last_error = NULL, updated_at = ? "
      "WHERE id = ? AND estado = 'pending'";
  const json params = json::array({provider_id, ahora, ahora, fila_id});
  // If a person took over after the selection, the row's control_seq no longer matches and zero
  // rows change, so the message is not sent.
  auto r = tl_db::exec_on(tx, sql({marcar, " AND (control_seq IS NULL OR ", BAJO_CONTROL, ")"}), params);
  if (!r && falta_control_seq(r.error())) r = tl_db::exec_on(tx, marcar, params);
  if (!r) return std::unexpected("despachar " + id + ": " + r.error());
  if (r->rowsAffected == 1) {
    // The message row gets the same channel id as its outbox row, within the same transaction, so
    // the two agree before the send starts.
    auto m = tl_db::exec_on(tx,
                            "UPDATE dulvo_mensajes SET provider_message_id = ?, updated_at = ? "
                            "WHERE id = (SELECT mensaje_id FROM dulvo_outbox WHERE id = ?)",
                            json::array({provider_id, ahora, fila_id}));
    if (!m) return std::unexpected("despachar " + id + " (mensaje): " + m.error());
    return Autorizacion::Despachar;
  }
  // Nothing was claimed, either because the row had left pending or because control was lost. A
  // row still pending with a control_seq can only be the second case, so it is failed and the
  // messages its reply covered are given back.
  auto intervino =
      tl_db::exec_on(tx, sql({A_FALLIDA, "WHERE id = ? AND estado = 'pending' AND control_seq IS NOT NULL"}),
                     json::array({INTERVINO, ahora, ahora, fila_id}));
  if (intervino && intervino->rowsAffected == 1) {
    if (auto d = devolver_cobertura_en(tx, fila_id, ahora); !d) return std::unexpected(d.error());
    return Autorizacion::Intervino;
  }
  // Reached when the row was no longer pending or the statement above could not run.
  return Autorizacion::SinCambio;
}

}  // namespace salida
