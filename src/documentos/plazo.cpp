#include "src/documentos/plazo.h"

#include <cstdint>

namespace extraccion {

namespace {

thread_local std::optional<std::chrono::steady_clock::time_point> limite;
thread_local std::uint32_t llamadas = 0;

}  // namespace

ConPlazo::ConPlazo(std::chrono::steady_clock::duration plazo) : anterior_(limite) {
  limite = std::chrono::steady_clock::now() + plazo;
  llamadas = 0;
}

ConPlazo::~ConPlazo() { limite = anterior_; }

void comprobar_plazo() {
  if (!limite || (llamadas++ & 1023u) != 0) return;
  if (std::chrono::steady_clock::now() >= *limite) throw PlazoVencido{};
}

}  // namespace extraccion
