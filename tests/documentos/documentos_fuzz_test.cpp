// Mutation fuzzing of the document readers for a fixed time (TL_FUZZ_SEGUNDOS, default 2 per target) from a fixed
// seed (TL_FUZZ_SEMILLA): the PDF tokenizer and object scan, stream decoding, the whole PDF reader, its CMap and
// /Differences parsers, string tokens and the BMP builder, the DOCX walk and XML scan, the XLSX reader,
// plain-text decoding and chunking. Each keeps the properties its callers rely on whatever the bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/chunking.h"
#include "src/documentos/docx.h"
#include "src/documentos/extraer.h"
#include "src/documentos/pdf.h"
#include "src/documentos/pdf_contenido.h"
#include "src/documentos/pdf_fuentes.h"
#include "src/documentos/pdf_imagenes.h"
#include "src/documentos/pdf_objetos.h"
#include "src/documentos/xlsx.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/fuzz.h"
#include "tests/documentos/docx_armado.h"
#include "tests/documentos/pdf_armado.h"

namespace {

// Opened in binary so the bytes reach the readers unchanged. A file that doesn't open raises no
// error here: the iterators meet at once and the result is an empty string.
std::string fixture_fuzz(const std::string& nombre) {
  std::ifstream f(prueba::raiz_fuentes() + "/tests/fixtures/documentos/" + nombre, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool dentro(std::string_view parte, std::string_view todo) {
  return parte.empty() || (parte.data() >= todo.data() && parte.data() + parte.size() <= todo.data() + todo.size());
}

// Called at the end of a round, after its checks. HasFailure covers the whole running test, so
// callers return right after this; otherwise each later round would report its own input for the
// same old failure. PrintToString escapes unprintable bytes, which lets the input be pasted back
// as a literal.
void informar(const prueba::CorridaFuzz& corrida, const std::string& entrada) {
  if (testing::Test::HasFailure())
    ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(entrada);
}

TEST(DocumentosFuzz, ElEscaneoDePdfDevuelvePedazosDeLaEntrada) {
  prueba::CorridaFuzz corrida(2, 20261217);
  // The handwritten object is the smallest useful stream: its /Length of 3 agrees with "abc", so a
  // mutation of either the number or the data puts the two at odds.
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
    // Mutations pile up: every round changes the previous round's result, and each thirtieth
    // starts again from a seed. Round 0 is one mutation away from its seed and round 29 is thirty
    // away, so both nearly valid and badly broken documents are tried.
    if (vueltas % 30 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    // The views checked below point into `entrada`, which stays unchanged until the next round's
    // mutation. Assigning to it earlier would leave them dangling.
    const std::string_view e = entrada;
    for (const auto& [n, o] : pdf::objetos(e)) {
      EXPECT_TRUE(dentro(o.dict, e));
      if (o.flujo) {
        EXPECT_TRUE(dentro(*o.flujo, e));
      }
      // Each key goes through all three accessors, whatever kind of value it holds: /Type is also
      // read as an integer and /Length as a list of references. Those two results are dropped, as
      // the calls just have to return on a value of the wrong kind.
      for (const char* clave : {"Length", "Type", "Kids", "Filter"}) {
        if (const auto v = pdf::valor(o.dict, clave)) {
          EXPECT_TRUE(dentro(*v, e));
        }
        (void)pdf::entero(o.dict, clave);
        (void)pdf::referencias(o.dict, clave);
      }
      // A few compressed bytes can inflate to a huge output, so what comes back is held to the
      // reader's own ceiling. A stream that gives no result is accepted too.
      if (const auto d = pdf::descomprimir(o)) {
        EXPECT_LE(d->size(), pdf::MAXIMO_INFLADO);
      }
    }
    // The scan may start in the middle of a token, or at the very end, which the + 1 makes
    // possible; it also keeps the modulus from being zero when the input is empty.
    std::size_t pos = corrida.azar() % (e.size() + 1);
    for (int i = 0; i < 50; ++i) {
      const auto t = pdf::leer_objeto(e, pos);
      if (!t) break;
      EXPECT_TRUE(dentro(t->texto, e));
      EXPECT_FALSE(t->texto.empty());
      // Progress is the rule that lets callers loop on `fin`: a token ending where it began would
      // be read again forever. Here the limit of 50 tokens would still end the loop, and this
      // check would show the fault in the reader.
      EXPECT_GT(t->fin, pos);
      EXPECT_LE(t->fin, e.size());
      pos = t->fin;
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

// Mutations of Office packages through one reader: each reading is valid text of at least the least useful
// characters, or a failure with its reason.
void paquetes_mutados(prueba::CorridaFuzz& corrida, const std::vector<std::string>& semillas,
                      const prueba::Mutador& mutar, extraccion::Resultado (*leer)(std::string_view)) {
  // The reader comes in as a plain function pointer, so the DOCX and XLSX targets share this loop
  // and differ in seeds, mutation pieces and run. The input is carried from round to round and
  // goes back to a random seed every twenty.
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 20 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const extraccion::Resultado r = leer(entrada);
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

TEST(DocumentosFuzz, ElDocxSeLeeOSeRechazaConUnMotivo) {
  prueba::CorridaFuzz corrida(2, 20261218);
  const std::vector<std::string> semillas = {fixture_fuzz("almacenado.docx"), fixture_fuzz("libreoffice.docx"),
                                             fixture_fuzz("secciones.docx")};
  // The two PK pieces are ZIP signatures, the end of the central directory and one of its entries,
  // so mutations hit the container as well as the XML. Four FF or four zero bytes can land on a
  // size or offset field. The zeros are built with a count because a literal of them would convert
  // to an empty string.
  const prueba::Mutador mutar({"<w:t>", "</w:t>", "<w:p>", "</w:p>", "<w:tab/>", "<w:br/>", "&amp;", "&#x", ";", "<!--",
                               "<mc:Fallback>", "</w:moveFrom>", "<w:fldChar w:fldCharType=\"end\"/>", "header1.xml",
                               "PK\x05\x06", "PK\x01\x02", "\xFF\xFF\xFF\xFF", std::string(4, '\0')},
                              semillas, 40000);
  paquetes_mutados(corrida, semillas, mutar, docx::docx);
}

TEST(DocumentosFuzz, ElXlsxSeLeeOSeRechazaConUnMotivo) {
  prueba::CorridaFuzz corrida(2, 20261228);
  // One row with three kinds of cell: an index into the shared strings, an inline string with an
  // entity, and a bare number. B1 is left out, so the reader meets a gap between A and C.
  const std::string hoja =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>Pan "
      "de campo &amp; medialunas de manteca</t></is></c><c r=\"D1\"><v>1500</v></c></row></sheetData></worksheet>";
  // The second package is written by hand and its parts depend on each other: the workbook names
  // rId1, the relationships turn that into worksheets/sheet1.xml, and the 0 in A1 picks the single
  // shared string. Damage to one part leaves the others pointing at something absent or wrong.
  const std::vector<std::string> semillas = {
      fixture_fuzz("lista_precios.xlsx"),
      prueba_documentos::zip_almacenado(
          {{"xl/workbook.xml", "<workbook><sheets><sheet r:id=\"rId1\"/></sheets></workbook>"},
           {"xl/_rels/workbook.xml.rels",
            "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "</Relationships>"},
           {"xl/sharedStrings.xml", "<sst><si><t>Producto con precio en colones</t></si></sst>"},
           {"xl/worksheets/sheet1.xml", hoja}})};
  // XFD is the last column a sheet can have, so this reference asks for the widest possible gap
  // before a cell.
  const prueba::Mutador mutar({"<row>", "</row>", "<c t=\"s\">", "</c>", "<v>", "</v>", "<si>", "r=\"XFD1\"", "&amp;",
                               "PK\x01\x02", "\xFF\xFF\xFF\xFF", std::string(4, '\0')},
                              semillas, 40000);
  paquetes_mutados(corrida, semillas, mutar, xlsx::xlsx);
}

TEST(DocumentosFuzz, ElXmlDeWordDaTextoValido) {
  prueba::CorridaFuzz corrida(2, 20261219);
  const std::vector<std::string> semillas = {
      "<w:p><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t><w:tab/></w:r></w:p>",
      "<?xml?><w:body><w:p><w:t>x&#xE9;</w:t><w:br/></w:p></w:body>"};
  // \xC3 opens a two-byte UTF-8 sequence and \xFF can't occur in UTF-8 at all, so the input itself
  // is often invalid while the text taken from it must still be valid. The pieces of "&#x" and ";"
  // leave character references cut short or run together.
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
  // The last seed mixes a proper UTF-8 "ñ" with a lone \xE9, so it isn't valid UTF-8 as a whole.
  // Its literal is split after \xB1 because the "a" that follows is a hex digit and would be taken
  // into the escape.
  const std::vector<std::string> semillas = {"\xEF\xBB\xBFhola\r\n",
                                             "\xFF\xFEh\0o\0",
                                             "\xFE\xFF\0h\xD8\0",
                                             "caf\xE9\r\r\n",
                                             "a\u00A0\n\u2028b",
                                             std::string("h\0o\0l\0a\0", 8),
                                             "ma\xC3\xB1"
                                             "ana caf\xE9 \xC2\x85"};
  const prueba::Mutador mutar({"\r", "\n", "\t", "\v", "\f", std::string(1, '\0'), "\x7F", "\xC3", "\xA9",
                               "\xEF\xBF\xBE", "\u0085", "\u3000", "\xD8", "\xDC"},
                              semillas, 3000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const extraccion::TextoPlano t = extraccion::texto_plano(entrada);
    EXPECT_TRUE(utf8::valido(t.texto));
    // Normalising a second time must change nothing, so a caller can do it again on stored text
    // without shifting its content.
    EXPECT_EQ(extraccion::normalizar(t.texto), t.texto);
    EXPECT_EQ(t.texto.find('\r'), std::string::npos);
    // The range 0x80 to 0x9F holds control characters, among them the U+0085 found in a seed and
    // in the mutation pieces. The cast prints the code as a number.
    for (const char32_t c : utf8::decodificar(t.texto)) EXPECT_FALSE(c >= 0x80 && c <= 0x9F) << static_cast<int>(c);
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, LosTrozosNuncaQuedanVaciosNiPasanElLimite) {
  prueba::CorridaFuzz corrida(2, 20261221);
  const std::vector<std::string> semillas = {std::string(1700, 'x'), "Una frase. Otra frase. " + std::string(1300, 'y'),
                                             "a\n\nb\n\n\n c"};
  // The long runs let a single mutation push a text across a chunk limit: 1,300 letters plus 400
  // more pass 1,600 with no space to cut at.
  const prueba::Mutador mutar(
      {" ", ". ", "\n\n", "\n", "\t", "\u00A0", "ñ", "字", std::string(400, 'z'), std::string(300, ' '), "\xFF"},
      semillas, 8000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 20 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    for (const std::string& trozo : chunking::partir(entrada)) {
      EXPECT_FALSE(utf8::recortar(trozo).empty());
      // The hard cut is at 1,600, but a short remainder is joined to the chunk before it.
      // chunking_test.cpp has 1,650 letters giving one chunk of 1,600, a line feed and 50, while a
      // remainder of 80 stays apart. The longest join is therefore 1,600 + 1 + 79 = 1,680.
      EXPECT_LE(utf8::caracteres(trozo), 1680u);
      EXPECT_TRUE(utf8::valido(trozo));
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, ElLectorDePdfLeeOFallaConUnMotivo) {
  prueba::CorridaFuzz corrida(2, 20261222);
  // Covers both forms of a range. Codes 0002 to 0010 count up from 0041, so 0002 is "A" and 0010
  // is "O". Codes 0020 to 0022 take their text from a list that has two entries for three codes,
  // which leaves 0022 without one.
  const std::string cmap =
      "begincodespacerange <0000> <FFFF> endcodespacerange beginbfchar <0001> <00E9> endbfchar beginbfrange\n<0002> "
      "<0010> <0041>\n<0020> <0022> [<0061> <0062>]\nendbfrange";
  // In the first handmade page the widths overlap on purpose of coverage: /W gives code 2 the
  // width 700 in its list and 300 in the range 2 to 10. The last seed's image is consistent, 2 x 2
  // pixels of three bytes being the twelve letters of its data.
  const std::vector<std::string> semillas = {
      fixture_fuzz("plano.pdf"),
      fixture_fuzz("objstm.pdf"),
      fixture_fuzz("qdf.pdf"),
      prueba_pdf::una_pagina("BT /F1 10 Tf 1 0 0 1 72 700 Tm [<0001> -300 <0002>] TJ 0 -1.3 Td <0020> Tj T* ET",
                             "<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 6 0 R /DescendantFonts [7 0 R] >>",
                             {prueba_pdf::flujo("", cmap), "<< /DW 500 /W [1 [600 700] 2 10 300] >>"}),
      prueba_pdf::una_pagina("q 2 0 0 2 0 0 cm BT /F1 9 Tf 2 Tc (caf\\351 \\200) ' (x) Tj Q /Im1 Do",
                             "<< /Subtype /Type1 /FirstChar 32 /Widths [250 300] /Encoding << /BaseEncoding "
                             "/WinAnsiEncoding /Differences [9/Euro 128/bullet/uni00C1] >> >>"),
      prueba_pdf::armar({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                         "<< /Type /Page /Resources << /XObject << /Im1 4 0 R /Im2 5 0 R >> >> >>",
                         prueba_pdf::flujo("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                                           "/BitsPerComponent 8 /Filter /FlateDecode",
                                           prueba_pdf::desinflado("abcdefghijkl")),
                         prueba_pdf::flujo("/Subtype /Image /Filter /DCTDecode", "\xFF\xD8\xFF\xD9")})};
  // Some pieces aim at runaway work: a /Kids list naming object 2 can make a page tree contain
  // itself, the <0000> <FFFF> range asks for 65,536 mappings, and 1e308 is close to the largest
  // double, so scaling it overflows to infinity.
  const prueba::Mutador mutar({"(",
                               ")",
                               "<",
                               ">",
                               "[",
                               "]",
                               "<<",
                               ">>",
                               " 0 R",
                               "/Kids [3 0 R 2 0 R]",
                               " Tj ",
                               " TJ ",
                               " Td ",
                               " Tm ",
                               " Tf ",
                               " cm ",
                               " q ",
                               " Q ",
                               "-1000",
                               "1e308",
                               "/Type /Page",
                               "/Type /ObjStm /N 1 /First 0",
                               "/Encrypt",
                               "/Width 99999",
                               "/Filter /LZWDecode",
                               "beginbfrange",
                               "endbfrange",
                               "<0000> <FFFF> <0041>\n",
                               " BI ",
                               " ID ",
                               " EI "},
                              semillas, 6000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 30 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    const extraccion::Resultado r = pdf::pdf(entrada);
    if (r) {
      EXPECT_TRUE(utf8::valido(r->texto));
      EXPECT_EQ(extraccion::normalizar(r->texto), r->texto);
      // A scanned document may come back with hardly any text, so the minimum of useful characters
      // doesn't apply to it; what it must bring instead is at least one image.
      if (r->via.tipo == extraccion::Via::Tipo::Escaneado) {
        EXPECT_FALSE(r->imagenes.empty());
      } else {
        EXPECT_GE(r->utiles(), extraccion::MINIMO_UTILES);
      }
    } else {
      EXPECT_FALSE(r.error().motivo().empty());
    }
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, LasFuentesYLasCadenasDePdfDanTextoValido) {
  prueba::CorridaFuzz corrida(2, 20261223);
  // <D83DDE00> is a surrogate pair, one character beyond 16 bits, and the list maps one code to
  // nothing and another to the three letters "ffi". In the string, \101 is octal for "A" and a
  // backslash before a line end joins the lines. The hex string has an odd digit count, so its
  // final 2 stands for 20.
  const std::vector<std::string> semillas = {
      "begincodespacerange <00> <FF> endcodespacerange beginbfchar <41> <00C1> endbfchar",
      "beginbfrange\n<0000> <00FF> <D83DDE00>\n<0100> <0102> [<0066> <> <006600660069>]\nendbfrange",
      "[ 9/Euro 128 /bullet /uni00E9 /u1F600 /a#20b ]", "(a\\(b\\)\\101\\\n\\r)", "<48 69 2>"};
  const prueba::Mutador mutar({"<",
                               ">",
                               "[",
                               "]",
                               "(",
                               ")",
                               "\\",
                               "/",
                               "#",
                               "0",
                               "F",
                               " ",
                               "\n",
                               "\r",
                               "beginbfchar",
                               "endbfchar",
                               "beginbfrange",
                               "endbfrange",
                               "begincodespacerange",
                               "endcodespacerange",
                               "<FFFFFFFF>",
                               "<D800>",
                               "/uni",
                               "/u"},
                              semillas, 3000);
  std::string entrada;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) entrada = semillas[corrida.azar() % semillas.size()];
    entrada = mutar(corrida.azar, entrada);
    // Built anew each round, so nothing a previous input used up can make leer_cmap give up on
    // this one. The same bytes then go to every parser below, whichever of them the seed was
    // written for.
    pdf::Presupuesto presupuesto;
    if (const std::optional<pdf::Cmap> cmap = pdf::leer_cmap(entrada, presupuesto)) {
      EXPECT_GE(cmap->ancho, 1u);
      EXPECT_LE(cmap->ancho, 4u);
      for (const auto& [codigo, texto] : cmap->mapa) EXPECT_TRUE(utf8::valido(texto));
    }
    std::array<char32_t, 256> tabla{};
    pdf::aplicar_diferencias(tabla, entrada);
    // A glyph name such as /uniD800 spells a surrogate, which is no character and can't be written
    // as UTF-8. The zero left in untouched places passes.
    for (const char32_t c : tabla) EXPECT_TRUE(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
    const std::string bytes = pdf::cadena_pdf(entrada);
    // Decoding can only shrink: an octal escape turns four bytes into one and a hex pair turns two
    // into one.
    EXPECT_LE(bytes.size(), entrada.size());
    std::uint64_t partes = 0;
    EXPECT_TRUE(utf8::valido(pdf::texto_de_contenido(entrada, {}, partes)));
    informar(corrida, entrada);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(DocumentosFuzz, ElBmpTieneElTamanoQueAnuncia) {
  prueba::CorridaFuzz corrida(2, 20261224);
  for (; corrida.sigue();) {
    const std::uint64_t ancho = corrida.azar() % 70, alto = corrida.azar() % 70;
    const unsigned componentes = static_cast<unsigned>(corrida.azar() % 5);
    // Lengths run from 0 to one byte more than three components need: for 2 x 2 pixels, 0 to 13
    // around the exact 12. The + 2 also keeps the modulus above zero when a side is 0.
    const std::string muestras(corrida.azar() % (ancho * alto * 3 + 2), 'm');
    const std::optional<std::string> bmp = pdf::imagenes_de(ancho, alto, componentes, muestras);
    const std::optional<std::uint64_t> tamano = pdf::tamano_bmp(ancho, alto);
    if (bmp) {
      ASSERT_TRUE(tamano);
      EXPECT_EQ(bmp->size(), *tamano);
      EXPECT_GE(muestras.size(), ancho * alto * componentes);
    } else {
      // A refusal has to be explained by one of three things: a size that can't be stated, a
      // component count other than 1 or 3, or too few samples. Anything else would be an image
      // dropped for no reason.
      EXPECT_TRUE(!tamano || (componentes != 1 && componentes != 3) || muestras.size() < ancho * alto * componentes);
    }
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ": " << ancho << "x" << alto << "x" << componentes;
      return;
    }
  }
  // Three times 2^63 doesn't fit in 64 bits, so there must be no size at all instead of a small
  // wrapped one.
  EXPECT_FALSE(pdf::tamano_bmp(std::uint64_t{1} << 63, 3));
}

}  // namespace
