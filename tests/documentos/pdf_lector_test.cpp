// The whole PDF reader on hand-made files: encryption, the object index, the page walk and its fallback, the
// expansion budget, unread parts, and the page images handed to OCR.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "src/documentos/pdf.h"
#include "tests/documentos/pdf_armado.h"

namespace {

using prueba_pdf::armar;
using prueba_pdf::desinflado;
using prueba_pdf::flujo;
using prueba_pdf::una_pagina;

// At 70 characters this phrase is over the 50 that the reader asks for before it accepts a text,
// so a test that shows it once can expect success. A shorter phrase would turn the read into an
// error.
const std::string FRASE = "Horarios de la panaderia: lunes a viernes de siete a diecinueve horas.";
const std::string HELVETICA = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// The phrase goes into the PDF string as it is, without escaping, so it must hold no backslash and
// no unbalanced parenthesis. The page that uses this content has to name its font F1.
std::string contenido_con(const std::string& frase) { return "BT /F1 12 Tf 72 720 Td (" + frase + ") Tj ET"; }

// An empty string stands for success, so a result can be compared with an expected message, or
// streamed into a failed assertion, without first asking whether it holds an error.
std::string motivo(const extraccion::Resultado& r) { return r ? "" : r.error().motivo(); }

// Each tail is appended to the same readable file. Only an /Encrypt whose value is a reference or
// a dictionary counts as protection, however tightly it is written; the longer name
// /EncryptMetadata and a mention inside a comment do not.
TEST(PdfLector, LaProteccionSeReconocePorElValorDeEncrypt) {
  const std::string base = una_pagina(contenido_con(FRASE), HELVETICA);
  const std::string protegido = "El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo.";
  const std::vector<std::pair<std::string, bool>> casos = {
      {"trailer << /Root 1 0 R /Encrypt 9 0 R >>", true},
      {"trailer << /Root 1 0 R /Encrypt 9 0 R/ID [<00><00>] >>", true},
      {"trailer << /Encrypt << /Filter /Standard /V 2 >> >>", true},
      {"trailer << /Encrypt<</Filter/Standard>> >>", true},
      {"9 0 obj << /EncryptMetadata false >> endobj", false},
      {"% /Encrypt is only named here", false},
  };
  for (const auto& [cola, cifrado] : casos) {
    const extraccion::Resultado r = pdf::pdf(base + cola);
    // Two booleans are compared, so the test fails both when a protected file is missed and when a
    // plain one is taken for protected. The plain files must then also read without any other
    // error.
    EXPECT_EQ(motivo(r) == protegido, cifrado) << cola;
    if (!cifrado) {
      EXPECT_TRUE(r) << cola << motivo(r);
    }
  }
}

TEST(PdfLector, LosArchivosSinObjetosOSinPaginasSonDanados) {
  // The three inputs each get one step further: no header, a header with no object after it, and
  // objects among which there is no page. Each step has its own message, so the order of the
  // checks matters.
  EXPECT_EQ(motivo(pdf::pdf("PDF-1.4")), "El archivo dice ser PDF pero su contenido no lo es: no empieza con `%PDF-`");
  EXPECT_EQ(motivo(pdf::pdf("%PDF-1.4\nnada\n")),
            "El archivo está dañado y no se pudo abrir: no se encontró ningún objeto `N G obj`");
  EXPECT_EQ(motivo(pdf::pdf(armar({"<< /Type /Catalog >>", "<< /Type /Font >>"}))),
            "El archivo está dañado y no se pudo abrir: no se encontró ninguna página");
}

TEST(PdfLector, LaDefinicionQueValeEsLaUltimaDirectaAntesQueLaEmpaquetada) {
  // An incremental update redefines the page's content; an object stream offers another page 3 that loses.
  std::string archivo =
      una_pagina(contenido_con("Texto viejo que ya no vale nada para nadie en esta prueba."), HELVETICA);
  // This second object 4 comes after the one it replaces, so a reader that kept the first
  // definition would return the old text.
  archivo += "4 0 obj\n" + flujo("", contenido_con(FRASE)) + "\nendobj\n";
  // This is the object stream's header, pairs of object number and offset: object 3 at 0 and
  // object 6 at 60. Offsets count from /First, which is therefore this string's length, 9.
  const std::string empaquetado = "3 0 6 60 ";
  std::string cuerpo = empaquetado + "<< /Type /Page /Contents 99 0 R >>";
  // The dictionary of object 3 takes 34 bytes, so 26 spaces are added to make object 6 start
  // exactly at the offset 60 that the header gives.
  cuerpo.resize(empaquetado.size() + 60, ' ');
  cuerpo += "(texto del objeto seis)";
  archivo += "7 0 obj\n" +
             flujo("/Type /ObjStm /N 2 /First " + std::to_string(empaquetado.size()) + " /Filter /FlateDecode",
                   desinflado(cuerpo)) +
             "\nendobj\n";
  // If the packed page 3 won, its /Contents would point to object 99, which this test never
  // defines, and the phrase would not appear.
  const extraccion::Resultado r = pdf::pdf(archivo);
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto, FRASE);
  EXPECT_EQ(r->via.tipo, extraccion::Via::Tipo::Pdf);
  EXPECT_EQ(r->paginas, 1u);
}

