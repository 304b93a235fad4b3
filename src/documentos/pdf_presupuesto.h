// The expansion budget of one PDF document: every byte that decompression, font maps and page images add to what
// the file itself holds is charged here, so that a small file cannot grow without measure in memory.
#pragma once

#include <cstdint>

namespace pdf {

inline constexpr std::uint64_t PRESUPUESTO = 134217728;

class Presupuesto {
 public:
  // Charges `bytes` when they fit in what remains; otherwise charges nothing and the budget stays spent for good.
  bool cargar(std::uint64_t bytes) {
    if (agotado_ || bytes > restante_) {
      agotado_ = true;
      return false;
    }
    restante_ -= bytes;
    return true;
  }
  bool agotado() const { return agotado_; }
  std::uint64_t restante() const { return restante_; }

 private:
  std::uint64_t restante_ = PRESUPUESTO;
  bool agotado_ = false;
};

}  // namespace pdf
