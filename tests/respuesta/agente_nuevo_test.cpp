// The comparison form of the reply brain (number reading, canonical form, amounts with units) and the three folds.
#include "src/respuesta/agente_nuevo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/respuesta/plegado.h"

namespace {

using agente_nuevo::Cantidad;

// One separator followed by exactly three digits groups thousands, so "2,000" is 2000, unless the
// whole part is zero: "0,500" is 0.5. Any other number of digits makes it a decimal mark, as in
// "12.75" or "1.5000". When both separators appear, the last one is the decimal mark.
TEST(LeerNumero, ReadsEveryWayOfWritingOneNumber) {
  struct Caso {
    std::u32string texto;
    std::string valor;
    // fin is the index just past the number, counted in characters and not bytes: 13 for the text
    // with three special spaces. cifras leaves out leading zeros but is at least 1, so "007" and
    // "000" both give 1.
    std::size_t fin, cifras;
    // Decimals that are all zero are dropped and do not count: "1.500,00" gives 1500 and false.
    bool decimales;
  } casos[] = {
      {U"1.500", "1500", 5, 4, false},
      {U"1 500", "1500", 5, 4, false},
      {U"1\u00a0500\u202f000\u2009000", "1500000000", 13, 10, false},
      {U"1.500,00", "1500", 8, 4, false},
      {U"1,5", "1.5", 3, 1, true},
      {U"0,500", "0.5", 5, 1, true},
      {U"007", "7", 3, 1, false},
      {U"1 50", "1", 1, 1, false},  // a group after a space needs three digits
      {U"1.234,56", "1234.56", 8, 4, true},
      {U"1,234.56", "1234.56", 8, 4, true},
      {U"1.234.567", "1234567", 9, 7, false},
      {U"1,234,567.5", "1234567.5", 11, 7, true},
      {U"1,5 000", "1.5", 3, 1, true},  // the groups after the decimal one are not consumed
      {U"2,000", "2000", 5, 4, false},
      {U"12.75", "12.75", 5, 2, true},
      {U"0.750", "0.75", 5, 1, true},
      {U"000", "0", 3, 1, false},
      {U"1.", "1", 1, 1, false},  // a separator must be followed by something
      {U"1.x", "1", 1, 1, false},
      {U"1 5000", "1", 1, 1, false},
      {U"1.5000", "1.5", 6, 1, true},
      {U"3 500 y", "3500", 5, 4, false},
  };
  for (const auto& c : casos) {
    const agente_nuevo::Numero n = agente_nuevo::leer_numero(c.texto, 0);
    EXPECT_EQ(n.texto, c.valor) << utf8::codificar(c.texto);
    EXPECT_EQ(n.fin, c.fin) << utf8::codificar(c.texto);
    EXPECT_EQ(n.cifras_enteras, c.cifras) << utf8::codificar(c.texto);
    EXPECT_EQ(n.con_decimales, c.decimales) << utf8::codificar(c.texto);
  }
  // The second argument is where reading starts: index 3 is the 1 of "12,5", and fin is an index
  // into the whole text too.
  EXPECT_EQ(agente_nuevo::leer_numero(U"ab 12,5 cd", 3).texto, "12.5");
}

// Runs of punctuation and blanks become one space and are trimmed at the ends, so "..." ends up
// empty. Numbers are rewritten as leer_numero reads them. A number after letters starts a new
// word, "kg10" to "kg 10", while letters after a number stay attached, as in "10kg".
TEST(Normalizar, GivesOneCanonicalFormToCaseAccentsSpacingAndNumbers) {
  struct Caso {
    std::string texto, normal;
  } casos[] = {
      {"¡Hola, MUNDO!", "hola mundo"},
      {"US$ 1.500,00", "us 1500"},
      {"10kg", "10kg"},
      {"kg10", "kg 10"},
      {"Ñandú", "nandu"},
      {"...", ""},
      {"", ""},
      {"Precio: 1 500 colones", "precio 1500 colones"},
      {"año²  x", "ano² x"},     // U+00B2 is numeric, kept
      {"ª¹", "ª¹"},              // U+00AA alphabetic, U+00B9 numeric
      {"İstanbul", "istanbul"},  // only the first character of İ's lower case
      {"ÇÃO", "ção"},            // not among the folded letters
      {"a\u0301", "a"},          // a combining accent is a separator, then trimmed
      {"x 007 y", "x 7 y"},
  };
  for (const Caso& c : casos) EXPECT_EQ(agente_nuevo::normalizar(c.texto), c.normal) << c.texto;
}

// The unit is the folded word right after the number, with at most one space between: "15 %" has
// one and "15" with two spaces before the sign has none. There is no list of known units, so
// "1.500 y 2.000,50" gives the first amount the unit "y".
TEST(Cantidades, ListsEachNumberWithTheUnitWrittenAfterIt) {
  using V = std::vector<Cantidad>;
  struct Caso {
    std::string texto;
    V esperado;
  } casos[] = {
      {"3,5 kg", {{"3.5", "kg", 1, true}}},
      {"15%", {{"15", "%", 2, false}}},
      {"15 %", {{"15", "%", 2, false}}},
      {"15  %", {{"15", "", 2, false}}},
      {"2 días", {{"2", "dias", 1, false}}},
      {"4 años", {{"4", "anos", 1, false}}},
      {"1.500 y 2.000,50", {{"1500", "y", 4, false}, {"2000.5", "", 4, true}}},
      {"0.750", {{"0.75", "", 1, true}}},
      {"000", {{"0", "", 1, false}}},
      {"1 234 567", {{"1234567", "", 7, false}}},
      {"1 23", {{"1", "", 1, false}, {"23", "", 2, false}}},
      {"sin cifras", {}},
      {"10KG.", {{"10", "kg", 2, false}}},
      {"5\u00a0Horas", {{"5", "horas", 1, false}}},
  };
  for (const Caso& c : casos) EXPECT_EQ(agente_nuevo::cantidades(c.texto), c.esperado) << c.texto;
}

// All three fold accented vowels but leave letters such as ã or ç alone. plano_con_enie keeps the
// ñ and also trims and joins blanks. letra_sin_tilde sees one character at a time, so İ becomes a
// bare i and a closing Σ becomes σ, while minusculas_sin_tildes lowers the text as a whole.
TEST(Plegado, TheThreeFoldsKeepTheirOwnRules) {
  struct Caso {
    std::string texto, letras, minusculas, plano;
  } casos[] = {
      // letra by letra with letra_sin_tilde | minusculas_sin_tildes | plano_con_enie
      {"Ñandú", "nandu", "nandu", "ñandu"},
      {"ÁÉÍÓÚ ÄËÏÖÜ ÂÊÎÔÛ ÀÈÌÒÙ", "aeiou aeiou aeiou aeiou", "aeiou aeiou aeiou aeiou", "aeiou aeiou aeiou aeiou"},
      {"ãåæçðõøýÿ", "ãåæçðõøýÿ", "ãåæçðõøýÿ", "ãåæçðõøýÿ"},
      {"İ", "i", "i\u0307", "i\u0307"},
      {"ΟΔΟΣ", "οδοσ", "οδος", "οδοσ"},  // final sigma only when the whole text is lowered
      {"  a \n\t b  ", "  a \n\t b  ", "  a \n\t b  ", "a b"},
      {"\u00a0x\u3000", "\u00a0x\u3000", "\u00a0x\u3000", "x"},
  };
  for (const Caso& c : casos) {
    std::string letras;
    for (char32_t cp : utf8::decodificar(c.texto)) utf8::agregar(letras, plegado::letra_sin_tilde(cp));
    EXPECT_EQ(letras, c.letras) << c.texto;
    EXPECT_EQ(plegado::minusculas_sin_tildes(c.texto), c.minusculas) << c.texto;
    EXPECT_EQ(plegado::plano_con_enie(c.texto), c.plano) << c.texto;
  }
  EXPECT_EQ(agente_nuevo::plegar_char(U'Ü'), U'u');
}

TEST(Plegado, FoldsNeverSplitACharacter) {
  // The pieces run from one to four bytes, and two are broken on purpose: a lone \xff and the
  // first two bytes of a three-byte character. The folds must give valid UTF-8 even when their
  // input is not.
  const std::vector<std::string> piezas = {"A", "ñ",  "Ñ",      "İ", "Σ", "ß", "ǅ", "😀",      "\xff", "\xe2\x82",
                                           " ", "\n", "\u00a0", "1", ".", ",", "ﬃ", "\u0301", "Ⅻ",    "²"};
  // With a fixed seed the same 20,000 texts come up in each run, so a failure can be repeated.
  // Taking the remainder instead of using a standard distribution keeps them the same across
  // standard libraries.
  std::mt19937_64 azar(5203);
  for (int vez = 0; vez < 20000; ++vez) {
    std::string t;
    for (std::size_t i = azar() % 25; i > 0; --i) t += piezas[azar() % piezas.size()];
    for (const std::string& f :
         {plegado::minusculas_sin_tildes(t), plegado::plano_con_enie(t), agente_nuevo::normalizar(t)}) {
      EXPECT_TRUE(utf8::valido(f)) << t;
    }
    // One character folds to one character.
    std::u32string letras;
    for (char32_t cp : utf8::decodificar(t)) letras += plegado::letra_sin_tilde(cp);
    EXPECT_EQ(letras.size(), utf8::decodificar(t).size());
    for (const Cantidad& c : agente_nuevo::cantidades(t)) EXPECT_TRUE(utf8::valido(c.unidad)) << t;
  }
}

}  // namespace
