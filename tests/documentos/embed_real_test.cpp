// The bundle's own embed.mjs, found beside the executable as the application finds it, running a tiny ONNX model
// made here (tests/fakes/modelo_diminuto.py) with the real runtime and tokenizer: its vectors are the ones numpy
// computes from the model's table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/documentos/embeddings_sidecar.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;

TEST(EmbedReal, ElModeloDiminutoDaLosVectoresDeNumpy) {
  prueba::HogarTemporal hogar;
  const fs::path carpeta = embeddings::carpeta_modelo();
  ASSERT_EQ(carpeta, hogar.datos() / "modelos" / "bge-m3");
  const auto hecho = prueba::correr({"/usr/bin/python3",
                                     (fs::path(prueba::raiz_fuentes()) / "tests/fakes/modelo_diminuto.py").string(),
                                     carpeta.string(), "hola", "precio"});
  ASSERT_EQ(hecho.codigo, 0) << hecho.errores;
  const auto esperados = nlohmann::json::parse(hecho.salida);

  const auto vectores = embeddings::vectores_por_turnos({"hola", "precio"}, true);
  ASSERT_TRUE(vectores) << vectores.error();
  ASSERT_EQ(vectores->size(), 2u);
  for (std::size_t t = 0; t < 2; ++t) {
    ASSERT_EQ((*vectores)[t].size(), 1024u);
    for (std::size_t i = 0; i < 1024; ++i) {
      ASSERT_NEAR((*vectores)[t][i], esperados[t][i].get<double>(), 1e-5) << "text " << t << ", component " << i;
    }
  }
  // The same process serves the background turns too.
  const auto fondo = embeddings::vectores_por_turnos({"precio", "hola", "precio", "hola", "hola"}, false);
  ASSERT_TRUE(fondo) << fondo.error();
  EXPECT_NEAR((*fondo)[4][7], esperados[0][7].get<double>(), 1e-5);

  // Without its model the sidecar says why it did not load.
  embeddings::matar_al_salir();
  fs::remove(carpeta / "modelo.onnx");
  const auto sin_modelo = embeddings::vectores_por_turnos({"hola"}, true);
  ASSERT_FALSE(sin_modelo);
  EXPECT_EQ(sin_modelo.error().rfind("el motor no cargó: ", 0), 0u) << sin_modelo.error();
  EXPECT_NE(sin_modelo.error().find("modelo.onnx"), std::string::npos) << sin_modelo.error();
  embeddings::matar_al_salir();
}

}  // namespace
