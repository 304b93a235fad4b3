// Trying proposed changes in the simulator on the real test bench and a real store, every engine run scripted by
// the kind of prompt: the case prompt, four bench replies and the verdict, and what ends a test early.
#include "src/ingeniero/ingeniero_simular.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "src/motor/motor.h"
#include "tests/cola/motor_guionado.h"
#include "tests/cola/mundo_cola.h"

namespace simular_prueba {

using ingeniero_prueba::CambioAProbar;
using nlohmann::json;

// Phrases that tell the kinds of prompt apart. A prompt with neither is taken for a bench reply,
// so rewording one of these in the real prompts would skew the counts and the scripted answers.
constexpr std::string_view CASOS = "Vas a PROBAR en el simulador";
constexpr std::string_view VEREDICTO = "══ TU TAREA AHORA: EL RESULTADO DE LA PRUEBA ══";

class Simulador : public prueba_cola::MundoCola {
 protected:
  void SetUp() override {
    MundoCola::SetUp();
    // The agent's state before the change. The greeting set here is the "Buenas" that opens the
    // earlier reply in the contrary case.
    mundo::escribir(db(), "UPDATE dulvo_agentes SET greeting = 'Buenas', context = 'Panadería Lirio.' WHERE id = 'A'",
                    json::array());
    prueba_cola::motor_sano(db());
    prueba::motor_falso(hogar_.hogar());
    const auto generar = prueba_cola::guionado([this](const std::string& prompt) -> prueba_cola::Corrida {
      prompts.push_back(prompt);
      if (prompt.contains(CASOS)) return {0, casos};
      if (prompt.contains(VEREDICTO)) {
        // The verdict prompt carries a code made for that turn, so the script has to take it from
        // the prompt. With a code of its own, the tail would be read as plain text and no verdict
        // would be found.
        std::smatch m;
        std::regex_search(prompt, m, std::regex("\\[CAMBIO:([0-9a-f]{32})\\]"));
        // The line break before the mark is required: a mark in mid-line doesn't begin a tail.
        return {0, "La sugerencia funciona.\n[CAMBIO:" + m[1].str() + "] " + veredicto};
      }
      ++respuestas_del_banco;
      // Runs while the engine is still answering, which lets a test act in the middle of a given
      // reply, as the cancelling one does.
      if (al_responder) al_responder(respuestas_del_banco);
      return {0, "Abrimos a las 9."};
    });
    // Both the engineer's turn and the bench get the same script, so the prompts and the reply
    // count cover the whole test in the order it ran.
    entorno_.generar = generar;
    piezas_.generar = generar;
  }

  ingeniero_turno::Resultado probar(const std::vector<CambioAProbar>& cambios) {
    return ingeniero_prueba::turno_prueba(db(), "A", "  Que no atienda los domingos.  ", cambios, conversacion_,
                                          bandera_, entorno_, piezas_);
  }
  std::size_t con(std::string_view texto) const {
    return static_cast<std::size_t>(std::ranges::count_if(prompts, [&](const auto& p) { return p.contains(texto); }));
  }

  // The prose before the object is deliberate, since engines often add some. "otro mensaje" must
  // not be used while the conversation has a customer turn: the test expects that turn instead.
  std::string casos = R"(Acá van: {"origen": "otro mensaje", "espera_origen": "dice que no abre",
                         "contrario": "¿Abren el lunes?", "espera_contrario": "dice que sí"})";
  std::string veredicto = R"({"cumple": true})";
  // The last customer turn becomes the message of the origin case, without its outer spaces, and
  // the turns before it serve as history.
  std::vector<ingeniero_turno::TurnoProbado> conversacion_ = {
      {false, "hola"}, {true, "¡Hola!"}, {false, "  ¿Abren el domingo?  "}, {true, "Sí."}};
  ingeniero_turno::Entorno entorno_;
  prueba::Piezas piezas_;
  ingeniero_turno::Bandera bandera_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> prompts;
  int respuestas_del_banco = 0;
  std::function<void(int)> al_responder;
};

// One more than the three that are tried, so that the limit shows. A change without a title is
// named by its field instead, as "el campo journey".
const std::vector<CambioAProbar> CUATRO = {{"indicaciones", "", "Panadería Lirio. Cerramos los domingos.", ""},
                                           {"saludo", "", "¡Buen día!", "Saludo"},
                                           {"journey", "", "Saludar y preguntar.", ""},
                                           {"condiciones", "", "Reclamos.", ""}};

