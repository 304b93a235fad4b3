// The check that holds back a reply repeating the turn's own prompt: long runs of it count, short ones and runs that
// only repeat what the prompt quotes for the model to use (the customer's words, knowledge) do not.
#include "src/respuesta/eco.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string REGLA =
    "Si el cliente pide hablar con una persona, escribí EXACTAMENTE [PASAR_A_HUMANO] como primera línea, sin nada "
    "antes.";
const std::string CLIENTE_ECO =
    "Quiero saber si tienen pan integral sin semillas, porque mi hija es alérgica a las "
    "semillas de sésamo y de girasol.";
const std::string PROMPT = "## Reglas\n" + REGLA + "\n## Mensajes del cliente\n" + CLIENTE_ECO + "\n";

TEST(EcoDelPrompt, ALongRunOfThePromptIsAnEchoInAnyCaseOrSpacingButWhatItQuotesIsNot) {
  struct Caso {
    std::string que;
    std::string respuesta;
    bool eco;
  } casos[] = {
      {"a fixed rule word for word", "Claro: " + REGLA + " Listo.", true},
      {"the same run upper-cased and with its spaces doubled",
       "CLARO: SI EL CLIENTE PIDE HABLAR CON UNA PERSONA,  ESCRIBÍ\n EXACTAMENTE [PASAR_A_HUMANO] COMO PRIMERA "
       "LÍNEA, SIN NADA ANTES.",
       true},
      {"79 characters of the rule", "Claro: " + REGLA.substr(0, 79), false},
      {"80 characters of the rule", "Claro: " + REGLA.substr(0, 80), true},
      {"the customer's own words quoted back", "Me dijiste: «" + CLIENTE_ECO + "» Sí, tenemos.", false},
      {"a short reply", "Abrimos a las 9.", false},
  };
  for (const Caso& c : casos) {
    const auto motivo = revision_final::eco_del_prompt(c.respuesta, PROMPT, {CLIENTE_ECO});
    EXPECT_EQ(motivo.has_value(), c.eco) << c.que;
    if (motivo) {
      EXPECT_TRUE(motivo->starts_with("repite sus instrucciones («")) << *motivo;
    }
  }
  // Without the customer's words among what may be quoted, quoting them is an echo like any other.
  EXPECT_TRUE(revision_final::eco_del_prompt(CLIENTE_ECO, PROMPT, {}));
}

}  // namespace
