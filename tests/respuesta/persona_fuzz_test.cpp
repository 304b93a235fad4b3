// Fuzzing of the censoring and the finishing of engine answers: answers mutated from examples for a fixed time
// (TL_FUZZ_SEGUNDOS, default 2 each) from a fixed seed (TL_FUZZ_SEMILLA). Neither may crash, write invalid UTF-8,
// run out of its search limits or break its invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "base/patron.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "src/respuesta/persona.h"
#include "tests/apoyo/fuzz.h"

namespace {

// Names and identifiers are cut into parts so that mutation can join them in new ways: "open" with
// "ai", or the five parts of a UUID. The list also holds broken UTF-8, a lone 0xff and a
// three-byte sequence missing its last byte, and letters such as ß that grow when capitalised.
const std::vector<std::string> PIEZAS_PERSONA = {"claude",     "Claude",    "code",
                                                 "codex",      "cli",       "anthropic",
                                                 "deepseek",   "chat",      "gpt",
                                                 "GPT",        "open",      "ai",
                                                 "4o",         "4",         "-",
                                                 ".",          "_",         " ",
                                                 "\t",         "\n",        "\u00a0",
                                                 "@g.us",      "@lid",      "@s.whatsapp.net",
                                                 "@broadcast", "dulvo_",    "sw_",
                                                 "sqlite_",    "123e4567",  "-e89b",
                                                 "-12d3",      "-a456",     "-426614174000",
                                                 "abcd1234",   "ABCD1234",  "(",
                                                 ")",          ",",         "!",
                                                 "?",          "¿",         "¡",
                                                 "«",          "»",         "…",
                                                 "[",          "]",         "](",
                                                 "https://",   "http://",   "www.",
                                                 "/",          "hola",      "Hola",
                                                 "buenas",     "tardes",    "días",
                                                 "María",      "amiga",     "ß",
                                                 "ŉ",          "ǆ",         "İ",
                                                 "Σ",          "😀",         "☕",
                                                 "\u0301",     "\xff",      "\xe2\x82",
                                                 "Orvia",      "Pura Vida", "Bienvenido"};

// Whole examples that already reach the replacements, so mutation starts close to the interesting
// cases. The link label of 130 letters lies beyond the 120 that a link label may have.
const std::vector<std::string> SEMILLAS_PERSONA = {
    "Soy GPT-4o de OpenAI; ChatGPT y Claude-Code no, claudette sí. GPT-4-turbo",
    "Tu pedido (123e4567-e89b-12d3-a456-426614174000). Listo 50688888888@s.whatsapp.net, @lid main.dulvo_mensajes",
    "  Hola   mundo  !\n\n  chau\t\t,bien  abcd1234 conv-ABCD1234",
    "¡Hola María! 😀 ¿en qué te ayudo? Mirá [el menú](https://luna.cr/menu) y [https://x.cr/](https://x.cr)",
    "Buenas noches, Doña Fernández. ¡qué bueno! ßtraße holanda [" + std::string(130, 'a') + "](http://x.cr)",
    "¡Bienvenido a Pura Vida!! te cuento que www.luna.cr",
};

// Ordinary names, names that contain an engine's, and an empty one, because censoring treats each
// kind differently.
const std::vector<std::string> NOMBRES = {"Orvia", "Claude", "Claude Martín", "GPT Bot", "Chat", "", "ß"};
const std::vector<std::string> SALUDOS = {"", "Hola", "¡Bienvenido a Pura Vida!", "Buenos días ☕", " \t", "ß"};

template <typename F>
void correr_persona(const char* que, std::uint64_t semilla, F&& probar) {
  prueba::CorridaFuzz corrida(2, semilla);
  const prueba::Mutador mutar(PIEZAS_PERSONA, SEMILLAS_PERSONA, 4096);
  long vueltas = 0;
  std::string texto;
  while (corrida.sigue()) {
    // Mutations pile up on the same text for 50 rounds, then a fresh example replaces it so that
    // the input does not drift into noise. Round 0 also enters here, which gives the first
    // mutation a text to work on.
    if (vueltas % 50 == 0) texto = SEMILLAS_PERSONA[corrida.azar() % SEMILLAS_PERSONA.size()];
    texto = mutar(corrida.azar, texto);
    // The choice is drawn here and not inside the check, so that a failure can report it together
    // with the input and be repeated.
    const std::size_t elegido = corrida.azar();
    probar(texto, elegido);
    // An ASSERT inside the callback leaves only the callback, so the loop has to look for failures
    // itself. It stops at the first one, before the text is mutated again.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << que << ": seed " << corrida.semilla << ", input " << testing::PrintToString(texto) << ", choice "
                    << elegido;
      return;
    }
    ++vueltas;
  }
  std::cout << "fuzz " << que << ": seed " << corrida.semilla << ", " << vueltas << " texts\n";
}

