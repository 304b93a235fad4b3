// Rendering of report Markdown into the e-mail's HTML and into WhatsApp text, and of an HTML answer into plain text.
#include "src/asistentes/presentacion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "src/asistentes/correccion.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

// Pins the exact output of the report text conversions by comparing whole strings. The constants
// hold opening tags with their inline styles, and the block tests join them with cell text to
// build the expected HTML, so a style changed in the renderer must be changed here too. Most tests
// walk a table of input and expected output and print the input when a case fails. The last one
// compares a complete e-mail with a stored file instead.
const std::string PARRAFO = "<p style=\"margin:0 0 10px;font-size:14px;line-height:1.6;color:#1E293B;\">";
const std::string LI = "<li style=\"margin:0 0 4px;font-size:14px;line-height:1.6;color:#1E293B;\">";
const std::string UL = "<ul style=\"margin:0 0 10px;padding-left:22px;\">";
const std::string OL = "<ol style=\"margin:0 0 10px;padding-left:22px;\">";
const std::string ENCABEZADO = "<p style=\"margin:18px 0 8px;font-size:15px;line-height:1.4;color:#0F172A;\">";
const std::string TABLA =
    "<table cellpadding=\"0\" cellspacing=\"0\" style=\"border-collapse:collapse;margin:0 0 12px;width:100%;\">";
const std::string TH =
    "<th style=\"padding:6px 10px;border:1px solid #E2E8F0;font-size:14px;color:#0F172A;"
    "background:#F1F5F9;text-align:left;overflow-wrap:anywhere;\">";
const std::string TD =
    "<td style=\"padding:6px 10px;border:1px solid #E2E8F0;font-size:14px;color:#1E293B;"
    "text-align:left;overflow-wrap:anywhere;\">";
const std::string TARJETA =
    "<div style=\"border:1px solid #E2E8F0;padding:10px 12px;margin:0 0 10px;overflow-wrap:anywhere;\">";
const std::string LINEA = "<div style=\"font-size:14px;line-height:1.6;color:#1E293B;\">";

// Builds the expected HTML of one card, which stands for one data row of a wide table, with the
// column header as the bold label of each line. Keys and values go in as they are, so a caller
// must pass text that is already escaped.
std::string tarjeta(std::initializer_list<std::pair<std::string, std::string>> lineas) {
  std::string html = TARJETA;
  for (const auto& [k, v] : lineas) html += LINEA + "<strong>" + k + ":</strong> " + v + "</div>";
  return html + "</div>";
}

TEST(PresentacionDeReporte, InlineMarksActOnEscapedTextAndNeedAPartnerOnTheLine) {
  // Code spans win over bold, so the asterisks inside backticks stay literal. In "**a*" the bold
  // mark finds no partner: the first asterisk stays as text and the second pairs with the last.
  // "****" has nothing to enclose and is left alone.
  const struct {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"**a** *b* `c`", "<strong>a</strong> <em>b</em> <code>c</code>"},
      {"**sin cierre", "**sin cierre"},
      {"*sin cierre", "*sin cierre"},
      {"`sin cierre", "`sin cierre"},
      {"**a\nb**", "**a\nb**"},
      {"****", "****"},
      {"**a*", "*<em>a</em>"},
      {"`**no**`", "<code>**no**</code>"},
      {"`a<b` & \"x\" 'y'", "<code>a&lt;b</code> &amp; &quot;x&quot; 'y'"},
      {"**<script>**", "<strong>&lt;script&gt;</strong>"},
  };
  for (const auto& c : casos) {
    // Escaping has to come first: run after the marks, it would turn the new <strong> and <em>
    // tags into visible text.
    EXPECT_EQ(reportes::en_linea_html(reportes::escapar_html(c.entrada)), c.salida) << c.entrada;
  }
}

