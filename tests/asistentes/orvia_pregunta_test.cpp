// The analyst's question flow: the action mark and the html block read from the answer, the chat history and the
// plan as the prompts carry them, the plan's queries within their budget on a real store, whole questions over the
// fake engine (tests/fakes/motor.js as the owner's ~/.local/bin/claude) with their cancellation, and the one flag
// that lets a single question run at a time.
#include "src/asistentes/orvia_pregunta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>

#include "base/utf8.h"
#include "src/asistentes/orvia_consultas.h"
#include "src/asistentes/orvia_vuelo.h"
#include "src/motor/motor.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/asistentes/motor_falso.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows a question along its path: the planner's prompt and reply, the queries of the plan, the
// answer and what is read out of it. The first tests call the text functions directly, with this
// fixed code standing where a question's own would be. OrviaConMotor then runs orvia::preguntar
// against the fake engine, which records its prompts for the tests to read, and OrviaConBandeja
// adds an inbox large enough to fill the data budget. Cancellation travels as a shared atomic
// flag, and the last test covers ORVIA_EN_VUELO, which is shared by all callers and must be back
// at 0 when each of them ends.
const std::string CODIGO = "0123456789abcdef0123456789abcdef";

TEST(RespuestaOrvia, AnActionIsProposedOnlyByAWellFormedClosingLineWithTheQuestionsCode) {
  const std::string marca = "[ACCION:" + CODIGO + "]";
  // A proposal needs all of this: the mark at the start of a line with the right code, one
  // complete JSON object right after it, nothing but blanks behind, a known tipo, and parametros
  // that is an object or absent. Absent becomes {}. When it is accepted, the mark's line and the
  // blanks before it leave the text; when anything fails, the mark stays in the text and only the
  // outer blanks are trimmed.
  const struct {
    std::string respuesta;
    std::string texto;
    json accion;  // null: no proposal
  } casos[] = {
      {"Listo, la etiqueto.\n" + marca +
           R"( {"tipo": "etiquetar_conversacion", "parametros": {"etiqueta": "vip"}})"
           "\n",
       "Listo, la etiqueto.",
       {{"tipo", "etiquetar_conversacion"}, {"parametros", {{"etiqueta", "vip"}}}}},
      {"Hecho.  \r" + marca + R"({"tipo": "enviar_reporte"})",
       "Hecho.",
       {{"tipo", "enviar_reporte"}, {"parametros", json::object()}}},
      // Braces inside a string do not close the object.
      {"Va.\n" + marca + R"({"tipo": "responder_cliente", "parametros": {"texto": "a } \" {"}})",
       "Va.",
       {{"tipo", "responder_cliente"}, {"parametros", {{"texto", "a } \" {"}}}}},
      // Only the last mark counts: a copied one earlier in the text stays text.
      {marca + R"({"tipo": "enviar_reporte"})" + "\nY algo más.\n" + marca + R"({"tipo": "cambiar_configuracion"})",
       marca + R"({"tipo": "enviar_reporte"})" + "\nY algo más.",
       {{"tipo", "cambiar_configuracion"}, {"parametros", json::object()}}},
      {"  Sí.\n[ACCION:ffffffffffffffffffffffffffffffff]{\"tipo\": \"enviar_reporte\"}  ",
       "Sí.\n[ACCION:ffffffffffffffffffffffffffffffff]{\"tipo\": \"enviar_reporte\"}", nullptr},
      {"Sí. " + marca + R"({"tipo": "enviar_reporte"})", "Sí. " + marca + R"({"tipo": "enviar_reporte"})", nullptr},
      {"Sí.\n" + marca + R"({"tipo": "borrar_todo"})", "Sí.\n" + marca + R"({"tipo": "borrar_todo"})", nullptr},
      {"Sí.\n" + marca + R"({"tipo": "enviar_reporte", "parametros": ["a"]})",
       "Sí.\n" + marca + R"({"tipo": "enviar_reporte", "parametros": ["a"]})", nullptr},
      {"Sí.\n" + marca + R"({"tipo": "enviar_reporte"} y listo)",
       "Sí.\n" + marca + R"({"tipo": "enviar_reporte"} y listo)", nullptr},
      {"Sí.\n" + marca + R"( x {"tipo": "enviar_reporte"})", "Sí.\n" + marca + R"( x {"tipo": "enviar_reporte"})",
       nullptr},
      {"Sí.\n" + marca + R"({"tipo": "enviar_reporte")", "Sí.\n" + marca + R"({"tipo": "enviar_reporte")", nullptr},
      {"Sí.\n" + marca + R"({"tipo": enviar_reporte})", "Sí.\n" + marca + R"({"tipo": enviar_reporte})", nullptr},
  };
  for (const auto& c : casos) {
    const auto p = orvia::partir_accion(c.respuesta, CODIGO);
    EXPECT_EQ(p.texto, c.texto) << c.respuesta;
    if (c.accion.is_null()) {
      EXPECT_FALSE(p.accion) << c.respuesta;
    } else {
      // Stops here when there is no proposal, since the lines below dereference the optional.
      ASSERT_TRUE(p.accion) << c.respuesta;
      EXPECT_EQ(p.accion->tipo, c.accion["tipo"]) << c.respuesta;
      // Goes through text so that the comparison is by content, whatever json type the field has.
      EXPECT_EQ(json::parse(p.accion->parametros.dump()), c.accion["parametros"]) << c.respuesta;
    }
  }
  // A well-formed proposal is not enough: honrar_accion also wants the caller to have asked for
  // that same type. Without a request, or with a different one, the answer is no, so the engine's
  // text alone cannot bring about an action.
  const orvia::AccionPropuesta etiqueta{"etiquetar_conversacion", {}};
  EXPECT_TRUE(orvia::honrar_accion(etiqueta, std::string("etiquetar_conversacion")));
  EXPECT_FALSE(orvia::honrar_accion(etiqueta, std::string("enviar_reporte")));
  EXPECT_FALSE(orvia::honrar_accion(etiqueta, std::nullopt));
  EXPECT_FALSE(orvia::honrar_accion(std::nullopt, std::string("etiquetar_conversacion")));
}

