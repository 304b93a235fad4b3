/*
 * Turns a cart request into a stored quote, and later that quote into an order at the store.
 * preparar sends the cart unconfirmed and keeps the exact body sent as "_request" in the stored
 * result. confirmar takes that body back out and changes only its confirmed flag, so what is
 * ordered is what was quoted. The purchase's state decides the path: 'presentado' may lead to a
 * creating POST, while the later states only ask the store by reference, so a doubtful answer does
 * not lead to a second creation.
 */
#include "src/nube/tienda_canasta.h"

#include <array>
#include <string_view>

#include "base/json_puente.h"
#include "src/nube/tienda_confirmacion.h"
#include "src/nube/tienda_local.h"
#include "src/nube/tienda_texto_compra.h"

namespace tienda::local {

namespace {

using json = nlohmann::json;

constexpr auto MIEMBROS =
    std::to_array<std::string_view>({"items", "customer", "pickup", "shipping_method_id", "shipping_zone",
                                     "payment_method", "coupon_code", "language"});

bool es_verdadero(const json& v) { return v.is_boolean() && v.get<bool>(); }

std::string ruta_de_pedido(const Turno& turno, std::string_view summary_ref) {
  return "/dulvo/v1/store/orders?conversation_ref=" + turno.conversation_ref + "&reference=" + std::string(summary_ref);
}

// The follow-up of an order in the making or made: the store's news about it, when it knows the cart. A failed call
// changes nothing.
std::expected<void, std::string> seguir(tl_db::DbOwner& db, Servicio& servicio, const std::string& ruta,
                                        const estado::Compra& compra) {
  const auto r = servicio.llamar("GET", ruta, std::nullopt);
  if (!r || !es_verdadero(miembro(*r, "found"))) return {};
  if (es_texto(miembro(*r, "status"), "proposed")) {
    return estado::volver_a_presentar(db, compra.summary_ref, "presentado", std::nullopt);
  }
  return estado::guardar_resultado(db, compra.summary_ref, *r);
}

}  // namespace

std::expected<json, std::string> preparar(tl_db::DbOwner& db, Servicio& servicio, Turno& turno, const json& pedido,
                                          const std::function<bool()>& vigente_) {
  bool admitido = pedido.is_object();
  // admitido is tested first because key() throws on the iterator of a value that is not an
  // object, such as an array.
  for (auto it = pedido.begin(); admitido && it != pedido.end(); ++it) {
    admitido = std::ranges::find(MIEMBROS, std::string_view(it.key())) != MIEMBROS.end();
  }
  if (!admitido) return std::unexpected("La canasta solo admite productos y los datos de entrega del contrato");
  json canasta = pedido;
  const json idioma_pedido = canasta.value("language", json());
  const std::string idioma = idioma_pedido.is_string() ? idioma_pedido.get<std::string>() : "es";
  canasta.erase("language");

  const auto actual = estado::ultimo(db, turno.conversation_ref, turno.cuenta_ref);
  if (!actual) return std::unexpected(actual.error());
  if (*actual && (*actual)->estado == "pedido") {
    json anterior = miembro((*actual)->resultado, "_request");
    if (anterior.is_object()) {
      // These members are added below before the cart is sent; without them the old request
      // compares equal to a bare cart. Language plays no part, so the same cart in another
      // language still finds the order.
      for (const char* propio : {"reference", "conversation_ref", "confirmed"}) anterior.erase(propio);
    }
    // The customer asks again for the cart that is already an order: the order is what the model gets.
    if (anterior == canasta) {
      if (auto r = refrescar_turno(db, turno); !r) return std::unexpected(r.error());
      return datos_citables((*actual)->resultado);
    }
  }

  // Repeating the same cart in the same turn and language gives the same reference, while a new
  // turn gives a new one.
  const std::string ref = referencia("canasta:" + turno.conversation_ref + ":" + turno.turno_id + ":" + idioma + ":" +
                                     json_puente::escribir(canasta));
  json cuerpo = canasta;
  cuerpo["reference"] = ref;
  cuerpo["conversation_ref"] = turno.conversation_ref;
  cuerpo["confirmed"] = false;
  auto respuesta = servicio.llamar("POST", RUTA_CANASTA, cuerpo);
  if (!respuesta) return std::unexpected(respuesta.error());
  // The request blocked, so control of the conversation may have changed meanwhile; in that case
  // the quote is not recorded.
  if (auto v = vigente(vigente_); !v) return std::unexpected(v.error());
  // order_created has to be present and false; a missing or non-boolean value is refused like
  // true, since it leaves open whether an order exists.
  const json creado = miembro(*respuesta, "order_created");
  if (!es_texto(miembro(*respuesta, "status"), "proposed") || !es_texto(miembro(*respuesta, "reference"), ref) ||
      !creado.is_boolean() || creado.get<bool>()) {
    return std::unexpected("La tienda no confirmó la cotización de esta canasta");
  }
  const json& review = (*respuesta)["review"];
  if (!review.is_object()) return std::unexpected("La tienda no entregó la cotización completa");
  const auto texto = resumen(review, idioma);
  if (!texto) return std::unexpected(texto.error());
  json& r = *respuesta;
  r["_provider"] = "local";
  r["_request"] = cuerpo;
  r["_language"] = idioma;
  r["summary_ref"] = ref;
  r["summary_text"] = *texto;
  if (auto g = estado::guardar_resumen(db, turno, ref, *texto, r); !g) return std::unexpected(g.error());
  if (auto f = refrescar_turno(db, turno); !f) return std::unexpected(f.error());
  return datos_citables(r);
}

// Success does not mean that an order exists: it is also the answer when there was nothing to do,
// when the customer's texts were no yes, or when the purchase was left as uncertain.
std::expected<void, std::string> confirmar(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                           const estado::Compra& compra, const std::vector<std::string>& textos,
                                           const std::function<bool()>& vigente_) {
  const std::string ruta = ruta_de_pedido(turno, compra.summary_ref);
  const std::string& e = compra.estado;
  // An order may already exist in these states, so the store is only asked and the cart is not
  // posted again.
  if (e == "pedido" || e == "pagado" || e == "creando" || e == "incierto") {
    return seguir(db, servicio, ruta, compra);
  }
  if (e != "presentado" || !compra.presentado_orden) return {};

  const auto tanda = mensajes_desde(db, turno, *compra.presentado_orden);
  if (!tanda) return std::unexpected(tanda.error());
  // mensajes_desde returns at most 32 rows, so a batch it cut short has 32 and is refused here as
  // well.
  if (tanda->empty() || tanda->size() > 30) return {};
  std::vector<std::string> del_cliente;
  for (const json& m : *tanda) {
    if (!es_texto(miembro(m, "direction"), "inbound") || !es_texto(miembro(m, "message_type"), "text")) return {};
    const json contenido = miembro(m, "content");
    del_cliente.push_back(contenido.is_string() ? contenido.get<std::string>() : std::string());
  }
  // The stored batch must equal the texts this turn answers. If the turn answers "sí" and "espera"
  // has arrived since, the lists differ and nothing is confirmed.
  if (del_cliente != textos || !confirmacion::son_un_si(del_cliente)) return {};
  if (auto v = vigente(vigente_); !v) return v;
  const auto config = configuracion(db, turno.agente_id);
  if (!config) return std::unexpected(config.error());
  if (!config->compras_activas) return {};

  // The store must still hold the quote, and no order for it, before the cart goes back confirmed.
  const auto antes = servicio.llamar("GET", ruta, std::nullopt);
  // Stops before an order is requested: the purchase becomes uncertain, which sends a later call
  // to seguir, and the note joins the turn's prompt text.
  const auto en_duda = [&](std::string_view nota) -> std::expected<void, std::string> {
    if (auto r = estado::incierto(db, compra.summary_ref); !r) return r;
    turno.contexto += nota;
    return {};
  };
  if (!antes || estado::es_error(*antes)) return en_duda(NOTA_C);
  if (!es_verdadero(miembro(*antes, "found"))) return en_duda(NOTA_B);
  if (es_verdadero(miembro(*antes, "order_created"))) return estado::guardar_resultado(db, compra.summary_ref, *antes);
  if (!es_texto(miembro(*antes, "status"), "proposed")) return en_duda(NOTA_A);

  const json solicitado = miembro(compra.resultado, "_request");
  if (!solicitado.is_object()) return std::unexpected("No se conservó la canasta exacta que se presentó");
  json cuerpo = solicitado;
  cuerpo["confirmed"] = true;
  // The claim precedes the POST so that a stop in between leaves a purchase that later calls only
  // follow up; without the claim nothing is sent.
  const auto reclamada = estado::reclamar(db, compra.summary_ref, "presentado");
  if (!reclamada) return std::unexpected(reclamada.error());
  if (!*reclamada) return {};
  // From here on the purchase stays 'creando' whatever happens, and a later follow-up settles it.
  if (auto v = vigente(vigente_); !v) return v;
  const auto creado = servicio.llamar("POST", RUTA_CANASTA, cuerpo);
  if (creado && es_texto(miembro(*creado, "reference"), compra.summary_ref) &&
      es_verdadero(miembro(*creado, "order_created"))) {
    return estado::guardar_resultado(db, compra.summary_ref, *creado);
  }
  // Marked before asking again, so that if this last request fails too, the purchase is already
  // where seguir will pick it up.
  if (auto r = estado::incierto(db, compra.summary_ref); !r) return r;
  const auto despues = servicio.llamar("GET", ruta, std::nullopt);
  if (despues && es_verdadero(miembro(*despues, "found")) && es_verdadero(miembro(*despues, "order_created"))) {
    return estado::guardar_resultado(db, compra.summary_ref, *despues);
  }
  return {};
}

}  // namespace tienda::local
