// The customer's yes and the agent's request to confirm, read without a model: the word lists as transcribed, the
// cases each rule exists for, and arbitrary input that must neither crash nor take unbounded time.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/nube/tienda.h"
#include "src/nube/tienda_confirmacion.h"
#include "tests/apoyo/fuzz.h"

namespace confirmacion_prueba {

namespace conf = tienda::confirmacion;
using Mensajes = std::vector<std::string>;

// Literal messages go to the functions that decide whether a customer's texts amount to a yes,
// whether an outbound text only asks for confirmation, and whether the rows after a summary
// interrupt the batch. Most tests are tables of input and expected result with no database or
// store, so they do not depend on each other. The number rule ties them together: a request to
// confirm may only name numbers found in the summary, and tanda_interrumpida applies the same rule
// to automatic messages. The last test feeds mutated text to these functions.
TEST(TiendaConfirmacion, TheListsHaveTheirSizesAndNoRepeats) {
  // The sizes are pinned, so an entry lost or added by accident shows up here; a deliberate change
  // to a list has to change its number too.
  EXPECT_EQ(conf::vocabulario().size(), 161u);
  EXPECT_EQ(conf::FRASES_SI.size(), 91u);
  EXPECT_EQ(conf::FRASES_RELLENO.size(), 66u);
  EXPECT_EQ(conf::SI_CHINO.size(), 17u);
  EXPECT_EQ(conf::RELLENO_CHINO.size(), 14u);
  EXPECT_EQ(conf::PREGUNTAS_CHINAS.size(), 6u);
  // A set drops repeats, so a size still equal to that of the list means that no phrase appears
  // twice.
  EXPECT_EQ(std::set(conf::FRASES_SI.begin(), conf::FRASES_SI.end()).size(), 91u);
  EXPECT_EQ(std::set(conf::FRASES_RELLENO.begin(), conf::FRASES_RELLENO.end()).size(), 66u);
}

TEST(TiendaConfirmacion, APlainYes) {
  // Each row is a whole batch. Thanks may accompany a yes ("gracias", "dale") but are not one
  // alone, and a blank message spoils a batch that holds a yes. A question mark, a digit or a word
  // outside the lists is enough to refuse.
  const std::vector<std::pair<Mensajes, bool>> casos = {
      {{"sí"}, true},
      {{"siii!!"}, true},
      {{"okk"}, false},  // a doubled letter is not shortened
      {{"gracias"}, false},
      {{"gracias", "dale"}, true},
      {{"👍"}, true},
      {{"👍🏽"}, true},
      {{"🙏"}, false},
      {{"ok, 2 unidades"}, false},
      {{"listo ٣"}, false},  // a digit of another script
      {{"dale ½"}, false},   // a numeric character
      {{"¿sí?"}, false},
      {{"sí？"}, false},
      {{"sí pero otra talla"}, false},
      {{"no"}, false},
      {{}, false},
      {{"   "}, false},
      {{"sí", " \t"}, false},
      {{"dale @"}, false},
      {{"c'est bon"}, true},
      {{"c’est bon"}, true},
      {{"C`est bon"}, true},
      {{"me parece bien"}, true},
      {{"Me parece bien."}, true},
      {{"muchas gracias, perfecto"}, true},
      {{"Sí, por favor, confirmado ✅"}, true},
      {{"好的"}, true},
      {{"好的谢谢"}, true},
      {{"好的 谢谢你"}, true},
      {{"好的 快递"}, false},
      {{"谢谢"}, false},
      {{"DALE 😊"}, true},
      {{"Oui, merci beaucoup"}, true},
  };
  for (const auto& [mensajes, si] : casos) {
    std::string nombre;
    for (const auto& m : mensajes) nombre += "«" + m + "» ";
    EXPECT_EQ(conf::son_un_si(mensajes), si) << nombre;
  }
}

TEST(TiendaConfirmacion, TheLengthLimitOfAMessageCountsCharacters) {
  // Pads to n + 1 bytes, which is n characters because only the í takes two bytes. de(160) is
  // therefore 161 bytes long, and a limit counted in bytes would wrongly refuse it.
  const auto de = [](std::size_t n) {
    std::string m = "sí ";
    while (m.size() < n + 1) m += "!";  // "sí " is 3 characters in 4 bytes
    return m;
  };
  EXPECT_EQ(utf8::caracteres(de(160)), 160u);
  EXPECT_TRUE(conf::son_un_si({de(160)}));
  EXPECT_FALSE(conf::son_un_si({de(161)}));
}

TEST(TiendaConfirmacion, OnlyAConfirmationQuestion) {
  struct Caso {
    std::string mensaje;
    std::string resumen;
    bool pide;
  };
  // The numbers here are 2, 250.00 and 30. A question about 250 passes because 250.00 also counts
  // as 250; 250,50 is absent, and 3 is refused although 30 contains that digit, since whole
  // numbers are compared.
  const std::string resumen = "Resumen del pedido\nCafé · Cantidad: 2 · Precio por unidad: CRC 250.00\nTotal: CRC 30";
  // Statements before or after the question do not count against it, but the question itself may
  // hold only known words and needs a confirming one.
  const std::vector<Caso> casos = {
      {"¿Confirmás el pedido?", "", true},
      {"¿Lo confirmamos?", "", true},
      {"¿Querés que lo confirme?", "", false},
      {"¿Te lo envío hoy?", "", false},
      {"Perfecto, quedó anotado.", "", false},
      {"Listo. ¿Confirmás el pedido?", "", true},
      {"Te cuento algo cualquiera.\n¿Lo confirmamos?", "", true},
      {"¿Está bien así?", "", true},
      {"Shall I place the order?", "", true},
      {"Do you confirm?", "", true},
      {"Confirmez-vous la commande ?", "", true},
      {"C'est bon ?", "", true},
      {"¿Todo bien?", "", false},  // vocabulary only, no confirming verb
      {"¿Confirmás las 3 tazas?", resumen, false},
      {"¿Confirmás el pedido de 3?", "Total 30", false},
      {"¿Confirmás el pedido de 250?", resumen, true},
      {"¿Confirmás el pedido de 250,50?", resumen, false},
      {"¿Confirmás? Te lo envío", "", true},  // the second sentence is no question
      {"¿Confirmás?Te lo envío", "", false},  // without white space after "?" it is one question with other words
      {"确认吗？", "", true},
      {"确认吗 好的", "", false},
      {"可以创建订单吗？确认吗", "", true},
      {"", "", false},
  };
  for (const auto& c : casos) EXPECT_EQ(conf::pide_confirmar(c.mensaje, c.resumen), c.pide) << c.mensaje;

  // 240 characters pass the length rule, 241 do not, whatever they say.
  std::string largo = "¿Confirmás el pedido?";
  while (utf8::caracteres(largo) < 240) largo += " ok.";
  // The text starts at 21 characters and grows by 4, so 55 additions reach 241 and one is cut. The
  // cut falls on the final ASCII ".", which is why a count of characters can be taken from a size
  // in bytes.
  largo.resize(largo.size() - (utf8::caracteres(largo) - 240));
  ASSERT_EQ(utf8::caracteres(largo), 240u);
  EXPECT_TRUE(conf::pide_confirmar(largo, ""));
  EXPECT_FALSE(conf::pide_confirmar(largo + ".", ""));
}

TEST(TiendaConfirmacion, NumbersAndFolding) {
  using Nums = std::set<std::string>;
  // Separators are dropped and the digits joined, so 1.250,00 becomes 125000.
  EXPECT_EQ(conf::numeros("1.250,00"), Nums{"125000"});
  // With zero decimals the amount also counts without them, so 250.00 gives 25000 and 250, while
  // 250.50 gives only 25050.
  EXPECT_EQ(conf::numeros("250.00 y 250.50, 7"), (Nums{"25000", "250", "25050", "7"}));
  EXPECT_EQ(conf::numeros("sin cifras"), Nums{});
  EXPECT_EQ(conf::numeros("a30b3"), (Nums{"30", "3"}));
  // Letters are lowered and lose acute, grave, circumflex and diaeresis marks, but the tilde,
  // cedilla and ring stay. The capital dotted İ becomes an i followed by a combining dot.
  EXPECT_EQ(conf::sin_acentos("ÀÉÎÕÜ ñÇå İ"), "aeiõu ñçå i̇");
  // Lowering depends on position: the sigma that ends the word takes its final form.
  EXPECT_EQ(conf::sin_acentos("ΣΑΣ"), "σας");
}

TEST(TiendaConfirmacion, AnAutomaticRequestToConfirmDoesNotInterruptTheBatch) {
  using json = nlohmann::json;
  const std::string resumen = "Resumen\nTotal: CRC 3000";
  const json cliente = {{"direction", "inbound"}, {"message_type", "text"}, {"content", "sí"}};
  const json pedido = {
      {"direction", "outbound"}, {"automatic", 1}, {"message_type", "text"}, {"content", "¿Confirmás el pedido?"}};
  // Takes the row by value, so cliente and pedido stay intact and each case differs from them in
  // one member.
  auto con = [](json f, const char* k, json v) {
    if (v.is_discarded()) {
      f.erase(k);
    } else {
      f[k] = v;
    }
    return f;
  };
  // Stands for "remove the member"; a null could not, as it is a value that a row may really hold.
  const json quitar = json(json::value_t::discarded);
  const std::vector<std::pair<std::vector<json>, bool>> casos = {
      {{}, false},
      {{cliente, pedido, cliente}, false},
      {{cliente, con(pedido, "automatic", true)}, false},
      {{cliente, con(pedido, "automatic", 0)}, true},  // typed by a person of the business
      {{con(pedido, "automatic", "1")}, true},
      {{con(pedido, "content", "Te lo envío mañana")}, true},    // automatic but not a request to confirm
      {{con(pedido, "content", "¿Confirmás los 5000?")}, true},  // a number the summary lacks
      {{con(pedido, "content", quitar)}, true},
      {{con(pedido, "message_type", "image")}, true},
      {{con(cliente, "message_type", "audio")}, true},
      {{con(cliente, "direction", quitar)}, true},
      {{json::object()}, true},
      {{json("x")}, true},
  };
  for (const auto& [filas, interrumpida] : casos) {
    EXPECT_EQ(tienda::tanda_interrumpida(filas, resumen), interrumpida) << json(filas);
  }
}

TEST(TiendaConfirmacion, ArbitraryInputNeitherCrashesNorRunsLong) {
  prueba::CorridaFuzz corrida(3, 70);
  // The pieces include invalid UTF-8, a lone 0xff and a three-byte character cut after two, so the
  // functions also meet text that cannot be decoded.
  const prueba::Mutador mutar(
      {"¿",  "?", "？", "好的", "谢谢", "👍", "🏽",      "\u200d", "'",    "’",    " ",       "\n",
       ". ", "1", "٣",  "é",    "İ",    "ß", "confirmás", "sí",     "dale", "\xff", "\xe2\x80"},
      {"¿Confirmás el pedido?", "me parece bien", "确认吗？", "c'est bon", "muchas gracias"}, 400);
  std::string texto = "sí";
  std::uint64_t vueltas = 0;
  while (corrida.sigue()) {
    // Each round mutates the result of the one before, so the damage builds up.
    texto = mutar(corrida.azar, texto);
    const bool si = conf::son_un_si({texto});
    // The one property checked on arbitrary text: an ASCII digit anywhere rules out a yes. The
    // seed is printed so that a failure can be run again.
    if (texto.find_first_of("0123456789") != std::string::npos) {
      ASSERT_FALSE(si) << "seed " << corrida.semilla << ": " << texto;
    }
    conf::pide_confirmar(texto, texto);
    // The cut counts bytes and may split a character, one more source of broken text.
    conf::pide_confirmar(texto.substr(0, 60), "Total 1.250,00");
    conf::son_un_si({texto.substr(0, 40), "dale"});
    // With exceptions off, text that is not JSON parses to a discarded value, and datos_citables
    // has to take that too.
    tienda::datos_citables(nlohmann::json::parse(texto, nullptr, false));
    ++vueltas;
  }
  // Guards against a run that ends before its first round and so passes without testing anything.
  EXPECT_GT(vueltas, 0u);
}

}  // namespace confirmacion_prueba
