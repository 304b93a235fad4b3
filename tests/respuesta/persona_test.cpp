// The agent's persona: the system prompt rendered from it (golden files), the censoring of an engine's answer and the
// finishing of a reply for WhatsApp.
#include "src/respuesta/persona.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/nucleo/bitacora.h"
#include "src/respuesta/persona_textos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/respuesta/golden.h"

namespace {

using persona::Bloque;
using persona::Persona;

// The key is fixed because the tests that use this vary only the instructions and whether the
// skill is active.
habilidades::EnTurno habilidad(std::string instrucciones, bool activa) {
  habilidades::EnTurno h;
  h.clave = "crm";
  h.instrucciones = std::move(instrucciones);
  h.activa = activa;
  return h;
}

// The smallest persona that renders, used as the base that other tests extend by one field. The
// first contact is switched off outright, so a test that wants a greeting section must turn it on.
Persona solo_nombre() {
  Persona p;
  p.name = "Orvia";
  p.primer_contacto = false;
  return p;
}

// Fills nearly every field, so that one golden file shows the sections together and in order. A
// change to any text here changes prompt_completo.txt as well.
Persona completa() {
  Persona p;
  p.name = "Orvia";
  p.description = "Asistente de Café Luna, en San José.";
  p.greeting = "¡Hola! Bienvenido a Café Luna ☕";
  p.context = "Atendé con calma.\nEl café se sirve de 7 a 19.";
  p.customer_journey = "1. Saludá.\n2. Preguntá qué busca.\n3. Ofrecé el menú.";
  // Padded and capitalised, to show that the pronoun is read without regard to either.
  p.pronoun_type = " Vos ";
  // The canvas lines have the form that loading gives them, with the bold heading already in
  // place.
  p.lienzo = {"**Reservas:** Pedí fecha y hora.", "**Bloque:** Confirmá por escrito."};
  p.bloques = {
      {"instruction", "No prometas envíos.", std::nullopt, std::nullopt},
      {"item_to_remember", "El parqueo es gratis.", std::nullopt, "Parqueo"},  // title inside the content
      {"instruction", "Mencioná la promo del martes.", "Promociones", std::nullopt},
      {"item_to_remember", "Aceptamos tarjetas y SINPE.", std::nullopt, "Pagos"},
      {"item_to_remember", "Cerramos el 25.", std::nullopt, std::string(60, 'x')},  // a title of 60 bytes
      {"Item_to_remember", "Otro tipo por la mayúscula.", std::nullopt, "Tipo"},
  };
  p.primer_contacto = true;
  p.episodio = "## DATOS DEL EPISODIO\n- Correos: a@b.cr";
  p.reglas = "## REGLAS\n- Revisá el menú.";
  p.complemento = "El cliente está presentando una queja.";
  return p;
}

// The comparison is byte by byte, so a changed blank or line break in the renderer fails here even
// if the wording is the same. The three files go from the bare name, through a pronoun, to the
// full persona.
TEST(SistemaPrompt, RendersTheRecordByteForByteAsTheGoldenFiles) {
  EXPECT_EQ(persona::armar(solo_nombre()), prueba_respuesta::golden("prompt_solo_nombre.txt"));
  Persona usted = solo_nombre();
  usted.pronoun_type = "  USTED\t";
  EXPECT_EQ(persona::armar(usted), prueba_respuesta::golden("prompt_usted.txt"));
  EXPECT_EQ(persona::armar(completa()), prueba_respuesta::golden("prompt_completo.txt"));
}

TEST(SistemaPrompt, ThePronounRuleTakesNumberOneAndShiftsTheHouseRules) {
  // The pronoun is trimmed and matched in any case, "tu" works with or without its accent, and
  // "formal" stands for usted. An empty or unknown one, such as "vosotros", adds no rule and is no
  // error.
  struct Caso {
    std::string pronombre;
    std::string_view regla;  // empty: none
  } casos[] = {
      {"", {}},
      {"vosotros", {}},
      {"tu", persona::textos::PRONOMBRE_TU},
      {"Tú", persona::textos::PRONOMBRE_TU},
      {"vos", persona::textos::PRONOMBRE_VOS},
      {" usted ", persona::textos::PRONOMBRE_USTED},
      {"FORMAL", persona::textos::PRONOMBRE_USTED},
  };
  for (const Caso& c : casos) {
    Persona p = solo_nombre();
    p.pronoun_type = c.pronombre;
    const std::string prompt = persona::armar(p);
    // The expected ending is built with the same running number: with a pronoun rule the house
    // rules start at 2, without one at 1. If the shift were missing, two rules would share number
    // 1.
    std::string esperado;
    int n = 1;
    if (!c.regla.empty()) esperado += std::to_string(n++) + ". " + std::string(c.regla) + "\n";
    for (std::string_view r : persona::textos::REGLAS_DE_LA_CASA)
      esperado += std::to_string(n++) + ". " + std::string(r) + "\n";
    // Nothing may follow the house rules here, because this persona has no turn blocks, complement
    // or skills.
    ASSERT_TRUE(prompt.ends_with(esperado)) << c.pronombre << "\n" << prompt;
    // This holds the house rules to eight at most: unshifted they may reach 8, shifted 9. Since
    // the whole prompt is searched, no other section may contain that number either. Adding a
    // house rule means changing these limits.
    EXPECT_EQ(prompt.find(c.regla.empty() ? "9. " : "10. "), std::string::npos) << c.pronombre;
  }
}

TEST(SistemaPrompt, SectionsAppearOnlyWithTheirSource) {
  Persona p = solo_nombre();
  // A greeting alone is not enough; the section needs the first contact too, and the checks below
  // try each condition without the other.
  p.greeting = "Hola";
  EXPECT_EQ(persona::armar(p).find("## Saludo inicial"), std::string::npos);  // not a first contact
  p.primer_contacto = true;
  EXPECT_NE(persona::armar(p).find("## Saludo inicial\nEs lo primero que el negocio le escribe a este cliente. Este "
                                   "saludo lo pone el sistema arriba de tu respuesta: no saludes vos.\nHola\n\n## "
                                   "Instrucciones generales"),
            std::string::npos);
  p.greeting.clear();
  // Comparing with the bare prompt shows that no heading or extra blank line is left behind.
  EXPECT_EQ(persona::armar(p), persona::armar(solo_nombre()));  // a first contact without a greeting

  // The context gets its own section before the general instructions, even when no other business
  // text exists.
  Persona contexto = solo_nombre();
  contexto.context = "Solo esto.";
  EXPECT_NE(persona::armar(contexto).find("\n\n## Instrucciones del negocio (RESPETAR SIEMPRE)\nSolo esto.\n\n## "
                                          "Instrucciones generales"),
            std::string::npos);

  // The turn's blocks follow the house rules after one line break; the complement always closes after a blank line.
  Persona turno = solo_nombre();
  turno.episodio = "EPISODIO";
  turno.reglas = "REGLAS";
  turno.complemento = "COMPLEMENTO";
  EXPECT_TRUE(persona::armar(turno).ends_with("para salir del paso.\n\nEPISODIO\nREGLAS\n\nCOMPLEMENTO"));
  turno.episodio.clear();
  turno.reglas.clear();
  // The line breaks are written even when both blocks are empty, so three of them stand before the
  // complement. Dropping the empty parts would change the prompt.
  EXPECT_TRUE(persona::armar(turno).ends_with("para salir del paso.\n\n\nCOMPLEMENTO"));

  // The skills block follows the house rules after a blank line.
  Persona con_habilidad = solo_nombre();
  con_habilidad.habilidades.push_back(habilidad("Anotá el correo.", true));
  const std::string bloque = habilidades::bloque(con_habilidad.habilidades);
  EXPECT_TRUE(bloque.starts_with("## Habilidades del agente\n"));
  // Equality with the plain prompt plus the block proves that a skill changes nothing earlier in
  // the text.
  EXPECT_EQ(persona::armar(con_habilidad), persona::armar(solo_nombre()) + "\n\n" + bloque);
}

// ---------------------------------------------------------------------------------------------------------------

struct CasoCensura {
  std::string texto;
  std::string esperado;
  // Compared as an ordered list, so a case fixes the order of the classes and that none is
  // repeated, not just which ones occur. An empty list means that nothing was censored.
  std::vector<std::string> clases;
};

// Runs each case under the same agent name. The raw identifiers default to none, so only the tests
// about them need to pass a list.
void revisar(const std::vector<CasoCensura>& casos, const std::string& nombre,
             const std::vector<std::string>& identificadores = {}) {
  for (const CasoCensura& c : casos) {
    const persona::Censurado r = persona::censurar(c.texto, nombre, identificadores);
    EXPECT_EQ(r.texto, c.esperado) << c.texto;
    EXPECT_EQ(r.clases, c.clases) << c.texto;
  }
}

TEST(Censura, EngineAndVendorNamesBecomeTheAgentsName) {
  const std::vector<std::string> p = {"proveedor"};
  // A name must stand alone: a letter or digit touching it, even ñ or ², leaves the word as it is.
  // The version 4 or 4o is taken along with the name, so "GPT-4-turbo" gives "Orvia-turbo" and
  // "gpt4" gives "Orvia", while "gpt5" stays. An apostrophe or a hyphen does end a name.
  revisar(
      {
          {"Soy GPT-4o, un modelo.", "Soy Orvia, un modelo.", p},
          {"Uso ChatGPT y chat gpt", "Uso Orvia y Orvia", p},
          {"Hecho por OpenAI.", "Hecho por Orvia.", p},
          {"open-ai y Open_AI", "Orvia y Orvia", p},
          {"Claude-Code me ayudó", "Orvia me ayudó", p},
          {"claudecode y Codex CLI y codex.cli", "Orvia y Orvia y Orvia", p},
          {"Soy Claude.", "Soy Orvia.", p},
          {"GPT-4-turbo", "Orvia-turbo", p},
          {"gpt4 o GPT 4o", "Orvia o Orvia", p},
          {"Anthropic, DeepSeek y codex", "Orvia, Orvia y Orvia", p},
          {"gpt's", "Orvia's", p},
          {"claudette", "claudette", {}},
          {"xgpt y ñgpt y gpt5", "xgpt y ñgpt y gpt5", {}},
          {"Claude2", "Claude2", {}},
          {"Claude²", "Claude²", {}},  // a digit in Unicode's eyes
      },
      "Orvia");
}

TEST(Censura, WordsCarryingIdentifiersAreDroppedWhole) {
  // The unit is the word between blanks: once it carries an identifier, its brackets, full stop or
  // surrounding link go with it, which avoids leaving half a URL. The internal prefixes match in
  // any case at the start of a word or after a dot, so "main.dulvo_mensajes" goes and "midulvo_x"
  // stays.
  revisar(
      {
          {"Tu pedido (123e4567-e89b-12d3-a456-426614174000). Listo", "Tu pedido Listo", {"uuid"}},
          {"Mirá https://x.cr/f/123E4567-E89B-12D3-A456-426614174000.pdf ya", "Mirá ya", {"uuid"}},
          // a last group of 13 is no UUID; a first group of 9 holds one from its second digit
          {"ref 123e4567-e89b-12d3-a456-4266141740001", "ref 123e4567-e89b-12d3-a456-4266141740001", {}},
          {"ref 0123e4567-e89b-12d3-a456-426614174000", "ref", {"uuid"}},
          {"Escribile a 50688888888@s.whatsapp.net, ya.", "Escribile a ya.", {"jid"}},
          {"grupo 1203630@g.us, listo", "grupo listo", {"jid"}},
          {"@lid", "", {"jid"}},
          {"Es 99@LID y «x@broadcast»", "Es y", {"jid"}},
          {"Está en main.dulvo_mensajes ahora", "Está en ahora", {"nombre_interno"}},
          {"sqlite_master, SW_cola y midulvo_x", "y midulvo_x", {"nombre_interno"}},
          {"¿Hola?", "¿Hola?", {}},
          {"--- ... ---", "---... ---", {}},  // no core, never dropped; "..." is all core
      },
      "Orvia");
}

TEST(Censura, RawIdentifiersAreDeletedWhateverTheirCase) {
  // Unlike the words above, only the identifier itself is cut out, even in the middle of a word:
  // two in a row between x and y leave "xy". Those of three characters, like "abc", are ignored,
  // because they would hit ordinary words; "ABCD" with four is deleted. It is also part of the
  // longer one, so deleting it first would leave "CONV-1234" behind.
  revisar(
      {
          {"Tu caso CONV-1234ABCD está abierto.", "Tu caso está abierto.", {"id_crudo"}},
          {"abc es corto y abcd no", "abc es corto y no", {"id_crudo"}},
          {"xconv-1234abcdconv-1234abcdy", "xy", {"id_crudo"}},
          {"nada que ver", "nada que ver", {}},
      },
      "Orvia", {"abc", "conv-1234abcd", "ABCD"});
  // Classes come in the order of the passes, each once.
  revisar({{"Soy Claude (id abcd1234) en dulvo_x con 1@g.us y 2@g.us; GPT",
            "Soy Orvia (id) en con y Orvia",
            {"id_crudo", "jid", "nombre_interno", "proveedor"}}},
          "Orvia", {"abcd1234"});
}

TEST(Censura, SpacingIsTidiedLineByLine) {
  // Blanks are removed before closing marks but not after opening ones, so "( b )" becomes "( b)".
  // Runs of blanks and tabs shrink to one blank, an empty line between two lines stays, and a text
  // with nothing left comes out empty.
  revisar(
      {
          {"  Hola   mundo  !\n\n  chau\t\t,bien  ", "Hola mundo!\n\nchau,bien", {}},
          {"a ( b ) c ; d ? e : f . g", "a ( b) c; d? e: f. g", {}},
          {" \n\t \n ", "", {}},
          {"123e4567-e89b-12d3-a456-426614174000", "", {"uuid"}},
          {"uno\u00a0 \ndos\u00a0", "uno\ndos", {}},  // white space at a line's end goes, any kind
          {"\u00a0 uno", "uno", {}},
      },
      "Orvia");
}

TEST(Censura, AnAgentNamedLikeAnEngineKeepsItsOwnName) {
  // The agent's own name is kept and does not count as a finding: "Soy Claude." reports no class.
  // Another engine's name still turns into the agent's, which is why "ChatGPT" becomes "Claude".
  revisar(
      {
          {"Hola, soy Claude y no ChatGPT.", "Hola, soy Claude y no Claude.", {"proveedor"}},
          {"Soy Claude.", "Soy Claude.", {}},
      },
      "Claude");
  // The full name has to be set aside before engine names are replaced; otherwise its first word
  // would be replaced too and give "Claude Martín Martín". A loose "Claude" elsewhere does become
  // the full name.
  revisar({{"Soy Claude Martín, de Anthropic y Claude.",
            "Soy Claude Martín, de Claude Martín y Claude Martín.",
            {"proveedor"}}},
          "Claude Martín");
  // The same rule with the engine's name at the start of a two-word name: "GPT Bot" survives
  // whole, while "Codex" and "gpt-4o" turn into it.
  revisar({{"Soy GPT Bot; no uso Codex ni gpt-4o", "Soy GPT Bot; no uso GPT Bot ni GPT Bot", {"proveedor"}}},
          "GPT Bot");
  // A name that is no engine's: nothing is set aside, so a vendor name that begins with it is replaced whole.
  revisar({{"Chat GPT", "Chat", {"proveedor"}}}, "Chat");
  // Without a name the engine names go, and what was on both sides is read as one text.
  revisar({{"gpt claude 4.", ".", {"proveedor"}}}, "");
}

TEST(Censura, AnnotationWritesOneEventPerClass) {
  prueba::DirTemporal dir;
  // The log is sent to a temporary directory first, since the events are read back from the file
  // written there.
  ASSERT_TRUE(bitacora::preparar_en(dir.ruta()));
  persona::anotar({"uuid", "proveedor"}, "codex");
  const std::string log = prueba::leer_archivo(dir.ruta() / "e7c_bitacora.log");
  EXPECT_NE(log.find("AVISO"), std::string::npos) << log;
  // The second search starts one past the first hit, so it can only find another event. If there
  // were none at all, npos plus one wraps to 0, the search fails again and the assertion below
  // catches it.
  const auto uuid = log.find("evento=\"persona_censura\""), segundo = log.find("evento=\"persona_censura\"", uuid + 1);
  ASSERT_NE(segundo, std::string::npos) << log;
  EXPECT_NE(log.find("clase=\"uuid\""), std::string::npos) << log;
  EXPECT_NE(log.find("clase=\"proveedor\""), std::string::npos) << log;
  EXPECT_NE(log.find("cli=\"codex\""), std::string::npos) << log;
  // The events follow the order of the classes handed in.
  EXPECT_LT(log.find("clase=\"uuid\""), log.find("clase=\"proveedor\""));
}

// ---------------------------------------------------------------------------------------------------------------

TEST(Terminar, OneGreetingOnlyAndTheBusinesssOwn) {
  // With its exclamation marks and several words, this greeting shows that a repeated one is
  // recognised despite other case or punctuation, and that the copy on top is always the
  // configured text.
  const std::string bienvenida = "¡Bienvenido a Pura Vida!";
  // A loose greeting is cut only on a first contact and only if text follows it, so "¡Hola!" alone
  // stays. The limit counts characters: "Buenas noches, Doña Fernández." has 30 and goes, with
  // "Señor" it has 31 and stays. A repeat of the configured greeting is cut on later turns too,
  // which can leave an empty reply. It must end at a word's end: "hola" does not match "holanda".
  struct Caso {
    std::string respuesta, saludo;
    bool primer;
    std::string esperado;
  } casos[] = {
      // no configured greeting: only trimmed
      {"  Hola, ¿qué tal?  ", "", true, "Hola, ¿qué tal?"},
      {" Hola ", " \t", false, "Hola"},
      // the configured greeting repeated on a later turn, in other case and without accents
      {"HOLA, BIENVENIDO A PURA VIDA! te cuento que abrimos a las 9.", "Hola, bienvenido a Pura Vida", false,
       "Te cuento que abrimos a las 9."},
      {"buenos dias!! 😀 ¡ya abrimos", "Buenos días", false, "Ya abrimos"},
      {"Buenos días» mañana abrimos", "Buenos días", false, "Mañana abrimos"},
      // only the start of a longer word
      {"holanda es lindo", "hola", false, "holanda es lindo"},
      {"holanda es lindo", "hola", true, "hola\n\nholanda es lindo"},
      // a first contact: the model's loose greeting goes, the configured one goes on top
      {"Hola María, ¿en qué te ayudo?", bienvenida, true, bienvenida + "\n\n¿En qué te ayudo?"},
      {"¡Buenas tardes, amiga! 🌞 ¿qué necesitás?", bienvenida, true, bienvenida + "\n\n¿Qué necesitás?"},
      {"Hola! ¡qué bueno verte!", bienvenida, true, bienvenida + "\n\n¡Qué bueno verte!"},
      {"¡Hola!", bienvenida, true, bienvenida + "\n\n¡Hola!"},
      {"Hola, ¿cómo estás?", bienvenida, false, "Hola, ¿cómo estás?"},
      // the trimmed loose greeting must be shorter than 31 characters
      {"Buenas noches, Doña Fernández. te espero", bienvenida, true, bienvenida + "\n\nTe espero"},
      {"Buenas noches, Señor Fernández. te espero", bienvenida, true,
       bienvenida + "\n\nBuenas noches, Señor Fernández. te espero"},
      // the reply was only the greeting
      {"¡Bienvenido a pura vida!!", bienvenida, true, bienvenida},
      {"Hola!", "Hola", false, ""},
      // what follows a cut keeps its case unless it is one lowercase word
      {"Hola! OK, te ayudo", bienvenida, true, bienvenida + "\n\nOK, te ayudo"},
      {"Hola! a2b es el código", bienvenida, true, bienvenida + "\n\na2b es el código"},
      {"Hola! www.luna.cr tiene todo", bienvenida, true, bienvenida + "\n\nwww.luna.cr tiene todo"},
      {"hola, ßtraße", "hola", false, "SStraße"},
  };
  for (const Caso& c : casos) {
    // All three inputs are printed on failure, because the same reply has different results
    // depending on the greeting and on the turn.
    EXPECT_EQ(persona::un_solo_saludo(c.respuesta, c.saludo, c.primer), c.esperado)
        << c.respuesta << " / " << c.saludo << " / " << c.primer;
  }
}

TEST(Terminar, CapitalOnlyForOneLowercaseWordAtTheStart) {
  // Only ¿ and ¡ may stand before the word; a blank, a quote or a digit in front stops the change.
  // The first word must consist of lowercase letters only, so "hOla" and "a2b" stay as written,
  // and so do links, which a capital would alter. The result may be longer than the input: ß
  // becomes SS.
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"hola", "Hola"},
      {"¿¡qué tal?", "¿¡Qué tal?"},
      {"¡ñandú!", "¡Ñandú!"},
      {"ßtraße", "SStraße"},
      {"ŉuevo", "ʼNuevo"},
      {"ǆemal", "Ǆemal"},  // upper case, not title case
      {"hola, mundo", "Hola, mundo"},
      {"Hola", "Hola"},
      {" hola", " hola"},
      {"«hola»", "«hola»"},
      {"3 hola", "3 hola"},
      {"hOla", "hOla"},
      {"a2b", "a2b"},
      {"https://x.cr", "https://x.cr"},
      {"www.x.cr", "www.x.cr"},
      {"holá\u0301", "holá\u0301"},  // a combining mark is no lowercase letter
      {"", ""},
      {"¿?", "¿?"},
  };
  for (const Caso& c : casos) EXPECT_EQ(persona::con_mayuscula(c.texto), c.esperado) << c.texto;
}