TEST(PersonaFuzz, CensoringLeavesTidyValidTextAndNoEngineName) {
  correr_persona("censurar", 20261216, [](const std::string& t, std::size_t elegido) {
    const std::string& nombre = NOMBRES[elegido % NOMBRES.size()];
    // "abc" is too short to be deleted as an identifier, and the third one contains the first, so
    // overlapping deletions are tried as well.
    const persona::Censurado c = persona::censurar(t, nombre, {"abcd1234", "abc", "conv-abcd1234"});
    ASSERT_TRUE(utf8::valido(c.texto));
    // The worst growth is a three-byte "gpt" turned into "Claude Martín", 14 bytes, which stays
    // under five times the input. The 16 leaves room for very short texts.
    EXPECT_LE(c.texto.size(), t.size() * 5 + 16);
    EXPECT_EQ(c.texto, utf8::recortar(c.texto));
    EXPECT_EQ(c.texto.find("  "), std::string::npos);
    EXPECT_EQ(c.texto.find("\t"), std::string::npos);
    EXPECT_EQ(c.texto.find(" \n"), std::string::npos);
    EXPECT_EQ(c.texto.find("\n "), std::string::npos);
    for (std::string_view pegado : {" !", " )", " ,", " .", " :", " ;", " ?"}) {
      EXPECT_EQ(c.texto.find(pegado), std::string::npos) << pegado;
    }
    // Neighbours must differ, so a class that hits many times in its pass is still listed once.
    for (std::size_t k = 1; k < c.clases.size(); ++k) EXPECT_NE(c.clases[k], c.clases[k - 1]);
    // With a name that is no engine's, what comes out names no engine either; unless a tab stood between a
    // name's words, which only the spacing makes a blank after the names were looked for.
    if (nombre == "Orvia" && t.find('\t') == std::string::npos) {
      // The second pass serves as the detector: if it still reports "proveedor", the first one
      // left or formed an engine name.
      const persona::Censurado otra = persona::censurar(c.texto, nombre, {});
      EXPECT_EQ(std::count(otra.clases.begin(), otra.clases.end(), "proveedor"), 0) << c.texto;
    }
  });
}

TEST(PersonaFuzz, FinishingKeepsTheGreetingOnTopAndValidText) {
  correr_persona("terminar", 20261217, [](const std::string& t, std::size_t elegido) {
    persona::Persona p;
    p.name = "Orvia";
    // One number picks both settings: the remainder gives the greeting and the parity of the
    // quotient the first contact. With six greetings, 8 gives the third one and, as 8 / 6 is 1, a
    // later turn.
    p.greeting = SALUDOS[elegido % SALUDOS.size()];
    p.primer_contacto = (elegido / SALUDOS.size()) % 2 == 0;
    const std::string r = persona::terminar_respuesta(t, p);
    ASSERT_TRUE(utf8::valido(r));
    // A greeting of white space only is empty once trimmed and counts as none, so nothing is
    // expected on top.
    const std::string saludo = utf8::recortar(p.greeting);
    if (p.primer_contacto && !saludo.empty()) {
      EXPECT_TRUE(r.starts_with(saludo)) << r;
    }

    // The patterns are also run directly on the repaired text, so that a search that fails shows
    // up here as an error instead of being hidden in the finished reply.
    const std::string limpio = utf8::reparar(t);
    ASSERT_TRUE(persona::enlaces_planos_re::C().todas(limpio).has_value());
    const auto sujeto = patron::Sujeto::de(limpio);
    ASSERT_TRUE(sujeto.has_value());
    ASSERT_TRUE(persona::saludo_suelto_re().buscar(*sujeto).has_value());

    // Capitalising changes the first letter only.
    const std::string m = persona::con_mayuscula(limpio);
    ASSERT_TRUE(utf8::valido(m));
    if (m != limpio) {
      // The text around the first letter must be untouched. The letter itself is left out of the
      // comparison because its capital may be longer, as ß becomes SS.
      const std::u32string cps = utf8::decodificar(limpio);
      std::size_t letra = 0;
      while (letra < cps.size() && !unicode::es_alfabetico(cps[letra])) ++letra;
      ASSERT_LT(letra, cps.size());
      EXPECT_TRUE(m.starts_with(utf8::codificar(cps.substr(0, letra))));
      EXPECT_TRUE(m.ends_with(utf8::codificar(cps.substr(letra + 1))));
    }
  });
}

}  // namespace