TEST(RespuestaOrvia, AnHtmlBlockIsReturnedAloneAndAnEmptyOneLeavesMarkdown) {
  // For a closed block with content the prose around it is dropped and the body is trimmed. A
  // blank block or one with no closing fence leaves the whole text, fences included, as markdown,
  // so the reader never gets an empty document.
  const struct {
    const char* texto;
    const char* formato;
    const char* cuerpo;
  } casos[] = {
      {"Acá va:\n```html\n<!doctype html><p>hola</p>\n```\nSaludos", "html", "<!doctype html><p>hola</p>"},
      {"```html\n  \n```\nnada", "markdown", "```html\n  \n```\nnada"},
      {"```html\n<p>sin cierre</p>", "markdown", "```html\n<p>sin cierre</p>"},
      {"  **Total:** 12  ", "markdown", "**Total:** 12"},
  };
  for (const auto& c : casos) {
    const auto f = orvia::formato_y_cuerpo(c.texto);
    EXPECT_EQ(f.formato, c.formato) << c.texto;
    EXPECT_EQ(f.texto, c.cuerpo) << c.texto;
  }
}

TEST(PromptOrvia, HistoryKeepsTheLastSixTurnsOldestFirstWithinItsSizes) {
  EXPECT_EQ(orvia::historial_escrito({}), "");
  std::vector<orvia::TurnoOrvia> diez;
  // Odd turns are the analyst's, written as "Vos", and even ones the owner's. Of t0 to t9 the last
  // six stay, t4 to t9, and the final one, replaced by 1,000 x's, is cut to 600.
  for (int i = 0; i < 10; ++i) diez.push_back({i % 2 == 1, "t" + std::to_string(i)});
  diez[9].texto = std::string(1000, 'x');
  EXPECT_EQ(orvia::historial_escrito(diez),
            "══ LO QUE YA HABLARON ══\nEl dueño: t4\nVos: t5\nEl dueño: t6\nVos: t7\n"
            "El dueño: t8\nVos: " +
                std::string(600, 'x') + "\n\n");
  // Lines of 600 three-byte characters: three fit in 6,000 bytes with the heading, the fourth ends the walk.
  std::vector<orvia::TurnoOrvia> grandes(6, {false, ""});
  // Each text is a digit and 700 euro signs, cut to 600 characters: 1 + 599 × 3 = 1,798 bytes.
  // With "El dueño: " (11 bytes) and the line break a turn takes 1,810, so three need 5,430 and
  // four 7,240. The digit at the front survives the cut and tells which turns were kept.
  for (int i = 0; i < 6; ++i) {
    grandes[i].texto = std::to_string(i);
    for (int k = 0; k < 700; ++k) grandes[i].texto += "€";
  }
  const auto texto = orvia::historial_escrito(grandes);
  EXPECT_LE(texto.size(), 6000u);
  EXPECT_EQ(texto.find("El dueño: 2"), std::string::npos);
  EXPECT_NE(texto.find("El dueño: 3"), std::string::npos);
  // Turns are chosen from the newest backwards but written oldest first.
  EXPECT_LT(texto.find("El dueño: 3"), texto.find("El dueño: 5"));
}

