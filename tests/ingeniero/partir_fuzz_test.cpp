// Fuzzing of the engineer's answer readers: answers mutated from samples with tails, for a fixed time
// (TL_FUZZ_SEGUNDOS, default 2) from a fixed seed (TL_FUZZ_SEMILLA). Whatever the model writes, splitting never
// throws, keeps its limits, shows a piece of the answer and proposes only what the snapshot holds; the simulator's
// object reader gives an object or nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/ingeniero/ingeniero_partir.h"
#include "src/ingeniero/ingeniero_simular.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Thirty-two hex digits that tie an answer to its markers. The fragments and samples below embed
// it and the loop passes the same value to partir, so mutated answers keep reaching the marker
// paths.
const std::string CODIGO_PARTIR = "00112233445566778899aabbccddeeff";

// Fragments for the mutator to work with: the change marker with and without its leading newline,
// the escapes and brackets that unbalance JSON, U+2028 and a lone 0xff byte, which is not valid
// UTF-8. The options "a", "A", "b" differ in part by case alone, and one source is an empty
// string.
const std::vector<std::string> PIEZAS_PARTIR = {"\n[CAMBIO:" + CODIGO_PARTIR + "]",
                                                "\n[PREGUNTAS:" + CODIGO_PARTIR + "]",
                                                "[CAMBIO:" + CODIGO_PARTIR + "]",
                                                "{",
                                                "}",
                                                "[",
                                                "]",
                                                "\"",
                                                "\\",
                                                "\\\"",
                                                "\r",
                                                "\n",
                                                " ",
                                                "\u2028",
                                                ",",
                                                ":",
                                                "\"cambios\":",
                                                "\"preguntas\":",
                                                "\"contradicciones\":",
                                                "\"cumple\":true",
                                                "\"campo\":\"documento\",",
                                                "\"documento\":\"PRE\",",
                                                "\"campo\":\"saludo\",",
                                                "\"despues\":\"x\"",
                                                "\"opciones\":[\"a\",\"A\",\"b\"]",
                                                "\"fuentes\":[\"saludo\",\"\"]",
                                                "null",
                                                "ñ",
                                                "\xff"};

// Starting answers: an object in the middle of prose for the simulator's reader, a change tail, a
// question tail followed by a change tail, and an answer with no tail at all.
const std::vector<std::string> SEMILLAS_PARTIR = {
    R"(Casos: {"origen": "¿Abren?", "espera_origen": "no", "contrario": "¿Y el lunes?", "espera_contrario": "sí"})",
    "Te propongo esto.\n[CAMBIO:" + CODIGO_PARTIR +
        R"(]
{"cambios":[{"campo":"saludo","despues":"Hola","porque":"p"},{"campo":"documento","documento":"precios",
"despues":"d"}],"contradicciones":[{"detalle":"d","fuentes":["Saludo","precios"]}]})",
    "¿Cuál?\n[PREGUNTAS:" + CODIGO_PARTIR +
        R"(]{"preguntas":[{"pregunta":"q","opciones":["a",{"titulo":"b","detalle":"c"}]}]})" +
        "\n[CAMBIO:" + CODIGO_PARTIR + R"(]{"cumple":false})",
    "Sin cola.",
};

TEST(PartirFuzz, ReadingAnswersNeverThrowsAndKeepsItsPromises) {
  prueba::CorridaFuzz corrida(2, 67001);
  const prueba::Mutador mutar(PIEZAS_PARTIR, SEMILLAS_PARTIR, 4096);
  ingeniero::Config config;
  // The snapshot against which proposals are judged below: a proposed document must be one of
  // these two names, spelled as here, although the sample answer writes "precios" for
  // "Precios.pdf".
  config.campos = {
      {"journey", "j"}, {"indicaciones", ""}, {"saludo", "Buenas"}, {"condiciones", ""}, {"mensaje_traspaso", ""}};
  config.documentos = {"Precios.pdf", "Envíos"};
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Round 0 picks a sample, so the mutator starts from real text; rounds 1 to 49 each mutate the
    // previous result, so damage piles up until round 50 starts afresh.
    if (vueltas % 50 == 0) texto = SEMILLAS_PARTIR[corrida.azar() % SEMILLAS_PARTIR.size()];
    texto = mutar(corrida.azar, texto);
    try {
      const auto p = ingeniero::partir(texto, CODIGO_PARTIR, config);
      // The visible text must be one unbroken piece of the answer, not a rewritten one. An empty
      // text passes, since find gives 0 for it.
      EXPECT_NE(texto.find(p.texto), std::string::npos);
      EXPECT_LE(p.propuestas.size(), 3u);
      EXPECT_LE(p.preguntas.size(), 3u);
      EXPECT_LE(p.contradicciones.size(), 5u);
      // An answer yields changes or questions, not both, even when it carries both tails as the
      // third sample does.
      EXPECT_TRUE(p.propuestas.empty() || p.preguntas.empty());
      for (const auto& c : p.propuestas) {
        EXPECT_FALSE(c.despues.empty());
        if (c.campo == "documento") {
          // A kept document change must name the snapshot's own entry exactly, because find
          // compares whole strings.
          EXPECT_NE(std::ranges::find(config.documentos, c.documento), config.documentos.end()) << c.documento;
        } else {
          EXPECT_NE(ingeniero::campo_de(c.campo), nullptr) << c.campo;
        }
      }
      for (const auto& q : p.preguntas) {
        // Fewer than two options is no choice, so such a question must not come out; four is the
        // ceiling. Titles are measured in characters, so a title of 100 "ñ" passes although it
        // takes 200 bytes.
        EXPECT_GE(q.opciones.size(), 2u);
        EXPECT_LE(q.opciones.size(), 4u);
        for (const auto& o : q.opciones) EXPECT_LE(utf8::caracteres(o.titulo), 100u);
      }
      for (const auto& c : p.contradicciones) EXPECT_FALSE(c.fuentes.empty());
      const auto objeto = ingeniero_prueba::objeto_de(texto);
      if (objeto) {
        EXPECT_TRUE(objeto->is_object());
        // The result is dropped on purpose: here it matters that reading cases from an arbitrary
        // object does not throw, whatever types its values have.
        static_cast<void>(ingeniero_prueba::probar_con(*objeto, "origen"));
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threw " << e.what();
    }
    // EXPECT failures and the catch above don't end the loop by themselves, so this check stops at
    // the first bad answer. The input is printed as well as the seed because it is the product of
    // up to 50 mutations in a row.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
    ++vueltas;
  }
  // The count shows how many answers fitted in the time, which varies by machine even with the
  // same seed.
  std::cout << "fuzz partir: seed " << corrida.semilla << ", " << vueltas << " answers\n";
}

}  // namespace
