// Mutation fuzzing of the document readers for a fixed time (TL_FUZZ_SEGUNDOS, default 2 per target) from a fixed
// seed (TL_FUZZ_SEMILLA): the PDF tokenizer and object scan, stream decoding, the DOCX walk and XML scan, plain-text
// decoding and chunking. Each keeps the properties its callers rely on whatever the bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/chunking.h"
#include "src/documentos/docx.h"
#include "src/documentos/extraer.h"
#include "src/documentos/pdf_objetos.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/fuzz.h"

namespace {

std::string fixture_fuzz(const std::string& nombre) {
  std::ifstream f(prueba::raiz_fuentes() + "/tests/fixtures/documentos/" + nombre, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool dentro(std::string_view parte, std::string_view todo) {
  return parte.empty() || (parte.data() >= todo.data() && parte.data() + parte.size() <= todo.data() + todo.size());
}

void informar(const prueba::CorridaFuzz& corrida, const std::string& entrada) {
  if (testing::Test::HasFailure())
    ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(entrada);
}

TEST(DocumentosFuzz, ElEscaneoDePdfDevuelvePedazosDeLaEntrada) {
  prueba::CorridaFuzz corrida(2, 20261217);
  const std::vector<std::string> semillas = {fixture_fuzz("plano.pdf"), fixture_fuzz("sin_comprimir.pdf"),
                                             fixture_fuzz("qdf.pdf"), "1 0 obj << /Length 3 >> stream\nabc\nendstream"};
  const prueba::Mutador mutar({"(",
                               ")",
                               "\\",
                               "<<",
                               ">>",
                               "<",
                               ">",
                               "[",
                               "]",
                               "/",
                               "%",
                               "\n",
                               " obj ",
                               "endobj",
                               "stream\n",
                               "endstream",
                               " 0 R",
                               "/Length 5",
                               "/Filter /FlateDecode",
                               "1.5",
                               "\r"},
                              semillas, 4000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 30 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const std::string_view e = entrada;
    for (const auto& [n, o] : pdf::objetos(e)) {
      EXPECT_TRUE(dentro(o.dict, e));
      if (o.flujo) {
        EXPECT_TRUE(dentro(*o.flujo, e));
      }
      for (const char* clave : {"Length", "Type", "Kids", "Filter"}) {
        if (const auto v = pdf::valor(o.dict, clave)) {
          EXPECT_TRUE(dentro(*v, e));
        }
        (void)pdf::entero(o.dict, clave);
        (void)pdf::referencias(o.dict, clave);
      }
      if (const auto d = pdf::descomprimir(o)) {
        EXPECT_LE(d->size(), pdf::MAXIMO_INFLADO);
      }
    }
    std::size_t pos = corrida.azar() % (e.size() + 1);
    for (int i = 0; i < 50; ++i) {
      const auto t = pdf::leer_objeto(e, pos);
      if (!t) break;
      EXPECT_TRUE(dentro(t->texto, e));
      EXPECT_FALSE(t->texto.empty());
      EXPECT_GT(t->fin, pos);
      EXPECT_LE(t->fin, e.size());
      pos = t->fin;
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, ElDocxSeLeeOSeRechazaConUnMotivo) {
  prueba::CorridaFuzz corrida(2, 20261218);
  const std::vector<std::string> semillas = {fixture_fuzz("almacenado.docx"), fixture_fuzz("libreoffice.docx")};
  const prueba::Mutador mutar({"<w:t>", "</w:t>", "<w:p>", "</w:p>", "<w:tab/>", "<w:br/>", "&amp;", "&#x", ";", "<!--",
                               "PK\x05\x06", "PK\x01\x02", "\xFF\xFF\xFF\xFF", std::string(4, '\0')},
                              semillas, 40000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 20 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const extraccion::Resultado r = docx::docx(entrada);
    if (r) {
      EXPECT_TRUE(utf8::valido(r->texto));
      EXPECT_GE(r->utiles(), extraccion::MINIMO_UTILES);
    } else {
      EXPECT_FALSE(r.error().motivo().empty());
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, ElXmlDeWordDaTextoValido) {
  prueba::CorridaFuzz corrida(2, 20261219);
  const std::vector<std::string> semillas = {
      "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t><w:tab/></w:r></w:p>",
      "<?xml?><w:body><w:p><w:t>x&#xE9;</w:t><w:br/></w:p></w:body>"};
  const prueba::Mutador mutar({"<", ">", "/", "<w:t>", "</w:t>", "&", ";", "&#", "&#x", "\xC3", "\xFF", ":", "<!"},
                              semillas, 2000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    EXPECT_TRUE(utf8::valido(docx::texto_de_xml(entrada)));
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, ElTextoPlanoQuedaNormalizado) {
  prueba::CorridaFuzz corrida(2, 20261220);
  const std::vector<std::string> semillas = {"\xEF\xBB\xBFhola\r\n", "\xFF\xFEh\0o\0", "\xFE\xFF\0h\xD8\0",
                                             "caf\xE9\r\r\n", "a\u00A0\n\u2028b"};
  const prueba::Mutador mutar({"\r", "\n", "\t", "\v", "\f", std::string(1, '\0'), "\x7F", "\xC3", "\xA9",
                               "\xEF\xBF\xBE", "\u0085", "\u3000", "\xD8", "\xDC"},
                              semillas, 3000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const extraccion::TextoPlano t = extraccion::texto_plano(entrada);
    EXPECT_TRUE(utf8::valido(t.texto));
    EXPECT_EQ(extraccion::normalizar(t.texto), t.texto);
    EXPECT_EQ(t.texto.find('\r'), std::string::npos);
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, LosTrozosNuncaQuedanVaciosNiPasanElLimite) {
  prueba::CorridaFuzz corrida(2, 20261221);
  const std::vector<std::string> semillas = {std::string(1700, 'x'), "Una frase. Otra frase. " + std::string(1300, 'y'),
                                             "a\n\nb\n\n\n c"};
  const prueba::Mutador mutar(
      {" ", ". ", "\n\n", "\n", "\t", "\u00A0", "ñ", "字", std::string(400, 'z'), std::string(300, ' '), "\xFF"},
      semillas, 8000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 20 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    for (const std::string& trozo : chunking::partir(entrada)) {
      EXPECT_FALSE(utf8::recortar(trozo).empty());
      EXPECT_LE(utf8::caracteres(trozo), 1680u);
      EXPECT_TRUE(utf8::valido(trozo));
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

}  // namespace
