/*
 * Keeps, under one mutex, a failure record per conversation: fallo creates or updates it, exito
 * removes it, and toca only reads it to say whether the wait is over.
 */
#include "src/cola/reintentos.h"

#include <algorithm>
#include <utility>

namespace cola {

Reintentos::Reintentos(std::function<Instante()> reloj) : reloj_(std::move(reloj)) {}

Reintentos::Falla Reintentos::fallo(const std::string& conversacion, const std::string& motivo, bool motor_no_usable) {
  std::lock_guard bloqueo(mutex_);
  Falla f;
  // A conversation seen for the first time gets an entry with veces at 0, which the next test
  // takes as a new cause with nothing to end.
  Estado& e = estados_[conversacion];
  if (e.veces == 0 || e.motivo != motivo) {
    if (e.veces > 0) f.cesa = Cese{e.motivo, e.veces};
    f.nueva = true;
    e.motivo = motivo;
    e.veces = 0;
  }
  ++e.veces;
  if (!motor_no_usable) {
    // Another kind of failure breaks the row of engine failures, so the next of those waits 2 s
    // again.
    e.esperas = 0;
    e.desde.reset();
    return f;
  }
  // 2 s, 4 s, 8 s … up to a minute: an engine that is being installed or signed into is found soon enough.
  const auto espera =
      std::min<std::chrono::seconds>(ESPERA_PRIMERA * (1LL << std::min<std::uint32_t>(e.esperas, 10)), ESPERA_MAXIMA);
  ++e.esperas;
  e.desde = reloj_() + espera;
  return f;
}

std::optional<Reintentos::Cese> Reintentos::exito(const std::string& conversacion) {
  std::lock_guard bloqueo(mutex_);
  const auto it = estados_.find(conversacion);
  if (it == estados_.end()) return std::nullopt;
  Cese c{std::move(it->second.motivo), it->second.veces};
  estados_.erase(it);
  return c;
}

bool Reintentos::toca(const std::string& conversacion) {
  std::lock_guard bloqueo(mutex_);
  const auto it = estados_.find(conversacion);
  // Neither an unknown conversation nor one whose last failure set no wait is held back.
  return it == estados_.end() || !it->second.desde || reloj_() >= *it->second.desde;
}

Reintentos& reintentos_de_proceso() {
  static Reintentos r;
  return r;
}

}  // namespace cola