TEST(PromptOrvia, ThePlanIsReadFromTheFirstObjectAndKeepsNamedEntriesInOrder) {
  // Prose around the object is ignored. Of the five entries, the one without a name and the one
  // whose name is a number are dropped; parametros that is not an object becomes {}. "inventada"
  // stays, because reading the plan does not consult the catalogue: it is correr_plan that reports
  // an unknown query.
  const auto plan = orvia::consultas_del_plan(
      "Claro, esto pido:\n{\"consultas\": [{\"nombre\": \"volumen_por_dia\", \"parametros\": {\"desde\": "
      "\"2024-05-01\"}}, {\"parametros\": {}}, {\"nombre\": 7}, {\"nombre\": \"volumen_por_dia\", \"parametros\": "
      "[1]}, {\"nombre\": \"inventada\"}]} y nada más");
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].nombre, "volumen_por_dia");
  EXPECT_EQ(plan[0].parametros, json({{"desde", "2024-05-01"}}));
  EXPECT_EQ(plan[1].parametros, json::object());
  EXPECT_EQ(plan[2].nombre, "inventada");
  // Each of these gives an empty plan and not an error, so a planner that replies with plain prose
  // cannot make the question fail at this step.
  for (const char* sin_plan :
       {"no sé", R"({"consultas": {"nombre": "x"}})", R"({"otra": []})", R"({"consultas": []})"}) {
    EXPECT_TRUE(orvia::consultas_del_plan(sin_plan).empty()) << sin_plan;
  }
  const auto prompt = orvia::prompt_plan("PERSONA", "  ¿cuántos?  ", "HISTORIAL\n");
  EXPECT_TRUE(prompt.starts_with("PERSONA\n\n══ TU TAREA AHORA ══\n"));
  // The ninth and last catalogue entry must be followed directly by the instruction, which shows
  // that the list reached its end.
  EXPECT_NE(prompt.find(orvia::renglon(orvia::CATALOGO[8]) + "\nRespondé ÚNICAMENTE"), std::string::npos);
  // The history sits right before the question, and the question goes in untouched, outer blanks
  // included.
  EXPECT_TRUE(prompt.ends_with(".\n\nHISTORIAL\n══ LA PREGUNTA ══\n  ¿cuántos?  "));
}

// One agent in Costa Rica with a proven engine whose program is the fake, linked where the engine lookup finds it.
class OrviaConMotor : public prueba_asistentes::AgenteConMotorFalso {
 protected:
  tl_db::DbOwner& db() { return store_.db(); }
  // The defaults make a valid call with no history, no requested action and no cancellation, so
  // each test spells out only what it is about.
  std::expected<orvia::RespuestaOrvia, std::string> preguntar(const std::string& pregunta,
                                                              const std::optional<std::string>& accion = std::nullopt,
                                                              std::shared_ptr<std::atomic<bool>> cancelacion = nullptr,
                                                              const std::string& hoy = "2024-05-04",
                                                              const std::string& zona = "America/Costa_Rica") {
    return orvia::preguntar(db(), "a1", pregunta, {}, hoy, zona, accion, std::move(cancelacion));
  }
};

