// A small program that updates itself the way the application does, for the updater's tests. Built twice, as
// version 1.0.0 and 2.0.0 (TL_VERSION_PRUEBA). "--version" prints the version. Otherwise it appends
// "<version> <pid>" to the file named by TL_RASTRO; version 1.0.0 then checks TL_ACTUALIZADOR_ENDPOINT with the
// key TL_ACTUALIZADOR_CLAVE, installs what it finds and restarts into it. Exit 3 with the reason on failure.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>

#include "base/rutas.h"
#include "src/actualizador/actualizador.h"

int main(int argc, char** argv) {
  const std::string version = TL_VERSION_PRUEBA;
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::cout << version << "\n";
    return 0;
  }
  const char* rastro = std::getenv("TL_RASTRO");
  if (rastro == nullptr) return 2;
  std::ofstream(rastro, std::ios::app) << version << " " << ::getpid() << "\n";
  if (version != "1.0.0") return 0;
  const auto ejecutable = tl::ruta_ejecutable();
  if (!ejecutable) return 2;
  auto ajustes = actualizador::ajustes_del_programa(*ejecutable);
  // This test program's own seams: the library reads no environment.
  if (const char* e = std::getenv("TL_ACTUALIZADOR_ENDPOINT")) ajustes.endpoint = e;
  if (const char* c = std::getenv("TL_ACTUALIZADOR_CLAVE")) ajustes.clave = c;
  ajustes.version_actual = version;
  const auto encontrada = actualizador::comprobar(ajustes, std::chrono::milliseconds(5000));
  if (!encontrada) {
    std::cerr << "comprobar: " << encontrada.error() << "\n";
    return 3;
  }
  if (!*encontrada) {
    std::cerr << "al día\n";
    return 4;
  }
  if (auto hecho = actualizador::instalar(ajustes, **encontrada, {}); !hecho) {
    std::cerr << "instalar: " << hecho.error() << "\n";
    return 3;
  }
  actualizador::reiniciar(*ejecutable);
}
