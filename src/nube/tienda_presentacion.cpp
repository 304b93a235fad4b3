/*
 * Decides whether a stored outgoing message proves that the customer got the store's text, and if
 * so hands that message's orden to estado::presentar. The paths meet in presentado_interno:
 * presentado and presentado_nube_con reach it through presentado_con, which takes the
 * conversation's lock, while reintentar_presentacion calls it directly because its caller already
 * holds that lock. The check reads the purchase, then the message, then asks the service unless
 * the provider is local, and writes last, so a failure at an earlier step leaves the purchase
 * unmarked.
 */
#include "src/nube/tienda_presentacion.h"

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/filas.h"
#include "src/nube/historial_nube.h"
#include "src/nube/tienda_estado.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// The prefix chooses the message table: ids that carry it are looked up in dulvo_tienda_mensajes,
// also by cuenta_ref, the others in dulvo_mensajes.
bool de_nube(std::string_view conversacion_id) { return conversacion_id.starts_with("nube:"); }

// The text the customer must have received: the changed total while one waits for agreement, else the summary.
const std::string& texto_a_presentar(const estado::Compra& compra) {
  return compra.estado == "total_pendiente" ? compra.total_text : compra.resumen_text;
}

// The empty test matters because find("") succeeds at position 0, so without it a purchase with no
// text would be proven by whatever message came along. Text before or after the summary is
// accepted; one changed character inside it is not.
bool contiene(const json& contenido, std::string_view resumen) {
  return !resumen.empty() && contenido.is_string() &&
         contenido.get_ref<const std::string&>().find(resumen) != std::string::npos;
}

// The conversation's lock must be held, since the purchase read here is the one written at the
// end. Success does not always mean that a mark was written: no purchase, or one in another state,
// also returns success.
std::expected<void, std::string> presentado_interno(tl_db::DbOwner& db, Servicio& servicio,
                                                    std::string_view conversacion_id, std::string_view mensaje_id,
                                                    const std::function<bool()>& vigente_) {
  if (auto v = vigente(vigente_); !v) return v;
  const auto cuenta_ref = servicio.cuenta();
  if (!cuenta_ref) return std::unexpected(cuenta_ref.error());
  const auto conversation_ref = estado::conversacion_existente(db, conversacion_id, *cuenta_ref);
  if (!conversation_ref) return std::unexpected(conversation_ref.error());
  const auto compra = estado::ultimo(db, *conversation_ref, *cuenta_ref);
  if (!compra) return std::unexpected(compra.error());
  if (!*compra) return {};
  const estado::Compra& c = **compra;
  // "presentado" is let through as well, so a later message with the same text can be checked
  // again and give its own orden.
  if (c.estado != "presentado" && c.estado != "por_presentar" && c.estado != "total_pendiente") return {};

  const std::string id(mensaje_id);
  const std::string conversacion(conversacion_id);
  // The id alone is not enough: the row must belong to this conversation and be outbound. In
  // dulvo_mensajes a status that lags behind is made up for by an outbox row already marked
  // "sent".
  const auto filas =
      de_nube(conversacion_id)
          ? db.select(
                "SELECT content,orden FROM dulvo_tienda_mensajes WHERE id=? AND conversacion_id=? AND "
                "cuenta_ref=? AND direction='outbound' AND status IN ('sent','delivered','read')",
                json::array({id, conversacion, *cuenta_ref}))
          : db.select(
                "SELECT m.content, m.orden FROM dulvo_mensajes m WHERE m.id=? AND m.conversacion_id=? AND "
                "m.direction='outbound'\n        AND (m.status IN ('sent','delivered','read') OR EXISTS (SELECT "
                "1 FROM dulvo_outbox o WHERE o.mensaje_id=m.id AND o.estado='sent'))",
                json::array({id, conversacion}));
  if (!filas) return std::unexpected("No se pudo comprobar el envío del resumen");
  if (filas->empty()) return std::unexpected("El resumen todavía no tiene un envío confirmado");
  const json& fila = filas->front();
  const std::string& resumen = texto_a_presentar(c);
  if (!contiene(fila.value("content", json()), resumen)) {
    return std::unexpected("El mensaje enviado no contiene el texto completo de la tienda");
  }
  const auto orden = filas::entero_si(fila.value("orden", json()));
  if (!orden) return std::unexpected("El envío no tiene orden de conversación");
  // A stored _presentacion_tras_orden makes older deliveries worthless as proof. With a limit of
  // 12, a message at orden 12 is refused and one at 13 passes. When the value is missing or not an
  // integer, no limit applies.
  if (c.resultado.is_object()) {
    const json& tras = c.resultado.value("_presentacion_tras_orden", json());
    const auto limite = tras.is_number_integer() ? filas::entero_si(tras) : std::nullopt;
    if (limite && *orden <= *limite) {
      return std::unexpected("El resumen necesita una nueva entrega después de la confirmación rechazada");
    }
    // The program's own cart provider keeps its purchases to itself: nothing is reported to the cloud.
    if (es_texto(c.resultado.value("_provider", json()), "local")) {
      return estado::presentar(db, c.summary_ref, *orden, false);
    }
  }
  // This flag picks both the route and the body's field, which have to agree: "total-presented"
  // goes with total_text, "presented" with summary_text.
  const bool total = c.estado == "total_pendiente";
  json cuerpo = {{"conversation_ref", *conversation_ref},
                 {"summary_ref", referencia_real(c.resultado, c.summary_ref)},
                 {total ? "total_text" : "summary_text", resumen}};
  const auto respuesta = checkout(servicio, total ? "total-presented" : "presented", cuerpo);
  if (!respuesta) return std::unexpected(respuesta.error());
  // Only a JSON true counts. A missing field, the number 1 or the string "true" is a refusal, and
  // testing the type first keeps get<bool> from throwing.
  const json presentado = respuesta->is_object() ? respuesta->value("presented", json()) : json();
  if (!presentado.is_boolean() || !presentado.get<bool>()) {
    return std::unexpected("Tirsa no confirmó la presentación del resumen");
  }
  // Written after the service's yes. If this write fails, the service has already acknowledged the
  // text and a repeated check reports it again.
  return estado::presentar(db, c.summary_ref, *orden, total);
}

}  // namespace

