// The hand-over verdicts against a scripted engine: the exact prompts, what the program's rules overturn, and how
// each verdict fails (the classifier closed, its audit and the did-it-answer verdict open).
#include "src/respuesta/derivacion.h"
#include "tests/respuesta/golden.h"
#include "tests/respuesta/motor_guionado.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/respuesta/derivacion_textos.h"
#include "src/respuesta/respondio.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"

namespace {

using derivacion::Veredicto;
using presupuesto::Mensaje;

using prueba::MotorGuionado;

const std::string AGENTE = "Tienda Sol";
const std::string CONDICIONES_DERIVACION =
    "Pasar a una persona si el cliente reporta un pedido dañado y da su número de orden.";
// The outer blanks, the quotes and the braces pass through the building of the prompts, so the
// golden files also pin how such characters come out.
const std::string MENSAJE = "  Es la orden 4512 \"urgente\" {}  ";

// One customer message and one reply. The quotes given as evidence below are taken from the first
// one, which lets them pass the factual check.
std::vector<Mensaje> historial_corto() {
  return {{"m1", "hola, mi pedido llegó roto", "2025-03-04T09:05:33.120Z", 1, false},
          {"m2", "Lo siento mucho, ¿me das tu número de orden?", "2025-03-04T09:06:01.000Z", 2, true}};
}

// Runs the classifier with the shared conditions and agent. nullopt means that no verdict was
// sought, which differs from a verdict against handing over.
std::optional<Veredicto> clasificar(MotorGuionado& m, const std::vector<Mensaje>& historial,
                                    const std::string& mensaje = MENSAJE) {
  return derivacion::clasificar_con(m.motor(), CONDICIONES_DERIVACION, historial, AGENTE, mensaje);
}

// What the classifier returns when the engine gives nothing usable: hand over to a person, with a
// fixed reason. This is what failing closed means here.
Veredicto sin_veredicto() {
  Veredicto v;
  v.asignar_agente = true;
  v.motivo = std::string(derivacion::textos::SIN_VEREDICTO);
  return v;
}

TEST(Derivacion, AsksTheEngineWithTheExactPrompts) {
  MotorGuionado m;
  // The replies are used in order: the classifier, its audit, and then the did-it-answer verdict.
  m.respuestas = {
      R"({"asignar_agente": true, "motivo": "El cliente reporta un pedido dañado y dio su número de orden 4512.",
                      "tipo_condicion": "otra", "evidencia": ["orden 4512"]})",
      R"({"consistente": true})", R"({"respondio": true})"};
  const auto v = clasificar(m, historial_corto());
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->asignar_agente);
  EXPECT_EQ(derivacion::no_pudo_responder(m.motor(), MENSAJE, "Lamento lo ocurrido. Ya registré la orden 4512.",
                                          historial_corto(), AGENTE),
            std::nullopt);
  // An ASSERT, because the lines below index the three prompts.
  ASSERT_EQ(m.prompts.size(), 3u);
  EXPECT_EQ(m.prompts[0], prueba_respuesta::golden("clasificador.txt"));
  EXPECT_EQ(m.prompts[1], prueba_respuesta::golden("auditoria.txt"));
  EXPECT_EQ(m.prompts[2], prueba_respuesta::golden("respondio.txt"));
}

