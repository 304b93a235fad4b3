#include "app/cascaron.h"
#include "app/arranque.h"

int main() {
  return tl::run(
      [](despacho::App& app, bool segunda) -> int { cascaron::correr(app, segunda, shell::activos::tabla_embebida()); });
}
