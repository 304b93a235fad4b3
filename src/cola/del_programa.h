// The program's own surroundings of a reply turn, handed to the reply workers at start: the agent's skills prepared
// into the persona (with the payment-link orders already sent and the CRM and follow-up instructions), the skill
// marks taken out of each answer, the payment sentence of a confirmed order, and the query vector of the burst's
// words from the local embeddings model; the agent's files as the defaults serve them; bookings through the
// installed bookings skill, each slot booked once per conversation; the store flow through the installed store
// turn. Any thread.
#pragma once

#include <memory>

#include "src/cola/complementos.h"
#include "store/tl_db.h"

namespace cola {

class DelPrograma final : public Complementos {
 public:
  explicit DelPrograma(std::shared_ptr<tl_db::DbOwner> db);

  std::optional<std::vector<float>> vector_de_consulta(std::string_view mensaje) override;
  void preparar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view ahora, persona::Persona& persona) override;
  void preparar_en_prueba(tl_db::DbOwner& db, std::string_view agente_id, persona::Persona& persona) override;
  std::pair<std::string, std::vector<habilidades::Pedido>> separar_habilidades(std::string texto) override;
  std::optional<std::string> con_enlace(const Tarea& tarea, std::string_view texto,
                                        const std::vector<habilidades::Pedido>& pedidos) override;
  std::vector<Reserva> separar_reservas(std::vector<habilidades::Pedido>& pedidos) override;
  Agenda* agenda() override;
  std::expected<TurnoTienda, std::string> tienda(const Tarea& tarea, std::string_view turno,
                                                 const std::vector<std::string>& textos,
                                                 const std::vector<presupuesto::Mensaje>& historial,
                                                 const std::function<bool()>& vigente, bool prueba,
                                                 const derivacion::Motor& oraculo, persona::Persona& persona) override;
  std::string texto_final(std::string texto, const TurnoTienda& tienda) override;

 private:
  std::shared_ptr<tl_db::DbOwner> db_;
  std::unique_ptr<Reservas> reservas_;
  std::unique_ptr<AgendaUnica> agenda_;
  std::unique_ptr<Tienda> tienda_;
};

}  // namespace cola