std::expected<void, std::string> presentado(tl_db::DbOwner& db, std::string_view conversacion_id,
                                            std::string_view mensaje_id, const std::function<bool()>& vigente) {
  TirsaNube nube = TirsaNube::nueva(db);
  return presentado_con(db, nube, conversacion_id, mensaje_id, vigente);
}

std::expected<void, std::string> presentado_con(tl_db::DbOwner& db, Servicio& servicio,
                                                std::string_view conversacion_id, std::string_view mensaje_id,
                                                const std::function<bool()>& vigente) {
  const auto candado = candado_conversacion(db, conversacion_id);
  if (!candado) return std::unexpected(candado.error());
  const std::lock_guard guarda(**candado);
  return presentado_interno(db, servicio, conversacion_id, mensaje_id, vigente);
}

std::expected<void, std::string> presentado_nube_con(tl_db::DbOwner& db, Servicio& servicio,
                                                     std::string_view conversacion_id, std::string_view agente_id,
                                                     const json& mensaje, const std::function<bool()>& vigente_) {
  // Asked here before anything is registered, and again inside the check, because the answer may
  // change while the lock is awaited.
  if (auto v = vigente(vigente_); !v) return v;
  const json campo_vacio;
  // Returns a reference into the message, or to the null value above when the field is absent or
  // the message is not an object, so later lines need no separate test for absence.
  const auto campo = [&](const char* clave) -> const json& {
    if (!mensaje.is_object()) return campo_vacio;
    const auto it = mensaje.find(clave);
    return it == mensaje.end() ? campo_vacio : *it;
  };
  const json& estado = campo("status");
  if (!es_texto(campo("direction"), "outbound") ||
      !(es_texto(estado, "sent") || es_texto(estado, "delivered") || es_texto(estado, "read"))) {
    return std::unexpected("El resumen todavía no tiene una entrega comprobada");
  }
  const json& id = campo("id");
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
    return std::unexpected("El envío comprobado no tiene identificador");
  }
  // Registration comes first because the check looks the message up in the store by id and does
  // not use this JSON.
  if (auto r = registrar_historial_nube_con(db, servicio, conversacion_id, agente_id, json::array({mensaje})); !r) {
    return r;
  }
  return presentado_con(db, servicio, conversacion_id, id.get_ref<const std::string&>(), vigente_);
}

std::expected<void, std::string> reintentar_presentacion(tl_db::DbOwner& db, Servicio& servicio, const Turno& turno,
                                                         const std::function<bool()>& vigente) {
  const auto compra = estado::ultimo(db, turno.conversation_ref, turno.cuenta_ref);
  if (!compra) return std::unexpected(compra.error());
  if (!*compra) return {};
  const estado::Compra& c = **compra;
  // A purchase that already has a presentado_orden needs no recovery.
  if ((c.estado != "por_presentar" && c.estado != "total_pendiente") || c.presentado_orden) return {};
  // julianday turns both times into numbers, so the comparison does not depend on how each text is
  // written.
  const auto filas =
      de_nube(turno.conversacion_id)
          ? db.select(
                "SELECT id,content FROM dulvo_tienda_mensajes WHERE conversacion_id=? AND cuenta_ref=? AND "
                "direction='outbound' AND julianday(created_at)>=julianday(?) AND status IN "
                "('sent','delivered','read') ORDER BY orden DESC LIMIT 30",
                json::array({turno.conversacion_id, turno.cuenta_ref, c.created_at}))
          : db.select(
                "SELECT id,content FROM dulvo_mensajes WHERE conversacion_id=? AND direction='outbound'\n"
                "        AND julianday(created_at)>=julianday(?) AND (status IN ('sent','delivered','read') OR "
                "EXISTS\n        (SELECT 1 FROM dulvo_outbox o WHERE o.mensaje_id=dulvo_mensajes.id AND "
                "o.estado='sent')) ORDER BY orden DESC LIMIT 30",
                json::array({turno.conversacion_id, c.created_at}));
  if (!filas) return std::unexpected("No se pudo comprobar la entrega anterior del resumen");
  const std::string& resumen = texto_a_presentar(c);
  // Rows run from newest to oldest and the loop stops at the first one with the text, even if its
  // check fails; older matches are not tried.
  for (const json& f : *filas) {
    if (!contiene(f.value("content", json()), resumen)) continue;
    const json& id = f.value("id", json());
    if (id.is_string()) {
      // A check that fails now leaves the purchase as it was; the next turn looks again.
      (void)presentado_interno(db, servicio, turno.conversacion_id, id.get_ref<const std::string&>(), vigente);
    }
    break;
  }
  return {};
}

}  // namespace tienda
