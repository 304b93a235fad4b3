// Fuzzing of what the follow-up permissions read from outside, for a fixed time (TL_FUZZ_SEGUNDOS, default 2) from a
// fixed seed (TL_FUZZ_SEMILLA): model replies through the permission splitter, customer messages through the stop
// recogniser, and CRM denial messages through their application on the real schema. Nothing may crash; the text
// left is valid UTF-8 and never longer than the reply; a denial either applies or fails with a text.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "src/seguimiento/negativas.h"
#include "src/seguimiento/permisos.h"
#include "tests/apoyo/fuzz.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;

// Each round feeds one mutated text to the splitter and to both recognisers. The splitter's result
// is checked; the recognisers only have to return, as a random text has no known right answer to
// compare with.
TEST(PermisosFuzz, TheSplitterAndTheStopRecogniserNeverCrash) {
  prueba::CorridaFuzz corrida(2, 20261217);
  // The pieces mix whole tags, spaced and mixed-case tags, JSON punctuation, lone bytes that are
  // not valid UTF-8, and letters such as ß and ſ whose case folding is unusual. The run of 420 x
  // can push a block past the 400 characters beyond which its JSON is not read.
  const prueba::Mutador mutar({"[SEGUIMIENTO_PERMISO]",
                               "[/SEGUIMIENTO_PERMISO]",
                               "[ seguimiento_permiso ]",
                               "[/ Seguimiento_Permiso ]",
                               "{",
                               "}",
                               "\"",
                               "\\",
                               ":",
                               "\n",
                               "\r\n",
                               "  ",
                               "\xff",
                               "\xc3",
                               "ß",
                               "ſ",
                               "\u2003",
                               "\"permiso\"",
                               "\"si\"",
                               "\"no\"",
                               "no me escribas",
                               "stop",
                               "不要联系我",
                               std::string(420, 'x')},
                              {R"(Hola [SEGUIMIENTO_PERMISO]{"permiso":"si"}[/SEGUIMIENTO_PERMISO])",
                               "[SEGUIMIENTO_PERMISO] {\"permiso", "please stop texting me", "sí, claro"},
                              4096);
  std::string texto;
  // Each mutation starts from the previous result, so damage piles up over 50 rounds; then the
  // text goes back to empty, which keeps one long broken text from filling the whole run.
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 50 == 0) texto.clear();
    texto = mutar(corrida.azar, texto);
    const auto [limpio, permiso] = crm_seguimiento::separar_permiso(texto);
    // A text that comes back unchanged may still hold invalid bytes, because a reply without the
    // tag word is returned byte for byte. Once the splitter has changed anything, the result must
    // be valid UTF-8. The seed in the message allows the same run to be repeated.
    ASSERT_TRUE(limpio == texto || utf8::valido(limpio)) << "semilla " << corrida.semilla;
    // The limit is the repaired length, not the raw one, since repairing a bad byte may make the
    // text longer. For an unchanged text this also relies on the repair not shortening it.
    ASSERT_LE(limpio.size(), utf8::reparar(texto).size()) << "semilla " << corrida.semilla;
    (void)permiso;
    (void)crm_seguimiento::es_pedido_de_no_escribir(texto);
    (void)crm_seguimiento::es_un_si(texto);
  }
}

class NegativasFuzz : public prueba_seguimiento::MundoSeguimiento {};

TEST_F(NegativasFuzz, ADenialMessageAppliesOrFailsWithATextAndStoresOnlyValidKeys) {
  // These values match the first seed message, so a denial by phone or e-mail finds a real
  // contact. The second contact has only its @lid id set here, for the seed that gives 123456789
  // as whatsapp.
  ejecutar("UPDATE dulvo_contactos SET phone = '+54 9 11 2222-3333', email = 'a@x.com' WHERE id = 'ct_c1'");
  mundo::conversacion(db(), "c2", "A");
  ejecutar("UPDATE dulvo_contactos SET jid = '123456789@lid' WHERE id = 'ct_c2'");
  prueba::CorridaFuzz corrida(2, 20261218);
  // Besides JSON pieces there are %, _ and a quote, which mean something in SQL, and 200 nines,
  // far more digits than an integer type holds.
  const prueba::Mutador mutar({"{",
                               "}",
                               "[",
                               "]",
                               "\"",
                               ",",
                               ":",
                               "\"contacto\"",
                               "\"telefono\"",
                               "\"whatsapp\"",
                               "\"correo\"",
                               "\"id\"",
                               "\"conversacion_id\"",
                               "\"canal\"",
                               "\"c1\"",
                               "\"ct_c2\"",
                               "\"123456789\"",
                               "\"+54 9 11 2222-3333\"",
                               "\"A@X.com\"",
                               "@lid",
                               "@s.whatsapp.net",
                               "%",
                               "_",
                               "'",
                               "\xff",
                               "null",
                               "1",
                               std::string(200, '9')},
                              {R"({"contacto":{"telefono":"+54 9 11 2222-3333","correo":"a@x.com"},"canal":"crm"})",
                               R"({"contacto":{"whatsapp":"123456789"}})", R"({"conversacion_id":"c1"})"},
                              1024);
  std::string texto;
  std::size_t aplicadas = 0;
  for (long vueltas = 0; corrida.sigue(); ++vueltas) {
    if (vueltas % 20 == 0) texto.clear();
    texto = mutar(corrida.azar, texto);
    // The JSON parser refuses invalid UTF-8, so the text is repaired first to let more rounds
    // reach the code under test. The last argument turns exceptions off: a broken text gives a
    // discarded value, which is skipped and not counted as a failure.
    const json mensaje = json::parse(utf8::reparar(texto), nullptr, false);
    if (mensaje.is_discarded()) continue;
    const auto r = en_tx([&](tl_db::Conexion& tx) {
      return crm_seguimiento::atender_negativa_en(tx, mensaje, prueba_seguimiento::AHORA);
    });
    // This asks whether there is a result, not whether it is above zero: a denial that returns 0
    // also counts as applied.
    if (r) {
      ++aplicadas;
      ASSERT_LE(*r, 2u) << "semilla " << corrida.semilla;
    } else {
      ASSERT_FALSE(r.error().empty()) << "semilla " << corrida.semilla;
    }
  }
  // Without this check a run in which every message was refused would pass without having tested a
  // single application.
  EXPECT_GT(aplicadas, 0u) << "the seeds apply";
  // Keys are checked once at the end, over all rows in the table, so a bad key stored in any round
  // shows up here.
  for (const json& f : leer("SELECT clave FROM dulvo_crm_negativas")) {
    const std::string clave = f["clave"];
    ASSERT_TRUE(utf8::valido(clave)) << clave;
    ASSERT_TRUE(clave.starts_with("tel:") || clave.starts_with("correo:") || clave.starts_with("jid:")) << clave;
  }
}

}  // namespace
