// Where this build put the source tree and the programs the tests run. The values live in one generated object of
// tl_prueba, not in each test's object, so that a test's object is the same in every clone and the compiler cache
// serves it to a clone in another folder.
#pragma once

#include <string>

namespace prueba {

const std::string& raiz_fuentes();
const std::string& ejecutable();
// The test-only twin of the release program, built from the same code with the test seams (tests/e2e).
const std::string& ensayo();
const std::string& empaquetar();
const std::string& bombeo_prueba();
// The test launcher (tl_lanzar) and the small program its tests serve (tests/lanzadera).
const std::string& lanzar();
const std::string& lanzadera_muestra();
// The document reader program, tl_extraer.
const std::string& extraer();
// The updater tests' self-updating program as version "1.0.0" or "2.0.0".
const std::string& actualizable(const std::string& version);

}  // namespace prueba
