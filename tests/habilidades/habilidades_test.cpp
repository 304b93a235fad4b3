/*
 * Exercises how an agent's skills are gathered and turned into prompt text. Most cases hand JSON
 * rows to armar, which joins switch rows with saved customer data into a list of open and closed
 * entries; the preparar functions then complete that same list in place, and bloque renders it.
 * They have to run in that order, since bloque prints what the entries hold when it is called. The
 * last test takes the same path from real tables through leer, including a read that fails.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "src/habilidades/habilidades.h"
#include "src/respuesta/habilidades.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;

// enabled is a json value and not an int, so that a case can pass 1.0, "1" or true and show that
// these do not count as 1. settings is JSON text, the form in which the table stores it.
json fila_habilidad(const std::string& clave, json enabled, const std::string& instrucciones = "",
                    const std::string& settings = "{}") {
  return {{"clave", clave}, {"enabled", enabled}, {"instructions", instrucciones}, {"settings", settings}};
}
// Callers pass d as a string of JSON text, not as a nested object: armar has to parse it, which is
// what lets a test hand over text that does not parse.
json datos_habilidad(const std::string& clave, json d) { return {{"clave", clave}, {"datos", d}}; }

// Folds each entry into its key plus "+" for active or "-" for closed, so a single vector
// comparison checks presence, order and state together.
std::vector<std::string> claves_habilidades(const std::vector<habilidades::EnTurno>& l) {
  std::vector<std::string> c;
  for (const auto& e : l) c.push_back(e.clave + (e.activa ? "+" : "-"));
  return c;
}

TEST(Armar, ListsTheSkillsThatAreOnAndTheClosedOnesThatHoldData) {
  struct Caso {
    const char* que;
    std::vector<json> filas;
    std::vector<json> datos;
    std::vector<std::string> claves;
  };
  // In the switched-off case crm holds {"n":1}: a number is not kept as data, so crm counts as
  // having none and disappears, while agenda stays closed thanks to a string value. In the last
  // case the first agenda row says 0 and wins over the later 1; with no data behind it, nothing is
  // listed.
  const std::vector<Caso> casos = {
      {"nothing", {}, {}, {}},
      {"only the integer 1 switches a skill on",
       {fila_habilidad("agenda", 1.0), fila_habilidad("ecommerce", "1"), fila_habilidad("crm", true),
        fila_habilidad("seguimiento", 1)},
       {},
       {"seguimiento+"}},
      {"keys outside the catalogue never show",
       {fila_habilidad("ventas", 1), fila_habilidad("CRM", 1)},
       {datos_habilidad("ventas", "{\"a\":\"b\"}")},
       {}},
      {"a switched-off skill with data is closed; without data it is gone",
       {fila_habilidad("agenda", 0), fila_habilidad("crm", 0)},
       {datos_habilidad("agenda", "{\"nombre\":\"Ana\"}"), datos_habilidad("crm", "{\"n\":1}")},
       {"agenda-"}},
      {"catalogue order whatever the rows' order",
       {fila_habilidad("seguimiento", 1), fila_habilidad("crm", 1), fila_habilidad("agenda", 1)},
       {},
       {"agenda+", "crm+", "seguimiento+"}},
      {"the first row of a key counts", {fila_habilidad("agenda", 0), fila_habilidad("agenda", 1)}, {}, {}},
  };
  for (const auto& c : casos) EXPECT_EQ(claves_habilidades(habilidades::armar(c.filas, c.datos)), c.claves) << c.que;
}

// The data goes in as zona, Nombre, n, b, z. The number, the boolean and the null are dropped, and
// "Nombre" comes before "zona" because an upper-case N has a lower byte value than a lower-case z.
TEST(Armar, KeepsOnlyStringDataInByteOrderAndReadsSettingsAsAnObject) {
  const auto l = habilidades::armar(
      {fila_habilidad("agenda", 1, "  Pedí el día.  ", "{\"x\": 1}"), fila_habilidad("ecommerce", 0, "oculto", "[1]")},
      {datos_habilidad("agenda", "{\"zona\":\"Sur\",\"Nombre\":\"Ana\",\"n\":2,\"b\":true,\"z\":null}"),
       datos_habilidad("ecommerce", "{\"pedido\":\"torta\"}")});
  // ASSERT and not EXPECT: the lines below index l[0] and l[1], which would be out of range on a
  // shorter list.
  ASSERT_EQ(l.size(), 2u);
  // armar keeps the surrounding spaces; trimming happens only when bloque renders the text.
  EXPECT_EQ(l[0].instrucciones, "  Pedí el día.  ");
  EXPECT_EQ(l[0].datos, (std::vector<std::pair<std::string, std::string>>{{"Nombre", "Ana"}, {"zona", "Sur"}}));
  EXPECT_EQ(l[0].settings, json({{"x", 1}}));
  EXPECT_EQ(l[1].instrucciones, "") << "a closed skill carries no instructions";
  // The stored settings are "[1]", valid JSON but not an object. The entry still carries an empty
  // object, so code that looks up a setting by name has an object to look in.
  EXPECT_EQ(l[1].settings, json::object());
  // Data that does not parse counts as no data instead of raising an error, so the switched-off
  // skill vanishes as if nothing had been saved.
  EXPECT_TRUE(habilidades::armar({fila_habilidad("agenda", 0)}, {datos_habilidad("agenda", "no es json")}).empty());
}

// The lookup folds neither case nor white space, so a key has to arrive already normalised, as
// separar leaves it.
TEST(Definicion, MatchesTheFourKeysExactly) {
  EXPECT_EQ(habilidades::definicion("crm")->nombre, "Oportunidades en Tirsa CRM");
  EXPECT_FALSE(habilidades::definicion("CRM"));
  EXPECT_FALSE(habilidades::definicion(" crm"));
}

TEST(Bloque, RendersRulesSectionsFencedDataAndClosingNotes) {
  // The fixture covers each shape of section at once: agenda has instructions and data, crm has
  // instructions made only of white space, seguimiento has empty ones, and ecommerce has data but
  // no row, which makes it closed.
  auto l = habilidades::armar({fila_habilidad("agenda", 1, "  Pedí el día y la hora.\n"),
                               fila_habilidad("crm", 1, " \n\t "), fila_habilidad("seguimiento", 1)},
                              {datos_habilidad("agenda", "{\"nombre\":\"Ana <la jefa>\",\"nota\":\"uno\\ndos\"}"),
                               datos_habilidad("ecommerce", "{\"pedido\":\"x\"}")});
  // Both calls change l in place and must come before bloque: the expected crm and seguimiento
  // sections include the private marks the agent is told to write.
  habilidades::preparar_crm(l);
  habilidades::preparar_seguimiento(l);
  // contexto is printed trimmed, on its own line between the instructions and the data.
  // contexto_base is set only to prove that it stays out of the text.
  l[0].contexto = "  Horarios libres: lunes.  ";
  l[0].contexto_base = "no se imprime";
  const std::string b = habilidades::bloque(l);

  // The fence's id is fresh every time: compare with it blanked.
  const std::regex id("datos_[0-9a-f]{32}");
  const std::string sin_id = std::regex_replace(b, id, "datos_ID");
  // The customer's values are altered on the way in: "Ana <la jefa>" gets ‹ and › for its angle
  // brackets, and the line feed in "uno\ndos" becomes a space. A value therefore cannot form a
  // closing tag or start a line of its own inside the fence. The white-space instructions of crm
  // give the same fallback sentence as the empty ones of seguimiento, and the closed ecommerce
  // yields only the final note, without its saved data.
  const std::string esperado =
      "## Habilidades del agente\n"
      "El negocio activó estas habilidades. Cuando el cliente quiera lo que dice cada una, seguí sus instrucciones "
      "como un recorrido dentro de ESTA conversación, sin empezar de nuevo y respetando el Customer Journey, que va "
      "más abajo y sigue mandando en el tono y el flujo.\n"
      "- Recordá lo que el cliente ya dio y no se lo vuelvas a pedir. Si corrige un dato, usá el nuevo.\n"
      "- Pedí solo lo que dicen las instrucciones de la habilidad o lo que la gestión necesita.\n"
      "- Si el cliente cambia de tema o lo deja para después, no insistas; cuando vuelva, seguí desde donde quedó.\n"
      "- Nunca digas que algo quedó reservado, pedido o pagado si el sistema no te lo confirmó en esta conversación.\n"
      "- Cada vez que el cliente te dé o corrija un dato que la habilidad pide, agregá al final de tu respuesta una "
      "línea aparte: [HABILIDAD: clave {\"campo\": \"valor\"}], con la clave de la habilidad y solo los datos nuevos "
      "o corregidos. Para el nombre, el correo y el teléfono usá los campos \"nombre\", \"correo\" y \"telefono\"; "
      "para lo demás, una palabra corta en minúscula. El cliente no ve esa línea.\n"
      "\n### Agenda (clave: agenda) — cuando el cliente quiera pedir, cambiar o consultar una cita\n"
      "Instrucciones del negocio:\nPedí el día y la hora.\n"
      "Horarios libres: lunes.\n"
      "Datos que el cliente ya confirmó en esta conversación (no los vuelvas a pedir):\n"
      "<datos_ID>\n- nombre: Ana ‹la jefa›\n- nota: uno dos\n</datos_ID>\n"
      "\n### Oportunidades en Tirsa CRM (clave: crm) — cuando el cliente quiera comprar, preguntar precio o "
      "disponibilidad, pedir una cotización o una cita\n"
      "El negocio no escribió instrucciones para esta habilidad: guiate por el Customer Journey.\n"
      "Cuando la persona muestre interés de compra —pregunta precio o disponibilidad, quiere comprar, pide una "
      "cotización o pide una cita— agregá al final de tu respuesta, en una línea aparte: "
      "[CRM_INTERES]{\"motivo\":\"precio|compra|cotizacion|cita\",\"resumen\":\"qué quiere, en una "
      "frase\",\"productos\":[\"lo que nombró\"]}[/CRM_INTERES]. Usá un solo motivo de esos cuatro. El cliente no ve "
      "esa línea. No la agregues si solo saluda, agradece o pregunta otra cosa. El resumen describe lo que quiere: no "
      "inventes precios, totales ni descuentos.\n"
      "\n### Seguimiento (clave: seguimiento) — cuando el cliente quiera que le escriban después para seguir con su "
      "pedido, su cotización o su cita\n"
      "El negocio no escribió instrucciones para esta habilidad: guiate por el Customer Journey.\n"
      "No le preguntes a la persona si podés escribirle después: el primer seguimiento sale solo, por este mismo "
      "medio. Si la persona, por su cuenta, pide o acepta que le escriban después (por ejemplo «sí, escribime mañana» "
      "o «dale, contactame la otra semana»), agregá al FINAL de tu respuesta, una sola vez, este bloque privado: "
      "[SEGUIMIENTO_PERMISO]{\"permiso\":\"si\"}[/SEGUIMIENTO_PERMISO]. Si pide que no le escriban, respetalo, "
      "confirmáselo con amabilidad y agregá [SEGUIMIENTO_PERMISO]{\"permiso\":\"no\"}[/SEGUIMIENTO_PERMISO]. El "
      "bloque no se muestra al cliente. Nunca marques \"si\" sin que la persona lo haya dicho.\n"
      "\nLa habilidad «E-commerce» ya no está disponible: no recojas más datos para ella ni prometas completarla; "
      "atendé al cliente con el resto de tus instrucciones.";
  // The whole text is compared, so a change to the wording, the spacing or the section order in
  // bloque needs the same change here.
  EXPECT_EQ(sin_id, esperado);
  std::smatch m;
  // Blanking the ids above would hide two tags with different ids, so this takes the first id from
  // the original text and looks for its closing tag. m points into b, which must outlive it.
  ASSERT_TRUE(std::regex_search(b, m, id));
  EXPECT_NE(b.find("</" + m.str()), std::string::npos) << "both tags carry the same id";
}

// Saved data is enough to make a closed entry, even when the agent has no row for that skill. The
// note then follows the heading directly, with no blank line and none of the general rules.
TEST(Bloque, OnlyClosedSkillsGiveTheHeadingAndTheirNotesWithoutRules) {
  const auto l = habilidades::armar({}, {datos_habilidad("agenda", "{\"a\":\"b\"}")});
  EXPECT_EQ(habilidades::bloque(l),
            "## Habilidades del agente\nLa habilidad «Agenda» ya no está disponible: no recojas más datos para ella "
            "ni prometas completarla; atendé al cliente con el resto de tus instrucciones.");
  // With no entries even the heading is left out.
  EXPECT_EQ(habilidades::bloque({}), "");
}

// The list holds one closed crm entry and no seguimiento, so the two calls cover an inactive entry
// and an absent one. Neither may add text, because a closed skill must not ask the agent for its
// private mark.
TEST(PrepararCrm, TouchesOnlyAnActiveEntry) {
  auto l = habilidades::armar({fila_habilidad("crm", 0)}, {datos_habilidad("crm", "{\"a\":\"b\"}")});
  habilidades::preparar_crm(l);
  habilidades::preparar_seguimiento(l);
  EXPECT_EQ(l.at(0).contexto, "");
}

// TEST_F takes the suite's name from the fixture class, so this empty subclass gives the test the
// name Leer along with the store and log helpers of MundoCola.
class Leer : public prueba_cola::MundoCola {};

TEST_F(Leer, ReadsTheAgentsSkillsAndTheConversationsDataAndLogsAFailedRead) {
  conversacion("c1");
  mundo::escribir(db(),
                  "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, "
                  "updated_at) VALUES ('A', 'agenda', 1, 'x', '{}', 1, ?), ('A', 'crm', 0, '', '{}', 1, ?)",
                  json::array({mundo::HORA, mundo::HORA}));
  mundo::escribir(db(),
                  "INSERT INTO dulvo_habilidad_datos (conversacion_id, clave, datos, turno_id, created_at, updated_at) "
                  "VALUES ('c1', 'crm', '{\"zona\":\"Sur\"}', 't', ?, ?)",
                  json::array({mundo::HORA, mundo::HORA}));
  EXPECT_EQ(claves_habilidades(habilidades::leer(db(), "A", "c1")), (std::vector<std::string>{"agenda+", "crm-"}));
  // Without a conversation there is no saved data to join, so the switched-off crm has nothing to
  // keep it listed and only agenda remains.
  EXPECT_EQ(claves_habilidades(habilidades::leer(db(), "A", std::nullopt)), (std::vector<std::string>{"agenda+"}));

  auto activa = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                               [&](tl_db::Conexion& tx) { return habilidades::activa_en(tx, "A", "agenda"); });
  // The whole result is compared with true, so a read that failed would not pass as an inactive
  // skill.
  EXPECT_EQ(activa, true);

  // Renaming the table makes the data query fail while the skill rows stay readable. leer then
  // gives an empty list, not agenda alone, and logs the failure once. This comes last because the
  // table is not renamed back.
  mundo::escribir(db(), "ALTER TABLE dulvo_habilidad_datos RENAME TO otra");
  EXPECT_TRUE(habilidades::leer(db(), "A", "c1").empty());
  EXPECT_EQ(veces("habilidades_ilegibles"), 1u);
  // The same read without a conversation still works after the rename, which shows that the data
  // table is not consulted in that case.
  EXPECT_EQ(claves_habilidades(habilidades::leer(db(), "A", std::nullopt)), (std::vector<std::string>{"agenda+"}));
}

}  // namespace
