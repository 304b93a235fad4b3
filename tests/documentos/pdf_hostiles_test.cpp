// The hostile PDFs kept in tests/fixtures/documentos/hostiles/ (made by pdf/hacer_hostiles_fijos.py), read by the real
// reader: each once took gigabytes or minutes, and each now fails as a bomb or reads as it should. Their time and
// memory are measured by the documents benchmark over that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "src/documentos/extraer.h"
#include "tests/apoyo/apoyo.h"
#include "tests/documentos/plazo_de_prueba.h"

namespace prueba_pdf_hostiles {

extraccion::Resultado leer(const std::string& nombre) {
  const std::string ruta = prueba::raiz_fuentes() + "/tests/fixtures/documentos/hostiles/" + nombre;
  return extraccion::extraer(prueba::leer_archivo(ruta), "application/pdf", nombre,
                             prueba_documentos::PLAZO_DE_LECTURA);
}

TEST(PdfHostiles, UnMapaQueMultiplicaElTextoEsUnaBomba) {
  // One code standing for 250,000 characters, and codes of a thousand characters shown 40,000 times.
  for (const std::string nombre : {"pdf_cmap_un_codigo_enorme.pdf", "pdf_cmap_texto_sin_fin.pdf"}) {
    const extraccion::Resultado r = leer(nombre);
    ASSERT_FALSE(r) << nombre;
    EXPECT_EQ(r.error().motivo(),
              "El archivo es chico pero al abrirlo se agranda por encima de 33554432 bytes, así que no se puede "
              "indexar. Suele pasar con archivos dañados o generados para ocupar memoria.")
        << nombre;
  }
}

TEST(PdfHostiles, CienMilPaginasConMilFuentesSeLeen) {
  const extraccion::Resultado r = leer("pdf_cien_mil_paginas.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->paginas, 100000u);
  std::istringstream lineas(r->texto);
  std::size_t n = 0;
  for (std::string linea; std::getline(lineas, linea); ++n) ASSERT_EQ(linea, "Hoja") << n;
  EXPECT_EQ(n, 100000u);
}

TEST(PdfHostiles, LasFormasQueSeDibujanASiMismasSeLeenUnaVez) {
  const extraccion::Resultado r = leer("pdf_formas_que_se_dibujan.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->texto,
            "Horarios de la panaderia: de lunes a viernes de siete a diecinueve horas.\n"
            "y los sabados hasta el mediodia.");
  EXPECT_EQ(r->partes_sin_leer, 0u);
}

TEST(PdfHostiles, LasFormasEnCascadaSeDejanDeRepetir) {
  // Sixteen levels of forms drawing the next sixteen times: the last one's word is repeated until the bound, and
  // the drawings left are counted as parts not read.
  const extraccion::Resultado r = leer("pdf_formas_en_cascada.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_GT(r->partes_sin_leer, 0u);
  ASSERT_GE(r->texto.size(), 4u);
  std::string sin_palabra = r->texto;
  for (std::size_t k = 0; (k = sin_palabra.find("hoja", k)) != std::string::npos;) sin_palabra.erase(k, 4);
  EXPECT_TRUE(std::ranges::all_of(sin_palabra, [](char c) { return c == ' ' || c == '\n'; })) << sin_palabra;
  // Each drawing again runs five operators of the last form and three of the one above it.
  EXPECT_LT(r->texto.size(), 4u * (1u << 20));
}

}  // namespace prueba_pdf_hostiles
