// The final pass's text pieces: catalogue lines, citation texts and amounts, non-space positions, rule keywords and
// the four patterns.
#include "src/respuesta/pase_final.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agente_nuevo::Material;

TEST(PaseFinal, CatalogueLinesCountCharactersAndSkipUnlistedEntries) {
  Material m;
  // The Menú text is 1232 letters plus ñ and ú: 1234 characters but 1236 bytes, so the expected
  // 1234 proves that characters are counted. The third entry carries false and must not show up in
  // the list.
  m.entradas = {{"Customer Journey", "Primero saludá.", true},
                {"Menú", std::string(1234 - 2, 'a') + "ñú", true},
                {"Indicaciones del negocio", "no se lista", false},
                {"Año ñandú", "Año ñandú", true}};
  // With this flag the journey's line swaps its count for a note; without it the same entry reads
  // as any other, 15 characters.
  m.cj_en_instrucciones = true;
  EXPECT_EQ(agente_nuevo::lista_del_catalogo(m),
            "- Customer Journey (ya está entero en tus instrucciones: se puede buscar, no hace falta leerlo)\n"
            "- Menú (1234 caracteres)\n- Año ñandú (9 caracteres)");
  m.cj_en_instrucciones = false;
  EXPECT_EQ(agente_nuevo::lineas_del_catalogo(m).front(), "- Customer Journey (15 caracteres)");
  EXPECT_EQ(agente_nuevo::lista_del_catalogo(Material{}), "");
}

TEST(PaseFinal, CitationTextsAndAmounts) {
  Material m;
  m.entradas = {{"Menú", "¡Café GRANDE: 1.500!", true}, {"Datos del agente", "Hola", false}};
  // The entry marked false is still among the citation texts, although the catalogue hides it.
  // Titles keep their form and only the contents are normalised, so "Hola" becomes "hola".
  EXPECT_EQ(agente_nuevo::textos_de_citas(m),
            (std::vector<std::pair<std::string, std::string>>{
                {"Menú", agente_nuevo::normalizar("¡Café GRANDE: 1.500!")}, {"Datos del agente", "hola"}}));
  // The middle citation holds no number and adds nothing; the others add theirs in citation order,
  // three in total.
  const std::vector<agente_nuevo::Cita> citas = {
      {"f", "Menú", "Café 1.500 y té 800"}, {"f", "Menú", "sin números"}, {"f", "Menú", "20 %"}};
  const auto cantidades = agente_nuevo::cantidades_de_citas(citas);
  std::vector<agente_nuevo::Cantidad> esperado = agente_nuevo::cantidades("Café 1.500 y té 800");
  for (auto& c : agente_nuevo::cantidades("20 %")) esperado.push_back(c);
  EXPECT_EQ(cantidades, esperado);
  EXPECT_EQ(cantidades.size(), 3u);
}

TEST(PaseFinal, NonSpacePositionsAndRuleKeywords) {
  // Positions refer to the whole text and the end is exclusive: from 1 to 4 only index 2 is left.
  // An end past the text, such as 99, stops at its last byte, and a tab is kept, since only the
  // blank is skipped.
  EXPECT_EQ(agente_nuevo::posiciones_sin_espacio("1 2 3", 0, 5), (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(agente_nuevo::posiciones_sin_espacio("1 2 3", 1, 4), (std::vector<std::size_t>{2}));
  EXPECT_EQ(agente_nuevo::posiciones_sin_espacio("1\t2", 0, 99), (std::vector<std::size_t>{0, 1, 2}));
  const std::vector<std::string> palabras = {"Siempre", "precio", "SEGÚN", "pack", "Envíos", "precio", "CUSTOMER"};
  // What survives is put in lower case, in its order, and a repeated word stays repeated.
  EXPECT_EQ(agente_nuevo::palabras_clave(palabras), (std::vector<std::string>{"precio", "envíos", "precio"}));
}

TEST(PaseFinal, TheSourcesPatternsFindWhereTheSourcesBegin) {
  // "Hola." takes five bytes and one separator follows, so sources start at 6. Where both a block
  // and a mark appear, the earlier start wins.
  struct Caso {
    std::string respuesta;
    std::optional<std::size_t> inicio;
  } casos[] = {
      {"Hola.\n<<< fuentes >>>\n{}", 6},        {"Hola.\n<<<FUENTES>>>", 6},
      {"Hola.\n```json\n{\"fuentes\": []}", 6}, {"Hola. [ {\n \"frase\" : \"x\"}]", 6},
      {"Hola. {\"nombre\": 1}", std::nullopt},  {"Hola. {\"cita\": 1} <<<FUENTES>>>", 6},
      {"Texto <<FUENTES>>", std::nullopt},
  };
  for (const Caso& c : casos) {
    const auto r = agente_nuevo::inicio_de_fuentes(c.respuesta);
    // Two layers: an error means the search failed, while a value holding nullopt means that the
    // answer has no sources.
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.inicio) << c.respuesta;
  }
  EXPECT_EQ(agente_nuevo::marca_fuentes_re::R().nombre(), "marca de fuentes");
  EXPECT_EQ(agente_nuevo::bloque_fuentes_re::R().nombre(), "bloque de fuentes");
}

TEST(PaseFinal, SpacingIsTidiedAfterTrimming) {
  // Three or more line breaks shrink to two, and a non-breaking space counts as a blank. Single
  // blanks beside a line break stay; only the ends of the text are trimmed.
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"Uno.\n\n\n\nDos   tres", "Uno.\n\nDos tres"},
      {"Uno.\nDos tres", "Uno.\nDos tres"},
      {"  a \t b \n\n\n c  ", "a b \n\n c"},
      {"a\u00a0\u00a0b", "a b"},
  };
  for (const Caso& c : casos) {
    const auto r = agente_nuevo::ordenar_espacios(c.texto);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.esperado) << c.texto;
  }
  EXPECT_EQ(agente_nuevo::recortar_sin_cita_re::SALTOS().nombre(), "saltos");
  EXPECT_EQ(agente_nuevo::recortar_sin_cita_re::ESP().nombre(), "espacios");
}

}  // namespace
