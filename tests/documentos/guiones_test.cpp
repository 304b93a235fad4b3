// Finding a sidecar script beside the executable: the candidates' order, what counts as a script, and one log line
// per missing name in a run.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "src/documentos/guiones.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;

class Guiones : public ::testing::Test {
 protected:
  Guiones() : bin_(hogar_.hogar() / "app" / "MacOS") {
    fs::create_directories(bin_);
    EXPECT_TRUE(bitacora::preparar_en(hogar_.datos()));
  }
  // The log lines of the event, in order.
  std::vector<std::string> lineas(std::string_view evento) const {
    std::vector<std::string> r;
    std::istringstream log(prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(log, l);) {
      if (l.find("evento=\"" + std::string(evento) + "\"") != std::string::npos) r.push_back(l);
    }
    return r;
  }

  prueba::HogarTemporal hogar_;
  fs::path bin_;
};

TEST_F(Guiones, ElPrimerCandidatoQueEsArchivoGana) {
  struct Caso {
    const char* nombre;
    bool en_resources;
    bool carpeta_en_resources;
    bool en_sidecar;
    const char* esperado;  // relative to the executable's folder; empty: none
  };
  const Caso casos[] = {
      {"solo-resources.mjs", true, false, false, "../Resources/sidecar/solo-resources.mjs"},
      {"en-ambos.mjs", true, false, true, "../Resources/sidecar/en-ambos.mjs"},
      {"solo-sidecar.mjs", false, false, true, "../../sidecar/solo-sidecar.mjs"},
      {"carpeta-delante.mjs", false, true, true, "../../sidecar/carpeta-delante.mjs"},
      {"solo-carpeta.mjs", false, true, false, ""},
  };
  for (const auto& c : casos) {
    const fs::path resources = bin_ / "../Resources/sidecar" / c.nombre, sidecar = bin_ / "../../sidecar" / c.nombre;
    if (c.en_resources) prueba::escribir(resources, "//");
    if (c.carpeta_en_resources) fs::create_directories(resources);
    if (c.en_sidecar) prueba::escribir(sidecar, "//");
    const auto hallado = guiones::absoluto_en(bin_, c.nombre);
    if (*c.esperado == '\0') {
      EXPECT_FALSE(hallado) << c.nombre;
    } else {
      ASSERT_TRUE(hallado) << c.nombre;
      EXPECT_EQ(*hallado, bin_ / c.esperado) << c.nombre;
    }
  }
  EXPECT_EQ(lineas("guion_del_acompanante_no_esta").size(), 1u);
}

TEST_F(Guiones, UnGuionQueFaltaSeAnotaUnaVezPorNombre) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(guiones::absoluto_en(bin_, "falta-embed.mjs"));
    EXPECT_FALSE(guiones::absoluto_en(bin_, "falta-ocr.mjs"));
  }
  const auto anotadas = lineas("guion_del_acompanante_no_esta");
  ASSERT_EQ(anotadas.size(), 2u);
  EXPECT_NE(anotadas[0].find("nivel=ERROR"), std::string::npos);
  // Where it was looked for is masked in the log as the log masks every such path, under the mark of that text.
  const std::string busque_en =
      bitacora::tapado("pii", "../Resources/sidecar/falta-embed.mjs · ../../sidecar/falta-embed.mjs");
  EXPECT_NE(anotadas[0].find("guion=\"falta-embed.mjs\" empaque_windows=false busque_en=" + busque_en),
            std::string::npos)
      << anotadas[0];
  EXPECT_NE(anotadas[1].find("guion=\"falta-ocr.mjs\""), std::string::npos) << anotadas[1];
}

TEST_F(Guiones, LasCandidatasSeDicenRelativasALaCarpeta) {
  EXPECT_EQ(guiones::candidatas("/a/MacOS", "embed.mjs"),
            (std::vector<fs::path>{"/a/MacOS/../Resources/sidecar/embed.mjs", "/a/MacOS/../../sidecar/embed.mjs"}));
  // The build's own programs find the bundle's resources one folder above them, as the application does.
  EXPECT_TRUE(guiones::node_absoluto());
}

}  // namespace
