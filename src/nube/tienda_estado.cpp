/*
 * Keeps each store summary as a table row whose estado column drives what may happen next.
 * conversacion gives the conversation a reference, guardar_resumen stores a row under it as
 * 'por_presentar', presentar marks it shown and reclamar moves it to 'creando'. From there
 * guardar_resultado merges the store's answer into the row's JSON and picks 'pedido',
 * 'total_pendiente', 'pagado' or 'cancelado', while incierto, liberar_no_creado and
 * volver_a_presentar handle attempts without a clear end. Several updates name the allowed earlier
 * states in their WHERE, so a late call matches no row instead of undoing a newer state.
 */
#include "src/nube/tienda_estado.h"

#include <chrono>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/nube/tirsa_sesion.h"

namespace tienda::estado {

namespace {

using json = nlohmann::json;

// Every time one operation writes is this one instant.
std::string ahora() { return tirsa_sesion::rfc3339(std::chrono::system_clock::now()); }

// NULL and numeric columns read as "", so a row with an odd column type does not throw. A caller
// that must tell NULL from an empty text has to look at the column itself, as guardar_resultado
// does for total_text.
std::string texto_de(const json& fila, const char* columna) {
  const json& v = fila.value(columna, json());
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool es_texto(const json& v, std::string_view t) { return v.is_string() && v.get_ref<const std::string&>() == t; }
// Only a JSON boolean counts, not 1 or "true". A missing member is null, which is neither true nor
// false here, so !es_verdadero(x) must not replace es_falso(x): an answer that leaves out
// payment_verified is not one that denies the payment.
bool es_verdadero(const json& v) { return v.is_boolean() && v.get<bool>(); }
bool es_falso(const json& v) { return v.is_boolean() && !v.get<bool>(); }

// json::value throws on anything but an object, hence the type test first. A missing member and a
// non-object parent both give null, for which the es_ helpers above answer false, so callers can
// chain tests without checking presence.
json miembro(const json& objeto, const char* clave) {
  return objeto.is_object() ? objeto.value(clave, json()) : json();
}

// The stored JSON text as a value; nothing when it is not JSON or nests deeper than any walk here may go.
std::optional<json> leer_json(const json& columna) {
  if (!columna.is_string()) return std::nullopt;
  // The false argument turns parse exceptions off; bad text comes back as a discarded value, which
  // the next line turns into nothing.
  json v = json::parse(columna.get_ref<const std::string&>(), nullptr, false);
  if (v.is_discarded() || !profundidad_aceptable(v)) return std::nullopt;
  return v;
}

// NULL, broken JSON and JSON that is not an object, such as a list, all become {}, so callers can
// assign members to the result without a type check.
json objeto_guardado(const json& columna) {
  auto v = leer_json(columna);
  return v && v->is_object() ? std::move(*v) : json::object();
}

// Keys in ascending byte order (json's std::map), no white space; bytes that are not UTF-8 become U+FFFD rather
// than the writer throwing.
std::string compacto(const json& v) { return json_puente::escribir(v); }

}  // namespace

// Gets or creates in two steps: an insert that yields to an existing row, then a read of whatever
// row is there. The value computed here is therefore not returned directly; an older stored
// reference is what comes back, even if the database path has changed since.
std::expected<std::string, std::string> conversacion(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                     std::string_view cuenta_ref) {
  const std::string id(conversacion_id);
  const std::string cuenta(cuenta_ref);
  // The database path is part of the text, so the same conversation and account in two database
  // files start from different inputs.
  const std::string ref = referencia("dulvo:" + db.ruta().string() + ":" + id + ":" + cuenta);
  // The "nube:" prefix is the one Conversacion::alias puts in front of cloud conversations; an id
  // without it is recorded as local.
  const std::string canal = id.starts_with("nube:") ? "nube" : "local";
  if (!db.execute(
          "INSERT OR IGNORE INTO dulvo_tienda_conversaciones (conversacion_id,cuenta_ref,conversation_ref,canal) "
          "VALUES (?,?,?,?)",
          json::array({id, cuenta, ref, canal}))) {
    return std::unexpected("No se pudo guardar la referencia de la conversación");
  }
  return conversacion_existente(db, conversacion_id, cuenta_ref);
}

// Unlike conversacion this creates nothing, so a conversation without a row is an error of its
// own, with a different text from a failed read.
std::expected<std::string, std::string> conversacion_existente(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                               std::string_view cuenta_ref) {
  const auto filas =
      db.select("SELECT conversation_ref FROM dulvo_tienda_conversaciones WHERE conversacion_id=? AND cuenta_ref=?",
                json::array({std::string(conversacion_id), std::string(cuenta_ref)}));
  if (!filas) return std::unexpected("No se pudo leer la conversación de la tienda");
  // A row whose reference is NULL or not a text is treated like no row at all, which also makes
  // the get on the last line valid.
  if (filas->empty() || !filas->front().value("conversation_ref", json()).is_string()) {
    return std::unexpected("No hay una compra de esta cuenta en la conversación");
  }
  return filas->front()["conversation_ref"].get<std::string>();
}

// Newest means highest secuencia, not latest created_at, so two rows written at the same instant
// still have an order. No purchase is a success holding an empty optional; only a failed read is
// an error.
std::expected<std::optional<Compra>, std::string> ultimo(tl_db::DbOwner& db, std::string_view conversation_ref,
                                                         std::string_view cuenta_ref) {
  const auto filas = db.select(
      "SELECT * FROM dulvo_tienda_compras WHERE conversation_ref=? AND cuenta_ref=? AND estado<>'reemplazado' ORDER BY "
      "secuencia DESC LIMIT 1",
      json::array({std::string(conversation_ref), std::string(cuenta_ref)}));
  if (!filas) return std::unexpected("No se pudo leer el seguimiento de la compra");
  if (filas->empty()) return std::optional<Compra>();
  const json& f = filas->front();
  Compra c;
  c.summary_ref = texto_de(f, "summary_ref");
  c.estado = texto_de(f, "estado");
  c.resumen_text = texto_de(f, "resumen_text");
  c.total_text = texto_de(f, "total_text");
  c.resultado = leer_json(f.value("resultado", json())).value_or(json());
  const json& orden = f.value("presentado_orden", json());
  // NULL is not an integer, so a summary that has not been shown leaves the optional empty instead
  // of reading as message 0.
  if (orden.is_number_integer()) c.presentado_orden = orden.get<std::int64_t>();
  c.created_at = texto_de(f, "created_at");
  return c;
}

// Looks at all rows of the conversation, not just the one ultimo returns, so an older attempt
// still in 'creando' or 'incierto' is found even after a newer summary was stored.
std::expected<bool, std::string> hay_incierto(tl_db::DbOwner& db, std::string_view conversation_ref,
                                              std::string_view cuenta_ref) {
  const auto filas = db.select(
      "SELECT summary_ref FROM dulvo_tienda_compras WHERE conversation_ref=? AND cuenta_ref=? AND estado IN "
      "('creando','incierto') LIMIT 1",
      json::array({std::string(conversation_ref), std::string(cuenta_ref)}));
  if (!filas) return std::unexpected("No se pudo comprobar la compra anterior");
  return !filas->empty();
}

std::expected<void, std::string> guardar_resumen(tl_db::DbOwner& db, const Turno& turno, std::string_view summary_ref,
                                                 std::string_view resumen_text, const json& resultado) {
  constexpr std::string_view FALLO = "No se pudo guardar el resumen de la tienda";
  // Checked before the text is written: leer_json refuses deeper values, so storing one would give
  // a row whose resultado reads back as null.
  if (!profundidad_aceptable(resultado)) return std::unexpected(std::string(FALLO));
  const std::string ref(summary_ref);
  const std::string texto_resultado = compacto(resultado);
  const std::string momento = ahora();
  // The lookup, the retiring of older summaries and the insert share one transaction, so the
  // conversation is not left with its old summary retired and no new one. Error texts returned
  // inside the lambda stay inside; the caller gets FALLO for each of them.
  const auto hecho =
      db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
        const auto previa = tl_db::select_on(
            tx, "SELECT conversation_ref,cuenta_ref FROM dulvo_tienda_compras WHERE summary_ref=?", json::array({ref}));
        if (!previa) return std::unexpected(previa.error());
        if (!previa->empty()) {
          const json& f = previa->front();
          // Repeating a stored summary succeeds without touching the row, so a retry does not send
          // a purchase already in 'creando' or 'pedido' back to 'por_presentar'.
          if (es_texto(f.value("conversation_ref", json()), turno.conversation_ref) &&
              es_texto(f.value("cuenta_ref", json()), turno.cuenta_ref)) {
            return {};
          }
          return std::unexpected("La referencia pertenece a otra conversación");
        }
        // Must run before the insert: the new row is also 'por_presentar' for the same
        // conversation and account, so in the other order it would retire itself. Rows in other
        // states, such as 'creando' or 'pedido', are left as they are.
        const auto sustituidas = tl_db::exec_on(
            tx,
            "UPDATE dulvo_tienda_compras SET estado='reemplazado',updated_at=? WHERE conversation_ref=? AND "
            "cuenta_ref=? AND estado IN ('por_presentar','presentado')",
            json::array({momento, turno.conversation_ref, turno.cuenta_ref}));
        if (!sustituidas) return std::unexpected(sustituidas.error());
        const auto nueva = tl_db::exec_on(
            tx,
            "INSERT INTO dulvo_tienda_compras (summary_ref,conversation_ref,cuenta_ref,estado,resumen_text,resultado,"
            "turno_id,created_at,updated_at) VALUES (?,?,?,'por_presentar',?,?,?,?,?)",
            json::array({ref, turno.conversation_ref, turno.cuenta_ref, std::string(resumen_text), texto_resultado,
                         turno.turno_id, momento, momento}));
        if (!nueva) return std::unexpected(nueva.error());
        return {};
      });
  if (!hecho) return std::unexpected(std::string(FALLO));
  return {};
}

