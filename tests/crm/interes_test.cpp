// The interest mark taken out of a reply and the interest record's forms, cleaning and motives, as tables of the
// cases that matter.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/crm/interes.h"

namespace {

using crm_local::Interes;
using nlohmann::json;

// Each row passes a whole reply through separar_interes and checks both halves of the result: the
// text left and the interest, if there is one. Text and interest are independent, so a mark that
// yields nothing is still cut out of the text.
TEST(CrmInteres, MarksAreTakenOutAndTheFirstValidInterestIsKept) {
  struct Caso {
    const char* nombre;
    std::string respuesta;
    std::string texto;
    std::optional<Interes> interes;
  };
  // The first row shows the cleaning. The JSON escape \t becomes a real tab, which is dropped
  // without a space, giving "Quieresaber"; the angle brackets become ‹ and ›; and "torta, pan;
  // torta" splits on both separators and loses its repeat. A product array is different: "remera,
  // azul" stays whole despite its comma, and the number 3 is skipped.
  const std::vector<Caso> casos = {
      {"one sentence and a mark with repeated products",
       "Claro, te paso los precios.  \n[CRM_INTERES]{\"motivo\": \"Precio\", \"resumen\": \"  Quiere\\tsaber el "
       "precio <ya> \", \"productos\": \"torta, pan; torta\"}[/CRM_INTERES]",
       "Claro, te paso los precios.", Interes{"precio", "Quieresaber el precio ‹ya›", {"torta", "pan"}}},
      {"an unknown motive is removed and gives nothing",
       "Hola\n[CRM_INTERES]{\"motivo\":\"regalo\",\"resumen\":\"x\"}[/CRM_INTERES]", "Hola", std::nullopt},
      {"two marks: both go, the first valid one stays",
       "A\n[CRM_INTERES]{\"motivo\":\"nada\"}[/CRM_INTERES]\nB\n[CRM_INTERES]{\"motivo\":\"compra\",\"resumen\":"
       "\"uno\"}[/CRM_INTERES]\nC\n[CRM_INTERES]{\"motivo\":\"cita\",\"resumen\":\"dos\"}[/CRM_INTERES]",
       "A\n\nB\n\nC", Interes{"compra", "uno", {}}},
      {"an object that never closes drops the rest of its line only",
       "Hola\n[CRM_INTERES]{\"motivo\":\"precio\", \"resumen\": \"sin fin\nSegunda línea", "Hola\n\nSegunda línea",
       std::nullopt},
      {"lower case and spaces inside the brackets", "Listo.\n[ crm_interes ] {\"motivo\":\"cita\"} [ / Crm_Interes ]",
       "Listo.", Interes{"cita", "", {}}},
      {"braces inside strings do not end the object",
       "Ok\n[CRM_INTERES]{\"motivo\":\"cotizacion\",\"resumen\":\"talle {XL} y \\\"}\\\" raro\",\"productos\":"
       "[\"remera, azul\", 3, \"gorra\"]}[/CRM_INTERES]",
       "Ok", Interes{"cotizacion", "talle {XL} y \"}\" raro", {"remera, azul", "gorra"}}},
      {"a mark without an object drops up to its closing tag on the same line",
       "Antes [CRM_INTERES] texto suelto [/CRM_INTERES] después", "Antes  después", std::nullopt},
      {"a mark without an object and no closing tag drops the tag only",
       "Antes [CRM_INTERES] sigue\nluego [/CRM_INTERES]", "Antes sigue\nluego", std::nullopt},
      {"JSON that does not parse gives nothing", "Hola [CRM_INTERES]{motivo: precio}[/CRM_INTERES]", "Hola",
       std::nullopt},
      {"a lone closing tag is removed and the lines tidied", "Hola  \n\n\n\n[/CRM_INTERES]\nchau  ", "Hola\n\nchau",
       std::nullopt},
  };
  for (const auto& c : casos) {
    // The row's name goes into every failure message, and the EXPECT checks let the remaining rows
    // run after one fails.
    SCOPED_TRACE(c.nombre);
    const auto [texto, interes] = crm_local::separar_interes(c.respuesta);
    EXPECT_EQ(texto, c.texto);
    EXPECT_EQ(interes, c.interes);
  }
}

// The bound covers the object from its opening to its closing brace, so the two calls differ by a
// single filler byte and take opposite branches.
TEST(CrmInteres, AnObjectLongerThanTheBoundCountsAsNeverClosing) {
  const auto mark = [](std::size_t relleno) {
    return "Hola\n[CRM_INTERES]{\"motivo\":\"precio\",\"resumen\":\"" + std::string(relleno, 'x') +
           "\"}[/CRM_INTERES] fin\nchau";
  };
  // 32 bytes of object besides the filler: the first fits the bound exactly, the second passes it by one byte.
  const std::size_t cabe = crm_local::MAX_OBJETO_INTERES - 32;
  // At the bound the object is read and only the mark goes, so " fin" keeps its leading space. The
  // filler is longer than a summary may be, hence the 600 characters that remain.
  const auto [dentro, interes] = crm_local::separar_interes(mark(cabe));
  EXPECT_EQ(dentro, "Hola\n fin\nchau");
  ASSERT_TRUE(interes);
  EXPECT_EQ(interes->resumen, std::string(600, 'x'));
  // One byte more and the object counts as unclosed: the rest of its line goes, closing tag and "
  // fin" included, while "chau" on the next line stays.
  const auto [fuera, ninguno] = crm_local::separar_interes(mark(cabe + 1));
  EXPECT_EQ(fuera, "Hola\n\nchau");
  EXPECT_FALSE(ninguno);
  // Many marks that never close cost one bounded read each and all go.
  std::string muchos;
  // Each unclosed mark takes only its own line, which leaves 2000 empty lines before "listo"; the
  // tidying then removes them because they lead the text.
  for (int i = 0; i < 2000; ++i) muchos += "[CRM_INTERES]{\"motivo\":\"precio\", " + std::string(20, 'y') + "\n";
  EXPECT_EQ(crm_local::separar_interes(muchos + "listo").first, "listo");
}

// Tidying and UTF-8 repair must not touch a reply that has no tag. Run through ordenar_renglones,
// the first sample would become "Hola\n\nchau"; here its blanks, empty lines and carriage return
// survive, as do the invalid bytes of the second. "[CRM]" is not a tag, even with a valid object
// after it.
TEST(CrmInteres, AReplyWithoutTagsComesBackByteForByte) {
  for (const std::string& r : {std::string("  Hola  \n\n\n\nchau \r\n"), std::string("roto \xff\xfe aquí  "),
                               std::string("[CRM] {\"motivo\":\"precio\"}"), std::string()}) {
    EXPECT_EQ(crm_local::separar_interes(r).first, r);
    EXPECT_EQ(crm_local::separar_interes(r).second, std::nullopt);
  }
}

TEST(CrmInteres, MotivesNormalise) {
  // Outer blanks, letter case and accents are forgiven, but the word must then match exactly:
  // "citá" gives "cita", while the plural "precios" and the split "c ita" give nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
      {"Cotización", "cotizacion"}, {"  COMPRA  ", "compra"}, {"citá", "cita"},   {"precios", std::nullopt},
      {"PRECIO", "precio"},         {"", std::nullopt},       {"cita\n", "cita"}, {"c ita", std::nullopt},
  };
  for (const auto& [texto, motivo] : casos) EXPECT_EQ(crm_local::motivo_normal(texto), motivo) << texto;
}

