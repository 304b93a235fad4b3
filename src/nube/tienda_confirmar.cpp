/*
 * Moves the conversation's latest purchase one step forward, using the customer's reply or a
 * status query to the store. confirmar_pendiente loads the purchase and chooses the route from its
 * provider and estado: local purchases go to local::confirmar, orders under way or finished to
 * refrescar_estado, and presented summaries or totals to confirmar_resumen. The last of these
 * claims the purchase in the database before it calls the store, then records the answer as a
 * result, a renewed presentation or an uncertainty that a later status query can settle. Database
 * failures come back as errors, while trouble with the store leaves the return value a success.
 * Notes for the model gather in turno.contexto.
 */
#include "src/nube/tienda_confirmar.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/nube/tienda_canasta.h"
#include "src/nube/tienda_texto_compra.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// Status refresh of an order in the making, uncertain, made or paid. A failed call changes nothing.
std::expected<void, std::string> refrescar_estado(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                  const estado::Compra& c) {
  // Two references are in use: the store is asked with the one referencia_real obtains from the
  // stored result, while the estado calls below find the purchase by c.summary_ref.
  const std::string ref = referencia_real(c.resultado, c.summary_ref);
  const auto respuesta =
      checkout(servicio, "payment-status",
               json{{"conversation_ref", turno.conversation_ref}, {"arguments", json{{"summary_ref", ref}}}});
  // An unanswered call adds no note, unlike an error answer below. The estado stays as it was, so
  // a later turn comes back here and asks again.
  if (!respuesta) return {};
  if (estado::es_error(*respuesta)) {
    // Only a creation whose outcome is open may be given up. An order already in "pedido" or
    // "pagado" is kept even if the store answers "not_created".
    const bool en_duda = c.estado == "incierto" || c.estado == "creando";
    const json creado = miembro(c.resultado, "order_created");
    // All three conditions must hold to release the purchase. With estado "incierto", code
    // "not_created" and no order_created in the result, it is released; with order_created true it
    // is not, because an order known to exist can also be in doubt, for instance after an
    // unanswered accept-total. Every other error leaves the purchase untouched and only warns the
    // model.
    if (es_texto(miembro(*respuesta, "code"), "not_created") && en_duda &&
        !(creado.is_boolean() && creado.get<bool>())) {
      // The release is stored before the note is added, so the model is not told it may prepare a
      // new summary when the database refused the change.
      if (auto r = estado::liberar_no_creado(db, c.summary_ref); !r) return r;
      turno.contexto += NOTA_NO_CREADO;
    } else {
      turno.contexto += NOTA_CONSULTA_FALLIDA;
    }
    return {};
  }
  return estado::guardar_resultado(db, c.summary_ref, *respuesta);
}

bool vacio_al_recortar(const std::string& t) { return utf8::recortar(t).empty(); }

// Whether `cola` equals the last elements of `lista`, in order.
bool es_cola_de(const std::vector<std::string>& cola, const std::vector<std::string>& lista) {
  // This test must come first: with a longer cola the subtraction below would give an iterator
  // before the start of lista, which is undefined behaviour. For cola {"si"} and lista {"hola",
  // "si"} the comparison starts at index 1 and succeeds. An empty cola matches every list.
  if (cola.size() > lista.size()) return false;
  return std::equal(cola.begin(), cola.end(), lista.end() - static_cast<std::ptrdiff_t>(cola.size()));
}

