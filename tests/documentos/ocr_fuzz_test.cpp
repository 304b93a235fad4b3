// Mutation fuzzing of how a scan reader's run is judged, for a fixed time (TL_FUZZ_SEGUNDOS, default 2) from a
// fixed seed (TL_FUZZ_SEMILLA): whatever a sidecar writes, the answer is a recognition that keeps the promises its
// callers rely on, or a failure with a sentence.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/ocr.h"
#include "tests/apoyo/fuzz.h"

namespace {

TEST(OcrFuzz, ClasificarContestaSiempreAlgoSano) {
  prueba::CorridaFuzz corrida(2, 20261219);
  const std::string texto(60, 'z');
  const std::vector<std::string> semillas = {
      R"({"ok":true,"idioma":"spa","paginas":[{"pagina":1,"texto":")" + texto + R"(","confianza":91.5}],"ms":3})",
      R"({"ok":false,"codigo":"TESSERACT","motivo":"no"})",
      "progreso\r\n{\"ok\":true,\"idioma\":\"eng\",\"paginas\":[]}\n\n",
      "RED_PROHIBIDA",
  };
  const prueba::Mutador mutar({"{", "}", "\n", "\r\n", "\"", ":", ",", "[", "]", "\\u0000", "\xff", "\xc3\xb1",
                               "RED_PROHIBIDA", "true", "-1", "1e400", "\"paginas\"", "\"pagina\"", "\"idioma\""},
                              semillas, 4096);
  while (corrida.sigue()) {
    const std::string salida = mutar(corrida.azar, semillas[corrida.azar() % semillas.size()]);
    const std::string errores = corrida.azar() % 4 == 0 ? mutar(corrida.azar, "") : std::string();
    const std::optional<int> codigo =
        corrida.azar() % 3 == 0 ? std::nullopt : std::optional<int>(static_cast<int>(corrida.azar() % 256));
    const auto r = ocr::clasificar(codigo, salida, errores);
    if (r) {
      EXPECT_FALSE(r->paginas.empty());
      EXPECT_TRUE(r->idioma == "spa" || r->idioma == "eng");
      EXPECT_TRUE(utf8::valido(r->texto));
      EXPECT_GE(utf8::caracteres(r->texto), 50u);
      EXPECT_EQ(errores.find("RED_PROHIBIDA"), std::string::npos);
    } else {
      const std::string motivo = r.error().motivo();
      EXPECT_FALSE(motivo.empty());
      EXPECT_TRUE(utf8::valido(motivo));
    }
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", output " << testing::PrintToString(salida) << ", error "
                    << testing::PrintToString(errores);
      break;
    }
  }
}

}  // namespace
