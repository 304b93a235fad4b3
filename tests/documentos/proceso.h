// What the sidecar and download tests ask of a child process they do not own.
#pragma once

#include <fstream>
#include <string>

namespace prueba_documentos {

// The process's state letter from /proc ('Z' for a zombie), or 0 when there is no such process.
inline char estado_de(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return 0;
  const auto cierre = linea.rfind(')');
  return cierre == std::string::npos || cierre + 2 >= linea.size() ? 0 : linea[cierre + 2];
}

}  // namespace prueba_documentos
