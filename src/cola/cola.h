// The reply queue: the conversations that wait for a reply worker and those being attended, bounded to a capacity
// that counts both, with at most one waiting request per conversation and never two tasks of one conversation in
// flight. Every operation holds the queue's one mutex for its whole run; any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cola {

inline constexpr std::size_t CAPACIDAD = 64;

// A request to attend one conversation; the conversation id is the queue's key.
struct Pedido {
  std::string agente_id;
  std::string conversacion_id;
  std::string remote_jid;
  bool operator==(const Pedido&) const = default;
};

// A request taken by a worker. `cancelada` is shared with the queue's in-flight entry: the queue sets it, the reply
// turn reads it without the queue's mutex.
struct Tarea {
  Pedido pedido;
  std::shared_ptr<std::atomic<bool>> cancelada;
};

enum class Admision { Encolada, Repetida, Rechazada };

class Cola {
 public:
  explicit Cola(std::size_t capacidad = CAPACIDAD) : capacidad_(capacidad) {}
  Cola(const Cola&) = delete;
  Cola& operator=(const Cola&) = delete;

  // Repetida when the conversation already waits (a conversation in flight may get one waiting request); Rechazada
  // when waiting plus in flight already fill the capacity; the request is dropped unless Encolada.
  Admision encolar(Pedido pedido);
  // Blocks until some waiting request's conversation is not in flight, and takes the first such one.
  Tarea tomar();
  // Ends the task's flight; wakes every waiting taker, since a request skipped for it may now be taken.
  void terminar(const Tarea& tarea);
  // Flags the conversation's in-flight task; true only when the flag was not set before.
  bool cancelar(const std::string& conversacion_id);
  // The conversations in flight, in ascending byte order.
  std::vector<std::string> en_vuelo();
  // Waiting plus in flight: what counts against the capacity.
  std::size_t ocupacion();

  std::size_t capacidad() const { return capacidad_; }

 private:
  struct Estado {
    std::deque<Pedido> fila;
    std::set<std::string> en_fila;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> en_vuelo;
  };
  std::mutex mutex_;
  std::condition_variable aviso_;
  Estado estado_;
  const std::size_t capacidad_;
};

// The process's one queue, made empty with capacity 64 by its first user.
Cola& de_proceso();

}  // namespace cola
