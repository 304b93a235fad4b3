#include "platform/ventana.h"
#include "src/lib.h"

int main() {
  return tl::run(
      [](despacho::App& app, bool segunda) -> int { ventana::correr(app, segunda, shell::activos::tabla_embebida()); });
}
