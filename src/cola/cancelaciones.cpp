/*
 * Holds an entry only for flagged conversations; the attending pass looks its flag up and erases
 * it once the request is dealt with.
 */
#include "src/cola/cancelaciones.h"

namespace orden {

void Cancelaciones::senalar(const std::string& conversacion_id) {
  std::lock_guard bloqueo(mutex_);
  banderas_[conversacion_id] = true;
}

bool Cancelaciones::cancelado(const std::string& conversacion_id) {
  std::lock_guard bloqueo(mutex_);
  const auto it = banderas_.find(conversacion_id);
  // Looking up with find adds no entry, so asking about unflagged ids never grows the map.
  return it != banderas_.end() && it->second;
}

void Cancelaciones::limpiar(const std::string& conversacion_id) {
  std::lock_guard bloqueo(mutex_);
  banderas_.erase(conversacion_id);
}

Cancelaciones& cancelaciones_de_proceso() {
  // Never destroyed: workers may still use it while the process exits.
  static Cancelaciones* const cancel = new Cancelaciones();
  return *cancel;
}

}  // namespace orden
