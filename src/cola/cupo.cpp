/*
 * Keeps a sliding window of admission times per pair, purging the whole table on each call before
 * deciding.
 */
#include "src/cola/cupo.h"

#include <chrono>

namespace cola {

bool Cupo::admitir(const std::string& agente_id, const std::string& remote_jid, std::int64_t ahora_s) {
  std::lock_guard cerrojo(mutex_);
  for (auto it = turnos_.begin(); it != turnos_.end();) {
    // A turn admitted at second 100 still counts at 159 and is dropped at 160. A time later than
    // now has age 0 and stays.
    std::erase_if(it->second, [&](std::int64_t t) { return (ahora_s > t ? ahora_s - t : 0) >= VENTANA_S; });
    it = it->second.empty() ? turnos_.erase(it) : std::next(it);
  }
  const auto clave = std::make_pair(agente_id, remote_jid);
  auto it = turnos_.find(clave);
  if (it == turnos_.end()) {
    // A full table turns away new pairs only; known ones continue.
    if (turnos_.size() >= PAREJAS_MAX) return false;
    it = turnos_.emplace(clave, std::vector<std::int64_t>{}).first;
  }
  // Refused turns are not recorded, so retrying does not lengthen the wait.
  if (it->second.size() >= TURNOS_POR_VENTANA) return false;
  it->second.push_back(ahora_s);
  return true;
}

bool admitir_contacto(const std::string& agente_id, const std::string& remote_jid) {
  static Cupo cupo;
  static const auto inicio = std::chrono::steady_clock::now();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio).count();
  return cupo.admitir(agente_id, remote_jid, static_cast<std::int64_t>(s));
}

}  // namespace cola