// Five columns with at least one data row become cards, while four columns, or five with only a
// header, stay a table. A card row that is too short gets empty values; a table row that is too
// long keeps its extra cell. List numbers may have up to three digits, so "123." is an item and
// "1234. año" is a paragraph. A blank line ends a list, which is why "tres" opens a second <ul>.
TEST(PresentacionDeReporte, BlocksRenderWithTheirExactStyles) {
  const struct {
    const char* markdown;
    std::string html;
  } casos[] = {
      {"| A | B | C | D | E |\n|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 |\n| 6 | 7 | 8 | 9 | 10 |",
       tarjeta({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}}) +
           tarjeta({{"A", "6"}, {"B", "7"}, {"C", "8"}, {"D", "9"}, {"E", "10"}})},
      {"| A | B | C | D | E |\n| 1 | 2 |", tarjeta({{"A", "1"}, {"B", "2"}, {"C", ""}, {"D", ""}, {"E", ""}})},
      {"| A | B |\n| 1 | 2 | 3 |", TABLA + "<tr>" + TH + "A</th>" + TH + "B</th></tr><tr>" + TD + "1</td>" + TD +
                                       "2</td>" + TD + "3</td></tr></table>"},
      {"| A | B | C | D |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |",
       TABLA + "<tr>" + TH + "A</th>" + TH + "B</th>" + TH + "C</th>" + TH + "D</th></tr><tr>" + TD + "1</td>" + TD +
           "2</td>" + TD + "3</td>" + TD + "4</td></tr></table>"},
      {"| A | B | C | D | E |",
       TABLA + "<tr>" + TH + "A</th>" + TH + "B</th>" + TH + "C</th>" + TH + "D</th>" + TH + "E</th></tr></table>"},
      {"|---|---|", ""},
      {"| x<y | **b** |\ntexto",
       TABLA + "<tr>" + TH + "x&lt;y</th>" + TH + "<strong>b</strong></th></tr></table>" + PARRAFO + "texto</p>"},
      {"- uno\n* dos\n\n- tres", UL + LI + "uno</li>" + LI + "dos</li></ul>" + UL + LI + "tres</li></ul>"},
      {"1. uno\n12. doce\n123. ciento", OL + LI + "uno</li>" + LI + "doce</li>" + LI + "ciento</li></ol>"},
      {"1234. año", PARRAFO + "1234. año</p>"},
      {"1) uno", PARRAFO + "1) uno</p>"},
      {"a1. no", PARRAFO + "a1. no</p>"},
      {"## **Ventas** de `marzo`", ENCABEZADO + "<strong><strong>Ventas</strong> de <code>marzo</code></strong></p>"},
      {"#sin espacio", PARRAFO + "#sin espacio</p>"},
      {"uno\ndos", PARRAFO + "uno</p>" + PARRAFO + "dos</p>"},
      {"  sangrado  \n\n\n", PARRAFO + "sangrado</p>"},
      {"- uno\ndespués", UL + LI + "uno</li></ul>" + PARRAFO + "después</p>"},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::md_a_html(c.markdown), c.html) << c.markdown;
}

