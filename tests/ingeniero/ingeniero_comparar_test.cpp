// Comparing the current configuration with a proposed change on the real test bench and a real store, the engine
// runs scripted: which question is simulated, the substitute each proposal becomes, the two replies, and what
// stops a comparison before or between them.
#include "src/ingeniero/ingeniero_comparar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/motor/motor.h"
#include "tests/cola/motor_guionado.h"
#include "tests/cola/mundo_cola.h"

namespace comparar_prueba {

using nlohmann::json;
using prueba::TurnoPrueba;

// The first member of a TurnoPrueba is true for the agent's turns and false for the customer's. A
// question needs visible text, but it is handed back with its own white space, because the
// simulated message must be what the customer sent.
TEST(IngenieroUltimaPregunta, TakesTheLastCustomerTurnWithTextAndTheTurnsBeforeIt) {
  const std::vector<TurnoPrueba> turnos = {{false, "hola"},      {true, "¿qué buscás?"}, {false, "  ¿precio?  "},
                                           {true, "ya te digo"}, {false, " \n "},        {true, "¿algo más?"}};
  // Turn 5 is the agent's and turn 4 is blank, so turn 2 is the question. The history is then
  // turns 0 and 1; the agent's answer at turn 3 came after the question and stays out of it.
  const auto p = ingeniero_local::ultima_pregunta(turnos);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->mensaje, "  ¿precio?  ");
  ASSERT_EQ(p->historial.size(), 2u);
  EXPECT_EQ(p->historial[1].texto, "¿qué buscás?");
  EXPECT_FALSE(ingeniero_local::ultima_pregunta({{false, "\t"}, {true, "hola"}}));
  EXPECT_FALSE(ingeniero_local::ultima_pregunta({}));
}

class Comparar : public prueba_cola::MundoCola {
 protected:
  // The base set-up runs first, since the UPDATE needs the store and its agent 'A' to be there.
  // The greeting and context written here are the current side of each comparison below.
  void SetUp() override {
    MundoCola::SetUp();
    mundo::escribir(db(), "UPDATE dulvo_agentes SET greeting = 'Buenas', context = 'Panadería Lirio.' WHERE id = 'A'",
                    json::array());
    prueba_cola::motor_sano(db());
    prueba::motor_falso(hogar_.hogar());
    // The prompt is recorded before al_llamar runs, so a call that the hook cancels is still
    // counted. Each call gets the same answer, which means differences between two replies come
    // from the configuration and not from the engine.
    piezas_.generar = prueba_cola::guionado([this](const std::string& prompt) {
      prompts.push_back(prompt);
      if (al_llamar) al_llamar();
      return prueba_cola::Corrida{0, "Abrimos a las 9."};
    });
  }

  // Passes conversacion_, bandera_ and piezas_ as they stand at the moment of the call, so a test
  // changes the scenario by assigning those members first.
  std::expected<ingeniero_local::Comparacion, std::string> comparar(const std::string& campo,
                                                                    const std::string& despues,
                                                                    const std::string& documento = "") {
    return ingeniero_local::comparar(db(), "A", conversacion_, campo, documento, despues, bandera_, piezas_);
  }
  // Counts prompts that contain the text, not occurrences: 2 means both replies saw it, 1 that a
  // single one did.
  std::size_t con(const std::string& texto) const {
    return static_cast<std::size_t>(std::ranges::count_if(prompts, [&](const auto& p) { return p.contains(texto); }));
  }

  std::vector<TurnoPrueba> conversacion_ = {{false, " ¿A qué hora abren? "}, {true, "Te cuento."}};
  prueba::Piezas piezas_;
  ingeniero_turno::Bandera bandera_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> prompts;
  std::function<void()> al_llamar;
};

// Each reply is the greeting of its side, a blank line and the engine's answer, so a proposed
// greeting shows in the second reply alone.
TEST_F(Comparar, TwoRepliesEvenForAProposalEqualToTheCurrentValue) {
  const auto r = comparar("saludo", "¡Hola!");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->a_json().dump(),
            R"({"mensaje":" ¿A qué hora abren? ","actual":"Buenas\n\nAbrimos a las 9.","actual_deriva":false,)"
            R"("propuesta":"¡Hola!\n\nAbrimos a las 9.","propuesta_deriva":false})");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(con("¿A qué hora abren?"), 2u);

  prompts.clear();
  ASSERT_TRUE(comparar("indicaciones", "Panadería Lirio. Abrimos a las 7 con pan caliente."));
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(con("Abrimos a las 7 con pan caliente."), 1u);  // only the proposed reply carries the substitute

  prompts.clear();
  // The proposal is the stored context word for word; both replies are still run instead of the
  // first being reused.
  const auto igual = comparar("indicaciones", "Panadería Lirio.");
  ASSERT_TRUE(igual) << igual.error();
  EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(Comparar, CancellingDuringTheFirstReplyNeverRunsTheSecond) {
  // The hook fires inside the first engine call, which puts the cancellation between the two
  // replies.
  al_llamar = [this] { bandera_->store(true); };
  const auto r = comparar("indicaciones", "TEXTO-PROPUESTO-UNICO");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_CANCELADA");
  // The proposed text can only reach the second prompt, so zero matches also show that the current
  // configuration is answered first.
  EXPECT_EQ(con("TEXTO-PROPUESTO-UNICO"), 0u);
}

TEST_F(Comparar, RefusalsComeBeforeAnyReply) {
  struct Caso {
    const char* nombre;
    std::string campo, despues, documento;
    std::string fallo;
  };
  const std::vector<Caso> casos = {
      {"unknown field", "tono", "x", "", "TL_ING_CAMPO_DESCONOCIDO"},
      {"the key with a capital", "Saludo", "x", "", "TL_ING_CAMPO_DESCONOCIDO"},
      {"a document the library does not have", "documento", "x", "precios.pdf", "TL_ING_SIN_DOCUMENTO"},
      {"over 200,000 characters", "saludo", std::string(200'001, 'x'), "", "TL_ING_TEXTO_ENORME"},
  };
  for (const Caso& c : casos) {
    const auto r = comparar(c.campo, c.despues, c.documento);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error(), c.fallo) << c.nombre;
  }
  conversacion_ = {{false, "  "}, {true, "hola"}};
  auto r = comparar("saludo", "Hola");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_SIN_PREGUNTA");
  conversacion_ = {{false, "¿Abren?"}};
  {
    // The turn is held until the end of this block. The last call of the test needs it free again,
    // so the block must close before that.
    const auto turno = ingeniero_turno::EnVuelo::tomar();
    ASSERT_TRUE(turno);
    r = comparar("saludo", "Hola");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TL_ING_OCUPADA");
  }
  EXPECT_TRUE(prompts.empty());
  // Exactly 200,000 characters are accepted, one fewer than the refused case. It comes after the
  // check for empty prompts because this comparison does reach the engine.
  EXPECT_TRUE(comparar("saludo", std::string(200'000, 'x')));
}

}  // namespace comparar_prueba
