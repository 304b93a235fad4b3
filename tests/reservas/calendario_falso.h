// A calendar that answers from memory, for the bookings skill's own decisions: its card, the free times per
// duration and month, and the answer a booking gets. It records what was asked of it. Any thread.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/nube/agenda.h"

namespace prueba_reservas {

class CalendarioFalso : public agenda::Calendario {
 public:
  agenda::Ficha tarjeta{"Consultorio", {30}, "America/Costa_Rica", {}, false};
  std::optional<agenda::Falla> falla_de_ficha;
  std::map<std::pair<std::uint32_t, std::string>, agenda::Horarios> meses;  // (duration, month) -> days
  std::set<std::uint32_t> duraciones_que_fallan;
  std::expected<std::string, agenda::Falla> respuesta = std::string("confirmed");
  // When set, every month lookup waits until this many lookups are in progress at once.
  std::size_t esperar_juntos = 0;

  std::vector<agenda::Reserva> reservas() const {
    std::lock_guard l(m_);
    return reservas_;
  }
  std::vector<std::pair<std::uint32_t, std::string>> consultas() const {
    std::lock_guard l(m_);
    return consultas_;
  }
  std::size_t simultaneas() const {
    std::lock_guard l(m_);
    return maximo_;
  }

  std::expected<agenda::Ficha, agenda::Falla> ficha(const agenda::Elegido&) override {
    if (falla_de_ficha) return std::unexpected(*falla_de_ficha);
    return tarjeta;
  }
  std::expected<agenda::Horarios, agenda::Falla> horarios_del_mes(const agenda::Elegido&, std::uint32_t duracion,
                                                                  std::string_view mes, std::string_view) override {
    std::unique_lock l(m_);
    consultas_.emplace_back(duracion, std::string(mes));
    ++en_curso_;
    maximo_ = std::max(maximo_, en_curso_);
    cv_.notify_all();
    // A bound only so that a broken fan-out fails instead of hanging; the lookups normally meet at once.
    if (esperar_juntos > 0) cv_.wait_for(l, std::chrono::seconds(30), [&] { return maximo_ >= esperar_juntos; });
    --en_curso_;
    if (duraciones_que_fallan.contains(duracion)) {
      return std::unexpected(agenda::Falla::no_disponible("Tirsa no informó horarios"));
    }
    const auto it = meses.find({duracion, std::string(mes)});
    return it == meses.end() ? agenda::Horarios{} : it->second;
  }
  std::expected<std::string, agenda::Falla> reservar(const agenda::Elegido&, const agenda::Reserva& r) override {
    std::lock_guard l(m_);
    reservas_.push_back(r);
    return respuesta;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<agenda::Reserva> reservas_;
  std::vector<std::pair<std::uint32_t, std::string>> consultas_;
  std::size_t en_curso_ = 0, maximo_ = 0;
};

}  // namespace prueba_reservas