TEST(PdfLector, ElArbolDePaginasTerminaYHereda) {
  const std::string fuente = "<< /Font << /F1 9 0 R >> >>";
  // The bodies are numbered by position, starting at 1, and the expected text also fixes the order
  // of the pages, since each page shows a different sentence.
  struct Caso {
    std::string nombre;
    std::vector<std::string> cuerpos;
    std::string texto;
  };
  // Objects: 1 catalogue, 2 root, 3 and 4 pages, 5 and 6 contents, 7 and 8 free for each case, 9 the font.
  const auto armado = [&](std::string raiz, std::string p3, std::string p4, std::string o7, std::string o8) {
    return std::vector<std::string>{"<< /Type /Catalog /Pages 2 0 R >>",
                                    std::move(raiz),
                                    std::move(p3),
                                    std::move(p4),
                                    flujo("", contenido_con("Primera pagina con su texto de prueba.")),
                                    flujo("", contenido_con("Segunda pagina con otro texto de prueba.")),
                                    std::move(o7),
                                    std::move(o8),
                                    HELVETICA};
  };
  const std::string uno = "Primera pagina con su texto de prueba.", dos = "Segunda pagina con otro texto de prueba.";
  // In the first case the font comes down from the root through node 7, which has no /Type. In the
  // second, nodes 2 and 7 list themselves and each other; those links are skipped, and what is
  // left of node 7 is page 4 and then page 3, so the second sentence comes first. In the third,
  // the root lists 4 before 3 but is not reachable from the catalogue.
  const std::vector<Caso> casos = {
      {"heredadas",
       armado("<< /Type /Pages /Kids [7 0 R] /Resources " + fuente + " >>", "<< /Type /Page /Contents 5 0 R >>",
              "<< /Type /Page /Contents 6 0 R >>", "<< /Kids [3 0 R 4 0 R] >>", "<< >>"),
       uno + "\n" + dos},
      {"ciclo",
       armado("<< /Type /Pages /Kids [7 0 R 2 0 R] /Resources 8 0 R >>", "<< /Type /Page /Contents 5 0 R >>",
              "<< /Type /Page /Contents 6 0 R >>", "<< /Type /Pages /Kids [2 0 R 4 0 R 7 0 R 3 0 R] >>", fuente),
       dos + "\n" + uno},
      {"sin Pages: las páginas en orden de número",
       armado("<< /Type /Pages /Kids [4 0 R 3 0 R] >>", "<< /Type /Page /Contents 5 0 R /Resources " + fuente + " >>",
              "<< /Type /Page /Contents 6 0 R /Resources 8 0 R >>", "<< >>", fuente),
       uno + "\n" + dos},
  };
  // The case is taken by copy because the next line may replace its catalogue, while the table is
  // constant.
  for (Caso c : casos) {
    // Without /Pages the tree is never entered, and the pages come in object order, 3 and then 4,
    // the opposite of what the root's /Kids says.
    if (c.nombre.starts_with("sin Pages")) c.cuerpos[0] = "<< /Type /Catalog >>";
    const extraccion::Resultado r = pdf::pdf(armar(c.cuerpos));
    ASSERT_TRUE(r) << c.nombre << ": " << motivo(r);
    EXPECT_EQ(r->texto, c.texto) << c.nombre;
  }
}

