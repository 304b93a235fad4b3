// One question at a time across the process: the owner's chat and the scheduled reports share one flag, taken by
// compare-and-swap and never waited for. The chat's running question is also registered under the interface's
// request id so that the interface can cancel it. Any thread; nothing here blocks beyond one short mutex.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/asistentes/orvia_pregunta.h"
#include "src/nucleo/db.h"

namespace orvia {

// 0 while no question runs.
extern std::atomic<int> ORVIA_EN_VUELO;

// Takes the flag for the caller, who releases it with one decrement whatever the outcome; "TL_ORVIA_OCUPADA" when
// another question holds it.
std::expected<void, std::string> permiso_de_vuelo();

// The flag held for one scope: released when it ends, also when the work fails.
class Vuelo {
 public:
  static std::expected<Vuelo, std::string> tomar();
  Vuelo(Vuelo&& otro) noexcept : tomado_(std::exchange(otro.tomado_, false)) {}
  Vuelo(const Vuelo&) = delete;
  Vuelo& operator=(const Vuelo&) = delete;
  Vuelo& operator=(Vuelo&&) = delete;
  ~Vuelo();

 private:
  Vuelo() = default;
  bool tomado_ = false;
};

// A registered question: its entry leaves the registry when this ends.
class Registro {
 public:
  Registro(std::string id, std::shared_ptr<std::atomic<bool>> cancelacion)
      : id_(std::move(id)), cancelacion_(std::move(cancelacion)) {}
  Registro(Registro&& otro) noexcept
      : id_(std::move(otro.id_)), cancelacion_(std::move(otro.cancelacion_)), vivo_(std::exchange(otro.vivo_, false)) {}
  Registro(const Registro&) = delete;
  Registro& operator=(const Registro&) = delete;
  Registro& operator=(Registro&&) = delete;
  ~Registro();

  const std::shared_ptr<std::atomic<bool>>& cancelacion() const { return cancelacion_; }

 private:
  std::string id_;
  std::shared_ptr<std::atomic<bool>> cancelacion_;
  bool vivo_ = true;
};

// Registers a request id (1 to 128 bytes of ASCII letters, digits and '-') with a fresh cancel flag.
std::expected<Registro, std::string> registrar(const std::string& solicitud_id);

// Sets the cancel flag of the registered question with that id: true when there was one.
bool dulvo_orvia_cancelar(const std::string& solicitud_id);

// The interface's question: takes the flag, registers the request, asks, then releases the registration and only then
// the flag. The answer as {"texto", "formato", "accion", "consultas", "filas"}, or an error text.
std::expected<nlohmann::ordered_json, std::string> dulvo_orvia_preguntar(
    db::EstadoDb& estado, const std::string& agente_id, const std::string& pregunta,
    const std::vector<TurnoOrvia>& historial, const std::string& hoy, const std::string& zona,
    const std::optional<std::string>& accion_pedida, const std::string& solicitud_id);

}  // namespace orvia
