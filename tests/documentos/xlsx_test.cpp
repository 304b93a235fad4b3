// The Excel reader against a workbook LibreOffice wrote (tests/fixtures/documentos/lista_precios.fods), packages
// made in memory for what LibreOffice does not write, and hostile packages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "src/documentos/extraer.h"
#include "src/documentos/xlsx.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/documentos/docx_armado.h"

namespace {

using prueba_documentos::zip_almacenado;

// The name may include a subfolder, as the hostile workbook's does, and is resolved from the
// source root and not from the working directory.
std::string fixture_xlsx(const std::string& nombre) {
  return prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/documentos" / nombre);
}

const std::string RELS_LIBRO = "xl/_rels/workbook.xml.rels";
// The arguments go into the XML as they are, without escaping, so they must already be valid
// attribute text.
std::string relacion_xlsx(const std::string& id, const std::string& tipo, const std::string& destino) {
  return "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
         tipo + "\" Target=\"" + destino + "\"/>";
}
// The rows are raw XML as well, which lets a test write cells that are incomplete or oddly formed.
std::string hoja_de(const std::string& filas) { return "<worksheet><sheetData>" + filas + "</sheetData></worksheet>"; }

TEST(Xlsx, LaListaDePreciosDeLibreOfficeSeLeeFilaPorFila) {
  const std::string bytes = fixture_xlsx("lista_precios.xlsx");
  // Known by its content even when its name and type say nothing.
  const extraccion::Resultado r = extraccion::extraer(bytes, "application/octet-stream", "adjunto");
  ASSERT_TRUE(r) << r.error().motivo();
  // An empty cell keeps its place, hence the two tabs after the cake, which has no code. The
  // availability column shows 1 and 0, the stored numbers; a cell typed as boolean would read
  // VERDADERO or FALSO. The text ends without a newline, although texto_de_hoja closes each row
  // with one.
  EXPECT_EQ(r->texto,
            "Producto\tCódigo\tPrecio (₡)\tDisponible\n"
            "Pan de campo\tPAN-001\t1500\t1\n"
            "Medialunas de manteca (docena)\tMED-012\t3200.5\t0\n"
            "Torta de chocolate «especial»\t\t12750\tcon aviso & seña\n"
            "\n"
            "Lunes a sábado\t7:00 a 19:00\n"
            "Domingo\tCerrado por descanso del personal");
  EXPECT_EQ(r->via.tipo, extraccion::Via::Tipo::Xlsx);
  EXPECT_EQ(r->formato, extraccion::Formato::Xlsx);
  EXPECT_EQ(extraccion::nombre_de(r->formato), "xlsx");
}

TEST(Xlsx, CadaClaseDeCeldaDaSuTexto) {
  // The runs of one entry are joined into a single string and the phonetic guide in rPh is left
  // out. The empty entry still takes index 2; if it were dropped, "cuatro" would move from 3 to 2
  // and cells would show the wrong text.
  const std::vector<std::string> compartidas = xlsx::cadenas_compartidas(
      "<sst><si><t>uno</t></si><si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space=\"preserve\">"
      "co &amp; más</t></r><rPh><t>フリガナ</t></rPh></si><si/><si><t>cuatro</t></si></sst>");
  ASSERT_EQ(compartidas, (std::vector<std::string>{"uno", "rico & más", "", "cuatro"}));
  // In the first row, index 9 is past the four strings and "x" is no number, so both cells read
  // empty but keep their columns. In the second, a formula gives its stored result and not its
  // expression. XFD is column 16,384, and the gap before it is cut to 16 tabs. In the last, cells
  // without a reference take the next column, and "b" is not taken as column B, so the 2 has no
  // tab before it.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>9</v></c><c r=\"C1\" t=\"s\"><v>x</v></c>"
       "<c r=\"D1\" t=\"s\"><v>3</v></c></row>",
       "rico & más\t\t\tcuatro\n"},
      {"<row><c t=\"inlineStr\"><is><r><t>en </t></r><rPh><t>エン</t></rPh><rPh/><r><t>línea</t></r></is></c><c "
       "t=\"str\"><f>A1&amp;\"!\"</f><v>calculado</v></c>"
       "<c t=\"b\"><v>1</v></c><c t=\"b\"><v>0</v></c><c><v>4990.5</v></c><c t=\"e\"><v>#N/A</v></c></row>",
       "en línea\tcalculado\tVERDADERO\tFALSO\t4990.5\t#N/A\n"},
      // Skipped columns keep their place, up to a bounded gap; a row with nothing written is no line.
      {"<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"E2\"><v>5</v></c></row><row r=\"3\"><c r=\"A3\"/></row>"
       "<row r=\"4\"><c r=\"XFD4\"><v>lejos</v></c></row>",
       "\t\t3\t\t5\n" + std::string(16, '\t') + "lejos\n"},
      {"<row><c><v>1</v></c><c/><c><v>3</v></c></row><row/><row><c r=\"b\"><v>2</v></c></row>", "1\t\t3\n2\n"},
  };
  for (const auto& [filas, texto] : casos) EXPECT_EQ(xlsx::texto_de_hoja(hoja_de(filas), compartidas), texto) << filas;
}