// The state list stops a late presentation from pulling a purchase back once it is being created,
// ordered, paid or cancelled. In that case no row matches and the call still succeeds, so success
// does not prove the row changed.
std::expected<void, std::string> presentar(tl_db::DbOwner& db, std::string_view summary_ref, std::int64_t orden,
                                           bool total_pendiente) {
  if (!db.execute("UPDATE dulvo_tienda_compras SET estado=?,presentado_orden=?,updated_at=? WHERE summary_ref=? AND "
                  "estado IN ('por_presentar','presentado','total_pendiente')",
                  json::array({total_pendiente ? "total_pendiente" : "presentado", orden, ahora(),
                               std::string(summary_ref)}))) {
    return std::unexpected("No se pudo guardar la presentación del resumen");
  }
  return {};
}

std::expected<bool, std::string> reclamar(tl_db::DbOwner& db, std::string_view summary_ref,
                                          std::string_view estado_esperado) {
  // Test and change are one statement, so two callers cannot both win. With estado_esperado
  // 'presentado', the first call changes 1 row and gets true; the second finds 'creando', changes
  // 0 rows and gets false.
  const auto r =
      db.execute("UPDATE dulvo_tienda_compras SET estado='creando',updated_at=? WHERE summary_ref=? AND estado=?",
                 json::array({ahora(), std::string(summary_ref), std::string(estado_esperado)}));
  if (!r) return std::unexpected("No se pudo conservar el intento de compra");
  return r->rowsAffected == 1;
}