TEST(PdfLector, UnArbolDeSetentaNivelesCaeEnLasPaginasSueltas) {
  // Objects 1 catalogue, 2 … 71 a chain of nodes, 72 the page at depth 70, 73 its content, 74 its font.
  std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>"};
  // Node i has node i + 1 as its only child, so node 71 leads to the page, object 72. With the
  // root at depth 0, object n is at depth n - 2.
  for (int i = 2; i <= 71; ++i) c.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 1) + " 0 R] >>");
  c.push_back("<< /Type /Page /Contents 73 0 R /Resources << /Font << /F1 74 0 R >> >> >>");
  c.push_back(flujo("", contenido_con(FRASE)));
  c.push_back(HELVETICA);
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto, FRASE);

  std::set<std::uint64_t> visitados;
  std::vector<pdf::Pagina> paginas;
  // The file needs a name of its own here: the index points into this text, and a temporary would
  // be gone by the time the walk uses it.
  const std::string archivo = armar(c);
  const pdf::Indice indice = pdf::objetos(archivo);
  pdf::recorrer(indice, 2, std::nullopt, 0, visitados, paginas);
  EXPECT_TRUE(paginas.empty());
  // The 65 visited nodes are objects 2 to 66, depths 0 to 64. The walk stops there without adding
  // a page, so the text read above came from the fallback that takes pages outside the tree.
  EXPECT_EQ(visitados.size(), 65u);
}

TEST(PdfLector, LosFlujosDeUnaPaginaSeLeenComoUno) {
  // An operand at the end of one stream belongs to the operator that opens the next.
  const std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] >>",
                                      "<< /Type /Page /Contents [4 0 R 5 0 R] /Resources << /Font << /F1 6 0 R >> "
                                      ">> >>",
                                      flujo("", "BT /F1 12 Tf 72 720 Td (" + FRASE + ")"),
                                      flujo("", "Tj ET"),
                                      HELVETICA};
  // Read one by one, the first stream would end with a string nobody shows and the second would
  // open with a Tj that has no operand, so the phrase would be lost.
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto, FRASE);
}

// Joined: "ho-" with "ras", and "pre" with "sentacion", whose hyphen is the byte 0xAD, written
// here as an octal escape. Kept: "San-" before a capital, "12-" after a digit, and "ticket -"
// after a space. The 14 TL gives T* a distance to move, so each one starts a new line.
TEST(PdfLector, UnaPalabraCortadaAlFinDeLineaSeUne) {
  // A hyphen after a letter, before a line that begins in lower case, goes with the break; a soft hyphen too.
  const std::string contenido =
      "BT /F1 12 Tf 72 720 Td 14 TL (La atencion es de lunes a viernes de siete a diecinueve ho-) Tj T* "
      "(ras, en la sucursal de San-) Tj T* (Jose, en el horario 12-) Tj T* (15 y con pre\255) Tj T* (sentacion) Tj "
      "T* (del ticket -) Tj T* (siempre.) Tj ET";
  const extraccion::Resultado r = pdf::pdf(una_pagina(contenido, HELVETICA));
  ASSERT_TRUE(r) << motivo(r);
  EXPECT_EQ(r->texto,
            "La atencion es de lunes a viernes de siete a diecinueve horas, en la sucursal de San-\nJose, en el "
            "horario 12-\n15 y con presentacion\ndel ticket -\nsiempre.");
}

TEST(PdfLector, LasPartesSinLeerSeCuentanYSeNombran) {
  const std::string lzw = flujo("/Filter /LZWDecode", "\x80\x0b\x60\x50");
  // The four unread parts are the LZW stream, the two strings shown in F2, a Type 0 font with no
  // ToUnicode map, and object 6, which is listed as content but is a dictionary without a stream.
  const std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] >>",
                                      "<< /Type /Page /Contents [4 0 R 5 0 R 6 0 R] /Resources << /Font << /F1 7 "
                                      "0 R /F2 8 0 R >> >> >>",
                                      lzw,
                                      flujo("", "BT /F2 9 Tf <0001> Tj <0002> Tj /F1 9 Tf (Casi nada) Tj ET"),
                                      "<< /Length 3 >>",
                                      HELVETICA,
                                      "<< /Subtype /Type0 /Encoding /Identity-H >>"};
  // "Casi nada" has nine characters and the message says 8, because the space is not counted.
  EXPECT_EQ(motivo(pdf::pdf(armar(c))),
            "Sólo se pudieron leer 8 caracteres (se necesitan 50); quedaron 4 partes del archivo en un formato "
            "interno que no se sabe abrir.");
}

