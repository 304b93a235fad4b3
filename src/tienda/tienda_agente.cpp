/*
 * Joins the store's side of a turn to the agent's persona. preparar_con has the turn prepared,
 * lets the planner run store operations when the store is connected, and then copies the resulting
 * context into the persona. The tienda::Turno is the shared state: operations run while planning
 * can extend its fuente, so the copies and the later calls to sumar_material and fuente must come
 * after planning. texto_final closes the path by choosing between the reply and the store's own
 * text.
 */
#include "src/tienda/tienda_agente.h"

#include <algorithm>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/nube/tienda_texto_compra.h"
#include "src/tienda/tienda_modelo.h"
#include "src/tienda/tienda_preparar.h"

namespace tienda_agente {

namespace {

using json = nlohmann::json;

// The result points into persona.habilidades, so it holds only while that list is not changed;
// null when the skill is absent or off.
habilidades::EnTurno* ecommerce_activa(persona::Persona& persona) {
  const auto it =
      std::ranges::find_if(persona.habilidades, [](const auto& h) { return h.clave == "ecommerce" && h.activa; });
  return it == persona.habilidades.end() ? nullptr : &*it;
}

void planear(tl_db::DbOwner& db, tienda::Servicio& servicio, tienda::Turno& turno,
             const std::vector<std::string>& mensajes, std::string_view historial, bool prueba,
             const std::function<bool()>& vigente, const tienda_turno::Motor& motor, persona::Persona& persona) {
  const habilidades::EnTurno* compras = ecommerce_activa(persona);
  // The skill's instructions count only while it is active; without it the planner still gets the
  // agent's context and customer journey.
  const std::string instrucciones = persona.context + "\n" + persona.customer_journey + "\n" +
                                    (compras != nullptr ? compras->instrucciones : std::string());
  std::string juntos;
  for (std::size_t i = 0; i < mensajes.size(); ++i) {
    if (i > 0) juntos += "\n";
    juntos += mensajes[i];
  }
  // The callback runs each operation against this same turn, so what one operation adds to it is
  // there for the next.
  const auto plan = tienda_turno::planificar(
      turno.contexto, historial, juntos, instrucciones, motor, [&](const std::string& op, const json& args) {
        return tienda::ejecutar_modelo_con(db, servicio, turno, op, args, prueba, vigente);
      });
  // Results are added once planning is over, in the order of the steps, so the reply's prompt
  // shows what the store answered.
  for (const auto& [op, resultado] : plan.pasos) {
    turno.contexto += "\nResultado de " + op + " (datos de este turno): " + json_puente::escribir(resultado);
  }
  if (plan.limite) turno.contexto += LIMITE;
}

}  // namespace

std::string historial(const std::vector<presupuesto::Mensaje>& mensajes) {
  // The comparison comes first because the subtraction is unsigned: 42 messages start at index 12,
  // while 5 would wrap around instead of starting at 0.
  const std::size_t desde = mensajes.size() > HISTORIAL_MAXIMO ? mensajes.size() - HISTORIAL_MAXIMO : 0;
  json lista = json::array();
  for (std::size_t i = desde; i < mensajes.size(); ++i) {
    lista.push_back({{"del_negocio", mensajes[i].saliente}, {"texto", mensajes[i].content}});
  }
  return json_puente::escribir(lista);
}

bool en_juego(const tienda::Turno& turno) { return turno.conectada || turno.precios_de_tienda || turno.sin_comprobar; }

std::expected<tienda::Turno, std::string> preparar_con(
    tl_db::DbOwner& db, tienda::Servicio& servicio, std::string_view agente_id, std::string_view conversacion_id,
    std::string_view turno_ref, const std::vector<std::string>& mensajes, std::string_view historial, bool prueba,
    const std::function<bool()>& vigente, const tienda_turno::Motor& motor, persona::Persona& persona) {
  auto turno =
      tienda::preparar_turno_con(db, servicio, agente_id, conversacion_id, turno_ref, mensajes, prueba, vigente);
  if (!turno) return turno;
  // A turn without the store is returned as a success and the persona stays as it was, without the
  // closing text.
  if (!en_juego(*turno)) return turno;
  // An unchecked connection is in play but not connected: it skips the planner and still writes
  // its warning into the persona below.
  if (turno->conectada) planear(db, servicio, *turno, mensajes, historial, prueba, vigente, motor, persona);
  if (habilidades::EnTurno* compras = ecommerce_activa(persona)) {
    compras->contexto = turno->contexto;
    compras->contexto_base = turno->fuente;
  }
  persona.complemento += "\n" + turno->contexto + std::string(CIERRE);
  return turno;
}

std::expected<tienda::Turno, std::string> preparar(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view conversacion_id, std::string_view turno_ref,
                                                   const std::vector<std::string>& mensajes, std::string_view historial,
                                                   bool prueba, const std::function<bool()>& vigente,
                                                   const tienda_turno::Motor& motor, persona::Persona& persona) {
  tienda::TirsaNube nube = tienda::TirsaNube::nueva(db);
  return preparar_con(db, nube, agente_id, conversacion_id, turno_ref, mensajes, historial, prueba, vigente, motor,
                      persona);
}

void sumar_material(agente_nuevo::Material& material, const tienda::Turno& turno) {
  if (!en_juego(turno)) return;
  // The entry is added even when fuente is empty, as after a connection that could not be checked.
  material.entradas.push_back({std::string(PIEZA), turno.fuente, false});
}

revision_final::Fuente fuente(const persona::Persona& persona, const std::vector<std::string>& documentos,
                              const tienda::Turno& turno) {
  auto f = revision_final::fuente_de(persona, documentos);
  // A store connected just for purchases adds nothing to the review's sources; its prices stay
  // those of the documents.
  if (turno.precios_de_tienda) {
    f.textos.push_back(turno.fuente);
    f.tienda = turno.fuente;
  }
  return f;
}

std::string texto_final(std::string texto, const tienda::Turno& turno) {
  // A blank status text lets the reply through unchanged. Otherwise the reply is dropped whole and
  // the text comes from the purchase and its status.
  if (utf8::recortar(turno.texto_compra).empty()) return texto;
  return tienda::texto_al_cliente(turno.compra, turno.texto_compra);
}

}  // namespace tienda_agente
