// The seams of the test-only executable tirsa-dulvo-ensayo: the release program's code with the updater pointed at
// a test's own server and key (TL_ACTUALIZADOR_ENDPOINT, TL_ACTUALIZADOR_CLAVE) and the window open to
// WebKitWebDriver (TL_AUTOMATIZACION_DE_PRUEBA, which the driver's tests set), with WebKit's simulated capture
// devices (TL_DISPOSITIVOS_SIMULADOS), and an embeddings model of the test's own trusted by the sizes and digests in
// the file TL_MODELO_PINES names.
#include <cstdlib>
#include <iostream>

#include "app/costuras.h"
#include "tests/apoyo/pines.h"

namespace cascaron {

namespace {

// Before main: the program's set-up already starts threads that read the model.
const bool modelo_propio = [] {
  const char* m = std::getenv("TL_MODELO_PINES");
  if (m == nullptr || *m == '\0') return false;
  if (auto fijado = prueba::fijar_modelo_desde(m); !fijado) {
    std::cerr << "tirsa-dulvo-ensayo: TL_MODELO_PINES: " << fijado.error() << "\n";
    std::exit(2);
  }
  return true;
}();

}  // namespace

Costuras costuras() {
  Costuras c;
  if (const char* e = std::getenv("TL_ACTUALIZADOR_ENDPOINT"); e != nullptr && *e != '\0') c.endpoint_actualizador = e;
  if (const char* k = std::getenv("TL_ACTUALIZADOR_CLAVE"); k != nullptr && *k != '\0') c.clave_actualizador = k;
  c.automatizacion = std::getenv("TL_AUTOMATIZACION_DE_PRUEBA") != nullptr;
  c.dispositivos_simulados = std::getenv("TL_DISPOSITIVOS_SIMULADOS") != nullptr;
  return c;
}

}  // namespace cascaron
