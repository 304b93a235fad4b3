// An engineer turn on a real store with a scripted engine runner: the plan pass and the diagnosis, the review, the
// images on every call, the proposal taken from the answer's tail, and the failures that end a turn.
#include "src/ingeniero/ingeniero_turno_correr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/cola/mundo_cola.h"

namespace turno_correr_prueba {

using nlohmann::json;
namespace fs = std::filesystem;
namespace it = ingeniero_turno;

// The PNG signature and some text. The bytes are enough for the turn to accept the file as an
// image, since nothing here decodes it.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "imagen";
const std::string NOTA = "Los envíos a Quilmes cuestan 500 pesos y salen los martes y los jueves.";

// Runs turns in-process against a real store, replacing two functions of the environment: the one
// that locates the engine and the one that calls it. Each call is logged in prompts and
// imagenes_vistas, and a test steers the engine through status and al_llamar.
class TurnoDelIngeniero : public prueba_cola::MundoCola {
 protected:
  void SetUp() override {
    MundoCola::SetUp();
    // This greeting comes back as the "antes" of a proposal, which shows that the old value is
    // read from the store and not from the engine's answer.
    mundo::escribir(db(), "UPDATE dulvo_agentes SET greeting = 'Buenas' WHERE id = 'A'", json::array());
    mundo::escribir(
        db(),
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, pending_delete, "
        "embedding_status, embedding_chunks, created_at, updated_at) VALUES ('d1', 'A', 'Precios.txt', '/docs/d', "
        "'text/plain', 10, 0, 'indexed', 1, ?, ?)",
        json::array({mundo::HORA, mundo::HORA}));
    // The document says 900 pesos where the attached note says 500, so an assertion on the prompt
    // can tell which of the two texts reached it.
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                    "VALUES ('d1', 0, 'Envío a Quilmes: 900 pesos.', ?)",
                    json::array({mundo::HORA}));
    fs::create_directories(bin_.ruta());
    // The engine only has to exist as an executable file: the calls go to the function set below
    // and the script never runs. Deleting it is how a test makes the engine missing.
    prueba::escribir(bin_.ruta() / "claude", "#!/bin/sh\n");
    ::chmod((bin_.ruta() / "claude").c_str(), 0755);
    entorno_.motor = [this](const std::string& cli) {
      cola::Motor m = cola::Motor::del_agente(cli);
      m.path = bin_.ruta().string();
      return m;
    };
    entorno_.generar =
        [this](const std::string&, const std::string&, const std::string& prompt,
               const std::vector<aislado::Imagen>& imagenes, std::uint64_t, const std::string&,
               std::shared_ptr<const std::atomic<bool>>) -> std::expected<aislado::Generacion, std::string> {
      prompts.push_back(prompt);
      imagenes_vistas.push_back(imagenes.size());
      // Runs while the call is still in progress, so a test can change something, such as the
      // cancel flag, between the start of a call and its result.
      if (al_llamar) al_llamar();
      aislado::Generacion g;
      g.salida.status = status;
      if (prompt.contains("decidir qué documentos necesitás LEER")) {
        // The name is in lower case while the saved one is "Precios.txt". The document must still
        // be found, and is reported with its saved spelling.
        g.texto = R"({"leer": ["precios.txt"]})";
      } else {
        std::smatch m;
        // The tail of an answer must carry the 32-digit id its prompt gave, so the id is copied
        // from the prompt. With a fixed one the change would not be recognised as belonging to
        // this turn.
        std::regex_search(prompt, m, std::regex("\\[CAMBIO:([0-9a-f]{32})\\]"));
        g.texto =
            "Revisé los precios.\n[CAMBIO:" + m[1].str() + R"(]{"cambios":[{"campo":"saludo","despues":"Hola"}]})";
      }
      return g;
    };
  }

  // Takes the request by value, so setting the agent leaves the caller's copy as it was and a test
  // can send the same request again.
  it::Resultado correr(it::Pedido pedido) {
    pedido.agente = "A";
    return it::turno(db(), pedido, bandera_, entorno_);
  }

  prueba::DirTemporal bin_;
  it::Entorno entorno_;
  it::Bandera bandera_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> prompts;
  std::vector<std::size_t> imagenes_vistas;
  std::optional<std::int32_t> status = 0;
  std::function<void()> al_llamar;
};

