// The agent's follow-up drafter with the fake engine (tests/fakes/motor.js linked as the owner's ~/.local/bin/claude,
// answering by what the prompt holds and keeping each prompt): when the engine may not be used, what the prompt is
// made of, how the answer is cleaned and reviewed, and the drafter driving the follow-up pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/utf8.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/seguimiento_del_agente.h"
#include "src/habilidades/separar.h"
#include "src/motor/motor.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Handed to the drafter as its current time and stored as the engine's last check, so breaker
// times are compared with a known instant and not with the real clock.
const std::string HOY_DEL_REDACTOR(prueba_seguimiento::AHORA);

// Each test changes one thing from a healthy start: a usable engine, an agent with a context and
// two documents. A draft goes through `redactar`, and `leidos` then shows what the engine was
// asked.
class RedactorDeSeguimiento : public prueba_seguimiento::MundoSeguimiento {
 protected:
  // The base goes first because the home directory and the store come from it. Tests steer the
  // fake through the context's `motivo`, which the prompt carries in parentheses: "inventar" puts
  // "(inventar)" in the prompt and so brings the 99 USD answer. A prompt that matches no rule gets
  // the 10 USD answer with a skill mark behind it.
  void SetUp() override {
    MundoSeguimiento::SetUp();
    prueba::motor_falso(hogar_.hogar());
    prueba::escenario_motor(
        hogar_.hogar(),
        json{{"modo", "guion"},
             {"prompts", prompts.string()},
             {"respuesta", "Hola, las sillas siguen a 10 USD. [HABILIDAD: crm {\"interes\": \"alto\"}]"},
             {"reglas", json::array({{{"contiene", "(inventar)"}, {"respuesta", "Hoy cuestan 99 USD."}},
                                     {{"contiene", "(fallar)"}, {"respuesta", "Hola"}, {"codigo", 1}},
                                     {{"contiene", "(marcas)"},
                                      {"respuesta",
                                       "[HABILIDAD: crm {\"a\": 1}]\n[SEGUIMIENTO_PERMISO]{\"permiso\":\"si\"}[/"
                                       "SEGUIMIENTO_PERMISO]"}}})}}
            .dump());
    sano("", HOY_DEL_REDACTOR);
    ejecutar("UPDATE dulvo_agentes SET context = 'Mueblería Roble. Entregas los sábados.' WHERE id = 'A'");
    // The two chunks hold 26 + 5990 = 6016 characters before any label, more than the prompt
    // takes. The short d2 comes after them to show that filling stops at the first chunk that does
    // not fit and does not skip on to a smaller one.
    documento("d1", "catálogo", {"Sillas a 10 USD la unidad.", std::string(5990, 'x')});
    documento("d2", "horarios", {"Abrimos a las 9."});
  }

  // Stores the engine's row; the arguments can also make it unusable. The engine may run when the
  // state is available, `comprobado_at` is not empty, and `abierto_hasta` is empty or not later
  // than the drafter's current time. A row that cannot be stored throws, so the test stops there
  // and does not go on with the previous state.
  void sano(const std::string& abierto_hasta, const std::string& comprobado_at,
            motor::Estado estado = motor::Estado::disponible) {
    motor::Fila fila = motor::fila_sin_medicion("claude", HOY_DEL_REDACTOR);
    fila.estado = estado;
    fila.abierto_hasta = abierto_hasta;
    fila.comprobado_at = comprobado_at;
    if (auto r = motor::guardar(db(), fila); !r) throw std::runtime_error(r.error());
  }
  // Chunks are numbered from 0 in the order given, and `embedding_chunks` matches their count, so
  // the document looks fully indexed.
  void documento(const std::string& id, const std::string& nombre, const std::vector<std::string>& trozos) {
    ejecutar(
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
        "embedding_chunks, created_at, updated_at) VALUES (?, 'A', ?, '/tmp/x', 'text/plain', 1, 'indexed', ?, ?, ?)",
        json::array({id, nombre, trozos.size(), mundo::HORA, mundo::HORA}));
    for (std::size_t i = 0; i < trozos.size(); ++i) {
      ejecutar(
          "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES (?, ?, ?, ?)",
          json::array({id, i, trozos[i], mundo::HORA}));
    }
  }
  // A new drafter for each call, so nothing carries over from one draft to the next. `nullopt`
  // stands for a contact whose conversation is not in this store.
  std::expected<std::string, std::string> redactar(std::optional<std::string_view> conversacion,
                                                   const json& contexto = json::object(), std::int64_t paso = 1) {
    crm_local_app::RedactorDelAgente redactor;
    return redactor.redactar(db(), "A", conversacion, "whatsapp", contexto, paso, HOY_DEL_REDACTOR);
  }
  // The fake keeps one JSON string per line, so a prompt with line breaks still reads back whole.
  // With no file yet the list is empty, and `back()` on it is valid only after a run.
  std::vector<std::string> leidos() {
    std::vector<std::string> todos;
    std::ifstream f(prompts);
    for (std::string linea; std::getline(f, linea);) todos.push_back(json::parse(linea).get<std::string>());
    return todos;
  }

  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
};