// About a thousand messages over three local days in two customer conversations and a notice conversation.
class OrviaConBandeja : public OrviaConMotor {
 protected:
  // Of messages 0 to 999, each fifth goes to the notice conversation, 200 in all, another 200 to
  // c2 and 600 to c1; each third is outbound. The local days begin at messages 0, 334 and 668.
  // Notice traffic falls on all of them, so a query that let it in would change each day's counts.
  OrviaConBandeja() {
    sql("INSERT INTO dulvo_contactos (id, jid, name, created_at, updated_at) VALUES "
        "('ana','ana@s.whatsapp.net','Ana','h','h'), ('bo','bo@s.whatsapp.net','Bo','h','h'), "
        "('dueno','50611112222@s.whatsapp.net','Reportes de Orvia','h','h')");
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, status, automatic, seen, created_at, "
        "updated_at) VALUES ('c1','ana','a1','active',1,1,'h','h'), ('c2','bo','a1','active',1,1,'h','h'), "
        "('cx','dueno','a1','aviso',0,1,'h','h')");
    // Local midnight of May 1 in Costa Rica (UTC−6) plus n × 259 s: three local days, a few messages into a fourth.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, automatic, message_type, content, "
        "orden, created_at, updated_at) SELECT 'm' || i, CASE i % 5 WHEN 0 THEN 'cx' WHEN 1 THEN 'c2' ELSE 'c1' END, "
        "'a1', CASE WHEN i % 3 = 0 THEN 'outbound' ELSE 'inbound' END, 0, 'text', 'mensaje ' || i, i, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-05-01T06:00:00', (i * 259) || ' seconds'), 'h' FROM n");
  }

  // The days' rows as the table writes them, counted here with a fixed offset instead of the store's zone function.
  std::string contados() {
    // The notice conversation is left out by its id here, not by its status. A comparison in
    // SQLite yields 0 or 1, so summing it counts the rows that satisfy it.
    const auto filas = db().select(
        "SELECT substr(datetime(created_at, '-6 hours'), 1, 10) AS dia, COUNT(DISTINCT conversacion_id) AS c, "
        "SUM(direction = 'outbound') AS e, SUM(direction = 'inbound') AS r FROM dulvo_mensajes "
        "WHERE conversacion_id <> 'cx' AND created_at < '2024-05-04T06:00:00' GROUP BY dia ORDER BY dia",
        json::array());
    EXPECT_TRUE(filas);
    std::string t;
    int i = 0;
    for (const auto& f : *filas) {
      // Must match tabular byte for byte: rows numbered from 1 and cells in column-name order.
      // Counts use dump, but the day is read as a string, because dump would put quotes around it.
      t += std::to_string(++i) + ". conversaciones: " + f.at("c").dump() + " | dia: " + f.at("dia").get<std::string>() +
           " | enviados: " + f.at("e").dump() + " | recibidos: " + f.at("r").dump() + "\n";
    }
    return t;
  }
};

TEST_F(OrviaConBandeja, AQuestionIsPlannedQueriedAndAnsweredFromTheFencedTables) {
  escenario({{"plan",
              "Uso esto: {\"consultas\": [{\"nombre\": \"volumen_por_dia\", \"parametros\": {\"desde\": "
              "\"2024-05-01\", \"hasta\": \"2024-05-03\"}}]}"}});
  const auto r = preguntar("¿cuántos mensajes entraron ayer?");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->consultas, std::vector<std::string>{"volumen_por_dia"});
  // Counts result rows, one for each local day, and not the messages behind them.
  EXPECT_EQ(r->filas, 3u);
  EXPECT_EQ(r->formato, "markdown");
  const std::string tabla = "### volumen_por_dia\n" + contados() + "\n";
  // The scenario sets no "respuesta", and the fake then answers with "datos:" and the tables it
  // was sent. The text therefore shows that the query's rows reached the engine unchanged.
  EXPECT_EQ(r->texto, utf8::recortar("datos:\n" + tabla));
  EXPECT_EQ(r->accion.has_value(), false);

  const auto p = prompts();
  // One prompt to plan and one to answer. ASSERT stops the test before the indexing below if
  // either is missing.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_TRUE(
      p[0].starts_with("Sos Orvia, la analista de marketing, ventas y servicio al cliente de Panadería Lirio.\n"))
      << p[0].substr(0, 200);
  EXPECT_NE(p[0].find("Hoy es 2024-05-04 en la zona horaria"), std::string::npos);
  EXPECT_TRUE(p[0].ends_with("══ LA PREGUNTA ══\n¿cuántos mensajes entraron ayer?"));
  EXPECT_NE(p[1].find(">\n" + tabla + "\n</datos_"), std::string::npos) << p[1];
  EXPECT_EQ(p[1].find("Reportes de Orvia"), std::string::npos);
}

