// What the reply workers remember of failed turns, per conversation: the cause last logged, so that a failure that
// repeats is logged once until its cause changes or a turn goes through, and the earliest time a conversation whose
// engine cannot answer is offered to the queue again, so that its retries back off. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace cola {

class Reintentos {
 public:
  using Instante = std::chrono::steady_clock::time_point;

  // The first wait after a failure of the engine and the longest one.
  static constexpr std::chrono::seconds ESPERA_PRIMERA{2};
  static constexpr std::chrono::seconds ESPERA_MAXIMA{60};

  // A cause that stops repeating: what it was and how many turns it failed.
  struct Cese {
    std::string motivo;
    std::uint64_t veces = 0;
    bool operator==(const Cese&) const = default;
  };
  // What a failed turn changes in the log: whether its cause is new for the conversation, and the cause it ends.
  struct Falla {
    bool nueva = false;
    std::optional<Cese> cesa;
  };

  explicit Reintentos(std::function<Instante()> reloj = [] { return std::chrono::steady_clock::now(); });

  // A failed turn. `motor_no_usable`: it failed because the engine cannot answer, and its retries wait, longer after
  // each failure of that kind in a row.
  Falla fallo(const std::string& conversacion, const std::string& motivo, bool motor_no_usable);
  // A turn that went through: the cause it ends, when the conversation was failing.
  std::optional<Cese> exito(const std::string& conversacion);
  // Whether the conversation may be offered to the queue now.
  bool toca(const std::string& conversacion);

 private:
  struct Estado {
    std::string motivo;
    std::uint64_t veces = 0;
    std::uint32_t esperas = 0;
    std::optional<Instante> desde;
  };
  std::function<Instante()> reloj_;
  std::mutex mutex_;
  std::map<std::string, Estado> estados_;
};

// The process's record, shared by the workers and the seeding.
Reintentos& reintentos_de_proceso();

}  // namespace cola