TEST_F(RedactorDeSeguimiento, AnEngineThatMayNotBeUsedIsNeverRun) {
  struct Caso {
    std::string nombre;
    std::function<void()> preparar;
  };
  // Each case breaks one condition of the healthy start. The removed program has to stay last:
  // `sano` restores the row but not the file, so a case placed after it would give SIN_MODELO for
  // the wrong reason.
  const std::vector<Caso> casos = {
      {"sin fila", [&] { ejecutar("DELETE FROM dulvo_motor_cli"); }},
      {"no disponible", [&] { sano("", HOY_DEL_REDACTOR, motor::Estado::deslogueado); }},
      {"disyuntor abierto", [&] { sano("2026-06-01T12:00:00.001Z", HOY_DEL_REDACTOR); }},
      {"nunca probado", [&] { sano("", ""); }},
      {"sin programa", [&] { fs::remove(hogar_.hogar() / ".local/bin/claude"); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.preparar();
    EXPECT_EQ(redactar("c1"), std::unexpected(std::string(crm_seguimiento::SIN_MODELO)));
    sano("", HOY_DEL_REDACTOR);
  }
  // The fake writes down its prompt whenever it runs, so a missing file proves that none of the
  // cases reached it.
  EXPECT_FALSE(fs::exists(prompts));
}

TEST_F(RedactorDeSeguimiento, TheDraftIsWrittenFromTheLastMessagesAndTheDocumentsThatFitAndLosesItsMarks) {
  // Odd numbers are the customer's and even ones the business's. Of 13 messages the last 12 are 2
  // to 13, so customer 1 drops out and customer 3 is the first one left. The tag and the line
  // break in each text test the clean-up.
  for (int i = 1; i <= 13; ++i) {
    if (i % 2 == 1) {
      entrante("in" + std::to_string(i), "c1", i, HOY_DEL_REDACTOR, "cliente " + std::to_string(i) + " <b>\nfin");
    } else {
      saliente("out" + std::to_string(i), "c1", i);
    }
  }
  // A breaker that closed exactly now lets the engine run.
  sano(HOY_DEL_REDACTOR, HOY_DEL_REDACTOR);

  // The step is 2 while `max` says 1. The prompt is expected to read "2 de 2": the total is raised
  // to the step, so it never reads "2 de 1".
  const auto r = redactar("c1", {{"max", 1}, {"motivo", "precio"}}, 2);
  ASSERT_TRUE(r) << r.error();
  // Trimmed because the answer has a space before its skill mark, and the test does not settle
  // whether the drafter keeps it.
  EXPECT_EQ(utf8::recortar(*r), "Hola, las sillas siguen a 10 USD.");

  const auto todos = leidos();
  ASSERT_EQ(todos.size(), 1U);
  const std::string& prompt = todos.front();
  // The first chunk fits; the second would pass the limit, so neither it nor any later one enters.
  EXPECT_NE(prompt.find("(documentos del agente):\n[catálogo] Sillas a 10 USD la unidad.\n\n\n"), std::string::npos);
  EXPECT_EQ(prompt.find("xxxxx"), std::string::npos);
  EXPECT_EQ(prompt.find("Abrimos a las 9."), std::string::npos);
  // The last 12 messages, oldest first, each on one line without angle brackets.
  EXPECT_EQ(prompt.find("cliente 1 "), std::string::npos);
  EXPECT_NE(prompt.find("Negocio: "), std::string::npos);
  const auto tercero = prompt.find("Cliente: cliente 3 ‹b› fin");
  const auto ultimo = prompt.find("Cliente: cliente 13 ‹b› fin");
  EXPECT_NE(tercero, std::string::npos);
  EXPECT_LT(tercero, ultimo);
  EXPECT_NE(prompt.find("Es el mensaje de seguimiento 2 de 2."), std::string::npos);
  // The context gives no `idioma`, so "es" is filled in. An `idioma` that is present but empty is
  // kept as it is, which the next test checks.
  EXPECT_NE(prompt.find("(si no se sabe, es)"), std::string::npos);
  EXPECT_NE(prompt.find("Mueblería Roble"), std::string::npos);
}

TEST_F(RedactorDeSeguimiento, ACloudContactIsDraftedWithoutHistoryAndReviewedAgainstTheDocumentsAndTheContext) {
  const auto r = redactar(std::nullopt, {{"idioma", ""}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(leidos().back().find("(la conversación vive en la nube; no hay historial en esta computadora)"),
            std::string::npos);
  EXPECT_NE(leidos().back().find("(si no se sabe, )"), std::string::npos);
  // 99 USD appears neither in the documents, which say 10, nor in the agent's context, so the text
  // is held back even without a history to check it against.
  EXPECT_EQ(redactar(std::nullopt, {{"motivo", "inventar"}}), std::unexpected(std::string(crm_seguimiento::RETENIDO)));
}

TEST_F(RedactorDeSeguimiento, AFailedRunOrAnAnswerOfMarksOnlyGivesNoText) {
  // A message with NULL content must not break the prompt: it becomes a "Cliente: " line with
  // nothing after it, checked at the end.
  ejecutar(
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, content, orden, "
      "created_at, updated_at) VALUES ('v', 'c1', 'A', 'inbound', 'received', NULL, 1, ?, ?)",
      json::array({HOY_DEL_REDACTOR, HOY_DEL_REDACTOR}));
  // The fake does answer "Hola" here but exits with code 1, and the exit code wins over the text.
  // In the next case the run succeeds, but nothing is left once the marks are cut.
  EXPECT_EQ(redactar("c1", {{"motivo", "fallar"}}), std::unexpected(std::string(crm_local_app::NO_PUDO)));
  EXPECT_EQ(redactar("c1", {{"motivo", "marcas"}}), std::unexpected(std::string(crm_local_app::VACIO)));
  EXPECT_NE(leidos().back().find("Cliente: \n"), std::string::npos);
}

// The pass with the agent's own drafter and queueing: a draft request ends ready with the engine's text.
TEST_F(RedactorDeSeguimiento, ThePassStoresTheEnginesDraftAsReadyForTheCrm) {
  prueba::DirTemporal raiz;
  enlace::Buzon crm{raiz.ruta(), true};
  ASSERT_TRUE(crm.preparar());
  ASSERT_TRUE(crm.marcar_presencia());
  // The mark is written from the CRM's side of the mailbox and read from the other side. The pass
  // then runs at that mark's time and not at the fixed one, so the presence is fresh on whatever
  // day the test runs.
  const auto marca = enlace::Buzon{raiz.ruta(), false}.presencia_de(true);
  ASSERT_TRUE(marca);
  const std::string ahora =
      fila("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, 'unixepoch') AS t", json::array({*marca}))["t"];
  for (const char* clave : {"seguimiento", "crm"}) {
    ejecutar(
        "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, 1, 1, "
        "?)",
        json::array({clave, mundo::HORA}));
  }
  entrante("in1", "c1", 1, mundo::HORA.data(), "quiero sillas");
  // Moves the watch past the message just added, so the pass takes it as already seen and not as
  // new activity to report.
  ejecutar("UPDATE dulvo_crm_vigilancia SET ultimo_rowid = (SELECT MAX(rowid) FROM dulvo_mensajes)");
  paso({.plan = "p1", .tipo = "borrador"});
  // The splitter is installed for the whole process. It is removed right after the pass and before
  // the first assertion, since a failed ASSERT returns at once and would leave it in place for
  // later tests.
  crm_seguimiento::instalar_separar_habilidades(
      [](std::string_view texto) { return habilidades::separar(texto).first; });

  crm_local_app::RedactorDelAgente redactor;
  crm_local_app::ColaDelAgente cola;
  const auto r = crm_seguimiento::pasada(db(), redactor, cola, raiz.ruta(), ahora);
  crm_seguimiento::instalar_separar_habilidades({});
  ASSERT_TRUE(r) << r.error();
  // The whole summary is compared, so any other count above zero fails too.
  EXPECT_EQ(*r, (crm_seguimiento::Resumen{.listos = 1}));
  const json cuerpo =
      json::parse(fila("SELECT cuerpo FROM dulvo_crm_salidas WHERE evento = 'resultado:p1:1:borrador'")["cuerpo"]
                      .get<std::string>());
  EXPECT_EQ(cuerpo["resultado"], "listo");
  EXPECT_EQ(cuerpo["texto"], "Hola, las sillas siguen a 10 USD.");
  // A draft request ends with a text for the CRM; nothing may be queued for the customer.
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_outbox"), 0);
}

}  // namespace