TEST_F(OrviaConBandeja, PlanEntriesBeyondSixOrTheBudgetDoNotRunAndAFailedOneIsNamed) {
  const json dia = {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}};
  std::vector<orvia::Planeada> plan;
  // Eight entries in all, of which the first six are taken. The unknown query uses up one of those
  // places, which leaves five volumes of one row each. It is absent from the list of consultas,
  // but its heading stays in the text with a note, so the engine can tell that this data is
  // lacking.
  plan.push_back({"no_existe", json::object()});
  for (int i = 0; i < 7; ++i) plan.push_back({"volumen_por_dia", dia});
  auto d = orvia::correr_plan(db(), "a1", "America/Costa_Rica", plan, nullptr);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->consultas, std::vector<std::string>(5, "volumen_por_dia"));
  EXPECT_EQ(d->filas, 5u);
  EXPECT_TRUE(d->texto.starts_with("### no_existe\n(no se pudo consultar este dato)\n\n### volumen_por_dia\n"));
  // The event's values are masked in the log; its name and fields are not.
  EXPECT_NE(bitacora().find("evento=\"orvia_consulta_rechazada\" consulta="), std::string::npos) << bitacora();
  EXPECT_NE(bitacora().find(" motivo="), std::string::npos) << bitacora();

  // A long listing fills the budget, so the next entry is skipped without running.
  const json todo = {{"desde", "2024-05-01"}, {"hasta", "2024-05-03"}, {"limite", 500}};
  d = orvia::correr_plan(db(), "a1", "America/Costa_Rica",
                         {{"mensajes_recibidos", todo}, {"no_existe", json::object()}}, nullptr);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->consultas, std::vector<std::string>{"mensajes_recibidos"});
  EXPECT_EQ(d->filas, 500u);
  EXPECT_GT(d->texto.size(), 24'000u - 512u);
  EXPECT_EQ(d->texto.find("### no_existe"), std::string::npos);

  // The flag is already set when the plan starts. The result is the cancellation error and not a
  // partial set of tables.
  auto cancelada = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(orvia::correr_plan(db(), "a1", "America/Costa_Rica", plan, cancelada).error(), "TL_ORVIA_CANCELADA");
}

TEST_F(OrviaConMotor, AnswersCarryAnAskedForActionOrAnHtmlDocumentAndAnEmptyPlanSaysSo) {
  // The fake replaces {datos} with the data of its prompt and {codigo} with the code found there;
  // the test cannot write the code itself, as preguntar does not hand it out. In the second row
  // the action is well formed but nobody asked for it: the proposal is dropped, and its line is
  // removed from the text all the same.
  const struct {
    std::string respuesta;
    std::optional<std::string> accion_pedida;
    std::string formato;
    std::string texto;
    std::optional<std::string> accion;
  } casos[] = {
      {"Listo: {datos}\n[ACCION:{codigo}] {\"tipo\": \"etiquetar_conversacion\", \"parametros\": {\"etiqueta\": "
       "\"vip\"}}",
       "etiquetar_conversacion", "markdown", "Listo: (no se consultó nada: la pregunta no pedía datos de la bandeja)\n",
       "etiquetar_conversacion"},
      {"Listo.\n[ACCION:{codigo}] {\"tipo\": \"etiquetar_conversacion\"}", std::nullopt, "markdown", "Listo.",
       std::nullopt},
      {"Te lo armé:\n```html\n<html><body>hola</body></html>\n```", std::nullopt, "html",
       "<html><body>hola</body></html>", std::nullopt},
  };
  for (const auto& c : casos) {
    // An empty plan does not end the question. The answer is still requested, and the data section
    // says that nothing was consulted.
    escenario({{"plan", json{{"consultas", json::array()}}}, {"respuesta", c.respuesta}});
    const auto r = preguntar("Etiquetá a Ana como vip", c.accion_pedida);
    ASSERT_TRUE(r) << c.respuesta << ": " << r.error();
    EXPECT_EQ(r->formato, c.formato) << c.respuesta;
    EXPECT_EQ(r->texto, utf8::recortar(c.texto)) << c.respuesta;
    EXPECT_EQ(r->accion ? std::optional(r->accion->tipo) : std::nullopt, c.accion) << c.respuesta;
    EXPECT_TRUE(r->consultas.empty());
  }
}

