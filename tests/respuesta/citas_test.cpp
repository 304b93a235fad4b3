// The sources block of a reply: the delivery instructions, the split of an answer at its block, the check of the
// quotations against the material, and the sentence-by-sentence removal of data no quotation backs.
#include "src/respuesta/citas.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using agente_nuevo::Cita;
using agente_nuevo::Entrega;
using agente_nuevo::Material;

// With the mode off the prompt comes back unchanged. The marker taught to the model here is the
// one separar splits at, so both have to change together.
TEST(PromptFinal, AddsTheDeliveryInstructionsOnlyInTheNewMode) {
  EXPECT_EQ(agente_nuevo::prompt_final(false, "Sos Orvia."), "Sos Orvia.");
  const std::string p = agente_nuevo::prompt_final(true, "Sos Orvia.");
  EXPECT_TRUE(p.starts_with("Sos Orvia.\n\n══ CÓMO ENTREGAR TU RESPUESTA ══\nAntes de afirmar un dato del negocio"));
  EXPECT_NE(p.find("en un renglón aparte, escribí <<<FUENTES>>> y a continuación un objeto JSON con las fuentes:\n"
                   "{\"fuentes\": [{\"frase\": \"la frase de tu respuesta\", \"fuente\": \"Customer Journey, o el "
                   "nombre exacto del documento\", \"cita\": \"el texto copiado LITERAL de esa fuente\"}]}\nUna "
                   "entrada por cada oración"),
            std::string::npos);
  // The closing promise to the model describes what recortar_sin_cita does to the answer, so a
  // change in that rule affects this wording too.
  EXPECT_TRUE(
      p.ends_with("El cliente no ve nada de lo que va después de <<<FUENTES>>>, y a tu respuesta se le quita "
                  "todo número, precio, fecha o enlace que no esté en una cita literal."));
}

TEST(Separar, SplitsTheAnswerAtTheMarkerOrAtABareBlock) {
  // Shared by the first five cases, which wrap the same quotation differently: exact marker, loose
  // marker, fenced JSON with no marker, a bare list, and JSON with prose around it. The first also
  // shows that spaces around the sentence are trimmed.
  const std::vector<Cita> una = {{"El envío cuesta $ 1.500.", "Precios", "Envío: 1500 pesos"}};
  struct Caso {
    std::string respuesta;
    Entrega esperada;
  } casos[] = {
      {"Hola.\n<<<FUENTES>>>\n{\"fuentes\": [{\"frase\": \" El envío cuesta $ 1.500. \", \"fuente\": \"Precios\", "
       "\"cita\": \"Envío: 1500 pesos\"}]}",
       {"Hola.", una}},
      {"Hola.\n<<< fuentes >>>\n{\"fuentes\": [{\"frase\": \"El envío cuesta $ 1.500.\", \"fuente\": \"Precios\", "
       "\"cita\": \"Envío: 1500 pesos\"}]}",
       {"Hola.", una}},
      {"Hola.\n\n```json\n{\"fuentes\": [{\"frase\": \"El envío cuesta $ 1.500.\", \"fuente\": \"Precios\", "
       "\"cita\": \"Envío: 1500 pesos\"}]}\n```",
       {"Hola.", una}},
      {"Hola.\n[{\"frase\": \"El envío cuesta $ 1.500.\", \"fuente\": \"Precios\", \"cita\": \"Envío: 1500 pesos\"}]",
       {"Hola.", una}},
      {"Hola.\n<<<FUENTES>>>\nAcá van: {\"fuentes\": [{\"frase\": \"El envío cuesta $ 1.500.\", \"fuente\": "
       "\"Precios\", \"cita\": \"Envío: 1500 pesos\"}]} listo",
       {"Hola.", una}},
      {"Hola.\n<<<FUENTES>>>\n{\"fuentes\": [{\"frase\": \"x\", \"cita\": \"  \"}, {\"cita\": \"sola\"}, 7]}",
       {"Hola.", {{"", "", "sola"}}}},
      {"Hola.\n<<<FUENTES>>>\n{\"fuentes\": [", {"Hola.", {}}},
      {"  Hola, ¿qué tal?  ", {"Hola, ¿qué tal?", {}}},
      {"Hola \xff.\n<<<FUENTES>>>\n[{\"cita\": \"sola\"}]", {"Hola \uFFFD.", {{"", "", "sola"}}}},
  };
  // The later cases cover damaged input. A blank quotation and the bare 7 are skipped, while an
  // entry with just a quotation stays with its other fields empty. JSON cut off midway gives no
  // quotations, yet the text still ends at the marker, and an invalid byte becomes the replacement
  // character.
  for (const Caso& c : casos) EXPECT_EQ(agente_nuevo::separar(true, c.respuesta), c.esperada) << c.respuesta;
  // With the mode off nothing is split or trimmed: the outer spaces and the marker itself survive.
  EXPECT_EQ(agente_nuevo::separar(false, " Hola <<<FUENTES>>> {} "), (Entrega{" Hola <<<FUENTES>>> {} ", {}}));
}

