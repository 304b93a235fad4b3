/*
 * Holds process-wide replacements for the cloud's origins and for curl behind one mutex, falling
 * back to the build's origins and a default Curl. Readers get copies, so a later change never
 * reaches a value already handed out.
 */
#include "src/nube/origenes.h"

#include <mutex>

namespace nube {

namespace {

struct Vigentes {
  std::mutex mutex;
  std::optional<Origenes> origenes;
  std::optional<Curl> curl;
};

// A function-local static is built on first use, and C++ makes that thread-safe.
Vigentes& vigentes() {
  static Vigentes v;
  return v;
}

}  // namespace

Origenes origenes() {
  auto& v = vigentes();
  std::lock_guard bloqueo(v.mutex);
  if (v.origenes) return *v.origenes;
  return {TL_NUBE_HOSPEDADO, TL_NUBE_API, TL_NUBE_BANDEJA};
}

Curl curl() {
  auto& v = vigentes();
  std::lock_guard bloqueo(v.mutex);
  return v.curl.value_or(Curl{});
}

}  // namespace nube

namespace nube::costura {

void apuntar(Origenes origenes) {
  auto& v = vigentes();
  std::lock_guard bloqueo(v.mutex);
  v.origenes = std::move(origenes);
}

void usar(Curl curl) {
  auto& v = vigentes();
  std::lock_guard bloqueo(v.mutex);
  v.curl = std::move(curl);
}

void restablecer() {
  auto& v = vigentes();
  std::lock_guard bloqueo(v.mutex);
  v.origenes.reset();
  v.curl.reset();
}

}  // namespace nube::costura
