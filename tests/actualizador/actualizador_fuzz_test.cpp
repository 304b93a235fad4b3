// Fuzzing of the updater's readers of outside input for a fixed time (TL_FUZZ_SEGUNDOS, default 3) from a fixed
// seed (TL_FUZZ_SEMILLA): the manifest, signature and key readers and the check. A mutated text never verifies
// unless it still holds the signed bytes, and a manifest that reads always carries an HTTPS address and a version.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "src/actualizador/manifiesto.h"
#include "src/actualizador/minisign.h"
#include "tests/actualizador/firmante.h"
#include "tests/apoyo/fuzz.h"

namespace {

TEST(ActualizadorFuzz, TheManifestAndSignatureReadersHoldTheirRules) {
  const prueba_actualizador::Firmante firmante;
  const std::string manifiesto =
      R"({"version":"1.2.3","notes":"n","pub_date":"d","platforms":{"linux-x86_64":{"url":"https://a.test/p",)"
      R"("signature":"c2ln"}}})";
  const std::string firma = firmante.firmar(manifiesto);
  const auto clave = minisign::leer_clave(firmante.publica());
  ASSERT_TRUE(clave);
  const std::vector<std::string> semillas = {manifiesto, firma, base64::codificar(firma), firmante.publica()};
  prueba::CorridaFuzz corrida(3, 20261217);
  const prueba::Mutador mutar({"\n",
                               "\r\n",
                               "=",
                               "==",
                               "ED",
                               "Ed",
                               "trusted comment: ",
                               "untrusted comment: ",
                               "{",
                               "}",
                               "\"",
                               ".",
                               "0",
                               "01",
                               "99999999999",
                               "https://",
                               "http://",
                               " ",
                               "\xff",
                               std::string(1, '\0')},
                              semillas, 4096);
  long vueltas = 0;
  std::string entrada;
  while (corrida.sigue()) {
    if (vueltas++ % 30 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    if (const auto m = manifiesto::leer(entrada, "linux-x86_64")) {
      EXPECT_TRUE(m->url.starts_with("https://"));
      EXPECT_TRUE(manifiesto::leer_version(m->version));
      EXPECT_FALSE(m->firma.empty());
    }
    (void)minisign::leer_clave(entrada);
    if (const auto f = minisign::leer_firma(entrada)) {
      // A signature that reads verifies the signed manifest only when it is the original one.
      if (minisign::verificar(manifiesto, *f, *clave)) {
        const auto original = minisign::leer_firma(firma);
        EXPECT_EQ(f->firma, original->firma);
        EXPECT_EQ(f->comentario_confiable, original->comentario_confiable);
      }
    }
    // The original signature never verifies a changed manifest.
    if (entrada != manifiesto) {
      EXPECT_FALSE(minisign::verificar(entrada, *minisign::leer_firma(firma), *clave));
    }
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(entrada);
      return;
    }
  }
}

}  // namespace
