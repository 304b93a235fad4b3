// What a test-only build of the program may change of the release program: the updater's address and trusted key,
// whether WebKitWebDriver may drive the window, the window's simulated capture devices, its refusal of the microphone
// and the cloud it reaches. Each executable links one definition of `costuras`: the release program's
// (costuras_liberacion.cpp) changes nothing and reads no environment; the test-only executable's lives with the tests.
#pragma once

#include <optional>
#include <string>

#include "platform/ventana.h"

namespace cascaron {

struct Costuras {
  std::optional<std::string> endpoint_actualizador;
  std::optional<std::string> clave_actualizador;
  bool automatizacion = false;
  // WebKit's own simulated microphone and camera in place of real devices (a generated tone).
  bool dispositivos_simulados = false;
  // The window refuses the microphone, as an owner who said no.
  bool microfono_negado = false;
  // A fake of the maker's cloud on 127.0.0.1 for the window's page and policy; the core is aimed at it apart.
  std::optional<ventana::NubeDePrueba> nube;
};

Costuras costuras();

}  // namespace cascaron
