// The bookings skill as a reply turn uses it: the booking context written into the turn's "agenda" skill entry, the
// booking requests taken out of the reply, and each booking made through a calendar client of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "src/cola/complementos.h"
#include "src/nube/agenda.h"

namespace agenda {

class DelTurno final : public cola::Reservas, public cola::Agenda {
 public:
  explicit DelTurno(std::shared_ptr<tl_db::DbOwner> db, TirsaNube::Reloj reloj = {})
      : db_(std::move(db)), reloj_(std::move(reloj)) {}

  void preparar(std::vector<habilidades::EnTurno>& habilidades) override;
  std::vector<cola::Reserva> separar(std::vector<habilidades::Pedido>& pedidos) override;
  cola::Agenda& agenda() override { return *this; }
  std::string reservar(const std::string& agente_id, const std::string& conversacion_id, const std::string& turno,
                       const cola::Reserva& reserva, const std::string& ahora) override;

 private:
  std::chrono::system_clock::time_point ahora() const;
  std::shared_ptr<tl_db::DbOwner> db_;
  TirsaNube::Reloj reloj_;
};

// What the application installs for the reply workers.
cola::FabricaDeReservas fabrica(TirsaNube::Reloj reloj = {});

}  // namespace agenda
