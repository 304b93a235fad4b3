// The PDF reader on files made at test time by real producers (tests/fixtures/documentos/pdf/hacer.sh: groff,
// ps2pdf, cairo, qpdf, Ghostscript and img2pdf, and the Chromium print kept beside them) and on hostile files
// (hacer_hostiles.py, and one endless line that the test writes): tl_extraer against pdftotext at word level, qpdf's
// rewrites read alike, the scan and image pages, and the peak memory of each hostile file measured by /usr/bin/time.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/documentos/pdf.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/acuerdo.h"
#include "tests/documentos/pdf_armado.h"

namespace {

class PdfProductores : public testing::Test {
 protected:
  // ctest runs each test in a process of its own: each makes only the files it reads, once.
  static void SetUpTestSuite() { carpeta_ = new prueba::DirTemporal(); }
  static void hacer(const std::vector<std::string>& programa, bool& hecho) {
    if (hecho) return;
    std::vector<std::string> argv = programa;
    argv.push_back(ruta(""));
    const prueba::Resultado r = prueba::correr(argv);
    ASSERT_EQ(r.codigo, 0) << r.errores;
    hecho = true;
  }
  static void hacer_corpus() {
    hacer({"/bin/sh", prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/hacer.sh"}, corpus_hecho_);
  }
  static void hacer_hostiles() {
    hacer({"/usr/bin/python3", prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/hacer_hostiles.py"},
          hostiles_hechos_);
  }
  static void TearDownTestSuite() {
    delete carpeta_;
    carpeta_ = nullptr;
    corpus_hecho_ = hostiles_hechos_ = false;
  }
  static std::string ruta(const std::string& nombre) { return (carpeta_->ruta() / nombre).string(); }
  static extraccion::Resultado leer(const std::string& nombre) { return pdf::pdf(prueba::leer_archivo(ruta(nombre))); }

  static prueba::DirTemporal* carpeta_;
  static bool corpus_hecho_, hostiles_hechos_;
};
prueba::DirTemporal* PdfProductores::carpeta_ = nullptr;
bool PdfProductores::corpus_hecho_ = false;
bool PdfProductores::hostiles_hechos_ = false;

TEST_F(PdfProductores, ElTextoCoincideConPdftotextYCadaReescrituraDaElMismo) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  for (const std::string base : {"groff", "ps2pdf", "cairo", "libreoffice"}) {
    const prueba::Resultado nuestro = prueba::correr({prueba::extraer(), ruta(base + ".pdf")});
    ASSERT_EQ(nuestro.codigo, 0) << base << ": " << nuestro.errores;
    EXPECT_EQ(nuestro.errores, "via: pdf\n");
    const prueba::Resultado poppler = prueba::correr({"/usr/bin/pdftotext", "-enc", "UTF-8", ruta(base + ".pdf"), "-"});
    ASSERT_EQ(poppler.codigo, 0) << poppler.errores;
    EXPECT_GE(prueba_pdf::acuerdo(nuestro.salida, poppler.salida), 0.95) << base << "\n"
                                                                         << nuestro.salida << "\n---\n"
                                                                         << poppler.salida;
    // The accents, the euro sign, the quotes and the table's cells come through.
    for (const std::string palabra : {"café", "€", "Ñandú", "“comillas”", "Pastelería", "4,75", "anticipación"})
      EXPECT_NE(nuestro.salida.find(palabra), std::string::npos) << base << ": " << palabra;
    for (const std::string variante : {".objstm.pdf", ".crudo.pdf"}) {
      const prueba::Resultado otro = prueba::correr({prueba::extraer(), ruta(base + variante)});
      EXPECT_EQ(otro.salida, nuestro.salida) << base << variante;
    }
  }
}

TEST_F(PdfProductores, LasFormasDeQpdfYChromiumSeLeen) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  // qpdf draws the letterhead and the page itself each as a form XObject; Chromium draws what has CSS opacity or a
  // blend mode in one, and this page wholly inside another.
  const std::string chromium = prueba::raiz_fuentes() + "/tests/fixtures/documentos/pdf/lista_precios_chromium.pdf";
  const std::vector<std::pair<std::string, std::vector<std::string>>> casos = {
      {ruta("debajo.pdf"), {"Avenida Central 1234", "Pastelería", "4,75", "anticipación"}},
      {ruta("encima.pdf"), {"pedidos@laespiga.example", "Pastelería", "4,75", "anticipación"}},
      {chromium, {"Café molido 500 g ₡8 200", "Queque de naranja ₡2 750", "la docena ₡4 800."}},
  };
  for (const auto& [archivo, frases] : casos) {
    const prueba::Resultado nuestro = prueba::correr({prueba::extraer(), archivo});
    ASSERT_EQ(nuestro.codigo, 0) << archivo << ": " << nuestro.errores;
    const prueba::Resultado poppler = prueba::correr({"/usr/bin/pdftotext", "-enc", "UTF-8", archivo, "-"});
    ASSERT_EQ(poppler.codigo, 0) << poppler.errores;
    EXPECT_GE(prueba_pdf::acuerdo(nuestro.salida, poppler.salida), 0.95) << archivo << "\n"
                                                                         << nuestro.salida << "\n---\n"
                                                                         << poppler.salida;
    for (const std::string& frase : frases) EXPECT_NE(nuestro.salida.find(frase), std::string::npos) << frase;
    const extraccion::Resultado r = pdf::pdf(prueba::leer_archivo(archivo));
    ASSERT_TRUE(r) << r.error().motivo();
    EXPECT_EQ(r->partes_sin_leer, 0u) << archivo;
  }
}

TEST_F(PdfProductores, LasLineasDeGhostscriptTrasQTienenSuEspaciado) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  // Letter-spaced lines inside q and Q, then lines Ghostscript writes without setting the spacing again.
  const prueba::Resultado nuestro = prueba::correr({prueba::extraer(), ruta("justificado.pdf")});
  ASSERT_EQ(nuestro.codigo, 0) << nuestro.errores;
  EXPECT_EQ(nuestro.salida,
            "Las entregas a domicilio se hacen en todo el barrio\n"
            "de lunes a viernes, con pedido previo por telefono\n"
            "Los precios de la semana valen en todo el barrio: el pan de campo cuesta 1,20 y la docena\n"
            "de medialunas 4,80. Pedidos al 2222-3333 hasta las diecinueve horas del dia anterior.\n");
  const prueba::Resultado poppler =
      prueba::correr({"/usr/bin/pdftotext", "-enc", "UTF-8", ruta("justificado.pdf"), "-"});
  EXPECT_EQ(prueba_pdf::acuerdo(nuestro.salida, poppler.salida), 1.0) << poppler.salida;
}

TEST_F(PdfProductores, LoCifradoEsProtegido) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  const extraccion::Resultado r = leer("protegido.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().motivo(), "El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo.");
}

TEST_F(PdfProductores, ElEscaneoDaSuJpegTalCual) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  const extraccion::Resultado r = leer("escaneo.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  EXPECT_EQ(r->via.tipo, extraccion::Via::Tipo::Escaneado);
  ASSERT_EQ(r->imagenes.size(), 1u);
  EXPECT_EQ(r->imagenes[0].extension, "jpeg");
  EXPECT_EQ(r->imagenes[0].pagina, 1u);
  EXPECT_TRUE(r->imagenes[0].bytes == prueba::leer_archivo(ruta("escaneo.jpg")));
}

// The samples of a 24-bit bottom-up BMP, top row first, as `componentes` samples per pixel.
std::string muestras_de_bmp(const std::string& bmp, std::size_t ancho, std::size_t alto, unsigned componentes) {
  std::string r;
  const std::size_t fila = 3 * ancho + ancho % 4;
  for (std::size_t y = 0; y < alto; ++y) {
    const std::size_t inicio = 54 + (alto - 1 - y) * fila;
    for (std::size_t x = 0; x < ancho; ++x) {
      const char* p = bmp.data() + inicio + 3 * x;
      if (componentes == 1) {
        r += p[0];
      } else {
        r += p[2];
        r += p[1];
        r += p[0];
      }
    }
  }
  return r;
}

TEST_F(PdfProductores, LasImagenesGrisYRgbDanSusMuestrasYLasDemasSeCuentan) {
  ASSERT_NO_FATAL_FAILURE(hacer_corpus());
  const extraccion::Resultado r = leer("imagenes.pdf");
  ASSERT_TRUE(r) << r.error().motivo();
  const std::string gris = prueba::leer_archivo(ruta("gris.muestras")),
                    rgb = prueba::leer_archivo(ruta("rgb.muestras"));
  ASSERT_EQ(r->imagenes.size(), 4u);
  // Raw and deflated gray, raw and deflated RGB; then CMYK and one bit per sample are counted.
  const std::vector<std::pair<unsigned, const std::string*>> esperadas = {{1, &gris}, {3, &rgb}, {1, &gris}, {3, &rgb}};
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    EXPECT_EQ(r->imagenes[i].extension, "bmp");
    EXPECT_EQ(r->imagenes[i].pagina, i + 1);
    EXPECT_EQ(muestras_de_bmp(r->imagenes[i].bytes, 5, 3, esperadas[i].first), *esperadas[i].second) << i;
  }
  EXPECT_EQ(r->partes_sin_leer, 2u);