TEST(Derivacion, TheClassifierFailsClosedAndItsAuditFailsOpen) {
  // The evidence repeats the customer's words, so the factual check passes and the case gets as
  // far as the audit.
  const std::string a_humano =
      R"({"asignar_agente": true, "motivo": "Pedido roto", "evidencia": ["mi pedido llegó roto"]})";
  // llamadas separates the paths: 1 means that the classifier's reply ended the matter, 2 that the
  // audit was asked too.
  struct Caso {
    const char* que;
    std::deque<std::optional<std::string>> respuestas;
    std::optional<Veredicto> esperado;
    std::size_t llamadas;
  };
  Veredicto entregado;
  entregado.asignar_agente = true;
  entregado.motivo = "Pedido roto";
  entregado.evidencia = {"mi pedido llegó roto"};
  Veredicto rechazado = entregado;
  // Builds the expected refusal with the same method the program offers, so the reason and the
  // evidence stay and just the decision and the gate change.
  rechazado.rechazar_por_consistencia();
  // The two steps treat bad replies in opposite ways. The string "true" is no decision for the
  // classifier and leads to a hand-over, while the string "no" is no refusal for the audit and
  // leaves the hand-over standing. Prose around an object is tolerated, but a broken first object
  // is not skipped in favour of a second.
  const Caso casos[] = {
      {"no answer", {std::nullopt}, sin_veredicto(), 1},
      {"no JSON", {"No sé qué decirte."}, sin_veredicto(), 1},
      {"a boolean written as a string", {R"({"asignar_agente": "true", "motivo": "x"})"}, sin_veredicto(), 1},
      {"no decision", {R"({"motivo": "x"})"}, sin_veredicto(), 1},
      {"a broken first object hides a sound one",
       {R"({"asignar_agente": tru} {"asignar_agente": false})"},
       sin_veredicto(),
       1},
      {"an object around prose", {"Claro: " + a_humano + " gracias", R"({"consistente": true})"}, entregado, 2},
      {"the audit does not answer", {a_humano, std::nullopt}, entregado, 2},
      {"the audit gives no JSON", {a_humano, "sí"}, entregado, 2},
      {"the audit says no as a string", {a_humano, R"({"consistente": "no"})"}, entregado, 2},
      {"the audit refuses", {a_humano, R"({"consistente": false, "razon": "es de otro día"})"}, rechazado, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    MotorGuionado m;
    m.respuestas = c.respuestas;
    EXPECT_EQ(clasificar(m, historial_corto()), c.esperado);
    EXPECT_EQ(m.prompts.size(), c.llamadas);
  }
  // Pins the gate's name and the reversed decision directly, since the case above compares against
  // a value made by the same method.
  EXPECT_EQ(rechazado.gate, "c5_consistencia");
  EXPECT_FALSE(rechazado.asignar_agente);
}

// Each case gives the classifier's reply and what the program's rules make of it. Health skips the
// test of the quotes: "me desmayé" is not in the history and the hand-over stands. When a
// complaint both lacks data and has a false quote, the gate names the quote, but the complaint is
// still marked as in progress.
TEST(Derivacion, ProgramRulesOverturnAHandOver) {
  // The text the quotes are tested against. Of "paquete llegó roto caja mojada sin etiqueta" only
  // the last word is missing, 6 of 7 or about 86 percent; with "falta etiqueta" two are missing, 5
  // of 7 or about 71 percent, which is too few.
  const std::vector<Mensaje> historial = {
      {"m1", "el paquete llegó roto y la caja mojada sin nada", "2025-03-04T09:05:33.120Z", 1, false}};
  struct Caso {
    const char* que;
    std::string respuesta;
    bool asignar;
    std::string gate;
    bool queja_en_curso;
    // 1 when a rule overturns the hand-over or there was none to begin with, so that no audit is
    // spent on it; 2 when the hand-over reaches the audit.
    std::size_t llamadas;
  } casos[] = {
      {"6 of 7 words of a quote are enough",
       R"({"asignar_agente": true, "evidencia": ["paquete llegó roto caja mojada sin etiqueta"]})", true, "", false, 2},
      {"5 of 7 are not", R"({"asignar_agente": true, "evidencia": ["paquete llegó roto caja mojada falta etiqueta"]})",
       false, "c5_factual", false, 1},
      {"case and spacing do not matter", R"({"asignar_agente": true, "evidencia": ["EL  Paquete\nllegó ROTO"]})", true,
       "", false, 2},
      {"a quote of short words holds", R"({"asignar_agente": true, "evidencia": "ok, sí"})", true, "", false, 2},
      {"health goes to a person unchecked",
       R"({"asignar_agente": true, "tipo_condicion": "Salud ", "evidencia": ["me desmayé"]})", true, "", false, 2},
      {"a complaint missing data",
       R"({"asignar_agente": true, "tipo_condicion": "queja", "datos_pendientes": ["foto"]})", false, "c2_queja", true,
       1},
      {"a complaint missing data, not handed over",
       R"({"asignar_agente": false, "tipo_condicion": "queja", "datos_pendientes": "foto"})", false, "", true, 1},
      {"a complaint whose quote fails",
       R"({"asignar_agente": true, "tipo_condicion": "queja", "datos_pendientes": ["foto"], "evidencia": ["nunca dije esto"]})",
       false, "c5_factual", true, 1},
      {"only the first six quotes are kept and tested",
       R"({"asignar_agente": true, "evidencia": ["paquete", "roto", "caja", "mojada", "llegó", "sin", "inventado"]})",
       true, "", false, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    MotorGuionado m;
    // The audit's approval is scripted even for cases that never ask for it; the number of prompts
    // shows whether it was used.
    m.respuestas = {c.respuesta, R"({"consistente": true})"};
    const auto v = clasificar(m, historial, "hola otra vez");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->asignar_agente, c.asignar);
    EXPECT_EQ(v->gate, c.gate);
    EXPECT_EQ(v->queja_en_curso, c.queja_en_curso);
    // The seventh quote, "inventado", is not in the history; it is dropped before the test and so
    // cannot overturn the hand-over.
    EXPECT_LE(v->evidencia.size(), 6u);
    EXPECT_EQ(m.prompts.size(), c.llamadas);
  }
}

// Without a message there is nothing to classify and the engine is not called. Without a history
// the hand-over stands on the classifier's word alone, with one prompt and the reason trimmed.
TEST(Derivacion, ABlankMessageGetsNoVerdictAndNoHistoryNoAudit) {
  MotorGuionado m;
  EXPECT_EQ(clasificar(m, historial_corto(), " \n\t "), std::nullopt);
  EXPECT_TRUE(m.prompts.empty());
  m.respuestas = {R"({"asignar_agente": true, "motivo": "  Quiere una persona  "})"};
  const auto v = clasificar(m, {});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->asignar_agente);
  EXPECT_EQ(v->motivo, "Quiere una persona");
  EXPECT_EQ(m.prompts.size(), 1u);
}

