/*
 * Checks the two ways a hand-over mark in an answer is recognized: pide_humano accepts it only at
 * the start and returns the text after it, while marca_a_mitad removes it wherever it stands.
 */
#include <gtest/gtest.h>

#include "src/handoff/marca.h"

namespace {

TEST(MarcaDePase, OnlyAnAnswerThatStartsWithTheExactMarkAsksForAPerson) {
  struct Caso {
    std::string respuesta;
    std::optional<std::string> esperado;
  };
  // Whitespace may precede the mark, but its case must match. A mark alone gives an empty text,
  // which is different from no request.
  const std::vector<Caso> casos = {
      {"  [PASAR_A_HUMANO]  Necesito ayuda ", "Necesito ayuda"},
      {"[PASAR_A_HUMANO]", ""},
      {"\n[PASAR_A_HUMANO]\nTe paso", "Te paso"},
      {"[pasar_a_humano] hola", std::nullopt},
      {"Hola [PASAR_A_HUMANO]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(handoff::pide_humano(c.respuesta), c.esperado) << c.respuesta;
}

TEST(MarcaDePase, AMarkAnywhereIsRemovedWithItsSpacesAndLineBreaksStay) {
  struct Caso {
    std::string respuesta;
    std::optional<std::string> esperado;
  };
  // A bare word counts only when alone on its line; inside a sentence it needs brackets. An
  // unclosed bracket is removed only up to the line break. Without a mark there is no result, even
  // if the text has repeated spaces.
  const std::vector<Caso> casos = {
      {"Te paso con alguien [PASAR_A_HUMANO]", "Te paso con alguien"},
      {"Hola\n  pase_a_persona  ", "Hola"},
      {"Hola\r\nPASAR_A_HUMANO\r\nChau", "Hola\r\n\nChau"},
      {"[PASAR_A_HUMANOS]", std::nullopt},
      {"Te voy a PASAR_A_HUMANO enseguida", std::nullopt},
      {"Listo.   [PASE_A_PERSONA: factura]   Gracias", "Listo. Gracias"},
      {"[pase_a_persona: quiere factura]", ""},
      {"Un momento [PASAR_A_HUMANO\nSigo", "Un momento \nSigo"},
      {"Primera línea\nSegunda   línea", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(handoff::marca_a_mitad(c.respuesta), c.esperado) << c.respuesta;
}

}  // namespace