// Runs its checks from the cheapest reading to the store call, and each unmet condition before the
// claim returns success without a note, leaving the purchase pending for a later turn. The caller
// must have made sure that c.presentado_orden holds a value, since it is dereferenced at once.
std::expected<void, std::string> confirmar_resumen(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                   const estado::Compra& c, const std::vector<std::string>& mensajes,
                                                   const std::function<bool()>& vigente_) {
  const auto tanda = mensajes_desde(db, turno, *c.presentado_orden);
  if (!tanda) return std::unexpected(tanda.error());
  if (tanda->empty()) return {};
  std::size_t salientes = 0;
  for (const json& f : *tanda) {
    if (es_texto(miembro(f, "direction"), "outbound")) ++salientes;
  }
  // Too long an exchange since the presentation no longer counts as an answer to it. Exactly 30
  // messages with 3 outbound ones still pass; a 31st message or a 4th outbound one stops the step.
  if (tanda->size() > 30 || salientes >= 4) return {};
  // In "total_pendiente" the customer is answering the changed total, so the batch is checked
  // against that text and not against the first summary.
  const std::string& resumen = c.estado == "total_pendiente" ? c.total_text : c.resumen_text;
  if (tanda_interrumpida(*tanda, resumen)) return {};
  const std::vector<std::string> del_cliente = textos_del_cliente(*tanda);
  // Once something was sent after the presentation, earlier customer messages may belong to
  // earlier turns, so this turn's texts need only be the end of the list. After "hola", a reply
  // and "si", the list is {"hola", "si"} and mensajes {"si"} fits. With nothing sent in between,
  // the same mensajes would not fit, because "hola" would be missing from the turn.
  const bool coincide = salientes > 0 ? es_cola_de(mensajes, del_cliente) : mensajes == del_cliente;
  // A single message that is blank after trimming stops the whole step, even beside a clear
  // answer, since the messages are handed to the store together.
  if (!coincide || del_cliente.empty() || std::ranges::any_of(del_cliente, vacio_al_recortar)) return {};

  const json& ultima = tanda->back();
  const json id_ultimo = miembro(ultima, "id");
  // Built only from the conversation, the purchase and the last message's id, with no clock or
  // random part, so the same answer always gives the same input. A missing or non-text id counts
  // as empty, and the input then ends at the colon.
  const std::string turn_ref = referencia("confirmacion:" + turno.conversation_ref + ":" + c.summary_ref + ":" +
                                          (id_ultimo.is_string() ? id_ultimo.get<std::string>() : std::string()));
  // Asked after the reads and before the claim, so a turn that is no longer current stops without
  // having changed the purchase. The parameter carries an underscore because the name vigente
  // would otherwise hide the function called here.
  if (auto v = vigente(vigente_); !v) return v;
  const auto config = configuracion(db, turno.agente_id);
  if (!config) return std::unexpected(config.error());
  if (!config->compras_activas) return {};
  // The claim must precede the store call, so that a run which does not obtain it never sends a
  // confirmation. It is made against the estado read earlier. The copy c is not changed by it:
  // c.estado still says "presentado" or "total_pendiente" afterwards, and both the choice of the
  // step and the way back after a refusal depend on that.
  const auto reclamada = estado::reclamar(db, c.summary_ref, c.estado);
  if (!reclamada) return std::unexpected(reclamada.error());
  if (!*reclamada) return {};

  const bool total = c.estado == "total_pendiente";
  const std::string paso = total ? "accept-total" : "create";
  const json cuerpo = {{"conversation_ref", turno.conversation_ref},
                       {"summary_ref", referencia_real(c.resultado, c.summary_ref)},
                       {"confirmation", json{{"messages", del_cliente}, {"turn_ref", turn_ref}}}};
  const auto respuesta = checkout(servicio, paso, cuerpo);
  // No answer does not mean no order: the store may have acted before the reply was lost. The
  // purchase is therefore marked uncertain and not presented again, which could lead to a second
  // order, and refrescar_estado asks about it in a later turn.
  if (!respuesta) {
    if (auto r = estado::incierto(db, c.summary_ref); !r) return r;
    turno.contexto += "\nLa compra no pudo comprobarse: " + respuesta.error() + ". No anuncies creación ni pago.";
    return {};
  }
  const json ok = miembro(*respuesta, "ok");
  // Either sign is enough for a refusal: ok being false, or the mere presence of an "error" key,
  // so {"ok": true, "error": null} is refused too. An answer with neither, even one without ok, is
  // stored as a result.
  if ((ok.is_boolean() && !ok.get<bool>()) || (respuesta->is_object() && respuesta->contains("error"))) {
    // The renewed presentation is placed at the last message read, not at the old position, so the
    // exchange is measured from there next time. Without a whole number to place it at, the step
    // fails before changing the estado.
    const auto orden = filas::entero_si(miembro(ultima, "orden"));
    if (!orden) return std::unexpected("No se pudo conservar el orden de la confirmación rechazada");
    // Passing c.estado returns the purchase to what it was before the claim, so a refused total
    // waits as a total again and not as a new summary.
    if (auto r = estado::volver_a_presentar(db, c.summary_ref, c.estado, *orden); !r) return r;
    turno.contexto += total ? NOTA_TOTAL_RECHAZADO : NOTA_CREACION_RECHAZADA;
    return {};
  }
  return estado::guardar_resultado(db, c.summary_ref, *respuesta);
}

}  // namespace

std::expected<void, std::string> confirmar_pendiente(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                     const std::vector<std::string>& mensajes,
                                                     const std::function<bool()>& vigente) {
  const auto compra = estado::ultimo(db, turno.conversation_ref, turno.cuenta_ref);
  if (!compra) return std::unexpected(compra.error());
  if (!*compra) return {};
  // A reference into compra, which must stay alive for the rest of the function.
  const estado::Compra& c = **compra;
  // Tested before any estado, so a local purchase never reaches the remote calls below, whatever
  // its estado.
  if (es_texto(miembro(c.resultado, "_provider"), "local")) {
    return local::confirmar(db, servicio, turno, c, mensajes, vigente);
  }
  if (c.estado == "pedido" || c.estado == "pagado" || c.estado == "creando" || c.estado == "incierto") {
    return refrescar_estado(db, servicio, turno, c);
  }
  // The second condition protects confirmar_resumen, which dereferences presentado_orden
  // unchecked. A presented purchase without it falls through and is left as it is.
  if ((c.estado == "presentado" || c.estado == "total_pendiente") && c.presentado_orden) {
    return confirmar_resumen(db, servicio, turno, c, mensajes, vigente);
  }
  return {};
}

}  // namespace tienda
