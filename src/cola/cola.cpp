/*
 * Moves a conversation from the waiting line to the in-flight map and out again. The containers
 * change together under the mutex, so `en_fila` mirrors the ids in `fila`. Each `tomar` needs a
 * matching `terminar`, or that conversation stays blocked and its place is lost.
 */
#include "src/cola/cola.h"

#include <algorithm>
#include <utility>

namespace cola {

Admision Cola::encolar(Pedido pedido) {
  std::lock_guard bloqueo(mutex_);
  if (estado_.en_fila.contains(pedido.conversacion_id)) return Admision::Repetida;
  // Taking a request leaves this sum unchanged: with capacity 64, 60 waiting and 4 in flight
  // refuse the next one.
  if (estado_.fila.size() + estado_.en_vuelo.size() >= capacidad_) return Admision::Rechazada;
  estado_.en_fila.insert(pedido.conversacion_id);
  estado_.fila.push_back(std::move(pedido));
  aviso_.notify_one();
  return Admision::Encolada;
}

Tarea Cola::tomar() {
  std::unique_lock bloqueo(mutex_);
  for (;;) {
    // With A in flight and A, B waiting, B is taken and A keeps its place.
    const auto it = std::find_if(estado_.fila.begin(), estado_.fila.end(),
                                 [&](const Pedido& p) { return !estado_.en_vuelo.contains(p.conversacion_id); });
    if (it != estado_.fila.end()) {
      // A fresh flag per take keeps an earlier cancellation from reaching the conversation's next
      // task.
      Tarea tarea{std::move(*it), std::make_shared<std::atomic<bool>>(false)};
      estado_.fila.erase(it);
      estado_.en_fila.erase(tarea.pedido.conversacion_id);
      estado_.en_vuelo.emplace(tarea.pedido.conversacion_id, tarea.cancelada);
      return tarea;
    }
    aviso_.wait(bloqueo);
  }
}

void Cola::terminar(const Tarea& tarea) {
  std::lock_guard bloqueo(mutex_);
  estado_.en_vuelo.erase(tarea.pedido.conversacion_id);
  aviso_.notify_all();
}

bool Cola::cancelar(const std::string& conversacion_id) {
  std::lock_guard bloqueo(mutex_);
  const auto it = estado_.en_vuelo.find(conversacion_id);
  if (it == estado_.en_vuelo.end()) return false;
  return !it->second->exchange(true);
}

std::vector<std::string> Cola::en_vuelo() {
  std::lock_guard bloqueo(mutex_);
  std::vector<std::string> ids;
  ids.reserve(estado_.en_vuelo.size());
  for (const auto& [id, bandera] : estado_.en_vuelo) ids.push_back(id);
  return ids;
}

std::size_t Cola::ocupacion() {
  std::lock_guard bloqueo(mutex_);
  return estado_.fila.size() + estado_.en_vuelo.size();
}

Cola& de_proceso() {
  // Never destroyed: workers may still wait on it while the process exits.
  static Cola* const cola = new Cola(CAPACIDAD);
  return *cola;
}

}  // namespace cola