// Two fallbacks are fixed here. A language code that is not recognised, including the empty one
// and the upper case "EN", reads in Spanish; an unknown motive reads as an appointment, in the
// language asked for.
TEST(CrmInteres, ReadableMotivesByLanguage) {
  EXPECT_EQ(crm_local::motivo_legible("cita", "pt"), "Pidió una cita");
  EXPECT_EQ(crm_local::motivo_legible("cita", ""), "Pidió una cita");
  EXPECT_EQ(crm_local::motivo_legible("precio", "EN"), "Preguntó precio o disponibilidad");
  EXPECT_EQ(crm_local::motivo_legible("precio", "en"), "Asked about price or availability");
  EXPECT_EQ(crm_local::motivo_legible("compra", "fr"), "Veut acheter");
  EXPECT_EQ(crm_local::motivo_legible("cotizacion", "it"), "Ha chiesto un preventivo");
  EXPECT_EQ(crm_local::motivo_legible("cotizacion", "zh"), "索要了报价");
  EXPECT_EQ(crm_local::motivo_legible("otra", "en"), "Asked for an appointment");
}

TEST(CrmInteres, CleaningDropsControlsEscapesAnglesAndCountsCharacters) {
  struct Caso {
    std::string texto;
    std::size_t maximo;
    std::string limpio;
  };
  // The maximum counts characters, not bytes: "ñandú ñ" is 7 characters but 10 bytes, so a cut by
  // bytes would stop earlier. Control characters vanish without leaving a space, whereas a run of
  // blanks, including the no-break and em spaces, shrinks to one. An invalid byte turns into
  // U+FFFD.
  const std::vector<Caso> casos = {
      {"hola\tmundo", 100, "holamundo"},
      {"a < b > c", 100, "a ‹ b › c"},
      {std::string(700, 'x'), 600, std::string(600, 'x')},
      {"  dos \u00a0\u2003 blancos\n", 100, "dos blancos"},
      {"ñandú ñandú", 7, "ñandú ñ"},
      {"x\u0085y\u009fz\u007f", 100, "xyz"},
      {"roto\xff", 100, "roto\uFFFD"},
      {"", 10, ""},
  };
  for (const auto& c : casos) EXPECT_EQ(crm_local::limpio(c.texto, c.maximo), c.limpio) << c.texto;
}

