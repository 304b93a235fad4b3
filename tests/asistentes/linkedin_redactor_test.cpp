// The LinkedIn post drafter: the request checks, the document material within its budget, and whole drafts over the
// fake engine (tests/fakes/motor.js as the owner's ~/.local/bin/claude) on a real store: the result, the withheld
// answers, the agent's state, a change made while the engine runs and two drafts of one agent at once.
#include "src/asistentes/linkedin_redactor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/utf8.h"
#include "src/motor/motor.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Looked up inside the prompt as a literal, so it must match the notice written by preparar byte
// for byte, accents included.
const std::string AVISO = "AVISO EDITORIAL: parte de los documentos del negocio no entra por tamaño.";

// The agent and request ids may have up to 200 characters and the topic 500. Only the topic may be
// empty; an agent id of spaces counts as missing. Control characters are refused in the three
// fields, including DEL and U+0085, which takes two bytes in UTF-8.
TEST(LinkedInEntrada, RequestsAreCheckedBeforeAnythingRuns) {
  const struct {
    // These are std::string and not const char* so that the topic with a NUL inside keeps its 8
    // characters; a C string would end after "con" and be accepted.
    std::string agente;
    std::string tema;
    std::string solicitud;
    bool valida;
  } casos[] = {
      {"a1", "", "s1", true},
      {std::string(200, 'a'), std::string(500, 'x'), std::string(200, 's'), true},
      {"a1",
       [] {
         // Each "é" takes two bytes, so this topic is 1000 bytes long and still valid: the limit
         // counts characters.
         std::string s;
         for (int i = 0; i < 500; ++i) s += "é";
         return s;
       }(),
       "s1", true},
      {"a1", std::string(501, 'x'), "s1", false},
      {"a1", std::string("con\0nulo", 8), "s1", false},
      {std::string(201, 'a'), "", "s1", false},
      {"a\t1", "", "s1", false},
      {"  ", "", "s1", false},
      {"a\u00851", "", "s1", false},
      {"a1", "", "", false},
      {"a1", "", "s\x7f", false},
      {"a1", "", std::string(201, 's'), false},
  };
  for (const auto& c : casos) {
    const auto r = linkedin_redactor::validar(c.agente, c.tema, c.solicitud);
    EXPECT_EQ(r.has_value(), c.valida) << c.agente.substr(0, 8) << " / " << c.tema.substr(0, 8) << " / " << c.solicitud;
    if (!r) {
      // The three fields share one code, so the caller is not told which of them was wrong.
      EXPECT_EQ(r.error(), "TL_LINKEDIN_ENTRADA_INVALIDA");
    }
  }
}

// Only name and context are set. Passing an empty context leaves the documents as the sole
// material, which the last checks of the next test rely on.
persona::Persona una_persona_linkedin(std::string contexto = "Panadería Lirio. Abrimos a las 9.") {
  persona::Persona p;
  p.name = "Lía";
  p.context = std::move(contexto);
  return p;
}

