// A price list that LibreOffice made (tests/fixtures/documentos/hacer_lista_precios.sh), read by the real reader, as
// the document material of a turn under the real final review: the prices a reply quotes from it pass. LibreOffice
// draws the colón sign from a fallback font after the digits it stands before, so the reader must put the line back
// in its order for the review to find the same price. Chromium's print of a list under CSS opacity draws its prices
// inside form XObjects, which the reader must enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/documentos/extraer.h"
#include "src/respuesta/fuente.h"
#include "src/respuesta/revision.h"
#include "src/respuesta/revision_final.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

TEST(PdfListaDePrecios, LosPreciosDeLaListaRespaldanLosDeLaRespuesta) {
  const std::string ruta = prueba::raiz_fuentes() + "/tests/fixtures/documentos/lista_precios_libreoffice.pdf";
  const extraccion::Resultado leido =
      extraccion::extraer(prueba::leer_archivo(ruta), "application/pdf", "lista_precios_libreoffice.pdf");
  ASSERT_TRUE(leido) << leido.error().motivo();
  ASSERT_EQ(leido->via.tipo, extraccion::Via::Tipo::Pdf);
  // The sign in a price cell and in a paragraph, each read where the page shows it.
  const std::string plano = revision_final::plano(leido->texto);
  for (const std::string linea : {"Café molido 500 g ₡8 200", "Café en grano 1 kg ₡15 000", "por ₡2 500."})
    EXPECT_NE(plano.find(linea), std::string::npos) << linea << "\n" << leido->texto;

  const revision_final::Fuente material = revision_final::fuente_de(persona::Persona{}, {leido->texto});
  const std::vector<std::string> respaldadas = {
      "El café de 500 g cuesta ₡8 200.",
      "El kilo de café en grano sale 15 000 colones y el queque ₡2 750.",
      "El envío a todo el país cuesta ₡2 500.",
  };
  for (const std::string& r : respaldadas) {
    const revision_final::Revisada revisada = revision_final::revisar_en(true, r, &material);
    EXPECT_EQ(revisada.respuesta, r);
    for (const validadores::Accion& a : revisada.acciones) ADD_FAILURE() << r << ": " << a.motivo;
  }
  // A price the list does not hold is still refused.
  const std::string otra = "El café de 500 g cuesta ₡9 200.";
  const revision_final::Revisada refutada = revision_final::revisar_en(true, otra, &material);
  EXPECT_EQ(refutada.respuesta, "");
  ASSERT_EQ(refutada.acciones.size(), 1u);
  EXPECT_EQ(refutada.acciones[0].motivo, "precio fuera de la fuente: CRC 9200");
}

TEST(PdfListaDePrecios, LosPreciosDentroDeFormasDeChromiumRespaldanLaRespuesta) {
  const std::string ruta = prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/lista_precios_chromium.pdf";
  const extraccion::Resultado leido =
      extraccion::extraer(prueba::leer_archivo(ruta), "application/pdf", "lista_precios_chromium.pdf");
  ASSERT_TRUE(leido) << leido.error().motivo();
  ASSERT_EQ(leido->via.tipo, extraccion::Via::Tipo::Pdf);
  const revision_final::Fuente material = revision_final::fuente_de(persona::Persona{}, {leido->texto});
  for (const std::string r : {"El café molido de 500 g cuesta ₡8 200.", "El queque de naranja sale ₡2 750.",
                              "La docena de medialunas cuesta ₡4 800."}) {
    const revision_final::Revisada revisada = revision_final::revisar_en(true, r, &material);
    EXPECT_EQ(revisada.respuesta, r) << leido->texto;
    for (const validadores::Accion& a : revisada.acciones) ADD_FAILURE() << r << ": " << a.motivo;
  }
}

}  // namespace