  const extraccion::Resultado png = leer("png.pdf");
  ASSERT_FALSE(png);
  EXPECT_EQ(png.error().motivo(),
            "Sólo se pudieron leer 0 caracteres (se necesitan 50); quedaron 1 partes del archivo "
            "en un formato interno que no se sabe abrir.");
}

TEST_F(PdfProductores, LosHostilesTerminanDentroDeSuMemoria) {
  ASSERT_NO_FATAL_FAILURE(hacer_hostiles());
  // Twelve million empty showings on one baseline: the pieces of a line wait for its order a bounded number at a
  // time.
  std::string sin_fin = "BT /F1 10 Tf 72 700 Td ";
  for (int k = 0; k < 12'000'000; ++k) sin_fin += "()Tj ";
  prueba::escribir(ruta("linea_sin_fin.pdf"),
                   prueba_pdf::una_pagina(sin_fin + "ET", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  const std::string frase = "Horarios de la panaderia: de lunes a viernes de siete a diecinueve horas.";
  const std::string bomba = "El archivo es chico pero al abrirlo se agranda por encima de 134217728 bytes";
  const std::string sin_leer = "Sólo se pudieron leer 0 caracteres (se necesitan 50); quedaron 1 partes";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"xref_roto.pdf", frase},    {"ciclo.pdf", frase},
      {"profundo.pdf", frase},     {"sin_pages.pdf", frase},
      {"bomba_objstm.pdf", bomba}, {"giga.pdf", "sólo 0 caracteres"},
      {"lzw.pdf", sin_leer},       {"imagen_enorme.pdf", sin_leer},
      {"cmap_bomba.pdf", bomba},   {"linea_sin_fin.pdf", "sólo 0 caracteres"},
  };
  for (const auto& [nombre, esperado] : casos) {
    const prueba::Resultado r = prueba::correr({"/usr/bin/time", "-v", prueba::extraer(), ruta(nombre)});
    EXPECT_NE((r.salida + r.errores).find(esperado), std::string::npos) << nombre << ": " << r.salida << r.errores;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine are no measure of the reader's.
    continue;
#endif
    const std::size_t k = r.errores.find("Maximum resident set size (kbytes): ");
    ASSERT_NE(k, std::string::npos) << r.errores;
    const std::uint64_t kib = std::stoull(r.errores.substr(k + 36));
    // The file, the budget, one decoding at its limit, and the program itself.
    const std::uint64_t tope = prueba::leer_archivo(ruta(nombre)).size() / 1024 + (128 + 64 + 16) * 1024;
    EXPECT_LE(kib, tope) << nombre;
  }
}

}  // namespace