TEST(Derivacion, TheHistoryTextKeepsTheLastEntriesAndCountsTheRest) {
  std::vector<Mensaje> historial;
  // Even numbers are the agent's messages, so message 6, the first one kept out of 45 with a limit
  // of 40, must carry the agent's name.
  for (int i = 1; i <= 45; ++i)
    historial.push_back({"m", "mensaje " + std::to_string(i), "2025-03-04T09:05:33.120Z", i, i % 2 == 0});
  const std::string cuarenta = derivacion::historial_recortado(historial, AGENTE, 40);
  EXPECT_TRUE(cuarenta.starts_with("(… 5 mensajes anteriores omitidos …)\n[2025-03-04 09:05] Tienda Sol: mensaje 6\n"))
      << cuarenta;
  EXPECT_TRUE(cuarenta.ends_with("\n[2025-03-04 09:05] Cliente: mensaje 45"));
  EXPECT_TRUE(
      derivacion::historial_recortado(historial, AGENTE, 14).starts_with("(… 31 mensajes anteriores omitidos …)\n"));

  MotorGuionado m;
  // The hand-over has no evidence to test, so it goes on to the audit and both prompts can be
  // compared.
  m.respuestas = {R"({"asignar_agente": true})", R"({"consistente": true})"};
  clasificar(m, historial);
  ASSERT_EQ(m.prompts.size(), 2u);
  // The classifier sees the last 40 messages and the audit the last 14: 45 less 40 leaves 5
  // omitted, and 45 less 14 leaves 31.
  EXPECT_NE(m.prompts[0].find("'''\n(… 5 mensajes anteriores omitidos …)\n"), std::string::npos);
  EXPECT_NE(m.prompts[1].find("'''\n(… 31 mensajes anteriores omitidos …)\n"), std::string::npos);

  // The time shown needs the date and the time up to the minute, 16 characters. With 15, or with
  // no date, the line has no stamp and the message is still shown.
  struct Caso {
    std::string creado;
    std::string linea;
  } casos[] = {
      {"2025-03-04T09:05:33.120Z", "[2025-03-04 09:05] Cliente: hola"},
      {"2025-03-04T09:05", "[2025-03-04 09:05] Cliente: hola"},
      {"2025-03-04T09:0", "Cliente: hola"},
      {"", "Cliente: hola"},
      {"2025-03-0ñT09:05:33", "Cliente: hola"},  // a slice would split a character
  };
  for (const Caso& c : casos)
    EXPECT_EQ(derivacion::historial_recortado({{"m", "hola", c.creado, 1, false}}, AGENTE, 40), c.linea) << c.creado;
}

TEST(Derivacion, TheComplaintInstruction) {
  // The blank item is left out and the others are joined with "; ".
  const std::string con = derivacion::hint_de_queja({"número de orden", " ", "foto"});
  EXPECT_NE(con.find("lo que falta: número de orden; foto. NO digas"), std::string::npos) << con;
  EXPECT_TRUE(con.starts_with("## Queja en curso — instrucción del sistema para ESTE turno\nEl cliente está"));
  EXPECT_TRUE(con.ends_with("el sistema hará el pase al equipo automáticamente."));
  // An empty list falls back to a general phrase, so the instruction never has a gap where the
  // missing data should be named.
  EXPECT_NE(derivacion::hint_de_queja({}).find("lo que falta: los datos que exige tu flujo de quejas. NO"),
            std::string::npos);
}

