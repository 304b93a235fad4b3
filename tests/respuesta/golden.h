#pragma once

#include <filesystem>
#include <string>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace prueba_respuesta {

// A file of tests/respuesta/golden, as it stands.
inline std::string golden(const std::string& nombre) {
  return prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "tests/respuesta/golden" / nombre);
}

}  // namespace prueba_respuesta
