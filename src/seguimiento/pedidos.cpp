/*
 * Turns one CRM message into either a row in dulvo_crm_seguimientos, an answer in the outgoing
 * queue, or omissions. atender_pedido_en parses the message first and branches on its tipo, so
 * every kind of request needs a valid plan and step. Checks and stores both begin by locating the
 * conversation with donde_vive, because the result decides the conversation id, the context mark
 * and the message order that is kept. That order, hasta_orden, links the steps: the draft's value
 * is reused by its send and by a check, so a customer message that came in between is still
 * noticed.
 */
#include "src/seguimiento/pedidos.h"

#include <optional>

#include "base/filas.h"
#include "src/seguimiento/compuerta.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

constexpr std::string_view CONVERSACION =
    "SELECT id, agente_id, contacto_id, automatic FROM dulvo_conversaciones WHERE id = ?";

// Only a draft in state listo counts. One that is still recibido or was omitted gives no row, and
// the callers then do without a draft order.
constexpr std::string_view HASTA_DEL_BORRADOR =
    "SELECT hasta_orden FROM dulvo_crm_seguimientos WHERE plan_id = ? AND paso = ? AND tipo = 'borrador' AND estado "
    "= 'listo'";

// The conflict clause turns the affected-row count into the answer guardar_en needs: 1 means the
// request is new, 0 means the plan, step and type already have a row. The attempt starts at 1.
constexpr std::string_view INSERTAR =
    "INSERT INTO dulvo_crm_seguimientos (id, plan_id, paso, tipo, canal, conversacion_id, referencia, texto, "
    "contexto, estado, seq, created_at, updated_at, intento, hasta_orden, emisor, vence_at)\n"
    "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'recibido', ?, ?, ?, 1, ?, ?, ?)\n"
    "         ON CONFLICT (plan_id, paso, tipo) DO NOTHING";

// Clears what the omitted attempt left behind and raises intento, so step 2 of plan P goes from
// attempt 1 to 2 and its outbox key gains ":2". Canal, id and created_at keep their first values.
// The nine values come before the three key parts, and the parameters must be in that order.
constexpr std::string_view REARMAR =
    "UPDATE dulvo_crm_seguimientos SET estado = 'recibido', motivo = '', mensaje_id = NULL, texto = ?, contexto = ?, "
    "conversacion_id = ?, referencia = ?, emisor = ?, hasta_orden = ?, seq = ?, vence_at = ?, intento = intento + 1, "
    "updated_at = ?\n"
    "                  WHERE plan_id = ? AND paso = ? AND tipo = ?";

// The text of a message body's member, cleaned and cut; empty when missing or not text.
std::string campo(const json& cuerpo, std::string_view nombre, std::size_t maximo) {
  if (!cuerpo.is_object()) return {};
  const auto it = cuerpo.find(nombre);
  if (it == cuerpo.end() || !it->is_string()) return {};
  return limpio(it->get_ref<const std::string&>(), maximo);
}