// The engine may write a list as a single string, so that counts as a list of one. Entries that
// are not strings or are empty are skipped, and a number, a blank string or a null pointer gives
// an empty list.
TEST(Derivacion, ListsAndQuotesAreReadLeniently) {
  const nlohmann::json j = nlohmann::json::parse(R"({"a": "  x ", "b": [" y", 3, "", "z"], "c": 5, "d": "  "})");
  EXPECT_EQ(derivacion::lista(&j["a"]), (std::vector<std::string>{"x"}));
  EXPECT_EQ(derivacion::lista(&j["b"]), (std::vector<std::string>{"y", "z"}));
  EXPECT_TRUE(derivacion::lista(&j["c"]).empty());
  EXPECT_TRUE(derivacion::lista(&j["d"]).empty());
  EXPECT_TRUE(derivacion::lista(nullptr).empty());
  // Lowercases accented letters too and turns each run of whitespace into one blank, which is why
  // quotes may differ in case and spacing.
  EXPECT_EQ(derivacion::normalizar("  ÁRBOL\t\n  Grande  "), "árbol grande");
  EXPECT_TRUE(derivacion::evidencia_sostenida("Pedidos", "mis pedidos"));
  // "pedido" is found inside "pedidos": a quoted word may be part of a longer one in the history.
  EXPECT_TRUE(derivacion::evidencia_sostenida("pedido", "mis pedidos"));

  // A reason that is not a string is dropped without spoiling the verdict, the kind is lowercased,
  // and a quote of 400 letters is cut to 300.
  const auto v = derivacion::interpretar(
      nlohmann::json::parse(R"({"asignar_agente": false, "motivo": 3, "tipo_condicion": "QUEJA", "evidencia": [")" +
                            std::string(400, 'a') + R"("]})"));
  EXPECT_EQ(v.motivo, "");
  EXPECT_EQ(v.tipo_condicion, "queja");
  EXPECT_EQ(v.evidencia, (std::vector<std::string>{std::string(300, 'a')}));
}

