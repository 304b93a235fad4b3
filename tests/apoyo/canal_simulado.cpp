// Every program that links the tests' support starts the channel child whose WhatsApp side is simulated
// (tests/fakes/canal/simulado.mjs) instead of the shipped one, which would try to reach WhatsApp itself. Set before
// main, so that no pump can start the other; a test that wants another child sets its own.
#include <filesystem>

#include "src/canal/bombeo.h"
#include "tests/apoyo/construccion.h"

namespace {

const bool simulado = [] {
  bombeo::costura::usar_guion(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fakes/canal/simulado.mjs");
  return true;
}();

}  // namespace

// What the support's users name at link time, so that this object (and its initialiser) is linked into every one of
// them, whether or not its code calls anything here.
extern "C" void tl_canal_simulado() {}