TEST_F(Simulador, TwoCasesFourRepliesAndAVerdictThatMeetsTheRequest) {
  const auto r = probar(CUATRO);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(con(CASOS), 1u);
  EXPECT_EQ(con(VEREDICTO), 1u);
  const std::string& prompt_casos = prompts.front();
  EXPECT_TRUE(prompt_casos.contains("### Cambio en «Saludo» (clave: saludo). Quedaría así, completo:\n¡Buen día!"));
  EXPECT_TRUE(prompt_casos.contains("### Cambio en el campo journey."));
  EXPECT_FALSE(prompt_casos.contains("el campo condiciones")) << "only the first three changes are tried";
  EXPECT_TRUE(prompt_casos.contains("\n¿Abren el domingo?\n</dato_"));
  // The case and verdict prompts list the change; of the four replies only the two with the change carry it.
  EXPECT_EQ(con("Cerramos los domingos."), 4u);

  EXPECT_EQ(r->texto, "La sugerencia funciona.");
  EXPECT_TRUE(r->propuestas.empty());
  ASSERT_TRUE(r->prueba);
  EXPECT_EQ(r->prueba->cumple, true);
  ASSERT_EQ(r->prueba->casos.size(), 2u);
  EXPECT_EQ(r->prueba->casos[0].tipo, "origen");
  EXPECT_EQ(r->prueba->casos[0].mensaje, "¿Abren el domingo?");  // the reviewed turn, not what the engine wrote
  EXPECT_EQ(r->prueba->casos[0].espera, "dice que no abre");
  EXPECT_EQ(r->prueba->casos[0].antes, "Abrimos a las 9.");  // its history already greeted
  EXPECT_EQ(r->prueba->casos[1].mensaje, "¿Abren el lunes?");
  // The contrary case starts a new conversation, so the greeting comes before the reply. That is
  // what lets the change of greeting be seen between "antes" and "despues".
  EXPECT_EQ(r->prueba->casos[1].antes, "Buenas\n\nAbrimos a las 9.");
  EXPECT_EQ(r->prueba->casos[1].despues, "¡Buen día!\n\nAbrimos a las 9.");
  EXPECT_TRUE(
      prompts.back().contains("### CASO CONTRARIO\nCliente: ¿Abren el lunes?\nQué tendría que pasar: dice que "
                              "sí\n"));
}

TEST_F(Simulador, AVerdictThatFailsKeepsItsCorrectedProposalAndNoTailLeavesTheVerdictOpen) {
  veredicto = R"({"cumple": false, "cambios": [{"campo": "saludo", "despues": "¡Hola, buen día!"}]})";
  auto r = probar({CUATRO[1]});
  ASSERT_TRUE(r) << r.error();
  // Compares an optional with a value, so a missing verdict would fail here as well and not pass
  // for false.
  EXPECT_EQ(r->prueba->cumple, false);
  ASSERT_EQ(r->propuestas.size(), 1u);
  EXPECT_EQ(r->propuestas[0].despues, "¡Hola, buen día!");

  // With words in place of the object after the mark, there is no tail. The test run itself still
  // succeeds; only its verdict stays empty.
  veredicto = "sin cola";
  r = probar({CUATRO[1]});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->prueba->cumple, std::nullopt);
}

TEST_F(Simulador, FailuresEndTheTest) {
  auto r = probar({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_NADA_QUE_PROBAR");
  r = probar({{"saludo", "", std::string(200'001, 'x'), ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_TEXTO_ENORME");
  // Both refusals come before the engine is called, so neither an empty list nor an oversized text
  // costs a run.
  EXPECT_TRUE(prompts.empty());

  // The object lacks the contrary message and what to expect of it. Half a pair of cases is not
  // enough, so the test ends before the bench is asked anything.
  casos = R"(Bien. {"origen": "¿Abren?", "espera_origen": "no"})";
  conversacion_.clear();
  r = probar({CUATRO[1]});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_SIN_RESPUESTA");
  EXPECT_EQ(respuestas_del_banco, 0);
}

TEST_F(Simulador, CancellingDuringTheThirdBenchReplyEndsCancelledWithoutAVerdict) {
  al_responder = [this](int n) {
    // The third reply is still returned as usual, so the run must notice the flag by itself
    // afterwards and stop before asking for the verdict.
    if (n == 3) bandera_->store(true);
  };
  const auto r = probar({CUATRO[1]});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_CANCELADA");
  EXPECT_EQ(con(VEREDICTO), 0u);
}

// Nested objects survive because the span ends at the last closing brace, not the first. The price
// is that two separate objects make one invalid span and give nothing, as do braces in reverse
// order or a text without braces.
TEST(IngenieroObjetoDe, FromTheFirstOpeningToTheLastClosingBrace) {
  EXPECT_EQ(ingeniero_prueba::objeto_de("a {\"x\": {\"y\": 1}} b"), json::parse(R"({"x":{"y":1}})"));
  EXPECT_FALSE(ingeniero_prueba::objeto_de("{\"x\": 1} y {\"z\": 2}"));  // the span is not one object
  EXPECT_FALSE(ingeniero_prueba::objeto_de("} {"));
  EXPECT_FALSE(ingeniero_prueba::objeto_de("[1]"));
}

}  // namespace simular_prueba
