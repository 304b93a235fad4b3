/*
 * Connects a reply turn to the real skills, orders, embeddings, bookings and store flow. The
 * constructor builds the optional parts once from the installed makers, and each method that
 * depends on one checks for it and otherwise falls back to the base behaviour or an empty result.
 * Preparation fills the persona before the engine runs; the splitting, booking and payment-link
 * methods work on what the engine answered.
 */
#include "src/cola/del_programa.h"

#include "src/documentos/rag.h"
#include "src/habilidades/ecommerce.h"
#include "src/habilidades/habilidades.h"
#include "src/habilidades/separar.h"

namespace cola {

DelPrograma::DelPrograma(std::shared_ptr<tl_db::DbOwner> db) : db_(std::move(db)) {
  // An empty maker must not be called, hence the test. The makers are read only here, so one
  // installed later does not affect this object.
  if (const auto fabrica = reservas_instaladas()) reservas_ = fabrica(db_);
  // The wrapper keeps a reference to a calendar obtained from `reservas_`. Members are destroyed
  // in reverse order of declaration, so `agenda_` must stay declared after `reservas_`.
  if (reservas_) agenda_ = std::make_unique<AgendaUnica>(reservas_->agenda());
  if (const auto fabrica = tienda_instalada()) tienda_ = fabrica(db_);
}

std::optional<std::vector<float>> DelPrograma::vector_de_consulta(std::string_view mensaje) {
  return rag::vector_de_texto(mensaje);
}

void DelPrograma::preparar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view ahora, persona::Persona& persona) {
  // The base step adds the files to the persona and stores the list that `preparar_archivos` takes
  // later; without it, requested names would be matched against an empty list.
  Complementos::preparar(db, tarea, ahora, persona);
  const Pedido& p = tarea.pedido;
  auto lista = habilidades::leer(db, p.agente_id, p.conversacion_id);
  ecommerce::preparar(lista, ecommerce::pedidos_de(db, p.conversacion_id));
  habilidades::preparar_crm(lista);
  habilidades::preparar_seguimiento(lista);
  if (reservas_) reservas_->preparar(lista);
  // Moved in last, since each step above edits the same list in place.
  persona.habilidades = std::move(lista);
}

void DelPrograma::preparar_en_prueba(tl_db::DbOwner& db, std::string_view agente_id, persona::Persona& persona) {
  auto lista = habilidades::leer(db, agente_id, std::nullopt);
  ecommerce::preparar(lista, {});
  habilidades::preparar_crm(lista);
  if (reservas_) reservas_->preparar(lista);
  persona.habilidades = std::move(lista);
}

std::pair<std::string, std::vector<habilidades::Pedido>> DelPrograma::separar_habilidades(std::string texto) {
  return habilidades::separar(texto);
}

std::optional<std::string> DelPrograma::con_enlace(const Tarea& tarea, std::string_view texto,
                                                   const std::vector<habilidades::Pedido>& pedidos) {
  // Tested first, so a reply without a confirmed order does not look up the link in the database.
  if (!ecommerce::pedido_confirmado(pedidos)) return std::nullopt;
  const auto enlace = ecommerce::enlace_vigente(*db_, tarea.pedido.agente_id);
  if (!enlace) return std::nullopt;
  return ecommerce::con_enlace(texto, *enlace);
}

std::vector<Reserva> DelPrograma::separar_reservas(std::vector<habilidades::Pedido>& pedidos) {
  // Without the bookings skill the requests stay in `pedidos` untouched.
  if (!reservas_) return {};
  return reservas_->separar(pedidos);
}

Agenda* DelPrograma::agenda() { return agenda_.get(); }

std::expected<TurnoTienda, std::string> DelPrograma::tienda(const Tarea& tarea, std::string_view turno,
                                                            const std::vector<std::string>& textos,
                                                            const std::vector<presupuesto::Mensaje>& historial,
                                                            const std::function<bool()>& vigente, bool prueba,
                                                            const derivacion::Motor& oraculo,
                                                            persona::Persona& persona) {
  // The qualified name calls the base version directly; an unqualified call would dispatch back to
  // this override and recurse without end.
  if (!tienda_) return Complementos::tienda(tarea, turno, textos, historial, vigente, prueba, oraculo, persona);
  return tienda_->turno(tarea, turno, textos, historial, vigente, prueba, oraculo, persona);
}

std::string DelPrograma::texto_final(std::string texto, const TurnoTienda& tienda) {
  if (!tienda_) return Complementos::texto_final(std::move(texto), tienda);
  return tienda_->texto_final(std::move(texto), tienda);
}

}  // namespace cola
