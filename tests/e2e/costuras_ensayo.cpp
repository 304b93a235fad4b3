// The seams of the test-only executable tirsa-dulvo-ensayo: the release program's code with the updater pointed at
// a test's own server and key (TL_ACTUALIZADOR_ENDPOINT, TL_ACTUALIZADOR_CLAVE) and the window open to
// WebKitWebDriver (TL_AUTOMATIZACION_DE_PRUEBA, which the driver's tests set), with WebKit's simulated capture
// devices (TL_DISPOSITIVOS_SIMULADOS).
#include <cstdlib>

#include "app/costuras.h"

namespace cascaron {

Costuras costuras() {
  Costuras c;
  if (const char* e = std::getenv("TL_ACTUALIZADOR_ENDPOINT"); e != nullptr && *e != '\0') c.endpoint_actualizador = e;
  if (const char* k = std::getenv("TL_ACTUALIZADOR_CLAVE"); k != nullptr && *k != '\0') c.clave_actualizador = k;
  c.automatizacion = std::getenv("TL_AUTOMATIZACION_DE_PRUEBA") != nullptr;
  c.dispositivos_simulados = std::getenv("TL_DISPOSITIVOS_SIMULADOS") != nullptr;
  return c;
}

}  // namespace cascaron
