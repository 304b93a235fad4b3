#include <cstdio>
#include <string_view>

#include "app/arranque.h"
#include "app/cascaron.h"
#include "app/costuras.h"
#include "shell/config.h"

int main(int argc, char** argv) {
  // The updater starts a staged executable this way to make sure it runs before it replaces the old one.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%.*s\n", static_cast<int>(shell::VERSION.size()), shell::VERSION.data());
    return 0;
  }
  return tl::run([](despacho::App& app, bool segunda) -> int {
    cascaron::correr(app, segunda, shell::activos::tabla_embebida(), {}, cascaron::costuras());
  });
}