// There is no state condition in this WHERE, so it overwrites whatever the row holds, even
// 'pedido'. Call it only for an attempt known to be in flight, under the conversation's lock. The
// row then makes hay_incierto answer true until another state replaces this one.
std::expected<void, std::string> incierto(tl_db::DbOwner& db, std::string_view summary_ref) {
  if (!db.execute("UPDATE dulvo_tienda_compras SET estado='incierto',updated_at=? WHERE summary_ref=?",
                  json::array({ahora(), std::string(summary_ref)}))) {
    return std::unexpected("No se pudo conservar la compra incierta");
  }
  return {};
}

// The mere presence of "error" counts, even when its value is null, while "ok" must be the boolean
// false. An answer that is not an object is not called an error here; guardar_resultado drops it
// later, because destino finds nothing in it.
bool es_error(const json& respuesta) {
  if (!respuesta.is_object()) return false;
  if (es_falso(miembro(respuesta, "ok")) || respuesta.contains("error")) return true;
  const json status = miembro(respuesta, "status");
  for (const char* t : {"store_changed", "order_not_found", "ambiguous_order", "verification_unavailable"}) {
    if (es_texto(status, t)) return true;
  }
  return false;
}

namespace {

// The match is exact and case-sensitive; "Refunded" would not count.
bool es_cancelacion(const json& v) {
  for (const char* t : {"cancelled", "canceled", "refunded", "closed"}) {
    if (es_texto(v, t)) return true;
  }
  return false;
}

// The state the answer asks for, or nothing when it says nothing this module records.
std::optional<std::string> destino(const json& r, bool total_dado) {
  // The order of the tests is the priority. Cancellation goes first, so an answer with payment
  // "refunded" and payment_verified true gives 'cancelado'. Next comes payment, which needs both
  // the word "paid" and a true payment_verified; "paid" alone falls through to the order tests.
  if (es_cancelacion(miembro(r, "payment")) || es_cancelacion(miembro(r, "payment_status")) ||
      es_cancelacion(miembro(r, "order_status"))) {
    return "cancelado";
  }
  if (es_verdadero(miembro(r, "payment_verified")) &&
      (es_texto(miembro(r, "payment"), "paid") || es_texto(miembro(r, "payment_status"), "paid"))) {
    return "pagado";
  }
  if (es_texto(miembro(r, "status"), "total_changed")) return "total_pendiente";
  const bool creado = es_verdadero(miembro(r, "order_created"));
  // An explicit null link together with a total means the total still needs the customer's
  // agreement. For {"order_created":true,"payment_url":null} with a total the result is
  // 'total_pendiente'; without the payment_url key it is 'pedido'. contains must come before
  // operator[], which on a const object requires the key to exist.
  if (creado && total_dado && r.contains("payment_url") && r["payment_url"].is_null()) return "total_pendiente";
  if (creado) return "pedido";
  return std::nullopt;
}

}  // namespace