// The same 25 names go in as one string and as an array; both must stop at the first 20, in their
// original order.
TEST(CrmInteres, ProductsAreCleanDistinctAndAtMostTwenty) {
  std::string muchos;
  json arreglo = json::array();
  std::vector<std::string> primeros;
  for (int i = 0; i < 25; ++i) {
    muchos += "p" + std::to_string(i) + ";";
    arreglo.push_back("p" + std::to_string(i));
    if (i < 20) primeros.push_back("p" + std::to_string(i));
  }
  EXPECT_EQ(crm_local::productos_limpios(muchos), primeros);
  EXPECT_EQ(crm_local::productos_limpios(arreglo), primeros);
  // Cleaning comes before the comparison for repeats: the double space shrinks first, so both
  // pieces become "torta grande" and one is kept. Pieces that are blank after cleaning are
  // dropped.
  EXPECT_EQ(crm_local::productos_limpios("torta  grande, torta grande;\n; "), std::vector<std::string>{"torta grande"});
  EXPECT_EQ(crm_local::productos_limpios(std::string(130, 'p')), std::vector<std::string>{std::string(120, 'p')});
  // A value that is neither text nor an array gives an empty list, not an error.
  EXPECT_EQ(crm_local::productos_limpios(json{{"a", 1}}), std::vector<std::string>{});
}

TEST(CrmInteres, TheRecordsFormsRoundTripExceptSemicolonsInsideProducts) {
  const auto desde_json =
      Interes::de_json(json::parse(R"({"motivo":"Compra","resumen":"dos","productos":["a, b","c; d"],"x":1})"));
  ASSERT_TRUE(desde_json);
  EXPECT_EQ(desde_json->productos, (std::vector<std::string>{"a, b", "c; d"}));
  const auto datos = desde_json->como_datos();
  // The flat form joins products with "; ", so a semicolon inside a product can no longer be told
  // from a separator. On the way back "c; d" becomes two products, while "a, b" survives because
  // this form does not split on commas.
  EXPECT_EQ(datos, (crm_local::Campos{{"motivo", "compra"}, {"resumen", "dos"}, {"productos", "a, b; c; d"}}));
  const auto vuelta = Interes::de_datos(datos);
  ASSERT_TRUE(vuelta);
  EXPECT_EQ(vuelta->productos, (std::vector<std::string>{"a, b", "c", "d"}));
  // The fields come out as motivo, resumen, productos. A plain nlohmann::json would sort them by
  // name, so a_json has to keep insertion order for this text to match.
  EXPECT_EQ(desde_json->a_json().dump(), R"({"motivo":"compra","resumen":"dos","productos":["a, b","c; d"]})");

  // Only the motive is required. An array in place of an object, or a motive that is not text,
  // gives no interest, while a summary or product list of the wrong type is read as empty.
  EXPECT_FALSE(Interes::de_json(json::array({"precio", "", json::array()})));
  EXPECT_FALSE(Interes::de_json(json{{"motivo", 1}}));
  EXPECT_EQ(Interes::de_json(json{{"motivo", "cita"}, {"resumen", 5}, {"productos", 7}}), (Interes{"cita", "", {}}));
  EXPECT_FALSE(Interes::de_datos({{"resumen", "x"}}));
  // When a field is repeated the first one counts, so the later "nada" does not spoil "precio".
  EXPECT_EQ(Interes::de_datos({{"motivo", "precio"}, {"motivo", "nada"}, {"resumen", "a\nb"}}),
            (Interes{"precio", "ab", {}}));
}

TEST(CrmInteres, LinesAreTidied) {
  // Carriage returns and trailing blanks go from each line, several empty lines become one, and
  // the ends of the whole text are trimmed. A single empty line between paragraphs is kept, and
  // text made only of blanks becomes empty.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"primera  \r\n\n\n\nlast", "primera\n\nlast"},
      {"\n\n  x  ", "x"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      {"", ""},
      {" \t\n \n", ""},
  };
  for (const auto& [texto, ordenado] : casos) EXPECT_EQ(crm_local::ordenar_renglones(texto), ordenado) << texto;
}

}  // namespace