// The budget is 6000 and the heading line of a document counts towards it. Pieces of the same
// document count as one, and a blank document enters the total but not the used ones: in the first
// case "a" has two pieces and "b" is blank, hence 2 and 1.
TEST(LinkedInMaterial, DocumentsFillTheBudgetAndWhatIsLeftOutIsAnnounced) {
  // The heading "Documento: a\n" takes 13, so 5987 letters bring the first document to exactly
  // 6000 and leave nothing for the second.
  const std::string linea_justa(6000 - std::string("Documento: a\n").size(), 'x');
  const struct {
    const char* caso;
    std::vector<rag::Trozo> trozos;
    std::uint64_t total;
    std::uint64_t usados;
    bool recortados;
  } casos[] = {
      {"all fit", {{"a", 0, "pan"}, {"b", 0, "  "}, {"a", 1, "torta"}}, 2, 1, false},
      {"the last one is cut", {{"a", 0, std::string(3000, 'p')}, {"b", 0, std::string(3000, 'q')}}, 2, 2, true},
      {"a first line of exactly the budget", {{"a", 0, linea_justa}, {"b", 0, "otro"}}, 2, 1, true},
  };
  for (const auto& c : casos) {
    // The blank topic makes the prompt carry the sentence that asks the engine to pick one,
    // checked at the end of the loop.
    const auto p = linkedin_redactor::preparar(una_persona_linkedin(), c.trozos, " ");
    ASSERT_TRUE(p) << c.caso << ": " << p.error();
    EXPECT_EQ(p->documentos_total, c.total) << c.caso;
    EXPECT_EQ(p->documentos_usados, c.usados) << c.caso;
    EXPECT_EQ(p->documentos_recortados, c.recortados) << c.caso;
    EXPECT_EQ(p->prompt.find(AVISO) != std::string::npos, c.recortados) << c.caso;
    EXPECT_NE(p->prompt.find("Elegí un tema útil respaldado por el material del negocio."), std::string::npos);
  }
  // The cut piece carries exactly what was left of the budget.
  const auto cortado = linkedin_redactor::preparar(una_persona_linkedin(), casos[1].trozos, "pan");
  // This first part takes 13 + 3000 = 3013. The second heading takes another 13, which leaves 6000
  // - 3013 - 13 = 2974 letters of "b". The heading before them and the closing tag after them pin
  // the count from both sides.
  const std::string primera = "Documento: a\n" + std::string(3000, 'p');
  EXPECT_NE(cortado->prompt.find("Documento: b\n" + std::string(6000 - primera.size() - 13, 'q') + "\n</datos_"),
            std::string::npos);
  EXPECT_NE(
      linkedin_redactor::preparar(una_persona_linkedin(), casos[2].trozos, "")->prompt.find(linea_justa + "\n</datos_"),
      std::string::npos);

  // With no context and only blank pieces there is nothing to write from. One document with text
  // is enough, as the next check shows.
  EXPECT_EQ(linkedin_redactor::preparar(una_persona_linkedin(""), {{"a", 0, " \n "}}, "").error(),
            "TL_LINKEDIN_SIN_MATERIAL");
  EXPECT_TRUE(linkedin_redactor::preparar(una_persona_linkedin(""), {{"a", 0, "pan"}}, ""));
  // An oversized context is refused with the code of a bad request; it is not cut down as
  // documents are.
  EXPECT_EQ(linkedin_redactor::preparar(una_persona_linkedin(std::string(64'000, 'c')), {}, "").error(),
            "TL_LINKEDIN_ENTRADA_INVALIDA");
}

// Agent a1 with a persona, a document and a proven engine whose program is the fake.
class RedactorLinkedIn : public ::testing::Test {
 protected:
  // The rows make a1 ready to draft: agent, indexed document with its piece, and an engine marked
  // as available. Tests then break one of these at a time. The engine's state is set by hand on an
  // unmeasured row, because an engine in the state 'inservible' ends in TL_LINKEDIN_IA_NO_LISTA.
  RedactorLinkedIn() {
    prueba::motor_falso(hogar_.hogar());
    sql("INSERT INTO dulvo_agentes (id, name, cli, context, created_at, updated_at) VALUES "
        "('a1','Lía','claude','Panadería Lirio. Abrimos a las 9 de la mañana.','h','v1')");
    sql("INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
        "embedding_chunks, created_at, updated_at) VALUES ('d1','a1','Menú','/m','text/plain',1,'indexed',1,'h','h')");
    sql("INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES "
        "('d1',0,'Pan integral recién horneado cada mañana.','h')");
    motor::Fila sano = motor::fila_sin_medicion("claude", "2024-05-04T12:00:00.000Z");
    sano.estado = motor::Estado::disponible;
    EXPECT_TRUE(motor::guardar(db(), sano));
  }

  tl_db::DbOwner& db() { return store_.db(); }
  // The ASSERT returns from this helper only; the calling test is marked as failed but goes on.
  void sql(const std::string& s, const json& p = json::array()) {
    const auto r = db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  // Writes the scenario the fake engine follows, so it has to come before redactar. Extra keys,
  // such as the two FIFOs, are added by the caller; the three set here win over equal ones. The
  // prompts key names the file that prompts() reads back.
  void responde(const std::string& respuesta, json extra = json::object()) {
    extra["modo"] = "orvia";
    extra["respuesta"] = respuesta;
    extra["prompts"] = prompts_.string();
    prueba::escenario_motor(hogar_.hogar(), extra.dump());
  }
  // Each line is one prompt as a JSON string. Its line breaks are escaped there, so reading line
  // by line does not split it.
  std::vector<std::string> prompts() {
    std::vector<std::string> r;
    std::ifstream f(prompts_);
    for (std::string l; std::getline(f, l);) r.push_back(json::parse(l).get<std::string>());
    return r;
  }
  std::expected<nlohmann::ordered_json, std::string> redactar(const std::string& tema = "el pan integral",
                                                              const std::string& agente = "a1") {
    // The deleter does nothing because store_ owns the database; an ordinary shared_ptr would
    // destroy it when this call ends.
    db::EstadoDb estado(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {}));
    return linkedin_redactor::dulvo_linkedin_redactar(estado, agente, tema, std::string("pedido-1"));
  }

  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal store_;
  // Built from hogar_, so it must stay declared after it: members are initialised in the order of
  // declaration.
  const fs::path prompts_ = hogar_.hogar() / "prompts.jsonl";
};

TEST_F(RedactorLinkedIn, ADraftComesBackWithItsFiguresInOrder) {
  responde("  Cada mañana horneamos pan integral en Panadería Lirio. Te esperamos desde las 9.  ");
  const auto r = redactar();
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> claves;
  // The result is an ordered JSON object, so this walk sees the keys in the order they were
  // inserted and the comparison fixes that order too.
  for (const auto& [k, v] : r->items()) claves.push_back(k);
  EXPECT_EQ(claves,
            (std::vector<std::string>{"texto", "status", "solicitud_id", "documentos_total", "documentos_usados",
                                      "documentos_recortados", "prompt_chars", "recortes", "revision"}));
  // The spaces the engine put around its answer are gone.
  EXPECT_EQ((*r)["texto"], "Cada mañana horneamos pan integral en Panadería Lirio. Te esperamos desde las 9.");
  EXPECT_EQ((*r)["status"], "draft");
  EXPECT_EQ((*r)["solicitud_id"], "pedido-1");
  EXPECT_EQ((*r)["documentos_total"], 1);
  EXPECT_EQ((*r)["documentos_usados"], 1);
  EXPECT_EQ((*r)["documentos_recortados"], false);
  EXPECT_EQ((*r)["recortes"], json::array());
  EXPECT_EQ((*r)["revision"], "en_orden");
  const auto p = prompts();
  ASSERT_EQ(p.size(), 1u);
  // The figure is compared with the prompt the engine really received, counted in characters; the
  // accents in it make its byte length larger.
  EXPECT_EQ((*r)["prompt_chars"], utf8::caracteres(p[0]));
  EXPECT_TRUE(p[0].starts_with("TAREA: redactar un borrador de publicación pública de LinkedIn para este negocio.\n"));
  EXPECT_NE(p[0].find("Tu nombre es Lía.\n"), std::string::npos);
  EXPECT_NE(p[0].find("Documento: Menú\nPan integral recién horneado cada mañana."), std::string::npos);
}

// A hand-over mark holds back the whole text wherever it appears, and so does a skill mark. In the
// other rows the answer is an ordinary "hola", so the error can only come from the changed row.
TEST_F(RedactorLinkedIn, WithheldAnswersAndUnreadyAgentsGiveTheirCodes) {
  const struct {
    const char* respuesta;
    const char* cambio;
    const char* deshacer;
    const char* error;
  } casos[] = {
      {"[PASAR_A_HUMANO] mejor que lo vea alguien", nullptr, nullptr, "TL_LINKEDIN_TEXTO_RETENIDO"},
      {"Un texto que a mitad [PASAR_A_HUMANO] se corta", nullptr, nullptr, "TL_LINKEDIN_TEXTO_RETENIDO"},
      {"[HABILIDAD: agenda]", nullptr, nullptr, "TL_LINKEDIN_TEXTO_RETENIDO"},
      {"hola", "UPDATE dulvo_agentes SET ai_enabled = 0", "UPDATE dulvo_agentes SET ai_enabled = 1",
       "TL_LINKEDIN_IA_APAGADA"},
      {"hola", "UPDATE dulvo_agentes SET is_active = 0", "UPDATE dulvo_agentes SET is_active = 1",
       "TL_LINKEDIN_AGENTE_NO_DISPONIBLE"},
      {"hola", "UPDATE dulvo_agentes SET deleted_at = 'h'", "UPDATE dulvo_agentes SET deleted_at = NULL",
       "TL_LINKEDIN_AGENTE_NO_DISPONIBLE"},
      {"hola", "UPDATE dulvo_motor_cli SET estado = 'inservible'", "UPDATE dulvo_motor_cli SET estado = 'disponible'",
       "TL_LINKEDIN_IA_NO_LISTA"},
  };
  for (const auto& c : casos) {
    if (c.cambio != nullptr) sql(c.cambio);
    responde(c.respuesta);
    const auto r = redactar();
    ASSERT_FALSE(r) << c.respuesta;
    EXPECT_EQ(r.error(), c.error) << c.respuesta << " / " << (c.cambio ? c.cambio : "");
    // All cases share one store, so each change is undone before the next case; otherwise its
    // error would leak into the following rows.
    if (c.deshacer != nullptr) sql(c.deshacer);
  }
  // These two changes are not undone, so they have to come after the table.
  sql("UPDATE dulvo_agentes SET context = ''");
  sql("UPDATE dulvo_documento_chunks SET chunk_text = ' '");
  EXPECT_EQ(redactar().error(), "TL_LINKEDIN_SIN_MATERIAL");
  EXPECT_EQ(redactar("x", "nadie").error(), "TL_LINKEDIN_AGENTE_NO_DISPONIBLE");
}

// A price source of 'store' adds a paragraph that tells the engine to leave out amounts. It must
// be the last thing in the prompt, after the general instructions, and prompt_chars has to include
// it.
TEST_F(RedactorLinkedIn, AStorePriceSourceEndsThePromptWithItsNotice) {
  sql("INSERT INTO dulvo_agente_config (agente_id, price_source, updated_at) VALUES ('a1','store','h')");
  responde("Pan integral cada mañana en Panadería Lirio.");
  const auto r = redactar("");
  ASSERT_TRUE(r) << r.error();
  const auto p = prompts();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(
      p[0].ends_with("Si falta material, no inventes.\n\nLa fuente de precios elegida por el negocio es la "
                     "tienda. En esta tarea editorial no se consultó ni cotizó su catálogo: omití todos los "
                     "importes, aunque aparezcan en documentos o en el tema. Los documentos siguen respaldando "
                     "los demás datos. No preparés compras ni anunciés una cotización.\n"));
  EXPECT_EQ((*r)["prompt_chars"], utf8::caracteres(p[0]));
}

TEST_F(RedactorLinkedIn, AnEditDuringTheRunDiscardsTheDraftAndASecondDraftOfTheAgentWaitsForNone) {
  const fs::path senal = hogar_.hogar() / "senal";
  const fs::path continuar = hogar_.hogar() / "continuar";
  ASSERT_EQ(::mkfifo(senal.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(continuar.c_str(), 0600), 0);
  responde("Pan integral cada mañana.", {{"senal", senal.string()}, {"continuar", continuar.string()}});
  // Starts as an error so that the test cannot take an unset result for a draft.
  std::expected<nlohmann::ordered_json, std::string> primera = std::unexpected(std::string("sin correr"));
  std::thread hilo([&] {
    primera = redactar();
    // A draft that ended before its engine wrote must not leave the reader below waiting.
    if (const int fd = ::open(senal.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  });
  // The engine is running once it writes into the FIFO; it answers once the other FIFO is closed.
  {
    std::ifstream f(senal);
    std::string pid;
    std::getline(f, pid);
  }
  // The first engine is still held at the second FIFO. A call that waited for its turn would never
  // return, as the line that releases the engine comes later.
  EXPECT_EQ(redactar().error(), "TL_LINKEDIN_REDACCION_OCUPADA");
  // The agent was stored with 'v1'. Changing it before the engine is released guarantees that the
  // edit falls inside the run, so the finished text is discarded.
  sql("UPDATE dulvo_agentes SET updated_at = 'v2'");
  { std::ofstream(continuar) << "sigue\n"; }
  // The thread writes primera, so it may be read only after the join.
  hilo.join();
  ASSERT_FALSE(primera);
  EXPECT_EQ(primera.error(), "TL_LINKEDIN_CONFIG_CAMBIO");

  // Once the first has ended, the agent's next draft runs.
  responde("Pan integral cada mañana.");
  // The scenario just written has no FIFOs, so this call runs straight through. It starts from the
  // agent as edited, and the earlier change no longer counts against it.
  EXPECT_TRUE(redactar()) << "the agent's turn was not given back";
}

}  // namespace
