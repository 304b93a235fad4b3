// Reading a file's front: limits, format detection, plain-text decoding, normalisation and the owner's messages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "src/documentos/extraer.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/docx_armado.h"

namespace {

using extraccion::Fallo;
using extraccion::Formato;

// Values are given as ints so that NULs and bytes above 0x7F can be listed next to character
// literals. A string literal built from a plain pointer would stop at the first NUL, and the cast
// brings each int back to one byte.
std::string de_bytes(std::initializer_list<int> bytes) {
  std::string r;
  for (const int b : bytes) r += static_cast<char>(b);
  return r;
}

// Valid UTF-8 with 67 characters that are not spaces, above the fifty a document needs, so a
// refusal of this text comes from its claimed format and not from its length.
const std::string PROSA = "Horario de atención: de lunes a viernes, de nueve a dieciocho horas, sin cortes.";

TEST(Extraccion, CadaMotivoDiceSuTextoExacto) {
  // Each pair holds a failure built directly by its factory and the whole sentence expected from
  // it. The numbers in a sentence are the arguments: poco_texto(49, 50, 0) gives the short form,
  // while a third argument of 3 switches to the sentence about parts left unread.
  const std::vector<std::pair<Fallo, std::string>> casos = {
      {Fallo::vacio(), "El archivo está vacío (0 bytes)."},
      {Fallo::grande(26214401, 26214400),
       "El archivo pesa 26214401 bytes y el máximo para indexar es 26214400. Subilo partido."},
      {Fallo::desconocido("carpeta/datos.bin", "application/octet-stream"),
       "No se reconoce el formato de «carpeta/datos.bin» (tipo declarado: «application/octet-stream»). Se admiten "
       "PDF, DOCX, XLSX y texto plano."},
      {Fallo::no_es(Formato::Pdf, "no empieza con `%PDF-`"),
       "El archivo dice ser PDF pero su contenido no lo es: no empieza con `%PDF-`"},
      {Fallo::no_es(Formato::Docx, "no empieza con la firma de un ZIP"),
       "El archivo dice ser DOCX pero su contenido no lo es: no empieza con la firma de un ZIP"},
      {Fallo::no_es(Formato::Txt, "x"), "El archivo dice ser TXT pero su contenido no lo es: x"},
      {Fallo::protegido(), "El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo."},
      {Fallo::danado("el ZIP es ZIP64 y no está soportado"),
       "El archivo está dañado y no se pudo abrir: el ZIP es ZIP64 y no está soportado"},
      {Fallo::poco_texto(49, 50, 0), "El archivo no tiene texto para indexar: sólo 49 caracteres (se necesitan 50)."},
      {Fallo::poco_texto(12, 50, 3),
       "Sólo se pudieron leer 12 caracteres (se necesitan 50); quedaron 3 partes del archivo en un formato interno "
       "que no se sabe abrir."},
      {Fallo::bomba(268435456),
       "El archivo es chico pero al abrirlo se agranda por encima de 268435456 bytes, así que no se puede indexar. "
       "Suele pasar con archivos dañados o generados para ocupar memoria."},
  };
  for (const auto& [fallo, texto] : casos) EXPECT_EQ(fallo.motivo(), texto);
}

// The limit is inclusive: 26214400 bytes are read and 26214401 are refused. The empty input
// carries a valid text type and name, so only its size can be the reason for refusing it.
TEST(Extraccion, ElTamanoSeMideAntesDeLeerNada) {
  const auto vacio = extraccion::extraer("", "text/plain", "a.txt");
  ASSERT_FALSE(vacio);
  EXPECT_EQ(vacio.error().motivo(), "El archivo está vacío (0 bytes).");

  std::string justo(extraccion::MAXIMO_BYTES, 'a');
  const auto leido = extraccion::extraer(justo, "", "a.txt");
  ASSERT_TRUE(leido) << leido.error().motivo();
  EXPECT_EQ(leido->texto.size(), justo.size());

  // One byte more is refused even with a PDF signature: nothing is parsed.
  justo.replace(0, 5, "%PDF-");
  // The replacement above swaps five bytes for five, so this append alone takes the length to
  // 26214401. The size message, instead of one about a broken PDF, shows which check came first.
  justo += 'a';
  const auto grande = extraccion::extraer(justo, "", "a.pdf");
  ASSERT_FALSE(grande);
  EXPECT_EQ(grande.error().motivo(),
            "El archivo pesa 26214401 bytes y el máximo para indexar es 26214400. Subilo partido.");
}

// Detection reports what a file claims to be, not whether it can be opened: "hola" named
// folleto.pdf is still Pdf here, and extraer refuses it later. A recognisable signature outranks
// the claims, so "%PDF-1.7" declared as text/plain is Pdf too.
TEST(Extraccion, ElFormatoSaleDelContenidoDelTipoYDelNombre) {
  // The ZIP signature plus two zero bytes looks like an archive but has no entries to inspect, so
  // the declared type or the name has to settle the format. Declared as plain text, it gets no
  // format at all.
  const std::string zip = de_bytes({0x50, 0x4B, 0x03, 0x04, 0, 0});
  const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  struct Caso {
    std::string bytes, tipo, nombre;
    std::optional<Formato> esperado;
  };
  // The rows pin the edges of each source. "%PDF" lacks the dash and falls back to the name;
  // declared types match in any case and with blanks around them, even U+3000; the dot in
  // "carpeta.nueva/leeme" belongs to the folder and gives no extension. The file name's extension
  // also matches in any case, as in "A.MD".
  const std::vector<Caso> casos = {
      {"%PDF-1.7", "text/plain", "notas.txt", Formato::Pdf},
      {"%PDF", "", "notas.txt", Formato::Txt},
      {zip, "text/plain", "notas.txt", std::nullopt},
      {zip, "", "Informe.DOCX", Formato::Docx},
      {zip, " " + docx + "\n", "sin_extension", Formato::Docx},
      {zip.substr(0, 3), "", "x.docx", Formato::Docx},
      {"hola", "", "folleto.pdf", Formato::Pdf},
      {"hola", "APPLICATION/PDF", "x", Formato::Pdf},
      {"hola", "", "x.docx", Formato::Docx},
      {"hola", "  Text/Markdown \u3000", "x", Formato::Txt},
      {"hola", "", "datos.markdown", std::nullopt},
      {"hola", "", "x.abcdefghi", std::nullopt},
      {"hola", "", "x.abcdefgh", std::nullopt},
      {"hola", "", "carpeta.nueva/leeme", std::nullopt},
      {"hola", "", "carpeta\\nueva.txt", Formato::Txt},
      {"hola", "", "A.MD", Formato::Txt},
      {"hola", "", "tabla.csv", Formato::Txt},
      {"hola", "", "x.", std::nullopt},
      {"hola", "application/json", "x.json", std::nullopt},
      {zip, "", "precios.XLSX", Formato::Xlsx},
      {zip, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "x", Formato::Xlsx},
      {"hola", "", "precios.xlsx", Formato::Xlsx},
      {"hola", "", "viejo.doc", std::nullopt},
      {"hola", "", "viejo.xls", std::nullopt},
      // A workbook is known by its content, whatever its name or declared type say.
      {prueba_documentos::zip_almacenado({{"xl/workbook.xml", "<workbook/>"}}), "application/octet-stream",
       "precios.docx", Formato::Xlsx},
      {prueba_documentos::zip_almacenado({{"xl/workbook.xml", "<workbook/>"}}), "", "adjunto", Formato::Xlsx},
      {prueba_documentos::zip_almacenado({{"word/document.xml", "<w:t/>"}}), "", "adjunto", std::nullopt},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(extraccion::detectar(c.bytes, c.tipo, c.nombre), c.esperado) << c.tipo << " " << c.nombre;
}

// The same prose goes in three times and only the claim changes. A known format that the bytes
// contradict is named in the message, while an unknown one gets the list of admitted formats, with
// the name quoted in full, folder included.
TEST(Extraccion, LoQueContradiceSuTipoSeExplica) {
  const auto pdf = extraccion::extraer(PROSA, "", "folleto.pdf");
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().motivo(), "El archivo dice ser PDF pero su contenido no lo es: no empieza con `%PDF-`");
  const auto docx = extraccion::extraer(PROSA, "", "informe.docx");
  ASSERT_FALSE(docx);
  EXPECT_EQ(docx.error().motivo(),
            "El archivo dice ser DOCX pero su contenido no lo es: no empieza con la firma de un ZIP");
  const auto nada = extraccion::extraer(PROSA, "application/zip", "c/paquete.zip");
  ASSERT_FALSE(nada);
  EXPECT_EQ(nada.error().motivo(),
            "No se reconoce el formato de «c/paquete.zip» (tipo declarado: «application/zip»). Se admiten PDF, DOCX, "
            "XLSX y texto plano.");
}

// A byte order mark decides first, then the pattern of NULs, then how well the bytes read as
// UTF-8, with Windows-1252 as the fallback. The text comes back already normalised, which is why
// the final newline of "holaé" and the lone NUL after "h" are gone.
TEST(Extraccion, ElTextoPlanoSeDecodificaPorSuMarcaOSuContenido) {
  struct Caso {
    std::string bytes, texto, codificacion;
  };
  // Some literals are split in two because a hex escape takes every hex digit after it: "\xBF"
  // followed directly by "caf" would be read as one oversized escape. In the UTF-16 rows, a final
  // odd byte is dropped, the pair D83D DE00 joins into U+1F600, and a surrogate without its
  // partner becomes U+FFFD.
  const std::vector<Caso> casos = {
      {"\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "café", "utf-8-bom"},
      // Each maximal invalid subsequence reads as one U+FFFD.
      {"\xEF\xBB\xBF"
       "a\xE2\x82z\xFF",
       "a\uFFFDz\uFFFD", "utf-8-bom"},
      {de_bytes({0xFF, 0xFE, 'h', 0, 0xED, 0, 'j'}), "hí", "utf-16le"},
      {de_bytes({0xFE, 0xFF, 0, 'h', 0xD8, 0x3D, 0xDE, 0x00}), "h\U0001F600", "utf-16be"},
      {de_bytes({0xFE, 0xFF, 0xDC, 0x00, 0, 'x', 0xD8, 0x00}), "\uFFFDx\uFFFD", "utf-16be"},
      {"caf\xC3\xA9", "café", "utf-8"},
      {"caf\xE9", "café", "windows-1252"},
      {"\x80\x93\x94\x9F\xFF", "€“”Ÿÿ", "windows-1252"},
      // The five bytes Windows-1252 leaves undefined are not characters.
      {"a\x81\x8D\x8F\x90\x9D", "a\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", "windows-1252"},
      {"\xFF", "\u00FF", "windows-1252"},
      // Two UTF-8 accents and one stray byte: mostly UTF-8. One lucky pair among stray bytes is not.
      {"ma\xC3\xB1"
       "ana caf\xE9 a\xC3\xB1o",
       "mañana café año", "utf-8+windows-1252"},
      {"\xC3\xA9 \xE9\xE8\xF1", "Ã© éèñ", "windows-1252"},
      // A U+FFFD written in the file is a character of its own, not a stray byte.
      {"\xEF\xBF\xBD\xEF\xBF\xBD x\xE9", "\uFFFD\uFFFD xé", "utf-8+windows-1252"},
      // UTF-16 without its mark, told by the NUL halves of its units.
      {de_bytes({'h', 0, 'o', 0, 'l', 0, 'a', 0, 0xE9, 0, '\n', 0}), "holaé", "utf-16le"},
      {de_bytes({0, 'h', 0, 'o', 0, 'l', 0, 'a', 0x20, 0xAC}), "hola€", "utf-16be"},
      // Two units are not enough to tell, and a text with a few NULs is not UTF-16.
      {de_bytes({'h', 0}), "h", "utf-8"},
      {de_bytes({'a', 'b', 0, 'c', 'd', 'e', 0, 'f'}), "abcdef", "utf-8"},
  };
  // The checks are non-fatal, so one wrong row does not hide the rest. Text and encoding name are
  // compared separately because several encodings give the same text for plain ASCII.
  for (const Caso& c : casos) {
    const extraccion::TextoPlano t = extraccion::texto_plano(c.bytes);
    EXPECT_EQ(t.texto, c.texto) << c.codificacion;
    EXPECT_EQ(t.codificacion, c.codificacion);
  }
}

TEST(Extraccion, LaNormalizacionUneFinesDeLineaYQuitaControles) {
  // Blanks are cut at line ends and around the whole text, but the indentation of inner lines and
  // runs of empty lines stay, as "  dos" shows. U+0085 is removed as a control and does not break
  // the line, unlike \v and \f. The row starting with a NUL passes its length, 4, because the
  // literal would otherwise end at once.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"a \r\n\r\nb", "a\n\nb"},
      {std::string("\0x\x7Fy", 4), "xy"},
      {" \t\r\n \n\t ", ""},
      {"a\rb\r\rc", "a\nb\n\nc"},
      {"a\vb\fc", "a\nb\nc"},
      {"a\tb  c\t\n", "a\tb  c"},
      {"x\u00A0\u3000\ny", "x\ny"},
      {"\uFEFFx\u0085", "\uFEFFx"},
      // C1 controls never reach the index, wherever they came from.
      {"\u0080x\uFFFEy\uFFFF", "xy"},
      {"a\u0085b\u0091c\u009Fd\u00A0e", "abcd\u00A0e"},
      {"\n\n  uno\n\n\n  dos  \n", "uno\n\n\n  dos"},
      {"con\uFB01rman the o\uFB03ce \uFB00 \uFB02 \uFB04 \uFB05 \uFB06", "confirman the office ff fl ffl st st"},
  };
  for (const auto& [entrada, salida] : casos) EXPECT_EQ(extraccion::normalizar(entrada), salida) << entrada;
}

TEST(Extraccion, CincuentaCaracteresUtilesHacenUnDocumento) {
  std::string cuarenta_y_nueve;
  // Seven of the 49 turns (i = 0, 7, ..., 42) add an ñ followed by a space, a no-break space and a
  // newline; the other 42 add an x. That makes 7 + 42 = 49 useful characters: blanks do not count,
  // and ñ counts once although it takes two bytes.
  for (int i = 0; i < 49; ++i) cuarenta_y_nueve += i % 7 == 0 ? "ñ \u00A0\n" : "x";
  const auto poco = extraccion::extraer(cuarenta_y_nueve, "text/plain", "a.txt");
  ASSERT_FALSE(poco);
  EXPECT_EQ(poco.error().tipo, Fallo::Tipo::PocoTexto);
  EXPECT_EQ(poco.error().motivo(), "El archivo no tiene texto para indexar: sólo 49 caracteres (se necesitan 50).");

  // One more letter, again two bytes long, reaches exactly 50, so the minimum itself is accepted.
  const auto bastante = extraccion::extraer(cuarenta_y_nueve + "é", "text/plain", "a.txt");
  ASSERT_TRUE(bastante);
  EXPECT_EQ(bastante->utiles(), 50u);
  EXPECT_EQ(bastante->via, (extraccion::Via{extraccion::Via::Tipo::Texto, "utf-8"}));
  EXPECT_EQ(bastante->formato, Formato::Txt);
  EXPECT_EQ(bastante->paginas, 1u);
  EXPECT_EQ(bastante->partes_sin_leer, 0u);
  EXPECT_TRUE(bastante->imagenes.empty());
}

// Opened in binary so that line ends and UTF-16 units arrive untouched. The check on the stream is
// an EXPECT because gtest's fatal assertions cannot be used in a function that returns a value; a
// file that cannot be opened fails the test and reads as empty.
std::string leer_texto(const std::string& nombre) {
  std::ifstream f(prueba::raiz_fuentes() + "/tests/fixtures/documentos/textos/" + nombre, std::ios::binary);
  EXPECT_TRUE(f) << nombre;
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The same price list as iconv writes it for Excel and Notepad, and a UTF-8 file with one pasted Windows-1252
// sentence (textos/hacer.sh): every reading gives the UTF-8 original.
TEST(Extraccion, ElTextoDeExcelYDelBlocDeNotasSeLeeComoSeEscribio) {
  // The reference is normalised because extraer returns normalised text, so the comparison covers
  // the decoding and not line ends or trailing blanks.
  const std::string original = extraccion::normalizar(leer_texto("precios.csv"));
  // The euro sign is what makes the comparison worth something: Windows-1252 stores it as the
  // single byte 0x80, which Latin-1 reads as a control. A fixture without it could pass with the
  // wrong table.
  ASSERT_NE(original.find("€"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"precios_windows1252.csv", "windows-1252"},
      {"precios_utf16le.txt", "utf-16le"},
      {"precios_utf16be.txt", "utf-16be"},
  };
  for (const auto& [archivo, codificacion] : casos) {
    // With no declared type, the .csv and .txt extensions alone mark these files as plain text,
    // and the encoding has to be found from the bytes.
    const auto r = extraccion::extraer(leer_texto(archivo), "", archivo);
    ASSERT_TRUE(r) << archivo << ": " << r.error().motivo();
    EXPECT_EQ(r->texto, original) << archivo;
    EXPECT_EQ(r->via, (extraccion::Via{extraccion::Via::Tipo::Texto, codificacion})) << archivo;
  }

  const auto mezcla = extraccion::extraer(leer_texto("mezcla.txt"), "text/plain", "mezcla.txt");
  ASSERT_TRUE(mezcla) << mezcla.error().motivo();
  EXPECT_EQ(mezcla->via.codificacion, "utf-8+windows-1252");
  // Normalising took the final newline off the price list, so the expected text puts one back
  // before the pasted sentence. Its € and curly quotes have to come out right while the accents
  // around them are still read as UTF-8.
  EXPECT_EQ(mezcla->texto, original +
                               "\nPegado de otro archivo: el envío cuesta 5 € y tarda “dos días”.\nAtención al "
                               "cliente: de lunes a sábado, mañana y tarde.");
}

}  // namespace