// A stream of `tamano` zero bytes, deflated a megabyte at a time.
std::string ceros_desinflados(std::size_t tamano) {
  z_stream z{};
  deflateInit(&z, 1);
  const std::string bloque(1 << 20, '\0');
  std::string salida(1 << 16, '\0');
  std::string r;
  // The same block of zeros feeds every round, so the input never takes more than a megabyte of
  // memory. A size of zero skips the loop and gives an empty string, not a deflated stream.
  for (std::size_t hecho = 0; hecho < tamano;) {
    const std::size_t n = std::min(bloque.size(), tamano - hecho);
    hecho += n;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bloque.data()));
    z.avail_in = static_cast<uInt>(n);
    // Only the last block may ask zlib to finish; finishing earlier would end the stream and lose
    // the blocks after it.
    const int final = hecho == tamano ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means that zlib may hold more, so it is called again until it leaves
    // room. Moving on sooner would overwrite next_in with input still pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(salida.data());
      z.avail_out = static_cast<uInt>(salida.size());
      deflate(&z, final);
      r.append(salida.data(), salida.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return r;
}

const std::string BOMBA =
    "El archivo es chico pero al abrirlo se agranda por encima de 134217728 bytes, así que no se puede indexar. "
    "Suele pasar con archivos dañados o generados para ocupar memoria.";

TEST(PdfLector, ElPresupuestoDeExpansionParaLasBombas) {
  // Despite the name, this is 64 MiB of zeros. One object stream of it stays under the limit of
  // 134217728 bytes, which is 128 MiB; three add up to 192 MiB and go over, though none does so
  // alone.
  const std::string sesenta = ceros_desinflados(std::size_t{64} << 20);
  const std::string empaquetado = flujo("/Type /ObjStm /N 1 /First 0 /Filter /FlateDecode", sesenta);
  const std::string base = una_pagina(contenido_con(FRASE), HELVETICA);
  EXPECT_TRUE(pdf::pdf(base + "20 0 obj\n" + empaquetado + "\nendobj\n"));
  EXPECT_EQ(motivo(pdf::pdf(base + "20 0 obj\n" + empaquetado + "\nendobj\n21 0 obj\n" + empaquetado +
                            "\nendobj\n22 0 obj\n" + empaquetado + "\nendobj\n")),
            BOMBA);

  // Zeros beyond one decoding's limit as content are cut there and show nothing.
  const std::string giga = flujo("/Filter /FlateDecode", ceros_desinflados(std::size_t{128} << 20));
  const std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
                                      "<< /Type /Page /Contents 4 0 R >>", giga};
  // The expected error is the one for a file without text, not the bomb message: content that
  // reaches the limit of a single decoding is cut, and the document goes on.
  EXPECT_EQ(motivo(pdf::pdf(armar(c))), "El archivo no tiene texto para indexar: sólo 0 caracteres (se necesitan 50).");
}

// A ToUnicode map of about 600,000 entries: under half the budget once, over it when built again for each page.
std::string cmap_grande() {
  std::string m = "begincodespacerange <0000> <FFFF> endcodespacerange\nbeginbfrange\n";
  // EA5F is 59,999, so each line covers 60,000 codes, and ten lines make 600,000. They repeat the
  // same range, yet each repetition is charged. Code 0 maps to "A", code 1 to "B" and so on.
  for (int i = 0; i < 10; ++i) m += "<0000> <EA5F> <0041>\n";
  return m + "endbfrange";
}

