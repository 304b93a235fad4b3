// Form XObjects in the PDF reader, on hand-made files: a form runs under its matrix with its own resources (or those
// in force), forms nest up to a bound, and an image XObject is not entered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/documentos/pdf.h"
#include "tests/documentos/pdf_armado.h"

namespace prueba_pdf_formas {

using prueba_pdf::armar;
using prueba_pdf::desinflado;
using prueba_pdf::flujo;

const std::string HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string motivo(const extraccion::Resultado& r) { return r ? "" : r.error().motivo(); }

TEST(PdfFormas, UnaFormaSeLeeConSuMatrizYSusRecursos) {
  // Objects: 1 catalogue, 2 pages, 3 the page, 4 its content, 5 its font, 6 and 8 forms, 7 the first form's font (A
  // is Ñ there), 9 an image. The first form is drawn 60 points lower; the second, nested in it without resources of
  // its own, 120 points to the right on the same baseline, before the first form's own text.
  const std::vector<std::string> c = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Fm1 6 0 R /Im1 9 0 R >> >> >>",
      flujo("/Filter /FlateDecode",
            desinflado("BT /F1 12 Tf 72 720 Td (Antes de la forma, en la pagina misma.) Tj ET "
                       "q 1 0 0 1 0 -40 cm /Fm1 Do Q /Im1 Do "
                       "BT 72 600 Td (Despues de la forma, con la fuente de la pagina: A.) Tj ET")),
      HELVETICA,
      flujo("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 0 -20] "
            "/Resources << /Font << /F1 7 0 R >> /XObject << /Fm2 8 0 R >> >> /Filter /FlateDecode",
            desinflado("/Fm2 Do BT /F1 12 Tf 72 720 Td (Aandu y) Tj ET")),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Differences [ 65 /Ntilde ] >> >>",
      flujo("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Matrix [1 0 0 1 120 0]",
            "BT /F1 12 Tf 72 720 Td (pinguino) Tj ET"),
      flujo("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Filter /DCTDecode",
            "\xFF\xD8 BT (no es texto) Tj ET \xFF\xD9"),
  };
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  // After the form, the page's own font (Tf inside BT of the form must not leak): "A" stays "A".
  EXPECT_EQ(r->texto,
            "Antes de la forma, en la pagina misma.\nÑandu y pinguino\n"
            "Despues de la forma, con la fuente de la pagina: A.");
  EXPECT_EQ(r->partes_sin_leer, 0u);
}

TEST(PdfFormas, LasFormasAnidadasTienenUnLimite) {
  // Twenty forms, each showing its line and drawing the next: sixteen are entered, the seventeenth is counted.
  std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                                "<< /Type /Page /Contents 4 0 R /Resources << /XObject << /X 6 0 R >> >> >>",
                                flujo("", "/X Do"), HELVETICA};
  std::string esperado;
  for (int k = 1; k <= 20; ++k) {
    const std::string linea = "nivel " + std::to_string(k) + " de veinte";
    if (k <= 16) esperado += (k > 1 ? "\n" : "") + linea;
    const std::string siguiente = k < 20 ? " /XObject << /X " + std::to_string(6 + k) + " 0 R >>" : "";
    c.push_back(flujo("/Subtype /Form /Resources << /Font << /F1 5 0 R >>" + siguiente + " >>",
                      "BT /F1 12 Tf 72 " + std::to_string(760 - 20 * k) + " Td (" + linea + ") Tj ET /X Do"));
  }
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto, esperado);
  EXPECT_EQ(r->partes_sin_leer, 1u);
}

TEST(PdfFormas, UnaFormaNoDesordenaElEstadoDeLaPagina) {
  // The form leaves a wide character spacing, a tiny scale, another font, an unbalanced Q and an operand waiting;
  // the page's text after it reads as if the form had not been there, and a form that cannot be decoded is counted.
  const std::string pagina =
      "q 1 0 0 1 0 0 cm BT /F1 12 Tf 72 720 Td (Precios de la semana en la panaderia:) Tj ET "
      "/Fm Do /Roto Do BT 72 700 Td (pan de campo a 1,20 y medialunas a 0,45.) Tj ET Q";
  const std::vector<std::string> c = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R /Roto 8 0 R >> >> "
      ">>",
      flujo("", pagina),
      HELVETICA,
      flujo("/Subtype /Form /Resources << /Font << /F9 7 0 R >> >>", "Q Q 5 Tc 10 Tz /F9 40 Tf 30 TL BT (x) Tj ET 1 2"),
      "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>",
      flujo("/Subtype /Form /Filter /LZWDecode", "\x80\x0b\x60"),
  };
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto, "Precios de la semana en la panaderia:\npan de campo a 1,20 y medialunas a 0,45.");
  // The Type 0 font without a map, and the LZW form.
  EXPECT_EQ(r->partes_sin_leer, 2u);
}

}  // namespace prueba_pdf_formas