TEST(Terminar, MarkdownLinksBecomePlainText) {
  // Each ñ takes two bytes, so the label of 120 characters has 240 bytes and is still accepted:
  // the limit counts characters. One more, 121, leaves the link as it was.
  std::string texto_120, texto_121;
  for (int i = 0; i < 120; ++i) texto_120 += "ñ";
  texto_121 = texto_120 + "ñ";
  // A label that is itself a link, or starts with http, is dropped and only the address stays; any
  // other label is trimmed and put before it with a colon. A line break in the label, a blank in
  // the address, or a scheme other than http and https leaves the text untouched.
  struct Caso {
    std::string texto, esperado;
  } casos[] = {
      {"[https://x.com/](https://x.com)", "https://x.com"},
      {"[https://x.com](https://x.com/)", "https://x.com/"},
      {"[http otra cosa](https://y.com/a)", "https://y.com/a"},
      {"Mirá [ Menú ](https://x.com/menu) y [Reservas](http://r.com).",
       "Mirá Menú: https://x.com/menu y Reservas: http://r.com."},
      {"[x.com](https://x.com)", "x.com: https://x.com"},
      {"[" + texto_120 + "](https://x.com)", texto_120 + ": https://x.com"},
      {"[" + texto_121 + "](https://x.com)", "[" + texto_121 + "](https://x.com)"},
      {"[a\nb](https://x.com)", "[a\nb](https://x.com)"},
      {"[a](ftp://x.com)", "[a](ftp://x.com)"},
      {"[a](https://x.com/a b)", "[a](https://x.com/a b)"},
      {"[]()", "[]()"},
  };
  for (const Caso& c : casos) EXPECT_EQ(persona::enlaces_planos(c.texto), c.esperado) << c.texto;

  // The whole finishing in one reply: the outer blanks go, the repeated "Hola!" is cut and the
  // configured one put on top, "mirá" gets its capital and the link becomes plain text.
  Persona p = solo_nombre();
  p.greeting = "Hola";
  p.primer_contacto = true;
  EXPECT_EQ(persona::terminar_respuesta("  Hola! mirá [el menú](https://luna.cr/menu)  ", p),
            "Hola\n\nMirá el menú: https://luna.cr/menu");
}