TEST(PresentacionDeReporte, TableHelpersReadRowsAsGenerationAndDeliveryDo) {
  EXPECT_TRUE(reportes::es_separador_tabla(" |:--| --- | "));
  // Colons alone do not make a separator; a cell needs dashes, and any letter rules it out.
  EXPECT_FALSE(reportes::es_separador_tabla("|::|"));
  EXPECT_FALSE(reportes::es_separador_tabla("|-a-|"));
  // A lone pipe cannot both open and close a row, so two are the minimum.
  EXPECT_FALSE(reportes::es_fila_tabla("|"));
  EXPECT_TRUE(reportes::es_fila_tabla("||"));
  // Whole runs of pipes are stripped at both ends, but an empty cell between two inner pipes is
  // kept so that later cells stay in their column.
  EXPECT_EQ(reportes::celdas_de("||| a || b |||"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(reportes::celdas_de("||"), (std::vector<std::string>{""}));
}

TEST(PresentacionDeReporte, HtmlAnswersBecomePlainText) {
  // "&amp;" is decoded once and before "&lt;", so "&amp;lt;" ends as "<" while "&amp;amp;" stops
  // at "&amp;". An unclosed tag or style block swallows the rest of the text.
  const struct {
    const char* html;
    const char* texto;
  } casos[] = {
      {"<html><head><style>p{color:red}</style><SCRIPT>alert('<b>')</script></head><body><p>Hola</p>\n\n<p>  mundo "
       "</p></body></html>",
       "Hola\nmundo"},
      {"a &amp;lt; b &amp;amp; c&nbsp;d &quot;e&quot; &gt;", "a < b &amp; c d \"e\" >"},
      {"uno<br>dos", "uno\ndos"},
      {"texto <sin cierre", "texto"},
      {"<style>sin fin", ""},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::desnudar_html(c.html), c.texto) << c.html;
}

TEST(PresentacionDeReporte, WhatsappLinesUseWhatsappMarks) {
  const struct {
    const char* linea;
    // No value means the line is dropped from the message, as with a table separator; an empty
    // string is a blank line that stays.
    std::optional<std::string> forma;
  } casos[] = {
      {"|---|---|", std::nullopt},
      {"| **A** | `b` |", "*A* · b"},
      {"## **Ventas** de `marzo`", "*Ventas de marzo*"},
      {"- **uno** `x`", "• *uno* x"},
      {"* dos", "• dos"},
      {"   sangrado **sí**   ", "   sangrado *sí*"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::linea_whatsapp(c.linea), c.forma) << c.linea;
  EXPECT_EQ(reportes::largo_whatsapp("|---|---|"), 0u);
  EXPECT_EQ(reportes::largo_whatsapp(""), 1u);
  EXPECT_EQ(reportes::largo_whatsapp("- año"), 6u);
}

TEST(PresentacionDeReporte, WhatsappTextIsCappedInCharacters) {
  const std::string largo(3600, 'a');
  // The ellipsis comes on top of the limit, so a cut text has 3501 characters here.
  EXPECT_EQ(reportes::md_a_whatsapp_con_tope(largo, 3500), std::string(3500, 'a') + "…");
  std::string enes;
  for (int k = 0; k < 10; ++k) enes += "ñ";
  EXPECT_EQ(reportes::md_a_whatsapp_con_tope(enes, 4), "ññññ…");
  // A text exactly as long as the limit is returned whole, with no ellipsis.
  EXPECT_EQ(reportes::md_a_whatsapp_con_tope(enes, 10), enes);
  // Blank lines at both ends go, the separator leaves no gap of its own, and the inner blank line
  // survives.
  EXPECT_EQ(reportes::md_a_whatsapp_con_tope("\n# Hola\n|--|\n\nuno\n", 100), "*Hola*\n\nuno");
}

TEST(PresentacionDeReporte, SampleReportMatchesItsGoldenEmail) {
  const std::filesystem::path carpeta = std::filesystem::path(prueba::raiz_fuentes()) / "tests/fixtures/reportes";
  const std::string markdown = prueba::leer_archivo(carpeta / "muestra.md");
  // The name and title are passed unescaped, with "<", "&" and quotes in them, so the stored
  // e-mail also fixes how the template writes them. The body is passed as finished HTML.
  const std::string correo =
      reportes::plantilla_correo("Café <Luna> & Sol", "Ventas \"semanales\"", "2025-03-04 – 2025-03-10",
                                 "Reporte programado", reportes::md_a_html(markdown));
  EXPECT_EQ(correo, prueba::leer_archivo(carpeta / "muestra.html"));
  // Without a business name the detail stands alone.
  EXPECT_NE(reportes::plantilla_correo("", "T", "detalle", "pie", "")
                .find("<div style=\"font-size:14px;color:#64748B;margin-top:4px;\">detalle</div>"),
            std::string::npos);
}

}  // namespace
