// What a test-only build of the program may change of the release program: the updater's address and trusted key,
// whether WebKitWebDriver may drive the window, and the window's simulated capture devices. Each executable links one
// definition of `costuras`: the release program's (costuras_liberacion.cpp) changes nothing and reads no environment;
// the test-only executable's lives with the tests.
#pragma once

#include <optional>
#include <string>

namespace cascaron {

struct Costuras {
  std::optional<std::string> endpoint_actualizador;
  std::optional<std::string> clave_actualizador;
  bool automatizacion = false;
  // WebKit's own simulated microphone and camera in place of real devices (a generated tone).
  bool dispositivos_simulados = false;
};

Costuras costuras();

}  // namespace cascaron