TEST_F(OrviaConMotor, QuestionsAreCheckedInOrderBeforeAnyEngineRuns) {
  auto cancelada = std::make_shared<std::atomic<bool>>(true);
  // Each row keeps later faults in place to fix the order: blank, length, date, zone,
  // cancellation. 3,000 blanks are reported as empty and not as too long, and 2,001 letters as too
  // long although the date and the zone are wrong as well.
  const struct {
    std::string pregunta;
    std::string hoy;
    std::string zona;
    std::shared_ptr<std::atomic<bool>> cancelacion;
    std::string error;
  } casos[] = {
      {std::string(3000, ' '), "2024-13-01", "Marte/Olympus", nullptr, "TL_ORVIA_PREGUNTA_VACIA"},
      {std::string(2001, 'a'), "2024-13-01", "Marte/Olympus", nullptr, "TL_ORVIA_PREGUNTA_LARGA"},
      // Exactly 2,000 characters (two bytes each) pass on to the date.
      {[] {
         std::string s;
         for (int i = 0; i < 2000; ++i) s += "ñ";
         return s;
       }(),
       "2024-13-01", "Marte/Olympus", nullptr, "TL_ORVIA_FECHA_INVALIDA"},
      {"¿y ayer?", "2024-13-01", "Marte/Olympus", nullptr, "TL_ORVIA_FECHA_INVALIDA"},
      {"¿y ayer?", "2024-05-04", "Marte/Olympus", nullptr, "TL_ORVIA_ZONA_INVALIDA"},
      {"¿y ayer?", "2024-05-04", "America/Costa_Rica", cancelada, "TL_ORVIA_CANCELADA"},
  };
  // Sets the file where the fake records its prompts. Nothing below may run an engine, so the
  // check at the end that this file does not exist covers all the questions of the test.
  escenario({});
  for (const auto& c : casos) {
    const auto r = preguntar(c.pregunta, std::nullopt, c.cancelacion, c.hoy, c.zona);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.pregunta.substr(0, 10);
  }
  EXPECT_EQ(orvia::preguntar(db(), "nadie", "¿y ayer?", {}, "2024-05-04", "UTC", std::nullopt, nullptr).error(),
            "cli ausente para nadie");
  // The stored state alone stops the question, although the program is still in place. It is put
  // back to 'disponible' so that the next check gets as far as looking for the program.
  sql("UPDATE dulvo_motor_cli SET estado = 'inservible'");
  EXPECT_EQ(preguntar("¿y ayer?").error(), "TL_ORVIA_MOTOR_NO_DISPONIBLE");
  sql("UPDATE dulvo_motor_cli SET estado = 'disponible'");
  fs::remove(hogar_.hogar() / ".local/bin/claude");
  // Deleting the link is not enough: without this PATH, a real engine installed on the machine
  // could be found instead.
  prueba::Entorno sin_path("PATH", "/nonexistent");
  EXPECT_EQ(preguntar("¿y ayer?").error(), "TL_ORVIA_MOTOR_NO_ENCONTRADO");
  EXPECT_FALSE(fs::exists(prompts_));
}