TEST(Derivacion, ReadsTheAgentsSettingsFromTheStore) {
  prueba::StoreTemporal store;
  const std::string hora = "2026-12-16T07:00:00.000Z";
  // The agent goes in before the settings row that names it.
  for (const auto& [sql, params] : {
           std::pair{"INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) "
                     "VALUES ('a1', 'Agente', 'claude', 1, ?, ?)",
                     nlohmann::json::array({hora, hora})},
           std::pair{"INSERT INTO dulvo_agente_config (agente_id, updated_at, conditions, check_response) "
                     "VALUES ('a1', ?, '  Queja con orden \n', 1)",
                     nlohmann::json::array({hora})},
       }) {
    const auto r = store.db().execute(sql, params);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // The conditions come back without their outer whitespace and the flag 1 as true.
  EXPECT_EQ(derivacion::leer(store.db(), "a1"), (derivacion::Condiciones{"Queja con orden", true}));
  ASSERT_TRUE(
      store.db()
          .execute("UPDATE dulvo_agente_config SET check_response = 0, conditions = ''", nlohmann::json::array())
          .has_value());
  EXPECT_EQ(derivacion::leer(store.db(), "a1"), (derivacion::Condiciones{"", false}));
  // An agent without a settings row reads like one with empty conditions and the check off; it is
  // not an error.
  EXPECT_EQ(derivacion::leer(store.db(), "sin-fila"), (derivacion::Condiciones{"", false}));
}

// The did-it-answer verdict.

TEST(Respondio, FixedRulesDecideWithoutTheEngine) {
  // The reasons the fixed rules can give: an empty reply, a promise to pass the matter on, or a
  // claim of having no access. nullopt means that no rule applied, not that the reply is good.
  const std::string vacia(derivacion::textos::VACIA), promete(derivacion::textos::PROMETE_TRASPASO),
      sin_acceso(derivacion::textos::SIN_ACCESO);
  // A promise needs both an action and someone to take it: "Tranquila, lo revisa" has no
  // destination and gives nothing, while adding "el equipo" does. A question that offers the
  // transfer is no promise, and words glued together do not match. Case is ignored, accented
  // capitals included.
  struct Caso {
    std::string respuesta;
    std::optional<std::string> motivo;
  } casos[] = {
      {"", vacia},
      {" \n\t", vacia},
      {"Te lo paso a revisión y te aviso.", promete},
      {"¿Querés que lo pase a revisión?", std::nullopt},
      {"Lo paso al equipo, ¿te parece?", std::nullopt},
      {"Lo revisa el equipo de ventas.", promete},
      {"La gestionan el departamento.", promete},
      {"Lo revisamos juntos.", std::nullopt},
      {"Tranquila, lo revisa el equipo", promete},
      {"Tranquila, lo revisa", std::nullopt},
      {"Este tema lo coordinael equipo", std::nullopt},
      {"Solo el equipo podrá revisar", promete},
      {"el equipo de soporte de la tienda va a revisar", std::nullopt},
      {"Ya mismo te voy a comunico con alguien.", promete},
      {"Te comunico con un asesor.", promete},
      {"Paso tu caso al área.", promete},
      {"Lo pasamos para que te contacten.", promete},
      {"Te paso con el equipo.", promete},
      {"Lo escalamos hoy.", promete},
      {"Pronto se comunicarán con vos.", promete},
      {"Lo atiende un compañero.", promete},
      {"Lo atiende un compañerote.", std::nullopt},  // a destination glued to more letters is none
      {"No puedo consultar tu pedido", sin_acceso},
      {"No puedo consultar el estado de tu pedido", std::nullopt},
      {"NO TENGO ACCESO A VER TU SUSCRIPCIÓN", sin_acceso},
      {"No tenemos acceso para verificar eso.", sin_acceso},
      {"El pan cuesta ₡1 000.", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(derivacion::sin_respuesta(c.respuesta), c.motivo) << c.respuesta;
}

// A reply is held to be unanswered just when the engine says so with a real boolean false; a
// missing or blank reason is then replaced by a fixed text. The string "false", broken JSON and
// silence all let the reply through.
TEST(Respondio, TheEngineDecidesTheRestAndFailsOpen) {
  struct Caso {
    std::optional<std::string> respuesta;
    std::optional<std::string> motivo;
  } casos[] = {
      {R"({"respondio": false, "motivo": "  "})", std::string(derivacion::textos::NO_ENCONTRO)},
      {R"({"respondio": false})", std::string(derivacion::textos::NO_ENCONTRO)},
      {R"(Listo: {"respondio": false, "motivo": " No dio el horario. "} fin)", "No dio el horario."},
      {R"({"respondio": "false"})", std::nullopt},
      {R"({"respondio": true, "motivo": "x"})", std::nullopt},
      {"no sé", std::nullopt},
      {R"({"respondio": fals})", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Caso& c : casos) {
    MotorGuionado m;
    m.respuestas = {c.respuesta};
    // The customer message and the reply are both plain, so no fixed rule settles the case and
    // exactly one prompt is sent.
    EXPECT_EQ(derivacion::no_pudo_responder(m.motor(), "¿A qué hora abren?", "Abrimos temprano.", {}, AGENTE), c.motivo)
        << c.respuesta.value_or("(nada)");
    EXPECT_EQ(m.prompts.size(), 1u);
  }
  std::vector<Mensaje> historial;
  // The messages have no date, so their lines carry no time stamp in the prompt.
  for (int i = 1; i <= 45; ++i) historial.push_back({"m", "mensaje " + std::to_string(i), "", i, false});
  MotorGuionado seis;
  derivacion::no_pudo_responder(seis.motor(), "¿A qué hora abren?", "Abrimos temprano.", historial, AGENTE);
  ASSERT_EQ(seis.prompts.size(), 1u);
  // This verdict sees the last 6 messages: 45 less 6 leaves 39 omitted, and the first one shown is
  // message 40.
  EXPECT_NE(seis.prompts[0].find("'''\n(… 39 mensajes anteriores omitidos …)\nCliente: mensaje 40\n"),
            std::string::npos);

  MotorGuionado m;
  // The empty reply is judged before the empty message, so it gets its reason even with no
  // question to answer. A blank message with a sound reply gives nullopt, and neither case calls
  // the engine.
  EXPECT_EQ(derivacion::no_pudo_responder(m.motor(), "", "   ", {}, AGENTE), std::string(derivacion::textos::VACIA));
  EXPECT_EQ(derivacion::no_pudo_responder(m.motor(), "  ", "Hola.", {}, AGENTE), std::nullopt);
  EXPECT_TRUE(m.prompts.empty());
}

}  // namespace
