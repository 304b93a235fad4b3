// Model output read by the reply brain, mutated at random: the sources block, the reading plans and the document
// reading plan never throw, and what they give back keeps its limits.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "src/respuesta/citas.h"
#include "src/respuesta/pasadas.h"
#include "tests/apoyo/fuzz.h"

namespace {

// The fragments are pieces the readers look for, such as the marker in two spellings, code fences
// and JSON keys, plus one broken byte, so mutated texts can come close to a real block or plan.
TEST(CerebroFuzz, ModelOutputNeverBreaksTheReaders) {
  const prueba::Mutador mutar({"<<<FUENTES>>>",
                               "<<< fuentes >>>",
                               "```json",
                               "```",
                               "{",
                               "}",
                               "[",
                               "]",
                               "\"fuentes\":",
                               "\"frase\":",
                               "\"cita\":",
                               "\"fuente\":",
                               "\"leer\":",
                               "\"buscar\":",
                               "\"",
                               ",",
                               "\\",
                               "\xff",
                               "ñ",
                               "\n"},
                              {R"(Hola.<<<FUENTES>>>{"fuentes": [{"frase": "a", "fuente": "b", "cita": "c"}]})",
                               R"({"buscar": ["envío", "iva"], "leer": ["Precios", "precios"]})", R"([{"cita": "x"}])"},
                              4096);
  prueba::CorridaFuzz corrida(3, 5202);
  std::string texto = "Hola.";
  while (corrida.sigue()) {
    // Each round mutates the text left by the round before, so changes pile up, and the same text
    // then goes to the readers below.
    texto = mutar(corrida.azar, texto);
    const agente_nuevo::Entrega e = agente_nuevo::separar(true, texto);
    // The byte ff among the fragments is never valid in UTF-8, so the answer's text has to come
    // out repaired, whatever went in.
    EXPECT_TRUE(utf8::valido(e.texto));
    EXPECT_EQ(e.texto.find("<<<FUENTES>>>"), std::string::npos) << corrida.semilla;
    for (const auto& c : e.citas) EXPECT_FALSE(c.cita.empty());
    EXPECT_LE(lectura::nombres_del_plan(texto).size(), 3u);
    // Text without usable JSON gives no plan, which is a normal outcome; the list limits apply
    // once a plan is found.
    if (const auto plan = derivacion::extraer_json(texto)) {
      const auto lista = agente_nuevo::lista_de(*plan, "leer", 4);
      EXPECT_LE(lista.size(), 4u);
      // The limit counts characters, not bytes: 200 times ñ takes 400 bytes and still passes.
      for (const auto& n : lista) EXPECT_LE(utf8::caracteres(n), 200u);
    }
  }
}

}  // namespace
