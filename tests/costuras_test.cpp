// The release program reads no test seam. The variables that point the updater at another server and key, open the
// window to WebKitWebDriver, give it simulated capture devices or refuse its microphone are read by the test-only twin
// (tests/e2e/costuras_ensayo.cpp), built from the same code; a program whose image holds none of their names cannot
// read them, so setting them changes nothing it trusts. Nor can it start the channel child whose WhatsApp side is
// simulated, which the tests' support puts in the shipped one's place.
#include <gtest/gtest.h>

#include <string>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

TEST(Costuras, TheReleaseProgramHoldsNoTestSeamAndItsTestOnlyTwinHoldsThemAll) {
  const std::string liberacion = prueba::leer_archivo(prueba::ejecutable());
  const std::string ensayo = prueba::leer_archivo(prueba::ensayo());
  ASSERT_FALSE(liberacion.empty());
  for (const char* nombre : {"TL_ACTUALIZADOR_ENDPOINT", "TL_ACTUALIZADOR_CLAVE", "TL_AUTOMATIZACION_DE_PRUEBA",
                             "TL_DISPOSITIVOS_SIMULADOS", "TL_MICROFONO_NEGADO", "tests/fakes/canal/simulado.mjs"}) {
    EXPECT_EQ(liberacion.find(nombre), std::string::npos) << nombre << " is read by the release program";
    EXPECT_NE(ensayo.find(nombre), std::string::npos) << nombre << " is missing from the test-only program";
  }
}

}  // namespace