TEST(PdfLector, CadaFuenteSeArmaUnaVezPorDocumento) {
  const std::string tres_paginas =
      "<< /Type /Pages /Kids [3 0 R 3 0 R 7 0 R 8 0 R] /Resources << /Font << /F1 5 0 "
      "R >> >> >>";
  // Twenty two-byte codes, 0000 to 0013, read as the letters A to T. Three pages of them give 60
  // letters, enough to pass the minimum of 50.
  const std::string contenido =
      "BT /F1 12 Tf 72 720 Td <0000000100020003000400050006000700080009000A000B000C000D000E000F0010001100120013> Tj ET";
  std::vector<std::string> c = {"<< /Type /Catalog /Pages 2 0 R >>",
                                tres_paginas,
                                "<< /Type /Page /Contents 4 0 R >>",
                                flujo("", contenido),
                                "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 6 0 R >>",
                                flujo("/Filter /FlateDecode", desinflado(cmap_grande())),
                                "<< /Type /Page /Contents 4 0 R >>",
                                "<< /Type /Page /Contents 4 0 R >>"};
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  // Page 3 is listed twice in /Kids but appears once, so there are three lines and not four.
  // Reading them within the budget shows that the pages share one built font.
  EXPECT_EQ(r->texto, "ABCDEFGHIJKLMNOPQRST\nABCDEFGHIJKLMNOPQRST\nABCDEFGHIJKLMNOPQRST");

  // The same map under three font objects is three maps.
  c[1] = "<< /Type /Pages /Kids [3 0 R 7 0 R 8 0 R] >>";
  c[2] = "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
  c[6] = "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 9 0 R >> >> >>";
  c[7] = "<< /Type /Page /Contents 4 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
  // These copies become objects 9 and 10, the fonts that pages 7 and 8 now name. All three fonts
  // point to the same map, object 6, but each one builds it again.
  c.push_back(c[4]);
  c.push_back(c[4]);
  EXPECT_EQ(motivo(pdf::pdf(armar(c))), BOMBA);
}

TEST(PdfLector, ElBmpDeUnaImagenDeTresPorDos) {
  const std::string rgb = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12";
  const std::optional<std::string> bmp = pdf::imagenes_de(3, 2, 3, rgb);
  ASSERT_TRUE(bmp);
  // The header is 54 bytes, 38 here and 16 zeros after. 4e is the whole size, 78; 36 is where the
  // pixels start, 54; then come width 3, height 2, 24 bits per pixel and 24 bytes of pixels. The
  // explicit length is needed because the literal contains zero bytes.
  const std::string cabecera = std::string(
                                   "BM\x4e\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\x18\0"
                                   "\0\0\0\0\x18\0\0\0",
                                   38) +
                               std::string(16, '\0');
  // The bottom row comes first and each pixel is turned from RGB to BGR, so 0a 0b 0c opens the
  // data as 0c 0b 0a. Three pixels take 9 bytes, padded to 12 because a row's length must be a
  // multiple of four.
  const std::string filas = std::string("\x0c\x0b\x0a\x0f\x0e\x0d\x12\x11\x10\0\0\0", 12) +
                            std::string("\x03\x02\x01\x06\x05\x04\x09\x08\x07\0\0\0", 12);
  EXPECT_EQ(*bmp, cabecera + filas);
  EXPECT_EQ(bmp->size(), 78u);

  // Each gray sample is repeated for blue, green and red. Four pixels make 12 bytes, so this row
  // has no padding.
  const std::optional<std::string> gris = pdf::imagenes_de(4, 1, 1, "\x10\x20\x30\x40");
  ASSERT_TRUE(gris);
  EXPECT_EQ(gris->substr(54), "\x10\x10\x10\x20\x20\x20\x30\x30\x30\x40\x40\x40");

  // One sample short of 18 is refused, and so are four channels, even with more than enough bytes
  // for them.
  EXPECT_FALSE(pdf::imagenes_de(3, 2, 3, rgb.substr(1)));
  EXPECT_FALSE(pdf::imagenes_de(3, 2, 4, rgb + rgb));
  EXPECT_EQ(pdf::tamano_bmp(3, 2), 78u);
  // Forty million pixels are still accepted, and the fifty million of the next check are not; a
  // row of 120,000,000 bytes needs no padding.
  EXPECT_EQ(pdf::tamano_bmp(40000000, 1), 54u + 120000000u);
  EXPECT_FALSE(pdf::tamano_bmp(10000, 5000));
  EXPECT_FALSE(pdf::tamano_bmp(0, 5));
  EXPECT_FALSE(pdf::tamano_bmp(5, 0));
  // The product, 2 to the 80th, does not fit in 64 bits and would wrap to 0, so the limit cannot
  // rest on the multiplied value alone.
  EXPECT_FALSE(pdf::tamano_bmp(std::uint64_t{1} << 40, std::uint64_t{1} << 40));
}