// Works in three steps: derive the target state from the answer, check that the stored state may
// move there, then merge and write only if something changed. Error answers, unknown references
// and answers with no target state all succeed without writing. It reads and writes in separate
// statements, so the caller's lock is what keeps another change from slipping in between.
std::expected<void, std::string> guardar_resultado(tl_db::DbOwner& db, std::string_view summary_ref,
                                                   const json& respuesta) {
  if (es_error(respuesta)) return {};
  constexpr std::string_view FALLO = "No se pudo guardar el estado de la compra";
  // The answer is merged into the stored object and written back: one nested past every walk's limit is refused.
  if (!profundidad_aceptable(respuesta)) return std::unexpected(std::string(FALLO));
  const std::string ref(summary_ref);
  const auto filas =
      db.select("SELECT estado,resultado,total_text,created_at FROM dulvo_tienda_compras WHERE summary_ref=?",
                json::array({ref}));
  if (!filas) return std::unexpected(filas.error());
  if (filas->empty()) return {};
  const json& fila = filas->front();
  const std::string momento = ahora();

  const json total = miembro(respuesta, "total_text");
  std::optional<std::string> total_dado;
  // Trimming only decides whether the total is blank; the text is stored as it came. A blank total
  // counts as none given and does not wipe the stored one.
  if (total.is_string() && !utf8::recortar(total.get_ref<const std::string&>()).empty()) {
    total_dado = total.get<std::string>();
  }
  const auto objetivo = destino(respuesta, total_dado.has_value());
  if (!objetivo) return {};

  const std::string actual = texto_de(fila, "estado");
  bool revocado = false;
  // 'cancelado' is final: later answers can only repeat it.
  if (actual == "cancelado" && *objetivo != "cancelado") return {};
  // A paid purchase does not slide back because a later answer merely says the order exists. Only
  // a cancellation or an explicit payment_verified false moves it. With 'pagado' stored,
  // {"order_created":true} is ignored, while adding "payment_verified":false gives 'pedido' and
  // marks the payment as revoked.
  if (actual == "pagado") {
    if (es_falso(miembro(respuesta, "payment_verified"))) {
      revocado = true;
    } else if (*objetivo != "pagado" && *objetivo != "cancelado") {
      return {};
    }
  }

  const json guardado = objeto_guardado(fila.value("resultado", json()));
  // The merge is shallow: a member of the answer replaces the stored one whole, nested objects
  // included, and members the answer omits survive. The untouched copy in guardado is needed below
  // for comparison.
  json nuevo = guardado;
  if (respuesta.is_object()) {
    for (const auto& [clave, valor] : respuesta.items()) nuevo[clave] = valor;
  }
  // The confirmation time is set once and then kept. If the stored data already said order_created
  // but has no time, the order is older than this answer, so the row's created_at is used instead
  // of now.
  if (es_verdadero(miembro(nuevo, "order_created")) && !miembro(guardado, "_crm_pedido_confirmado_at").is_string()) {
    nuevo["_crm_pedido_confirmado_at"] =
        es_verdadero(miembro(guardado, "order_created")) ? texto_de(fila, "created_at") : momento;
  }
  if (revocado) nuevo["_pago_revocado"] = true;
  // Old links survive the merge, so they are cleared here when they must no longer be used.
  // _pago_revocado is stored and stays set, so later answers keep clearing the links until one
  // brings a verified payment.
  if (*objetivo != "pagado" &&
      (es_verdadero(miembro(nuevo, "_pago_revocado")) || *objetivo == "cancelado" || *objetivo == "total_pendiente")) {
    nuevo["payment_url"] = nullptr;
    nuevo["url"] = nullptr;
    nuevo["payment_verified"] = false;
  }
  const std::string total_a_guardar = total_dado.value_or(texto_de(fila, "total_text"));
  // An answer that changes nothing leaves updated_at alone. The raw column is compared, so a NULL
  // total_text differs from "" and is written once as a text.
  if (*objetivo == actual && nuevo == guardado && es_texto(fila.value("total_text", json()), total_a_guardar)) {
    return {};
  }
  // The target state is bound twice, first for estado and then for the CASE. Moving to
  // 'total_pendiente' drops the message number, because the changed total has not been shown yet;
  // other states keep it.
  if (!db.execute("UPDATE dulvo_tienda_compras SET estado=?,resultado=?,total_text=?,presentado_orden=CASE WHEN "
                  "?='total_pendiente' THEN NULL ELSE presentado_orden END,updated_at=? WHERE summary_ref=?",
                  json::array({*objetivo, compacto(nuevo), total_a_guardar, *objetivo, momento, ref}))) {
    return std::unexpected(std::string(FALLO));
  }
  return {};
}

