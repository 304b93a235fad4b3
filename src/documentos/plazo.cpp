#include "src/documentos/plazo.h"

#include <time.h>

#include <cstdint>

namespace extraccion {

namespace {

// The processor time this thread has used: a reading on a busy machine is not cut short by the others' work.
std::chrono::nanoseconds usado() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds{t.tv_sec} + std::chrono::nanoseconds{t.tv_nsec};
}

thread_local std::optional<std::chrono::nanoseconds> limite;
thread_local std::uint32_t llamadas = 0;

}  // namespace

ConPlazo::ConPlazo(std::chrono::nanoseconds plazo) : anterior_(limite) {
  limite = usado() + plazo;
  llamadas = 0;
}

ConPlazo::~ConPlazo() { limite = anterior_; }

void comprobar_plazo() {
  if (!limite || (llamadas++ & 1023u) != 0) return;
  if (usado() >= *limite) throw PlazoVencido{};
}

}  // namespace extraccion
