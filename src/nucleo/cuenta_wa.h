// WhatsApp traffic in the event log, never with any content: a pass over many messages counts (kind, outcome) pairs
// and writes one summary line per pair when it ends.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace registro_wa {

// One pass's tally. Its texts are held by reference, so every label counted must outlive the tally (the modules that
// count use fixed label texts). The lines are written when the tally is released, whichever way the pass ends; a
// tally that counted nothing writes nothing. Belongs to the one thread of its pass.
class Cuenta {
 public:
  struct Fila {
    std::string_view tipo;
    std::string_view resultado;
    std::uint64_t cantidad;
  };

  explicit Cuenta(std::string_view evento) : evento_(evento) {}
  ~Cuenta();
  Cuenta(const Cuenta&) = delete;
  Cuenta& operator=(const Cuenta&) = delete;

  // Counts one message under (tipo, resultado); pairs keep the order in which they were first counted.
  void sumar(std::string_view tipo, std::string_view resultado);
  const std::vector<Fila>& filas() const { return filas_; }

 private:
  std::vector<Fila> filas_;
  std::string_view evento_;
};

}  // namespace registro_wa