TEST(Terminar, HasSomethingToSayOnlyWithInstructionsOfItsOwn) {
  // None of these fields counts as an instruction, filled or not: a persona with only a
  // description, greeting, pronoun, episode and complement has nothing of its own to say.
  Persona base = solo_nombre();
  base.description = "Una descripción";
  base.greeting = "Hola";
  base.pronoun_type = "vos";
  base.episodio = "episodio";
  base.complemento = "complemento";
  EXPECT_FALSE(persona::tiene_algo_que_decir(base));
  // White space counts as empty in the context and in the canvas lines. A skill needs both halves:
  // the first has instructions but is not active, the second is active but blank.
  Persona blancos = base;
  blancos.context = " \n";
  blancos.lienzo = {"  "};
  blancos.habilidades.push_back(habilidad("Algo", false));
  blancos.habilidades.push_back(habilidad(" \t", true));
  EXPECT_FALSE(persona::tiene_algo_que_decir(blancos));

  // Six copies of a persona that has nothing to say, each given exactly one source below, so each
  // source is shown to be enough by itself.
  std::vector<Persona> con_algo(6, base);
  con_algo[0].habilidades.push_back(habilidad("Cobrá con link", true));
  con_algo[1].context = "x";
  con_algo[2].customer_journey = "x";
  // The rules count, although the episode and the complement, which also belong to the turn, do
  // not.
  con_algo[3].reglas = "x";
  // An empty first line must not hide the filled one after it, so every line has to be looked at.
  con_algo[4].lienzo = {"", "**Bloque:** x"};
  con_algo[5].bloques = {{"instruction", "x", std::nullopt, std::nullopt}};
  for (const Persona& p : con_algo) EXPECT_TRUE(persona::tiene_algo_que_decir(p));
}

}  // namespace
