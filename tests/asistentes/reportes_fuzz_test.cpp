// Fuzzing of the report text passes: texts mutated from sample reports for a fixed time (TL_FUZZ_SEGUNDOS, default 2
// per pass) from a fixed seed (TL_FUZZ_SEMILLA). No pass may crash or throw; the correction keeps well-formed UTF-8
// well-formed; every "<" of the rendered HTML opens one of the renderer's own tags, so no report text becomes markup.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "src/asistentes/correccion.h"
#include "src/asistentes/presentacion.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Feeds randomly mutated report texts to the correction, the renderers and the HTML stripper, and
// checks properties that must hold for any input rather than exact results. The pieces and the
// seed texts supply the material for the mutator. One shared driver makes the texts, runs a test's
// check on each and stops at the first failure, while the three tests only supply the check and
// their own default seed.
const std::vector<std::string> PIEZAS_REPORTE = {
    "<",
    ">",
    "&",
    "\"",
    "'",
    "&amp;",
    "&lt;",
    "&nbsp;",
    "**",
    "*",
    "`",
    "|",
    "| ",
    " |",
    "|---|",
    "\n",
    "- ",
    "* ",
    "1. ",
    "1234. ",
    "# ",
    "## ",
    "<b>",
    "</b>",
    "<script>",
    "</script",
    "<style",
    "T",
    "Z",
    "+05:30",
    "-03",
    ":",
    ".",
    "2025-",
    "03-07",
    "T14:05",
    ":00Z",
    "UTC",
    " UTC ",
    "true",
    "false",
    "null",
    "`true`",
    "=",
    "pedido ",
    "factura: ",
    "https://",
    "www.",
    "@",
    "#tag",
    ".pdf",
    "America/Costa_Rica",
    "Europe/Madrid",
    "Etc/GMT+6",
    "no_verificable",
    "current_only",
    "ñ",
    "Σ",
    "\u00a0",
    "\u202f",
    "\u2212",
    "😀",
    "\xff",
    "\xe2\x82",
    "\t",
    "\r",
    " ",
    "_",
};

const std::vector<std::string> SEMILLAS_REPORTE = {
    "# Resumen\nEntraron **42** mensajes el 2025-03-07T14:05:00Z (hora UTC) en `America/Costa_Rica`.\n- activo: true\n"
    "- pagado=**false**,\n1. estado: no_verificable.\n",
    "| Pedido | Pagado | Fecha |\n|---|---|---|\n| A-1 | true | 2025-03-07T10:00Z |\n| A-2 | null | x |\n",
    "| A | B | C | D | E | F |\n|--|--|--|--|--|--|\n| <b> | & | \" | `<i>` | *x* | **y** |\n",
    "<html><style>p{}</style><p>Hola &amp;lt; mundo</p><script>x<y</script></html>",
    "Ver https://tienda.cr/?a=true y ventas@tienda.cr, #oferta, menu.pdf; factura: F-2025-03-07T10:00Z.",
};

// The renderer's own tags; any other "<" would be text that escaped escaping.
constexpr std::array<std::string_view, 24> ETIQUETAS = {
    "<p style=\"",  "</p>",   "<strong>",      "</strong>",    "<em>",
    "</em>",        "<code>", "</code>",       "<ul style=\"", "</ul>",
    "<ol style=\"", "</ol>",  "<li style=\"",  "</li>",        "<table cellpadding=\"0\"",
    "</table>",     "<tr>",   "</tr>",         "<th style=\"", "</th>",
    "<td style=\"", "</td>",  "<div style=\"", "</div>"};

// Looks at each "<" in turn and fails on the first that does not begin a listed tag. Entries with
// attributes include the start of the attribute, so a bare "<p>" copied from the input is rejected
// although the renderer writes paragraphs itself. HTML without any "<" passes.
bool solo_etiquetas_propias(std::string_view html) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    bool propia = false;
    for (const auto e : ETIQUETAS) propia = propia || html.substr(i).starts_with(e);
    if (!propia) return false;
  }
  return true;
}

// Runs the check on one text after another until the time is up. The seed fixes the sequence of
// texts, but the clock decides how many are reached, so a slower machine may stop earlier in the
// same sequence.
template <typename F>
void correr_fuzz(const char* que, std::uint64_t semilla, F&& probar) {
  prueba::CorridaFuzz corrida(2, semilla);
  const prueba::Mutador mutar(PIEZAS_REPORTE, SEMILLAS_REPORTE, 4096);
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Mutations pile up on the same text for 50 rounds before a fresh sample is picked. Round 0
    // also picks one, so the first mutation never starts from an empty text.
    if (vueltas % 50 == 0) texto = SEMILLAS_REPORTE[corrida.azar() % SEMILLAS_REPORTE.size()];
    texto = mutar(corrida.azar, texto);
    try {
      probar(texto);
    } catch (const std::exception& e) {
      // An exception is turned into a test failure so that the block below still reports the seed
      // and the input that caused it.
      ADD_FAILURE() << "threw " << e.what();
    }
    // This also sees failed EXPECT checks inside the callback, which do not throw. Stopping here
    // keeps the reported input the one that failed.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << que << ": seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz " << que << ": seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

TEST(ReportesFuzz, CorrectionNeverBreaksWellFormedText) {
  const date::time_zone* zona = reportes::zona_de("America/Costa_Rica");
  correr_fuzz("corregir_texto", 75001, [&](const std::string& texto) {
    const std::string corregido = reportes::corregir_texto(texto, zona, {2025, 3, 1}, {2025, 3, 31});
    // The pieces include broken byte sequences such as "\xff", so the result is only held to valid
    // UTF-8 when the input was valid.
    if (utf8::valido(texto)) {
      EXPECT_TRUE(utf8::valido(corregido));
    }
    const std::string linea = texto.substr(0, texto.find('\n'));
    // The single-line correction is run with no time zone and a one-day period, so it must also
    // cope with a null zone.
    const std::string fila = reportes::corregir_linea(linea, nullptr, {2025, 3, 1}, {2025, 3, 1}, {true, false});
    if (utf8::valido(linea)) {
      EXPECT_TRUE(utf8::valido(fila));
    }
  });
}

TEST(ReportesFuzz, RenderedHtmlHoldsNoMarkupFromTheText) {
  correr_fuzz("md_a_html", 75002, [](const std::string& texto) {
    const std::string html = reportes::md_a_html(texto);
    EXPECT_TRUE(solo_etiquetas_propias(html)) << html;
    const std::string whatsapp = reportes::md_a_whatsapp_con_tope(texto, 300);
    // 300 characters of text plus the ellipsis added when it is cut.
    EXPECT_LE(utf8::caracteres(whatsapp), 301u);
  });
}

TEST(ReportesFuzz, StrippedHtmlHasNoBlankLines) {
  correr_fuzz("desnudar_html", 75003, [](const std::string& texto) {
    const std::string plano = reportes::desnudar_html(texto);
    EXPECT_EQ(plano.find("\n\n"), std::string::npos);
    // Trimming the result again must change nothing, so no blank space may remain at either end.
    EXPECT_EQ(plano, utf8::recortar(plano));
    if (utf8::valido(texto)) {
      EXPECT_TRUE(utf8::valido(plano));
    }
  });
}

}  // namespace