// The prices are written both ways, "1.500" in one entry and "1500" in another, so quotations have
// to match across the thousands dot.
Material material_de_precios() {
  Material m;
  m.entradas = {{"Customer Journey", "Saludá con calma.", true},
                {"Lista de precios", "Espresso 1.500 pesos.", true},
                {"Promociones", "Martes: 2x1 en medialunas. Envío: 1500 pesos.", true}};
  return m;
}

// The search ignores case and the thousands dot, so "2X1" finds "2x1" and "1500" finds "1.500".
// The source named by the model does not limit it: "Nada" matches no entry, yet its quotation is
// found in the journey.
TEST(CitasValidas, KeepsLiteralQuotationsReHomedToTheEntryThatHoldsThem) {
  const std::vector<Cita> citas = {
      {"f1", "Lista de precios", "martes: 2X1 en medialunas"},  // misnamed: really in Promociones
      {"f2", "Lista de precios", "$500"},                       // too short once folded
      {"f3", "Promociones", "Espresso 1500 pesos"},             // misnamed the other way
      {"f4", "Lista de precios", "Capuccino 2.000"},            // nowhere
      {"f5", "Nada", "Saludá con calma"},
  };
  // Survivors keep their order and the model's own spelling of the quotation; the source name is
  // what gets corrected.
  const std::vector<Cita> esperadas = {{"f1", "Promociones", "martes: 2X1 en medialunas"},
                                       {"f3", "Lista de precios", "Espresso 1500 pesos"},
                                       {"f5", "Customer Journey", "Saludá con calma"}};
  EXPECT_EQ(agente_nuevo::citas_validas(citas, material_de_precios()), esperadas);
}

