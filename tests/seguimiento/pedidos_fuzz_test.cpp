// Fuzzing of the CRM's follow-up request messages on the real schema, for a fixed time (TL_FUZZ_SEGUNDOS, default 2)
// from a fixed seed (TL_FUZZ_SEMILLA): each mutated body goes through every request type. Nothing may crash; a request
// is handled or fails with a text; every stored step holds only what a request may hold.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>

#include "base/utf8.h"
#include "src/seguimiento/pedidos.h"
#include "tests/apoyo/fuzz.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Feeds mutated JSON texts to the request handler and afterwards reads back the rows that
// accumulated. The mutator produces a text, the text is repaired and parsed, and each body that
// parses is tried with five message types, each in a transaction of its own. Errors are expected
// as long as they carry a message. The store is not emptied between rounds, so later requests also
// meet steps left by earlier ones, and the checks on the stored rows run once at the end.
class PedidosFuzz : public prueba_seguimiento::MundoSeguimiento {};

TEST_F(PedidosFuzz, ARequestIsHandledOrFailsWithATextAndStoresOnlyWhatARequestMayHold) {
  // The two arguments are the default duration in seconds and the default seed.
  prueba::CorridaFuzz corrida(2, 20261219);
  // Valid keys and values are mixed with edge cases: 9223372036854775808 is one more than a signed
  // 64-bit integer can hold, 2.5 is not whole, and the lone byte ff is not valid UTF-8. The three
  // complete bodies give the mutations something that can be accepted.
  const prueba::Mutador mutar({"{",
                               "}",
                               "[",
                               "]",
                               "\"",
                               ",",
                               ":",
                               "\"plan_id\"",
                               "\"paso\"",
                               "\"texto\"",
                               "\"canal\"",
                               "\"emisor\"",
                               "\"max\"",
                               "\"contexto\"",
                               "\"token\"",
                               "\"referencia\"",
                               "\"conversacion_id\"",
                               "\"email\"",
                               "\"nube:x\"",
                               "\"c1\"",
                               "-1",
                               "0",
                               "2.5",
                               "1e3",
                               "9223372036854775808",
                               "null",
                               "\\t",
                               "\\u0000",
                               "\xff",
                               "é",
                               std::string(300, 'x')},
                              {R"({"plan_id":"p1","paso":1,"texto":"hola","conversacion_id":"c1","emisor":"+54 9"})",
                               R"({"plan_id":"p-2","paso":2,"canal":"email","referencia":"r","max":3,"contexto":{}})",
                               R"({"plan_id":"p_3","paso":1,"texto":"x","conversacion_id":"nube:fb:1","token":"t"})"},
                              2048);
  constexpr std::array<std::string_view, 5> TIPOS = {"seguimiento_borrador", "seguimiento_whatsapp",
                                                     "seguimiento_verificar", "seguimiento_cancelar", "otro"};
  std::string texto;
  std::size_t atendidos = 0;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    // Mutations build on one another for 20 rounds and then start again from an empty text, so a
    // body damaged beyond parsing does not spoil the rest of the run.
    if (vueltas % 20 == 0) texto.clear();
    texto = mutar(corrida.azar, texto);
    // Repairing comes first so that broken bytes do not make the parser reject the whole text.
    // With exceptions switched off, a parse failure gives a discarded value, which the next line
    // skips.
    const json cuerpo = json::parse(utf8::reparar(texto), nullptr, false);
    if (cuerpo.is_discarded()) continue;
    for (const auto tipo : TIPOS) {
      const enlace::Mensaje m{.seq = 1, .tipo = std::string(tipo), .cuerpo = cuerpo, .enviado_at = {}};
      const auto r = en_tx(
          [&](tl_db::Conexion& tx) { return crm_seguimiento::atender_pedido_en(tx, m, prueba_seguimiento::AHORA); });
      if (r) {
        ++atendidos;
      } else {
        // The seed is printed because it is what repeats the run that failed.
        ASSERT_FALSE(r.error().empty()) << "semilla " << corrida.semilla;
      }
    }
  }
  // Guards against an empty success: if no request had been handled, the loop below would have no
  // rows to check and would pass.
  EXPECT_GT(atendidos, 0u) << "the seeds are handled";
  const std::regex plan("[A-Za-z0-9_-]{1,80}");
  const std::regex digitos("[0-9]*");
  for (const json& f : leer("SELECT plan_id, paso, tipo, texto, emisor, contexto FROM dulvo_crm_seguimientos")) {
    ASSERT_TRUE(std::regex_match(f["plan_id"].get<std::string>(), plan)) << f.dump();
    ASSERT_GE(f["paso"].get<std::int64_t>(), 1) << f.dump();
    const std::string t = f["texto"];
    ASSERT_TRUE(utf8::valido(t)) << f.dump();
    // Only a send needs text; a draft request may be stored without it.
    ASSERT_FALSE(f["tipo"] == "envio" && t.empty()) << f.dump();
    // The pattern also accepts an empty sender, which is what a request without one leaves.
    ASSERT_TRUE(std::regex_match(f["emisor"].get<std::string>(), digitos)) << f.dump();
    ASSERT_TRUE(json::parse(f["contexto"].get<std::string>()).is_object()) << f.dump();
  }
}

}  // namespace
