// The episode block: what the customer already gave and what the business already asked, read from the summary's
// lines and the recent history by hand-written scanners, and its mode, block text and log line.
#include "src/respuesta/episodio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/respuesta/armado.h"
#include "tests/apoyo/apoyo.h"

namespace {

using EstadoEpisodio = episodio::Estado;
using episodio::Turno;

// Builds the state from one message; the false in the turn marks it as the customer's, where true
// marks the business.
EstadoEpisodio del_cliente(const std::string& texto) { return episodio::extraer_de({{false, texto}}); }

// The setting is trimmed and matched without regard to case, so " OFF\n" gives off. Whatever is
// neither on nor off, the empty setting and "o n" included, falls back to shadow.
TEST(Episodio, TheModeComesFromTheBuildSettingAndIsShadowAsShipped) {
  struct Caso {
    std::string ajuste, modo;
  } casos[] = {{"off", "off"},       {" OFF\n", "off"},     {"On", "on"},     {"", "shadow"},
               {"shadow", "shadow"}, {"apagado", "shadow"}, {"o n", "shadow"}};
  for (const Caso& c : casos) EXPECT_EQ(episodio::modo_de(c.ajuste), c.modo) << c.ajuste;
  // This one reads the setting of the build itself, so a build made with on or off fails here.
  EXPECT_EQ(episodio::modo(), "shadow");
}

// A question runs from the start of its sentence to the question mark, not from the opening ¿.
// "Listo. Algo más, ¿querés envío?" therefore yields "Algo más, ¿querés envío?", while "Gracias."
// and the customer's own question leave nothing.
TEST(Episodio, QuestionsOfTheBusinessOnly) {
  const EstadoEpisodio e = episodio::extraer_de({
      {true, "¡Hola! ¿Cuál es tu número de pedido? Gracias."},
      {true, "¿Sí? Bueno"},                        // too short
      {true, "Primero esto\n¿me das tu correo?"},  // the line break starts a new sentence
      {true, "Listo. Algo más, ¿querés envío?"},
      {false, "¿Cuánto cuesta el envío?"},  // the customer's
  });
  EXPECT_EQ(e.preguntas, (std::vector<std::string>{"¿Cuál es tu número de pedido?", "¿me das tu correo?",
                                                   "Algo más, ¿querés envío?"}));
  EXPECT_TRUE(e.correos.empty());

  std::vector<Turno> cinco;
  for (int i = 1; i <= 5; ++i) cinco.push_back({true, "¿Pregunta número " + std::to_string(i) + "?"});
  cinco.push_back({true, "¿Pregunta número 2?"});  // a repeat is not added again
  // Five distinct questions leave the newest four. Had the repeated number 2 been added again, the
  // list would read 3, 4, 5, 2, so the order here proves both the cap and that a repeat keeps its
  // first place.
  EXPECT_EQ(episodio::extraer_de(cinco).preguntas,
            (std::vector<std::string>{"¿Pregunta número 2?", "¿Pregunta número 3?", "¿Pregunta número 4?",
                                      "¿Pregunta número 5?"}));
}

// Kinds are not exclusive: $1234 is an amount and its digits are also a reference. A number inside
// a listed phone is not a reference, though: 123456 is missing beside 8812345678, which contains
// it, and present beside 88997766. Sixteen digits in a row are neither phone nor reference. For
// amounts the length of the run after the sign counts, separators included, so $,,,5 passes with
// one digit and $12 fails with two.
TEST(Episodio, TheCustomersDataByKind) {
  struct Caso {
    std::string texto;
    // A list left out of a row stays empty, and the loop compares it too, so the row also asserts
    // that nothing of that kind was found.
    std::vector<std::string> correos = {}, telefonos = {}, links = {}, referencias = {}, montos = {};
  } casos[] = {
      {"Soy Ana.Perez@Mail.COM y ana.perez@mail.com", {"Ana.Perez@Mail.COM", "ana.perez@mail.com"}},
      {"a@b.c, x@.com y @mail.com no; z@mail.com. sí", {"z@mail.com"}},
      {"uno@a.io,dos@b.io", {"uno@a.io", "dos@b.io"}},
      {"Llamame al +506 (8888) 12-34 o al 2222.3333", {}, {"50688881234", "22223333"}},
      {"1234567890123456 es una tarjeta", {}, {}, {}, {}, {}},
      {"٨٨٨٨١٢٣٤", {}, {"88881234"}},
      // Twenty spaced digits: the starts with more than 15 digits ahead fail, the first with 15 is a phone.
      {"9 8 7 6 5 4 3 2 1 0 1 2 3 4 5 6 7 8 9 0", {}, {"432101234567890"}},
      // Glued to a letter: no phone, yet a reference.
      {"abc8888123 o 88881234x", {}, {}, {}, {"8888123", "88881234"}},
      {"tel 8812345678 pedido 123456", {}, {"8812345678"}, {}, {}},
      {"pedido 123456 y tel 88997766", {}, {"88997766"}, {}, {"123456"}},
      {"Mirá https://tienda.com/p?id=1. Y (HTTP://X.COM) y \"http://a.b\" y http:// vacío",
       {},
       {},
       {"https://tienda.com/p?id=1.", "HTTP://X.COM", "http://a.b"}},
      // Points separate a phone's digits too.
      {"Pagué $12 y $ 1.234, y €1.000.000.", {}, {"1000000"}, {}, {}, {"$ 1.234", "€1.000.000"}},
      {"Son $1234 o ₡ 5000", {}, {}, {}, {"1234", "5000"}, {"$1234", "₡ 5000"}},
      {"1.234,56 y 12,345", {}, {}, {}, {}, {}},
      {"$,,,5 ¢1,,", {}, {}, {}, {}, {"$,,,5"}},
  };
  for (const Caso& c : casos) {
    const EstadoEpisodio e = del_cliente(c.texto);
    EXPECT_EQ(e.correos, c.correos) << c.texto;
    EXPECT_EQ(e.telefonos, c.telefonos) << c.texto;
    EXPECT_EQ(e.links, c.links) << c.texto;
    EXPECT_EQ(e.referencias, c.referencias) << c.texto;
    EXPECT_EQ(e.montos, c.montos) << c.texto;
    EXPECT_TRUE(e.preguntas.empty()) << c.texto;
  }
}

TEST(Episodio, EachListKeepsItsNewestSix) {
  std::vector<Turno> turnos;
  for (int i = 1; i <= 7; ++i) turnos.push_back({false, "c" + std::to_string(i) + "@mail.com"});
  // A blank message adds nothing and pushes nothing out, so only the seventh address displaces the
  // first.
  turnos.push_back({false, "   "});
  const EstadoEpisodio e = episodio::extraer_de(turnos);
  EXPECT_EQ(e.correos, (std::vector<std::string>{"c2@mail.com", "c3@mail.com", "c4@mail.com", "c5@mail.com",
                                                 "c6@mail.com", "c7@mail.com"}));
}

TEST(Episodio, TheBlockListsWhatWasFound) {
  EstadoEpisodio e;
  // With nothing found there is no heading either, so the caller can test the block for emptiness.
  EXPECT_EQ(episodio::armar_bloque(e), "");
  e.correos = {"a@b.co", "c@d.co"};
  e.montos = {"$ 1.234"};
  // The question has 171 characters and is cut to 160, which is why the expected line ends in p
  // without its question mark.
  e.preguntas = {std::string(170, 'p') + "?"};
  EXPECT_EQ(episodio::armar_bloque(e),
            "\n## DATOS QUE EL CLIENTE YA ENTREGÓ EN ESTA CONVERSACIÓN\nSi un paso de tu Customer Journey pide alguno "
            "de estos datos, ese paso YA ESTÁ CUMPLIDO con el valor de abajo: usalo directamente y continuá con el "
            "paso SIGUIENTE del flujo (revisar, transferir, confirmar — lo que tu flujo indique). Volver a pedir un "
            "dato de esta lista es un ERROR de atención: el cliente ya lo dio.\n"
            "- Correos: a@b.co, c@d.co\n- Montos citados: $ 1.234\n"
            "\n## PREGUNTAS QUE VOS YA HICISTE\nNo las repitas. Si el cliente no respondió alguna y sigue haciendo "
            "falta, reformulala reconociendo lo que ya dio.\n- «" +
                std::string(160, 'p') + "»\n");
  // With every kind filled the lines come in a fixed order. No question was set, so the block must
  // end with the amounts, without the second heading.
  EstadoEpisodio todo;
  todo.correos = {"a@b.co"};
  todo.telefonos = {"88881234"};
  todo.links = {"https://x.co"};
  todo.referencias = {"1234"};
  todo.montos = {"$100"};
  const std::string b = episodio::armar_bloque(todo);
  EXPECT_TRUE(
      b.ends_with("- Correos: a@b.co\n- Teléfonos: 88881234\n- Links: https://x.co\n- Números de referencia "
                  "(orden/factura): 1234\n- Montos citados: $100\n"))
      << b;
}

// The tag in square brackets decides whose words a line holds. Indentation and a trailing carriage
// return do not matter, a line without a speaker is still read, an empty one adds nothing, and
// "(persona)" is no tag, so that address is skipped.
TEST(Episodio, SummaryLinesInTheStoredFormCountByTheirTag) {
  const std::string resumen =
      "- [persona] Cliente: mi correo es ana@mail.com\r\n"
      "  - [negocio] Orvia: ¿Me pasás tu número de pedido?\n"
      "- (persona) Cliente: viejo@mail.com\n"
      "- [persona]sin@mail.com\n"
      "- [persona]\n"
      "- [negocio] Orvia: ¿Y el monto?: ¿lo tenés a mano?";
  // The summary is read before the recent messages, so its questions come first in the block. The
  // order number has eight digits and is listed as a phone, whatever the customer calls it.
  const std::string b =
      episodio::bloque_de_emitido(resumen, {{false, "el pedido es 55667788"}, {true, "¿Algo más para vos?"}});
  EXPECT_NE(b.find("- Correos: ana@mail.com, sin@mail.com\n"), std::string::npos) << b;
  EXPECT_NE(b.find("- Teléfonos: 55667788\n"), std::string::npos) << b;
  EXPECT_EQ(b.find("viejo"), std::string::npos) << b;
  // Only the first ": " ends the speaker.
  EXPECT_TRUE(
      b.ends_with("- «¿Me pasás tu número de pedido?»\n- «¿Y el monto?»\n- «: ¿lo tenés a mano?»\n- «¿Algo más "
                  "para vos?»\n"))
      << b;
}

TEST(Episodio, InTheShippedModeTheBlockIsLoggedButNeverReachesThePrompt) {
  prueba::DirTemporal dir;
  // The log has to point at the temporary directory before anything is noted, since the test reads
  // the file back from there.
  ASSERT_TRUE(bitacora::preparar_en(dir.ruta()));
  persona::Persona p;
  p.name = "Orvia";
  // The last field tells the business's message (true) from the customer's (false). These two are
  // the whole conversation, as there is no summary, hence turnos_vistos=2 in the log line.
  const std::vector<presupuesto::Mensaje> historial = {{"a", "¿Me pasás tu correo?", "t", 1, true},
                                                       {"b", "es ana@mail.com", "t", 2, false}};
  const std::optional<presupuesto::Resumen> resumen;
  const presupuesto::Armado a = presupuesto::armar({p, historial, {}, {}, resumen}, presupuesto::TOPES_MODO_NUEVO,
                                                   presupuesto::Peldano::apretado);
  // The assembled result carries the block apart from the prompt text: the findings must be in the
  // first, and neither heading in the second.
  EXPECT_NE(a.bloque.find("- Correos: ana@mail.com"), std::string::npos) << a.bloque;
  EXPECT_NE(a.bloque.find("- «¿Me pasás tu correo?»"), std::string::npos) << a.bloque;
  EXPECT_EQ(a.texto.find("## DATOS QUE EL CLIENTE"), std::string::npos);
  EXPECT_EQ(a.texto.find("## PREGUNTAS QUE VOS"), std::string::npos);
  // The size is in characters; the accented letters and the « » marks would make a byte count
  // larger.
  EXPECT_EQ(a.chars_bloque, utf8::caracteres(a.bloque));
  episodio::anotar_sombra(a);
  const std::string log = prueba::leer_archivo(dir.ruta() / "e7c_bitacora.log");
  EXPECT_NE(log.find("INFO"), std::string::npos) << log;
  EXPECT_NE(log.find("evento=\"episodio_estado\" modo=\"shadow\" peldano=\"apretado\" bloque_chars=" +
                     std::to_string(a.chars_bloque) + " turnos_vistos=2"),
            std::string::npos)
      << log;

  // Nothing found: nothing logged.
  presupuesto::Armado vacio = a;
  // Only the block is cleared and the recorded size stays above zero, so it is the empty text that
  // keeps the line from being written.
  vacio.bloque.clear();
  // With the earlier log gone, the file existing afterwards would by itself prove a write.
  std::filesystem::remove(dir.ruta() / "e7c_bitacora.log");
  episodio::anotar_sombra(vacio);
  EXPECT_FALSE(std::filesystem::exists(dir.ruta() / "e7c_bitacora.log"));
}

}  // namespace
