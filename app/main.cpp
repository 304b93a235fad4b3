#include "app/arranque.h"
#include "app/cascaron.h"

int main() {
  return tl::run([](despacho::App& app, bool segunda) -> int {
    cascaron::correr(app, segunda, shell::activos::tabla_embebida());
  });
}