// Accepts ASCII letters, digits, '-' and '_' only. As ':' is refused, a plan id cannot blur the
// parts of the event keys that are joined with colons.
bool plan_valido(std::string_view plan) {
  if (plan.empty()) return false;
  for (const char c : plan) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A missing row is a success with an empty optional; the error branch is kept for a query that
// failed.
std::expected<std::optional<json>, std::string> conversacion_local(tl_db::Conexion& conn, std::string_view id) {
  auto f = filas(conn, CONVERSACION, json::array({id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::optional<json>();
  return std::optional<json>(f->front());
}

// The context as the table stores it, marked when the conversation is nowhere to be found.
std::string contexto_de(json contexto, const Lugar& lugar) {
  if (!contexto.is_object()) contexto = json::object();
  if (lugar.tipo == Lugar::Tipo::Desconocida) contexto["conversacion_desconocida"] = true;
  // The replace handler swaps invalid UTF-8 for the replacement character. With the default strict
  // handler, dump would throw on such bytes.
  return contexto.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Stores an absent value as SQL NULL instead of an empty string.
json o_nulo(const std::string& texto) { return texto.empty() ? json(nullptr) : json(texto); }

// The order a listo draft of the same step was written up to, when it has one.
std::expected<std::optional<std::int64_t>, std::string> hasta_del_borrador(tl_db::Conexion& conn,
                                                                           const Pedido& pedido) {
  auto f = filas(conn, HASTA_DEL_BORRADOR, json::array({pedido.plan_id, pedido.paso}));
  if (!f) return std::unexpected(f.error());
  // No draft and a draft without an order give the same empty result, so guardar_en falls back to
  // the latest order and verificar_en skips its extra check.
  if (f->empty()) return std::optional<std::int64_t>();
  const auto it = f->front().find("hasta_orden");
  if (it == f->front().end()) return std::optional<std::int64_t>();
  return ::filas::entero_si(*it);
}

// Answers from the state at this moment and writes no follow-up row. The gate speaks first, then
// the check against the draft's order, and the result goes out as a queued event.
std::expected<void, std::string> verificar_en(tl_db::Conexion& conn, const Pedido& pedido, std::string_view ahora) {
  auto lugar = donde_vive(conn, pedido);
  if (!lugar) return std::unexpected(lugar.error());
  const std::string conversacion_id = lugar->tipo == Lugar::Tipo::Local ? t(lugar->conversacion, "id") : "";
  // The gate takes a table row, so this builds one in memory under the column names, with an empty
  // context apart from the unknown-conversation mark.
  const json fila = {{"plan_id", pedido.plan_id},
                     {"paso", pedido.paso},
                     {"tipo", "verificar"},
                     {"canal", pedido.canal},
                     {"referencia", pedido.referencia},
                     {"conversacion_id", conversacion_id},
                     {"contexto", contexto_de(json::object(), *lugar)},
                     {"emisor", pedido.emisor}};
  auto motivo = impedimento_en(conn, fila, false, ahora);
  if (!motivo) return std::unexpected(motivo.error());
  // Asked only when the gate found nothing, so its reason is never overwritten. If the draft was
  // written up to order 14 and the customer's message has order 15, the answer becomes "contesto".
  if (!*motivo && !conversacion_id.empty()) {
    auto hasta = hasta_del_borrador(conn, pedido);
    if (!hasta) return std::unexpected(hasta.error());
    if (*hasta) {
      auto entrante = entrante_despues_de(conn, conversacion_id, **hasta);
      if (!entrante) return std::unexpected(entrante.error());
      if (*entrante) *motivo = "contesto";
    }
  }
  json cuerpo = {{"plan_id", pedido.plan_id}, {"paso", pedido.paso},   {"tipo", "verificacion"},
                 {"resultado", "ok"},         {"token", pedido.token}, {"at", ahora}};
  if (*motivo) {
    cuerpo["resultado"] = "omitido";
    cuerpo["motivo"] = **motivo;
  }
  // Without a token each verification is an answer of its own; with one, a repeat is the same question.
  const std::string evento = "verificacion:" + pedido.plan_id + ":" + std::to_string(pedido.paso) + ":" +
                             (pedido.token.empty() ? std::string(ahora) : pedido.token);
  auto nuevo = encolar_salida_en(conn, "seguimiento_resultado", evento, cuerpo, ahora);
  if (!nuevo) return std::unexpected(nuevo.error());
  // False means the event was already queued. Only its key is passed on, not the body just built,
  // so a repeated token does not replace the earlier answer.
  if (!*nuevo) return reenviar_salida_en(conn, evento, ahora);
  return {};
}

// Tries the insert first and looks at the existing row only when that adds nothing. The row's
// state then decides between ignoring the repeat, re-arming the step and delivering its result
// again.
std::expected<void, std::string> guardar_en(tl_db::Conexion& conn, const Pedido& pedido, std::string_view ahora) {
  auto lugar = donde_vive(conn, pedido);
  if (!lugar) return std::unexpected(lugar.error());
  const bool local = lugar->tipo == Lugar::Tipo::Local;
  const std::string conversacion_id = local ? t(lugar->conversacion, "id") : "";
  const std::string contexto = contexto_de(pedido.contexto, *lugar);
  // Stays NULL when the conversation is not local, since there are no local messages to count
  // from.
  json hasta_orden = nullptr;
  if (local) {
    std::optional<std::int64_t> hasta;
    // A send takes over its draft's order. With a draft up to 14 and a customer message at 15,
    // storing 15 here would hide that message from later comparisons; storing 14 keeps it visible.
    if (pedido.tipo == "envio") {
      auto del_borrador = hasta_del_borrador(conn, pedido);
      if (!del_borrador) return std::unexpected(del_borrador.error());
      hasta = *del_borrador;
    }
    // Reached by drafts, and by sends with no ready draft or one without an order: the
    // conversation's latest order becomes the starting point.
    if (!hasta) {
      auto ultimo = ultimo_orden_en(conn, conversacion_id);
      if (!ultimo) return std::unexpected(ultimo.error());
      hasta = *ultimo;
    }
    hasta_orden = *hasta;
  }
  auto id = id_nuevo("sg");
  if (!id) return std::unexpected(id.error());
  auto insertadas = exec(conn, INSERTAR,
                         json::array({*id, pedido.plan_id, pedido.paso, pedido.tipo, pedido.canal,
                                      o_nulo(conversacion_id), pedido.referencia, pedido.texto, contexto, pedido.seq,
                                      ahora, ahora, hasta_orden, pedido.emisor, o_nulo(pedido.vence_at)}));
  if (!insertadas) return std::unexpected(insertadas.error());
  if (*insertadas == 1) return {};

  // One key array serves both the lookup and the end of the update's parameters, so both address
  // the same row.
  const json clave = json::array({pedido.plan_id, pedido.paso, pedido.tipo});
  auto previa = filas(conn,
                      "SELECT estado, motivo, intento FROM dulvo_crm_seguimientos WHERE plan_id = ? AND paso = ? "
                      "AND tipo = ?",
                      clave);
  if (!previa) return std::unexpected(previa.error());
  if (previa->empty()) return {};
  const json& fila = previa->front();
  const std::string estado = t(fila, "estado");
  // The step is still on its way, so the repeat changes nothing, not even when it carries a
  // different text or context.
  if (estado == "recibido" || estado == "encolado") return {};
  // Other omission reasons are final for this step and fall through to the resend below.
  if (estado == "omitido" && rearmable(t(fila, "motivo"))) {
    json params = json::array({pedido.texto, contexto, o_nulo(conversacion_id), pedido.referencia, pedido.emisor,
                               hasta_orden, pedido.seq, o_nulo(pedido.vence_at), ahora});
    for (const auto& c : clave) params.push_back(c);
    auto r = exec(conn, REARMAR, params);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // Reached by listo, by sent steps and by final omissions. The event key includes the stored
  // attempt, so after a re-arm it is the result of the latest attempt that is delivered again.
  return reenviar_salida_en(conn, evento_resultado(pedido.plan_id, pedido.paso, pedido.tipo, n(fila, "intento")),
                            ahora);
}

}  // namespace

// Checks run in a fixed order: type, plan, step, then text for a send. Optional fields that are
// missing or of the wrong type become empty instead of failing the request.
std::expected<Pedido, std::string> Pedido::de_mensaje(const enlace::Mensaje& mensaje) {
  Pedido p;
  if (mensaje.tipo == "seguimiento_verificar") {
    p.tipo = "verificar";
  } else if (mensaje.tipo == "seguimiento_borrador") {
    p.tipo = "borrador";
  } else if (mensaje.tipo == "seguimiento_whatsapp") {
    p.tipo = "envio";
  } else if (mensaje.tipo == "seguimiento_cancelar") {
    p.tipo = "cancelar";
  } else {
    return std::unexpected("tipo " + mensaje.tipo);
  }
  const json& cuerpo = mensaje.cuerpo;
  p.plan_id = campo(cuerpo, "plan_id", 80);
  if (!plan_valido(p.plan_id)) return std::unexpected(std::string("pedido sin plan"));
  const json paso = cuerpo.is_object() ? cuerpo.value("paso", json()) : json();
  const auto valor = ::filas::entero_si(paso);
  // Steps count from 1, so 0 and negatives are refused along with values that cannot be read as an
  // integer.
  if (!valor || *valor < 1) return std::unexpected(std::string("pedido sin paso"));
  p.paso = *valor;
  // Anything but "email", including a missing channel, is taken as "whatsapp".
  p.canal = campo(cuerpo, "canal", 20) == "email" ? "email" : "whatsapp";
  p.texto = campo(cuerpo, "texto", 8000);
  // Tested after cleaning, so a text that cleaning empties is refused as well.
  if (p.tipo == "envio" && p.texto.empty()) return std::unexpected(std::string("envío sin texto"));
  p.referencia = campo(cuerpo, "referencia", 80);
  p.conversacion_id = campo(cuerpo, "conversacion_id", 120);
  p.emisor = digitos(campo(cuerpo, "emisor", 40));
  p.token = campo(cuerpo, "token", 80);
  p.vence_at = campo(cuerpo, "vence_at", 40);
  if (cuerpo.is_object()) {
    if (const auto it = cuerpo.find("contexto"); it != cuerpo.end() && it->is_object()) p.contexto = *it;
    if (const auto it = cuerpo.find("max"); it != cuerpo.end()) {
      // A top-level max is folded into the context and wins over a max already inside it. This
      // line comes after the context is copied, as that copy would otherwise drop it.
      if (const auto max = ::filas::entero_si(*it)) p.contexto["max"] = *max;
    }
  }
  p.seq = mensaje.seq;
  return p;
}

// Tries the most direct evidence first: the request's own conversation id, then the opportunity
// named by referencia, then what the id alone says. The first local row found ends the search.
std::expected<Lugar, std::string> donde_vive(tl_db::Conexion& conn, const Pedido& pedido) {
  const bool en_la_nube = pedido.conversacion_id.starts_with("nube:");
  if (!pedido.conversacion_id.empty() && !en_la_nube) {
    auto fila = conversacion_local(conn, pedido.conversacion_id);
    if (!fila) return std::unexpected(fila.error());
    if (*fila) return Lugar{Lugar::Tipo::Local, **fila};
  }
  if (!pedido.referencia.empty()) {
    auto f =
        filas(conn, "SELECT conversacion_id, nube_conversacion_id, canal FROM dulvo_crm_oportunidades WHERE id = ?",
              json::array({pedido.referencia}));
    if (!f) return std::unexpected(f.error());
    if (!f->empty()) {
      const json& oportunidad = f->front();
      // An opportunity with a local id whose row is gone does not settle the matter; the search
      // goes on to the rules below. Its cloud id is looked at only when the local one is empty.
      if (const std::string suya = t(oportunidad, "conversacion_id"); !suya.empty()) {
        auto fila = conversacion_local(conn, suya);
        if (!fila) return std::unexpected(fila.error());
        if (*fila) return Lugar{Lugar::Tipo::Local, **fila};
      } else if (!t(oportunidad, "nube_conversacion_id").empty()) {
        return Lugar{Lugar::Tipo::Nube, nullptr};
      }
    }
  }
  // With no id at all the conversation counts as cloud, even if referencia matched nothing.
  // Desconocida is therefore left for a plain id that no local row and no opportunity knows.
  if (pedido.conversacion_id.empty() || en_la_nube) return Lugar{Lugar::Tipo::Nube, nullptr};
  // A cloud id may arrive without the "nube:" prefix; an opportunity that recorded it is enough to
  // place it in the cloud.
  auto f = filas(conn, "SELECT 1 AS uno FROM dulvo_crm_oportunidades WHERE nube_conversacion_id = ? LIMIT 1",
                 json::array({pedido.conversacion_id}));
  if (!f) return std::unexpected(f.error());
  return Lugar{f->empty() ? Lugar::Tipo::Desconocida : Lugar::Tipo::Nube, nullptr};
}

std::expected<void, std::string> cancelar_pedido_en(tl_db::Conexion& conn, std::string_view plan_id, std::int64_t paso,
                                                    std::string_view ahora) {
  // A draft and a send of the same step are separate rows, so there can be several to omit. With
  // none pending, the cancellation succeeds without writing.
  auto pendientes = filas(conn,
                          "SELECT tipo FROM dulvo_crm_seguimientos WHERE plan_id = ? AND paso = ? AND estado IN "
                          "('recibido', 'listo', 'encolado')",
                          json::array({plan_id, paso}));
  if (!pendientes) return std::unexpected(pendientes.error());
  for (const auto& fila : *pendientes) {
    // Stops at the first failure and returns it, leaving the caller to undo the omissions already
    // made.
    if (auto r = omitir_en(conn, plan_id, paso, t(fila, "tipo"), "cancelado_por_crm", ahora); !r) return r;
  }
  return {};
}

std::expected<void, std::string> atender_pedido_en(tl_db::Conexion& conn, const enlace::Mensaje& mensaje,
                                                   std::string_view ahora) {
  auto pedido = Pedido::de_mensaje(mensaje);
  if (!pedido) return std::unexpected(pedido.error());
  if (pedido->tipo == "cancelar") return cancelar_pedido_en(conn, pedido->plan_id, pedido->paso, ahora);
  if (pedido->tipo == "verificar") return verificar_en(conn, *pedido, ahora);
  return guardar_en(conn, *pedido, ahora);
}

}  // namespace crm_seguimiento