TEST(RecortarSinCita, RemovesEachSentenceWhoseDataNoQuotationOfItBacks) {
  struct Caso {
    std::string texto;
    std::vector<Cita> citas;
    std::optional<std::string> queda;
    std::vector<std::string> motivos;
  } casos[] = {
      {"El envío cuesta $ 1.500. Gracias por escribir.",
       {{"el envío cuesta $ 1.500", "Promociones", "Envío: 1500 pesos"}},
       "El envío cuesta $ 1.500. Gracias por escribir.",
       {}},
      {"El envío cuesta $ 1.500. Gracias por escribir.",
       {{"El envío cuesta $ 1.500.", "Promociones", "Envío: 1.600"}},
       "Gracias por escribir.",
       {"un número sin cita en su frase (4 cifras)"}},
      {"Abrimos a las 9. Tarda 3 días. Hola de nuevo.",
       {},
       "Abrimos a las 9. Hola de nuevo.",
       {"un número sin cita en su frase (1 cifras)"}},
      {"Tarda 3 días.", {{"Tarda 3 días.", "Promociones", "llega en 3 dias"}}, "Tarda 3 días.", {}},
      {"El envío (a todo el país) cuesta 1500.",
       {{"El envío cuesta 1500.", "Promociones", "Envío: 1500 pesos"}},
       std::nullopt,
       {"un número sin cita en su frase (4 cifras)"}},
      {"Llamá al 4567-8901 cuando quieras. Gracias.",
       {{"Llamá al 4567-8901 cuando quieras.", "x", "internos 4567 y 8901"}},
       "Gracias.",
       {"un teléfono sin cita en su frase"}},
      {"Llamá al 011 4567-8901 cuando quieras. Gracias.",
       {{"Llamá al 011 4567-8901 cuando quieras.", "x", "Teléfono: (011) 4567 8901"}},
       "Llamá al 011 4567-8901 cuando quieras. Gracias.",
       {}},
      {"Mirá https://cafe.example/Menu ahora. Escribí a Hola@Cafe.example si querés. Listo.",
       {{"Mirá https://cafe.example/Menu ahora.", "x", "el menú está en https://cafe.example/menu"}},
       "Mirá https://cafe.example/Menu ahora. Listo.",
       {"un enlace o correo sin cita en su frase"}},
      {"Son 25 minutos.", {}, std::nullopt, {"un número sin cita en su frase (2 cifras)"}},
      {"A. Son 25 minutos.", {}, std::nullopt, {"un número sin cita en su frase (2 cifras)"}},
      {"Primer párrafo.\n\nCuesta 2,5 kilos.\n\nÚltimo párrafo.",
       {},
       "Primer párrafo.\n\nÚltimo párrafo.",
       {"un número sin cita en su frase (1 cifras)"}},
  };
  // Numbers compare by their digits, so "1.500" is backed by "1500" but not by "1.600". A phone
  // matches across brackets, spaces and hyphens, but not when its halves are separate numbers, as
  // in "4567 y 8901". An uncited "a las 9" stays, while an uncited "3 días" goes.
  for (const Caso& c : casos) {
    const auto [queda, motivos] = agente_nuevo::recortar_sin_cita(c.texto, c.citas);
    // No value means nothing useful is left, which includes a remainder as small as "A.". When a
    // middle paragraph goes, its neighbours stay separated by one blank line.
    EXPECT_EQ(queda, c.queda) << c.texto;
    // The reason gives the kind of datum and, for numbers, how many digits it has, not the number
    // itself: "1.500" is reported as 4 cifras.
    EXPECT_EQ(motivos, c.motivos) << c.texto;
  }
}

TEST(Revisar, ReportsTheTrimAsOneMoreActionOfTheReview) {
  // The review's own source holds both claims, so in these cases what decides whether "Tarda 3
  // días." stays is its quotation, checked against the material.
  revision_final::Fuente fuente;
  fuente.textos = {"Tarda 3 días en llegar.", "Abrimos a las 9."};
  Material m;
  m.entradas = {{"Envíos", "Tarda 3 días en llegar.", true}};
  const std::vector<Cita> buena = {{"Tarda 3 días.", "Envíos", "Tarda 3 días en llegar"}};
  struct Caso {
    bool nuevo;
    std::string texto;
    std::vector<Cita> citas;
    std::string queda;
    std::vector<validadores::Accion> acciones;
  } casos[] = {
      {true, "Tarda 3 días. Abrimos a las 9.", buena, "Tarda 3 días. Abrimos a las 9.", {}},
      {true,
       "Tarda 3 días. Abrimos a las 9.",
       {},
       "Abrimos a las 9.",
       {{"dato_sin_cita_de_la_fuente", "un número sin cita en su frase (1 cifras)", "Tarda 3 días. Abrimos a las 9."}}},
      {true,
       "Tarda 3 días.",
       {},
       "",
       {{"sin_nada_util_despues_de_recortar", "un número sin cita en su frase (1 cifras)", "Tarda 3 días."}}},
      {false, "Tarda 3 días.", {}, "Tarda 3 días.", {}},
  };
  // Each action carries the reason and the whole text as it was before the trim. If nothing is
  // left, the reply is an empty string and the action has a different name, so callers can tell it
  // from a partial trim. With the mode off, the same uncited sentence passes without any action.
  for (const Caso& c : casos) {
    const revision_final::Revisada r = agente_nuevo::revisar(c.nuevo, c.texto, fuente, c.citas, m);
    EXPECT_EQ(r.respuesta, c.queda) << c.texto;
    EXPECT_EQ(r.acciones, c.acciones) << c.texto;
  }
}

}  // namespace
