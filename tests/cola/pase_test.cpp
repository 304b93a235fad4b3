// Whether a reply promises the customer a person, sentence by sentence, and the outcome decision built on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cola/desenlace.h"
#include "src/cola/pase.h"

namespace {

// One row of the table below. The whole text goes to promesa_de_pase in one call, so a row may
// hold several sentences, and promesa is the single verdict expected for all of them together.
struct CasoPromesa {
  std::string texto;
  bool promesa;
};

// Several rows differ from a neighbour in one feature, and that feature flips the verdict. "Si"
// opening the sentence makes a condition, while "si" after "Voy a consultar" does not. A plain
// "No" denies the hand-over, while "No solo" keeps it. "Laura" with a capital counts as a person,
// and "laura" does not.
TEST(PromesaDePase, TheExampleSentencesAreReadAsPromisesOnlyWhenNothingTurnsThemIntoAnOfferOrACondition) {
  // Other sentences can undo a promise: "¿Te parece?" after it turns it into a proposal, and
  // "Pasame tu número." before it makes it depend on the customer. The thanks and the goodbye
  // around the sales team row leave its promise standing.
  const std::vector<CasoPromesa> casos = {
      {"Te paso con un asesor.", true},
      {"¿Querés que te pase con un asesor?", false},
      {"Si preferís, te paso con un asesor.", false},
      {"Voy a consultar si te paso con un asesor.", true},
      {"No te paso con un asesor.", false},
      {"No solo te paso con un asesor, también te ayudo yo.", true},
      {"Te paso con un asesor. ¿Te parece?", false},
      {"Pasame tu número. Te paso con un asesor.", false},
      {"Sí, te paso con una persona.", true},
      {"Te comunico con Laura.", true},
      {"te comunico con laura.", false},
      // Beyond the examples: a quote marks a sentence as reported speech, and a later unrelated sentence changes
      // nothing.
      {"Me dijo «te paso con un asesor».", false},
      {"Gracias por escribir. Te paso con nuestro equipo de ventas. Que tengas buen día.", true},
      {"Te paso el catálogo con los precios.", false},
  };
  // The text is streamed because every row fails on this same line and nothing else would tell
  // which one it was.
  for (const auto& c : casos) EXPECT_EQ(pase::promesa_de_pase(c.texto), c.promesa) << c.texto;
}

TEST(PromesaDePase, SentencesEndAtLineFeedsAtOpeningMarksAndBeforeCapitalsAfterAStop) {
  // The double space after "Hola." is dropped, the line feed ends "Qué tal" without any stop, and
  // each opening mark starts a new sentence. "ok." is followed by a lower-case "no", so nothing
  // splits there, while the emoji acts like a stop because a capital follows it.
  EXPECT_EQ(pase::oraciones("Hola.  Qué tal\nbien ¿y vos? ¡Genial! ok. no parte 👍 Listo"),
            (std::vector<std::string>{"Hola.", "Qué tal", "bien", "¿y vos?", "¡Genial! ok. no parte 👍", "Listo"}));
  // Blank lines yield no sentences at all, rather than a list of empty strings.
  EXPECT_EQ(pase::oraciones("  \n \n"), std::vector<std::string>{});
  // Folding lowers the case and drops accents, but not uniformly: Ñ becomes n and Ü becomes u,
  // while Õ is only lowered to õ and ã keeps its tilde.
  EXPECT_EQ(pase::plegar("ÀÉÎÕÑ Ü ã"), "aeiõn u ã");
}

// A review that records what it was asked and answers as told.
struct RevisionPase {
  // What the review leaves of the text. "=" stands for the text unchanged; any other value, the
  // empty default included, replaces whatever was passed in.
  std::string deja = {};
  std::vector<validadores::Accion> acciones = {};
  std::vector<std::string> pedidos = {};
  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // where it is. In exchange, pedidos can be read after the call.
  cola::Revisar revisar() {
    return [this](std::string_view t) {
      // The argument is a view into the caller's text, so it is copied to remain readable once the
      // call is over.
      pedidos.emplace_back(t);
      return revision_final::Revisada{deja == "=" ? std::string(t) : deja, acciones};
    };
  }
};

// An engine that counts its runs. respuesta starts as nullopt, an engine that gave no answer, and
// is read at call time, so a test may set it between calls.
struct MotorPase {
  int llamadas = 0;
  std::optional<std::string> respuesta;
  derivacion::Motor motor() {
    return [this](const std::string&) {
      ++llamadas;
      return respuesta;
    };
  }
};

TEST(DecidirDesenlace, ALeadingMarkHandsOverWithoutReviewOrEngine) {
  RevisionPase r{"="};
  MotorPase m;
  const auto solo = cola::decidir_desenlace("[PASAR_A_HUMANO]", true, m.motor(), "hola", {}, "Ana", r.revisar());
  ASSERT_TRUE(solo.derivacion);
  // No text followed the mark, so the motive falls back to MOTIVO_MARCA. The empty second field
  // says that nothing of the agent's is left to send.
  EXPECT_EQ(*solo.derivacion, (cola::Derivacion{std::string(cola::MOTIVO_MARCA), "", "agente", true}));
  EXPECT_EQ(solo.texto, "");
  const auto con_razon =
      cola::decidir_desenlace("  [PASAR_A_HUMANO] quiere factura ", true, m.motor(), "hola", {}, "Ana", r.revisar());
  // Text after the mark becomes the motive with its outer blanks trimmed, and the blanks before
  // the mark do not stop it from counting as leading.
  EXPECT_EQ(con_razon.derivacion->motivo, "quiere factura");
  // Both calls share r and m, so these two checks cover the bare mark and the mark with a reason
  // alike.
  EXPECT_TRUE(r.pedidos.empty());
  EXPECT_EQ(m.llamadas, 0);
}

TEST(DecidirDesenlace, AMarkInsideIsReviewedAndWhatIsLeftGoesToTheCustomerBeforeTheHandOver) {
  RevisionPase r{"Claro."};
  MotorPase m;
  // The answer check is off here (false), which shows that the hand-over comes from the mark
  // alone.
  const auto d = cola::decidir_desenlace("Claro. [PASAR_A_HUMANO] Te paso con alguien", false, m.motor(), "hola", {},
                                         "Ana", r.revisar());
  ASSERT_TRUE(d.derivacion);
  EXPECT_EQ(d.derivacion->origen, "agente");
  // Two versions of the text are kept apart: the customer gets the reviewed "Claro.", while the
  // motive below quotes what the agent wrote before the review.
  EXPECT_EQ(d.derivacion->texto_agente, "Claro.");
  EXPECT_EQ(d.derivacion->motivo,
            "El agente pidió pasar a una persona a mitad de la respuesta y el sistema hizo el pase. Lo que escribió: "
            "«Claro. Te paso con alguien»");
  // The review sees the text with the mark already removed and the blanks around it joined into
  // one.
  EXPECT_EQ(r.pedidos, std::vector<std::string>{"Claro. Te paso con alguien"});
}

TEST(DecidirDesenlace, AnEmptiedReviewHandsOverAndTellsTheCustomerOnlyWhenAnActionSaysWhy) {
  RevisionPase con{"",
                   {{"precio_o_enlace_fuera_de_la_fuente", "precio", "x"},
                    {"sin_nada_util_despues_de_recortar", "no quedó nada", "x"}}};
  MotorPase m;
  const auto avisada = cola::decidir_desenlace("Cuesta $5", true, m.motor(), "hola", {}, "Ana", con.revisar());
  // Of the two actions, the motive quotes the second, which tells why nothing was left, and not
  // the price cut before it. The final true is the flag for telling the customer.
  EXPECT_EQ(*avisada.derivacion,
            (cola::Derivacion{"la respuesta no se mandó (sin_nada_util_despues_de_recortar: no quedó nada): la atiende "
                              "una persona",
                              "", "validador", true}));
  RevisionPase sin{""};
  const auto callada = cola::decidir_desenlace("Cuesta $5", true, m.motor(), "hola", {}, "Ana", sin.revisar());
  // With no action to quote, the fixed motive is used and the flag turns false.
  EXPECT_EQ(*callada.derivacion, (cola::Derivacion{std::string(cola::MOTIVO_VALIDADOR_VACIO), "", "validador", false}));
  // Both calls asked for the answer check, yet an emptied reply is settled before the engine would
  // be needed.
  EXPECT_EQ(m.llamadas, 0);
}

TEST(DecidirDesenlace, APromiseHandsOverAndTheAnswerCheckRunsOnlyWhenTheAgentAsksForIt) {
  RevisionPase r{"="};
  MotorPase m;
  const auto promesa =
      cola::decidir_desenlace("Te paso con un asesor.", true, m.motor(), "hola", {}, "Ana", r.revisar());
  EXPECT_EQ(
      *promesa.derivacion,
      (cola::Derivacion{"El agente le dijo al cliente que lo pasaba con una persona y el sistema hizo el pase. Lo "
                        "que escribió: «Te paso con un asesor.»",
                        "Te paso con un asesor.", "agente", true}));

  // Set before both of the next calls, so the first one passing cannot be put down to a favourable
  // answer: it never asked.
  m.respuesta = R"({"respondio": false, "motivo": "no dio el horario"})";
  const auto sin_chequeo =
      cola::decidir_desenlace("Abrimos a las 9.", false, m.motor(), "¿horario?", {}, "Ana", r.revisar());
  EXPECT_FALSE(sin_chequeo.derivacion);
  EXPECT_EQ(sin_chequeo.texto, "Abrimos a las 9.");
  // The promise above was decided with the check switched on, so this zero also shows that a
  // promise is settled before the engine is consulted.
  EXPECT_EQ(m.llamadas, 0);
  const auto con_chequeo =
      cola::decidir_desenlace("Abrimos a las 9.", true, m.motor(), "¿horario?", {}, "Ana", r.revisar());
  EXPECT_EQ(m.llamadas, 1);
  ASSERT_TRUE(con_chequeo.derivacion);
  // The origin tells this hand-over from the ones the agent itself caused, and the motive is the
  // engine's own.
  EXPECT_EQ(con_chequeo.derivacion->origen, "check_response");
  EXPECT_EQ(con_chequeo.derivacion->motivo, "no dio el horario");
}

}  // namespace
