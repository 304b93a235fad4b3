/*
 * Keeps the tally in a small vector and turns it into log lines only in the destructor.
 */
#include "src/nucleo/cuenta_wa.h"

#include <string>

#include "src/nucleo/bitacora.h"

namespace registro_wa {

// Labels are compared by text, not by address, so equal labels from different places share one
// row. A new pair starts at 1.
void Cuenta::sumar(std::string_view tipo, std::string_view resultado) {
  for (Fila& f : filas_) {
    if (f.tipo == tipo && f.resultado == resultado) {
      ++f.cantidad;
      return;
    }
  }
  filas_.push_back(Fila{tipo, resultado, 1});
}

Cuenta::~Cuenta() {
  for (const Fila& f : filas_) {
    bitacora::evento(bitacora::Nivel::Info, evento_,
                     {{"canal", bitacora::Texto{"whatsapp"}},
                      {"tipo", bitacora::Texto{std::string(f.tipo)}},
                      {"resultado", bitacora::Texto{std::string(f.resultado)}},
                      {"cantidad", bitacora::Entero{static_cast<std::int64_t>(f.cantidad)}}});
  }
}

}  // namespace registro_wa