TEST_F(OrviaConMotor, CancellingWhileTheEngineRunsEndsTheQuestionAndLeavesNoEngineProcess) {
  const fs::path senal = hogar_.hogar() / "senal";
  ASSERT_EQ(::mkfifo(senal.c_str(), 0600), 0);
  // The fake would wait ten minutes, so only the cancellation can end the question in reasonable
  // time.
  escenario({{"senal", senal.string()}, {"espera_ms", 600'000}});
  auto cancelacion = std::make_shared<std::atomic<bool>>(false);
  // Starts as an error of its own, so a thread that never assigned a result cannot be taken for a
  // cancelled question.
  std::expected<orvia::RespuestaOrvia, std::string> r = std::unexpected(std::string("sin correr"));
  std::thread pregunta([&] {
    r = preguntar("¿cuántos?", std::nullopt, cancelacion);
    // A question that ended before its engine wrote must not leave the reader below waiting: an empty pid fails.
    if (const int fd = ::open(senal.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  });
  // The engine writes its pid into the FIFO once it is running; the open blocks until then.
  std::string pid;
  {
    std::ifstream f(senal);
    std::getline(f, pid);
  }
  // Set only after the pid has arrived, so the cancellation meets a running engine and not a
  // question that has yet to start one. The join must come before r is read, since the other
  // thread writes it without a lock.
  cancelacion->store(true);
  pregunta.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ORVIA_CANCELADA");
  ASSERT_FALSE(pid.empty());
  // Signal 0 sends nothing and only asks whether the pid exists. A child that ended but was not
  // waited for would still be found, so ESRCH shows that the engine was both stopped and reaped.
  EXPECT_EQ(::kill(std::stoi(pid), 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(OrviaConMotor, OneQuestionAtATimeAndItsRegistrationEndsBeforeTheFlag) {
  // The deleter does nothing because the DbOwner belongs to store_; a normal shared_ptr would
  // destroy it a second time.
  db::EstadoDb estado(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {}));
  {
    // Takes the flag without asking a question, as another user of the analyst would. While it is
    // held, both a second permit and a question are refused, and the refused question leaves no
    // registration for "s-1" to cancel.
    auto informe = orvia::Vuelo::tomar();
    ASSERT_TRUE(informe);
    EXPECT_EQ(orvia::permiso_de_vuelo().error(), "TL_ORVIA_OCUPADA");
    const auto r = orvia::dulvo_orvia_preguntar(estado, "a1", "¿y ayer?", {}, "2024-05-04", "UTC", std::nullopt, "s-1");
    EXPECT_EQ(r.error(), "TL_ORVIA_OCUPADA");
    EXPECT_FALSE(orvia::dulvo_orvia_cancelar("s-1"));
  }
  EXPECT_EQ(orvia::ORVIA_EN_VUELO.load(), 0);

  // A failed question gives back both the registration and the flag.
  const auto r = orvia::dulvo_orvia_preguntar(estado, "a1", " ", {}, "2024-05-04", "UTC", std::nullopt, "s-2");
  EXPECT_EQ(r.error(), "TL_ORVIA_PREGUNTA_VACIA");
  EXPECT_EQ(orvia::ORVIA_EN_VUELO.load(), 0);
  EXPECT_FALSE(orvia::dulvo_orvia_cancelar("s-2"));

  // Letters, digits and hyphens pass, from 1 to 128 characters: 128 Z's are accepted below and 129
  // a's are refused here. The trailing line break and the ñ show that the whole id is checked,
  // byte for byte.
  for (const std::string& id : std::vector<std::string>{"", std::string(129, 'a'), "s 1", "s_1", "ñ", "s-1\n"}) {
    EXPECT_EQ(orvia::registrar(id).error(), "TL_ORVIA_SOLICITUD_INVALIDA") << id;
  }
  {
    // The registration lives as long as this object. Cancelling its exact id sets its flag and
    // returns true; another id returns false, and so does the same id once the block has ended.
    auto registro = orvia::registrar(std::string(128, 'Z'));
    ASSERT_TRUE(registro);
    EXPECT_FALSE(orvia::dulvo_orvia_cancelar("zzz"));
    EXPECT_TRUE(orvia::dulvo_orvia_cancelar(std::string(128, 'Z')));
    EXPECT_TRUE(registro->cancelacion()->load());
  }
  EXPECT_FALSE(orvia::dulvo_orvia_cancelar(std::string(128, 'Z')));
}

}  // namespace