TEST(PdfLector, LasImagenesDeLasPaginasParaOcr) {
  const std::string jpeg1 = "\xFF\xD8\xFF\xE0 primera \xFF\xD9", jpeg2 = "\xFF\xD8 segunda \xFF\xD9";
  // The length is given because the first sample is a zero byte, which would otherwise end the
  // string at once. Six samples are exactly 3 by 2 in one channel.
  const std::string gris("\x00\x40\x80\xC0\xFF\x10", 6);
  const std::string xobjetos =
      "<< /XObject << /Im1 4 0 R /Fm1 5 0 R /Im2 6 0 R /Im3 7 0 R /Im4 8 0 R /Im5 9 0 R "
      "/Im6 10 0 R /Im7 11 0 R /Im8 12 0 R /Im9 13 0 R >> >>";
  const std::string imagen = "/Type /XObject /Subtype /Image /Width 3 /Height 2 /BitsPerComponent 8 ";
  // Objects 4 to 13 are what page 3 names, in order, and 14 is the second page, whose /XObject
  // dictionary is itself a reference. The form, object 5, is neither an image nor an unread part.
  const std::vector<std::string> c = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 14 0 R] >>",
      "<< /Type /Page /Resources " + xobjetos + " >>",
      flujo(imagen + "/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg1),
      flujo("/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "0 0 m"),
      flujo(imagen + "/ColorSpace /DeviceGray /Filter [/DCTDecode]", jpeg2),
      flujo(imagen + "/ColorSpace /DeviceGray", gris),
      flujo(imagen + "/ColorSpace /DeviceGray /Filter /FlateDecode", desinflado(gris)),
      flujo(imagen + "/ColorSpace /DeviceCMYK", std::string(24, 'c')),
      flujo("/Subtype /Image /Width 3 /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray", "\xFF\xFF"),
      flujo(imagen + "/ColorSpace /DeviceGray /Filter /FlateDecode /DecodeParms << /Predictor 15 /Columns 3 >>",
            desinflado(gris)),
      flujo(imagen + "/ColorSpace /DeviceGray /Filter /FlateDecode", desinflado(gris.substr(0, 5))),
      flujo("/Subtype /Image /Width 10000 /Height 5000 /BitsPerComponent 8 /ColorSpace /DeviceGray", "x"),
      "<< /Type /Page /Resources << /XObject 15 0 R >> >>",
      "<< /Im1 16 0 R >>",
      flujo(imagen + "/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg2)};
  const extraccion::Resultado r = pdf::pdf(armar(c));
  ASSERT_TRUE(r) << motivo(r);
  // With no text at all, the images found make this a scanned document instead of an error for too
  // few characters.
  EXPECT_EQ(r->via.tipo, extraccion::Via::Tipo::Escaneado);
  EXPECT_EQ(r->texto, "");
  EXPECT_EQ(r->paginas, 2u);
  // CMYK, one bit, a predictor, too few samples, 50,000,000 pixels.
  EXPECT_EQ(r->partes_sin_leer, 5u);
  // This one is an assertion that stops the test, since the loop below indexes the images by
  // position.
  ASSERT_EQ(r->imagenes.size(), 5u);
  const std::optional<std::string> bmp = pdf::imagenes_de(3, 2, 1, gris);
  // The JPEG bytes are handed on untouched, whether /Filter is a name or an array. The raw gray
  // image and the deflated one give the same BMP, and the last entry belongs to page 2.
  const std::vector<std::tuple<std::string, std::string, std::uint64_t>> esperadas = {
      {jpeg1, "jpeg", 1}, {jpeg2, "jpeg", 1}, {*bmp, "bmp", 1}, {*bmp, "bmp", 1}, {jpeg2, "jpeg", 2}};
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    EXPECT_EQ(r->imagenes[i].bytes, std::get<0>(esperadas[i])) << i;
    EXPECT_EQ(r->imagenes[i].extension, std::get<1>(esperadas[i])) << i;
    EXPECT_EQ(r->imagenes[i].pagina, std::get<2>(esperadas[i])) << i;
  }
}

}  // namespace