TEST_F(TurnoDelIngeniero, ADiagnosisReadsThePlannedDocumentAndGivesEveryCallTheImages) {
  it::Pedido p;
  // The spaces around the question must be gone in the prompt: the assertion below expects the
  // closing mark right after the text and one line break.
  p.reclamo = "  ¿Por qué cobra mal el envío?  ";
  p.adjuntos = {{"nota.txt", "text/plain", {NOTA.begin(), NOTA.end()}},
                {"foto.png", "image/png", {PNG.begin(), PNG.end()}}};
  const auto r = correr(p);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(prompts.size(), 2u);
  // Two attachments but one image per call: the note travels as text inside the prompt, and only
  // the picture is passed as an image.
  EXPECT_EQ(imagenes_vistas, (std::vector<std::size_t>{1, 1}));
  EXPECT_TRUE(prompts[0].contains("ADJUNTOS TEMPORALES PARA ELEGIR DOCUMENTOS DEL AGENTE"));
  EXPECT_TRUE(prompts[0].contains(NOTA));
  EXPECT_TRUE(prompts[1].contains("Envío a Quilmes: 900 pesos."));
  EXPECT_TRUE(prompts[1].contains("¿Por qué cobra mal el envío?\n</dato_"));
  EXPECT_EQ(r->texto, "Revisé los precios.");
  ASSERT_EQ(r->propuestas.size(), 1u);
  EXPECT_EQ(r->propuestas[0].antes, "Buenas");
  EXPECT_EQ(r->leidos, (std::vector<std::string>{"Precios.txt", "nota.txt (adjunto)", "foto.png (adjunto)"}));
  EXPECT_FALSE(r->incompleto);
}

TEST_F(TurnoDelIngeniero, AReviewNeedsNoQuestionAndReadsTheDocumentsInOneCall) {
  it::Pedido p;
  // A review has no question and still is accepted. It also skips the pass that chooses documents,
  // so one prompt already holds the document's text.
  p.revision = true;
  p.real = true;
  p.conversacion = {{false, "¿Hacen envíos?"}};
  const auto r = correr(p);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].contains("══ TU TAREA AHORA: UNA REVISIÓN COMPLETA ══"));
  EXPECT_TRUE(prompts[0].contains("CONVERSACIÓN REAL CON UN CLIENTE"));
  EXPECT_TRUE(prompts[0].contains("Envío a Quilmes: 900 pesos."));
}

TEST_F(TurnoDelIngeniero, AnImageAloneAsksTheDefaultQuestion) {
  it::Pedido p;
  // The type is left empty, which the attachment rules accept.
  p.adjuntos = {{"foto.png", "", {PNG.begin(), PNG.end()}}};
  ASSERT_TRUE(correr(p));
  EXPECT_TRUE(
      prompts.back().contains("Revisá el archivo adjuntado y contrastalo con los documentos de mi agente.\n</dato_"));
}

TEST_F(TurnoDelIngeniero, FailuresEndTheTurnWithTheirCode) {
  it::Pedido vacio;
  auto r = correr(vacio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_SIN_PREGUNTA");
  // An empty request is refused before the engine is called at all.
  EXPECT_TRUE(prompts.empty());

  it::Pedido p;
  p.reclamo = "hola";
  // The engine still returns a well-formed answer, but with an exit status other than 0 that text
  // must not be used.
  status = 1;
  r = correr(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_SIN_RESPUESTA");
  status = 0;

  {
    const auto otro = it::EnVuelo::tomar();
    ASSERT_TRUE(otro);
    r = correr(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TL_ING_OCUPADA");
  }

  // Cancelled during the plan pass: the diagnosis never runs.
  prompts.clear();
  // The flag goes up inside the first call. That call returns normally, and the turn has to notice
  // the flag before making the second one.
  al_llamar = [this] { bandera_->store(true); };
  r = correr(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_CANCELADA");
  EXPECT_EQ(prompts.size(), 1u);
  al_llamar = nullptr;
  // The flag is shared by all turns of this test; left raised, it would cancel the next one too.
  bandera_->store(false);

  fs::remove(bin_.ruta() / "claude");
  r = correr(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_SIN_MOTOR");

  // The engine is still missing here, so getting the attachment code shows that attachments are
  // counted before the engine is looked for.
  it::Pedido muchos;
  muchos.reclamo = "hola";
  muchos.adjuntos.assign(4, {"a.txt", "", {NOTA.begin(), NOTA.end()}});
  r = correr(muchos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TL_ING_ADJUNTO_CANTIDAD");
}

}  // namespace turno_correr_prueba