std::expected<void, std::string> liberar_no_creado(tl_db::DbOwner& db, std::string_view summary_ref) {
  // json_extract gives 1 for true and NULL for a missing member. IS NOT 1 is true for NULL as
  // well, where <> 1 would give NULL and skip the row. A row whose order was confirmed is left
  // alone; a released one becomes 'reemplazado', so ultimo and hay_incierto no longer see it.
  if (!db.execute("UPDATE dulvo_tienda_compras SET estado='reemplazado',presentado_orden=NULL,updated_at=? WHERE "
                  "summary_ref=? AND estado IN ('creando','incierto') AND json_extract(resultado,'$.order_created') IS "
                  "NOT 1",
                  json::array({ahora(), std::string(summary_ref)}))) {
    return std::unexpected("No se pudo conservar la comprobación del pedido no creado");
  }
  return {};
}

// Clears the message number so the summary has to be shown again. A row in 'total_pendiente' keeps
// that state and all others go to 'por_presentar', judged by estado_actual as the caller passes it
// and not by the row, so the value must have been read under the same lock.
std::expected<void, std::string> volver_a_presentar(tl_db::DbOwner& db, std::string_view summary_ref,
                                                    std::string_view estado_actual,
                                                    std::optional<std::int64_t> tras_orden) {
  const std::string ref(summary_ref);
  const auto filas = db.select("SELECT resultado FROM dulvo_tienda_compras WHERE summary_ref=?", json::array({ref}));
  if (!filas) return std::unexpected(filas.error());
  json objeto = filas->empty() ? json::object() : objeto_guardado(filas->front().value("resultado", json()));
  // Without tras_orden an earlier _presentacion_tras_orden stays in the object.
  if (tras_orden) objeto["_presentacion_tras_orden"] = *tras_orden;
  if (!db.execute("UPDATE dulvo_tienda_compras SET estado=?,presentado_orden=NULL,resultado=?,updated_at=? WHERE "
                  "summary_ref=?",
                  json::array({estado_actual == "total_pendiente" ? "total_pendiente" : "por_presentar",
                               compacto(objeto), ahora(), ref}))) {
    return std::unexpected("No se pudo conservar el resumen por revisar");
  }
  return {};
}

}  // namespace tienda::estado
