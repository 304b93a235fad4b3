// Strings, fonts and the text operators of the PDF reader: string tokens to bytes, ToUnicode maps, byte tables with
// their /Differences, and the spacing and order that the content interpreter gives the strings shown on a line, with
// the text state that q and Q save and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "src/documentos/pdf_contenido.h"
#include "src/documentos/pdf_fuentes.h"

namespace {

using FuentePdf = pdf::Fuente;

TEST(PdfFuentes, LasCadenasDanSusBytes) {
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<48692>", "Hi "},
      {"<48 69\n2 0>", "Hi "},
      {"<4g8>", "H"},
      {"(\\101)", "A"},
      {"(\\0053)",
       "\x05"
       "3"},
      {"(\\777)", "\xFF"},
      {"(a\\\nb)", "ab"},
      {"(a\\\r\nb)", "ab"},
      {"(a\\\rb)", "ab"},
      {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
      {"(\\(x\\)\\\\)", "(x)\\"},
      {"(ab\\)", "ab"},
      {"(\\q)", "q"},
      {"()", ""},
  };
  for (const auto& [token, bytes] : casos) EXPECT_EQ(pdf::cadena_pdf(token), bytes) << token;
}

TEST(PdfFuentes, ElCmapLeeAnchosCaracteresYRangos) {
  struct Caso {
    std::string cmap;
    unsigned ancho;
    std::vector<std::pair<std::uint32_t, std::string>> mapa;
  };
  const std::vector<Caso> casos = {
      {"1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0003> <0041> <0004> <00E9> endbfchar",
       2,
       {{3, "A"}, {4, "é"}}},
      {"begincodespacerange\n<00> <FF>\nendcodespacerange\nbeginbfchar\n<41> <0062>\nendbfchar", 1, {{0x41, "b"}}},
      {"beginbfrange\n<0041> <0043> <0061>\nendbfrange", 1, {{0x41, "a"}, {0x42, "b"}, {0x43, "c"}}},
      // An array maps one code per element, however many there are.
      {"beginbfrange\n<10> <11> [<0066006C> <0078> <0079>]\nendbfrange", 1, {{0x10, "fl"}, {0x11, "x"}, {0x12, "y"}}},
      // A pair of surrogates is one character; a lone one is U+FFFD.
      {"beginbfchar <01> <D83DDE00> <02> <D800> endbfchar", 1, {{1, "\U0001F600"}, {2, "\uFFFD"}}},
      // 65,536 codes or more, an inverted range and a range written over two lines are not read.
      {"beginbfrange\n<0000> <10000> <0041>\n<0005> <0004> <0041>\n<0020> <0021>\n<0041>\nendbfrange", 1, {}},
      // The later mapping wins; a section without its end is not read.
      {"beginbfchar <01> <0041> endbfchar beginbfchar <01> <0042> endbfchar beginbfchar <02> <0043>", 1, {{1, "B"}}},
      {"begincodespacerange <000000> <FFFFFF> endcodespacerange", 3, {}},
      {"begincodespacerange <0000000000> <FFFFFFFFFF> endcodespacerange", 4, {}},
      {"begincodespacerange <0> <F> endcodespacerange", 1, {}},
  };
  for (const Caso& c : casos) {
    pdf::Presupuesto presupuesto;
    const std::optional<pdf::Cmap> cmap = pdf::leer_cmap(c.cmap, presupuesto);
    ASSERT_TRUE(cmap) << c.cmap;
    EXPECT_EQ(cmap->ancho, c.ancho) << c.cmap;
    EXPECT_EQ(cmap->mapa, (std::map<std::uint32_t, std::string>(c.mapa.begin(), c.mapa.end()))) << c.cmap;
  }
}

TEST(PdfFuentes, LasEntradasDelCmapGastanElPresupuesto) {
  // Each line maps 65,536 codes: a small text would build billions of entries without a bound.
  std::string cmap = "beginbfrange\n";
  for (int i = 0; i < 40; ++i) cmap += "<00000000> <0000FFFF> <0041>\n";
  cmap += "endbfrange";
  pdf::Presupuesto presupuesto;
  EXPECT_FALSE(pdf::leer_cmap(cmap, presupuesto));
  EXPECT_TRUE(presupuesto.agotado());

  // An empty destination maps each code to its offset in the range, and an offset that is a surrogate to nothing.
  pdf::Presupuesto amplio;
  const auto sin_destino = pdf::leer_cmap("beginbfrange\n<0000> <D800> <>\nendbfrange", amplio);
  ASSERT_TRUE(sin_destino);
  EXPECT_EQ(sin_destino->mapa.size(), 0xD800u);
  EXPECT_EQ(sin_destino->mapa.at(0xD7FF), "\uD7FF");
  EXPECT_EQ(sin_destino->mapa.at(0x41), "A");

  pdf::Presupuesto otro;
  const auto chico = pdf::leer_cmap("beginbfchar <01> <0041> endbfchar", otro);
  ASSERT_TRUE(chico);
  EXPECT_EQ(otro.restante(), pdf::PRESUPUESTO - pdf::COSTO_ENTRADA_MAPA - 1);
}

TEST(PdfFuentes, UnaEntradaDelCmapDemasiadoLargaGastaElPresupuestoDeTexto) {
  // 256 UTF-16 units of a three-byte character are 768 bytes; 342 of them are 1,026.
  const auto con = [](int unidades) {
    std::string destino;
    for (int i = 0; i < unidades; ++i) destino += "20AC";
    return "beginbfchar <01> <" + destino + "> endbfchar";
  };
  pdf::Presupuesto presupuesto;
  const std::optional<pdf::Cmap> cabe = pdf::leer_cmap(con(341), presupuesto);
  ASSERT_TRUE(cabe);
  EXPECT_EQ(cabe->mapa.at(1).size(), 1023u);
  EXPECT_FALSE(presupuesto.agotado());
  EXPECT_FALSE(pdf::leer_cmap(con(342), presupuesto));
  EXPECT_EQ(presupuesto.limite(), pdf::PRESUPUESTO_TEXTO);
}

TEST(PdfFuentes, LasDiferenciasSeLeenComoTokensDePdf) {
  struct Caso {
    std::string diferencias;
    std::vector<std::pair<int, char32_t>> esperado;
  };
  const std::vector<Caso> casos = {
      {"[ 128 /Euro /bullet ]", {{128, U'€'}, {129, U'•'}, {130, 130}}},
      {"[ 65 /uni00C1 ]", {{65, U'Á'}, {66, U'B'}}},
      {"[ 160 /nbspace ]", {{160, U' '}}},
      // Written tightly, as Ghostscript does: numbers and names are still separate tokens.
      {"[9/Euro 131/bullet]", {{9, U'€'}, {131, U'•'}}},
      {"[32/quoteright/quoteleft]", {{32, U'’'}, {33, U'‘'}}},
      {"[ 65 /u1F600 /uD800 /uni0041extra /sinnombre /Eacute ]",
       {{65, U'\U0001F600'}, {66, U'B'}, {67, U'A'}, {68, U'D'}, {69, U'É'}}},
      {"[ 255 /Euro /bullet ]", {{255, U'€'}}},
      {"[ 65 /a#20b /Ntilde ]", {{65, U'A'}, {66, U'Ñ'}}},
  };
  for (const Caso& c : casos) {
    std::array<char32_t, 256> tabla{};
    for (std::size_t v = 0; v < 256; ++v) tabla[v] = static_cast<char32_t>(v);
    pdf::aplicar_diferencias(tabla, c.diferencias);
    for (const auto& [codigo, caracter] : c.esperado)
      EXPECT_EQ(tabla[static_cast<std::size_t>(codigo)], caracter) << c.diferencias << " " << codigo;
  }
}

std::string mostrar_fuente(const pdf::Indice& indice, std::string_view fuente, std::string_view bytes,
                           std::uint64_t* partes = nullptr) {
  pdf::Presupuesto presupuesto;
  const FuentePdf f = pdf::fuente_de(fuente, indice, presupuesto);
  std::string texto;
  std::uint64_t n = 0;
  pdf::empujar(texto, bytes, &f, partes ? *partes : n);
  return texto;
}

TEST(PdfFuentes, CadaFuenteDecodificaConSuRegla) {
  const std::string cmap_dos =
      "<< /Length 0 >>\nstream\n1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0102> <0061> "
      "<0003> <0062> endbfchar\nendstream";
  // The index points into the file's text, which must outlive it.
  const std::string archivo =
      "9 0 obj\n" + cmap_dos +
      "\nendobj\n10 0 obj\n<< /BaseEncoding /WinAnsiEncoding /Differences [ 65 /Euro ] >>\nendobj\n";
  const pdf::Indice indice = pdf::objetos(archivo);
  struct Caso {
    std::string fuente, bytes, texto;
  };
  const std::vector<Caso> casos = {
      {"<< /Subtype /Type1 /Encoding /WinAnsiEncoding >>", "\x80\x93\x81", "€“\u0081"},
      {"<< /Subtype /Type1 >>", "\xE9\x80", "é\u0080"},
      {"<< /Subtype /TrueType /Encoding /MacRomanEncoding >>", "\x8E\xF0\xDB", "é\uF8FF€"},
      {"<< /Subtype /Type1 /Encoding 10 0 R >>", "A\x93", "€“"},
      {"<< /Subtype /Type1 /Encoding << /Differences [ 66 /eacute ] >> >>", "AB\x93", "Aé\u0093"},
      // Two-byte codes; three bytes read one code and then a one-byte code; a missing code shows nothing.
      {"<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 9 0 R >>", "\x01\x02\x03", "ab"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 9 0 R >>", "\x01\x02\x07\x07", "a"},
      // A ToUnicode that is missing from the file leaves the byte table.
      {"<< /Subtype /Type1 /ToUnicode 99 0 R >>", "A", "A"},
  };
  for (const Caso& c : casos) EXPECT_EQ(mostrar_fuente(indice, c.fuente, c.bytes), c.texto) << c.fuente;

  std::uint64_t partes = 0;
  EXPECT_EQ(mostrar_fuente(indice, "<< /Subtype /Type0 /Encoding /Identity-H >>", "\x00\x41", &partes), "");
  EXPECT_EQ(
      mostrar_fuente(indice, "<< /Subtype /Type0 /Encoding /Identity-H /ToUnicode 99 0 R >>", "\x00\x41", &partes), "");
  EXPECT_EQ(partes, 2u);
}

// A simple font whose every glyph is half the font size wide.
FuentePdf medio_cuadratin() {
  FuentePdf f;
  for (std::size_t v = 0; v < 256; ++v) f.tabla[v] = static_cast<char32_t>(v);
  f.anchos.conocidos = true;
  f.anchos.rangos[0] = {255, 500};
  return f;
}

TEST(PdfFuentes, ElEspaciadoSeMideContraElTamanoDeLaFuente) {
  const FuentePdf f = medio_cuadratin();
  const std::map<std::string, const FuentePdf*> fuentes = {{"F1", &f}};
  const std::vector<std::pair<std::string, std::string>> casos = {
      // Without a font: a move across counts in user space, a move along the line is a space.
      {"BT (ab) Tj (cd) Tj ET", "abcd"},
      {"BT (ab) Tj 20 0 Td (cd) Tj ET", "ab cd"},
      {"BT (ab) Tj 20 -1.4 Td (cd) Tj ET", "ab cd"},
      {"BT (ab) Tj 0 -20 Td (cd) Tj ET", "ab\ncd"},
      {"BT (ab) Tj T* (cd) Tj ET", "ab\ncd"},
      {"BT (ab) Tj (cd) ' ET", "ab\ncd"},
      {"BT (ab) Tj 1 2 (cd) \" ET", "ab\ncd"},
      {"BT [(ab) -250 (cd)] TJ ET", "ab cd"},
      {"BT [(ab) -100 (cd)] TJ ET", "abcd"},
      {"BT [(ab) -120 (cd) -500 (e)] TJ ET", "ab cd e"},
      {"BT (\xE9) Tj ET", "é"},
      {"BT <48 69> Tj ET", "Hi"},
      // With a 10-point font of known widths: "pr" ends 10 points after its start.
      {"BT /F1 10 Tf 72 700 Td (pr) Tj 10.5 0 Td (ecio) Tj ET", "precio"},
      {"BT /F1 10 Tf 72 700 Td (de) Tj 12 0 Td (pan) Tj ET", "de pan"},
      {"BT /F1 10 Tf 72 700 Td [(pr) -40 (ecio)] TJ ET", "precio"},
      {"BT /F1 10 Tf 72 700 Td (uno) Tj ET BT /F1 10 Tf 87 700 Td (dos) Tj ET", "unodos"},
      {"BT /F1 10 Tf 72 700 Td (uno) Tj ET BT /F1 10 Tf 90 700 Td (dos) Tj ET", "uno dos"},
      // Lines moved in units that the text matrix scales: 1.3 units under a 10-point matrix are 13 points.
      {"BT /F1 1 Tf 10 0 0 10 72 700 Tm (linea) Tj 0 -1.3 Td (otra) Tj ET", "linea\notra"},
      {"BT /F1 1 Tf 10 0 0 10 72 700 Tm (de) Tj 1.3 0 Td (pan) Tj ET", "de pan"},
      // The same under a transformation that flips the page, as cairo writes it.
      {"1 0 0 -1 0 792 cm BT /F1 12 Tf 1 0 0 -1 72 100 Tm (arriba) Tj 1 0 0 -1 72 116 Tm (abajo) Tj ET",
       "arriba\nabajo"},
      {"q 0.5 0 0 0.5 0 0 cm BT /F1 10 Tf 0 0 Td (a) Tj 8 0 Td (b) Tj ET Q", "a b"},
      // Character spacing wide enough to part words, taken back inside them by the array, as Ghostscript justifies.
      {"BT /F1 10 Tf -0.15 Tc (Pa) Tj 2.5 Tc 9.85 0 Td [(nd)250(ec)] TJ 0 Tc 23.88 0 Td (ampo) Tj ET", "Pan de campo"},
      {"BT /F1 10 Tf 3.151 Tc (,t) Tj 0 Tc 8.43 0 Td (arjeta) Tj ET", ", tarjeta"},
      // Word spacing on byte 32 and a superscript within half the font size.
      {"BT /F1 10 Tf 5 Tw (a b) Tj (c) Tj ET", "a bc"},
      {"BT /F1 10 Tf (x) Tj 5 4 Td (2) Tj ET", "x2"},
      // An inline image's bytes are not read as operators.
      {"BT (a) Tj ET BI /W 1 /H 1 ID (<[ EI BT (b) Tj ET", "ab"},
  };
  for (const auto& [contenido, texto] : casos) {
    std::uint64_t partes = 0;
    EXPECT_EQ(pdf::texto_de_contenido(contenido, fuentes, partes), texto) << contenido;
  }
}

// Producers may draw a line's glyphs out of their order: LibreOffice draws a glyph taken from a fallback font (here
// F2's "C", the colón sign) after the rest of its run, back in the place left for it. Glyphs are half the font size
// wide, so a 10-point "8 200" is 25 points long.
TEST(PdfFuentes, UnaLineaSeLeeEnElOrdenDeSuLineaBase) {
  const FuentePdf f = medio_cuadratin();
  FuentePdf simbolo = medio_cuadratin();
  simbolo.tabla['C'] = U'₡';
  const std::map<std::string, const FuentePdf*> fuentes = {{"F1", &f}, {"F2", &simbolo}};
  const std::string signo_en = "BT /F2 10 Tf 1 0 0 1 100 700 Tm (C) Tj ET";
  const std::vector<std::pair<std::string, std::string>> casos = {
      // The number, then its sign placed before it: touching, overlapping by a kerning, and apart.
      {"BT /F1 10 Tf 105 700 Td (8 200) Tj ET " + signo_en, "₡8 200"},
      {"BT /F1 10 Tf 104.5 700 Td (8 200) Tj ET " + signo_en, "₡8 200"},
      {"BT /F1 10 Tf 107 700 Td (8 200) Tj ET " + signo_en, "₡ 8 200"},
      // LibreOffice's paragraph: one array with a gap left for the sign, which comes last.
      {"BT /F1 10 Tf 70 700 Td [(500 g ) -500 (8 200)] TJ ET " + signo_en, "500 g ₡8 200"},
      // LibreOffice's table cell in a currency format: the first digit, the sign, then the rest.
      {"BT /F1 10 Tf 105 700 Td (8) Tj ET " + signo_en + " BT /F1 10 Tf 110 700 Td ( 200) Tj ET", "₡8 200"},
      // Words drawn from right to left; two showings at one place keep the stream's order.
      {"BT /F1 10 Tf 120 700 Td (200) Tj -30 0 Td (Total) Tj ET", "Total 200"},
      {"BT /F1 10 Tf 100 700 Td (b) Tj (c) Tj ET BT /F1 10 Tf 90 700 Td (a) Tj ET", "a bc"},
      // A line turned a quarter: its order runs up the page.
      {"BT /F1 10 Tf 0 1 -1 0 300 105 Tm (8 200) Tj ET BT /F2 10 Tf 0 1 -1 0 300 100 Tm (C) Tj ET", "₡8 200"},
      // A line ends at its break: what the stream draws on it later starts a line of its own.
      {"BT /F1 10 Tf 105 700 Td (8 200) Tj 0 -20 Td (otra) Tj ET " + signo_en, "8 200\notra\n₡"},
      {"BT /F1 10 Tf 105 700 Td (8 200) Tj T* ET " + signo_en, "8 200\n₡"},
  };
  for (const auto& [contenido, texto] : casos) {
    std::uint64_t partes = 0;
    EXPECT_EQ(pdf::texto_de_contenido(contenido, fuentes, partes), texto) << contenido;
  }

  // A line of more showings than are ordered at once keeps every one and gains no break; each part of it that is
  // ordered at once reads in order ("abab…", where the stream drew "…baba"), and the parts stay apart as the stream
  // put them (the first showing of a part is far from the last one before it).
  std::string larga = "BT /F1 10 Tf";
  for (int k = 2999; k >= 0; --k)
    larga += " 1 0 0 1 " + std::to_string(100 + 5 * k) + " 700 Tm (" + (k % 2 ? "b" : "a") + ") Tj";
  std::uint64_t partes = 0;
  const std::string leida = pdf::texto_de_contenido(larga + " ET", fuentes, partes);
  EXPECT_EQ(std::count(leida.begin(), leida.end(), 'a'), 1500);
  EXPECT_EQ(std::count(leida.begin(), leida.end(), 'b'), 1500);
  EXPECT_EQ(leida.find('\n'), std::string::npos);
  std::istringstream palabras(leida);
  std::size_t piezas = 0;
  for (std::string pieza; palabras >> pieza; ++piezas) {
    std::string en_orden;
    while (en_orden.size() < pieza.size()) en_orden += "ab";
    EXPECT_EQ(pieza, en_orden);
  }
  EXPECT_GT(piezas, 1u);
  EXPECT_LT(piezas, 10u);
}

// Q restores what q saved of the text state, as Ghostscript relies on: it sets the spacing of a justified line inside
// q and Q and leaves it there, and the lines drawn after Q must read with the spacing they had before.
TEST(PdfFuentes, QRestauraElEstadoDelTexto) {
  const FuentePdf f = medio_cuadratin();
  FuentePdf simbolo = medio_cuadratin();
  simbolo.tabla['C'] = U'₡';
  const std::map<std::string, const FuentePdf*> fuentes = {{"F1", &f}, {"F2", &simbolo}};
  const std::vector<std::pair<std::string, std::string>> casos = {
      // Character spacing used as the word space of a line, then a line of its own.
      {"q BT /F1 10 Tf 2.5 Tc 72 700 Td (nd) Tj ET Q BT /F1 10 Tf 72 680 Td (barrio) Tj ET", "n d\nbarrio"},
      // Word spacing on byte 32 inside q; after Q a space is a glyph's width again.
      {"BT /F1 10 Tf 72 700 Td q 40 Tw Q (a b) Tj 15 0 Td (c) Tj ET", "a bc"},
      // Horizontal scaling: "pan" is 15 points long again after Q, so "es" placed there touches it.
      {"q 50 Tz BT /F1 10 Tf 72 700 Td (ab) Tj ET Q BT /F1 10 Tf 72 680 Td (pan) Tj 15 0 Td (es) Tj ET", "ab\npanes"},
      // Leading: T* moves by the 20 points set before q, onto the line of "tres".
      {"BT /F1 10 Tf 20 TL q 0 TL Q 72 700 Td (uno) Tj T* (dos) Tj ET BT /F1 10 Tf 90 680 Td (tres) Tj ET",
       "uno\ndos tres"},
      // Font and size.
      {"BT /F1 10 Tf q /F2 40 Tf Q 72 700 Td (C) Tj ET", "C"},
      {"BT /F1 10 Tf 72 700 Td q /F1 40 Tf 5 Ts Q (pr) Tj 10.5 0 Td (ecio) Tj ET", "precio"},
      // A Q without its q restores nothing.
      {"BT /F1 10 Tf Q 72 700 Td (pr) Tj 10.5 0 Td (ecio) Tj ET", "precio"},
  };
  for (const auto& [contenido, texto] : casos) {
    std::uint64_t partes = 0;
    EXPECT_EQ(pdf::texto_de_contenido(contenido, fuentes, partes), texto) << contenido;
  }
}

TEST(PdfFuentes, UnaFuenteIlegibleCuentaCadaCadena) {
  FuentePdf ilegible;
  ilegible.tipo = FuentePdf::Tipo::Ilegible;
  ilegible.ancho = 2;
  const std::map<std::string, const FuentePdf*> fuentes = {{"F2", &ilegible}};
  std::uint64_t partes = 0;
  EXPECT_EQ(
      pdf::texto_de_contenido("BT /F2 9 Tf <0001> Tj [<0002> -300 <0003>] TJ /F9 9 Tf (x) Tj ET", fuentes, partes),
      " x");
  EXPECT_EQ(partes, 3u);
}

}  // namespace