TEST(Xlsx, LasHojasVanEnElOrdenDelLibro) {
  // The workbook lists rId2 before rId1, the reverse of the sheets' numbers, so the expected text
  // shows which order was followed.
  const std::string libro =
      "<workbook><sheets><sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"A\" sheetId=\"1\" "
      "r:id=\"rId1\"/></sheets></workbook>";
  const std::string hoja1 =
      hoja_de("<row><c t=\"inlineStr\"><is><t>Hoja uno: precios del pan de campo</t></is></c></row>");
  const std::string hoja2 = hoja_de("<row><c t=\"inlineStr\"><is><t>Hoja dos: horarios de atención</t></is></c></row>");
  // One target is relative to the xl folder and the other is absolute from the package root; both
  // forms must lead to their part.
  const std::string rels = "<Relationships>" + relacion_xlsx("rId1", "worksheet", "worksheets/sheet1.xml") +
                           relacion_xlsx("rId2", "worksheet", "/xl/worksheets/sheet10.xml") + "</Relationships>";
  // ASSERT_TRUE cannot be used in a lambda that returns a value, so a failed read is recorded and
  // gives an empty string, and the comparison outside then fails too.
  const auto texto = [](const std::string& bytes) {
    const extraccion::Resultado r = xlsx::xlsx(bytes);
    EXPECT_TRUE(r) << r.error().motivo();
    return r ? r->texto : "";
  };
  // Sheet 10 comes first because the workbook says so, although sheet 1 precedes it in the
  // package, and a blank line separates the two. In the second package the number decides: 2 goes
  // before 10, where plain text order would put "sheet10" first.
  EXPECT_EQ(texto(zip_almacenado({{"xl/workbook.xml", libro},
                                  {RELS_LIBRO, rels},
                                  {"xl/worksheets/sheet1.xml", hoja1},
                                  {"xl/worksheets/sheet10.xml", hoja2}})),
            "Hoja dos: horarios de atención\n\nHoja uno: precios del pan de campo");
  // Without relationships, by the number in the part's name.
  EXPECT_EQ(
      texto(zip_almacenado(
          {{"xl/workbook.xml", libro}, {"xl/worksheets/sheet10.xml", hoja2}, {"xl/worksheets/sheet2.xml", hoja1}})),
      "Hoja uno: precios del pan de campo\n\nHoja dos: horarios de atención");
}

TEST(Xlsx, LoQueNoEsUnLibroSeExplica) {
  // With no type given, the .xlsx name is what makes the file claim to be a workbook. The cases
  // fail at successive stages: the ZIP signature, the workbook part, and the minimum of 50
  // characters.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"no es un zip", "El archivo dice ser XLSX pero su contenido no lo es: no empieza con la firma de un ZIP"},
      {zip_almacenado({{"word/document.xml", "<w:t/>"}}),
       "El archivo está dañado y no se pudo abrir: el ZIP no contiene `xl/workbook.xml`"},
      {zip_almacenado({{"xl/workbook.xml", "<workbook/>"}}),
       "El archivo no tiene texto para indexar: sólo 0 caracteres (se necesitan 50)."},
  };
  for (const auto& [bytes, motivo] : casos) {
    const extraccion::Resultado r = extraccion::extraer(bytes, "", "precios.xlsx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().motivo(), motivo);
  }
  // A worksheet that declares more than the largest part is refused by its name.
  std::string grande = zip_almacenado({{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/sheet1.xml", "<x/>"}});
  // The last occurrence of the name is in the ZIP's central directory, where a fixed header of 46
  // bytes comes just before it.
  const std::size_t entrada = grande.rfind("xl/worksheets/sheet1.xml") - 46;
  // Offset 24 of that header is the uncompressed size, four bytes long. The value is 64 * 1,024 *
  // 1,024 + 1, one byte over the limit, while the part itself still holds only four bytes, so it
  // is the declared size that gets it refused.
  prueba_documentos::poner(grande, entrada + 24, 67108865, 4);
  const extraccion::Resultado r = extraccion::extraer(grande, "", "precios.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().motivo(),
            "El archivo está dañado y no se pudo abrir: `xl/worksheets/sheet1.xml` declara 67108865 bytes "
            "descomprimidos y el máximo es 67108864");
}

// Thirteen million empty shared strings in 95 KB: only the first million are kept, and the cell that names a later
// one reads empty.
TEST(Xlsx, LasCadenasCompartidasTienenTope) {
  // Reaching the cap is not an error in itself: the surplus strings are dropped, the cell's index
  // falls past the end of the list, and the workbook ends with the ordinary message for a file
  // without text.
  const extraccion::Resultado r = extraccion::extraer(fixture_xlsx("hostiles/cadenas_vacias.xlsx"), "", "a.xlsx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().motivo(), "El archivo no tiene texto para indexar: sólo 0 caracteres (se necesitan 50).");
}

}  // namespace
