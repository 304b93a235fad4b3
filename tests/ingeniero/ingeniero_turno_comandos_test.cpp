// The engineer turn's commands through the real dispatcher, on a real store, with the turn file sealed by the master
// key of the real keychain (TL_USA_LLAVERO): arguments refused before anything runs, a request refused while another
// engineer operation runs recorded as a failure under its own id, and the states a screen reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/registro.h"
#include "src/ingeniero/ingeniero_turno.h"
#include "src/motor/motor.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace turno_comandos_prueba {

using nlohmann::json;

// Every test starts from its own home, store and dispatcher, so outcomes saved in one test's store
// are not found by the next. The commands are called by name with JSON arguments, the way a screen
// would call them. Member order matters: d_ is built from app_, and hogar_ comes first so that it
// is destroyed after everything that may use it.
class ComandosDelTurno : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The home is a static local, so it lasts until
  // the program ends and the keychain prepared in it stays usable for every test, while each test
  // still has its own hogar_.
  static void SetUpTestSuite() {
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
  }
  void SetUp() override {
    // The fixture's s_ owns the store, so the shared pointer gets a deleter that does nothing.
    // With the default deleter the store would be destroyed twice, once by the last shared pointer
    // and once by s_.
    app_.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&s_.db(), [](tl_db::DbOwner*) {})));
    comandos::registrar(d_);
    mundo::agente(s_.db(), "ag");
  }
  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(d_, nombre, std::move(args));
  }
  // Asks for a request's state through the dispatcher. It uses EXPECT because ASSERT cannot be
  // used in a function that returns a value; on an error it gives a null json, which makes the
  // caller's comparison fail as well.
  json estado(const std::string& solicitud) {
    const auto r = llamar("dulvo_ingeniero_turno_estado", {{"agenteId", "ag"}, {"solicitudId", solicitud}});
    EXPECT_TRUE(r) << r.error();
    // The command answers with ordered_json; dumping and parsing it again gives a plain json, so
    // comparing two states does not depend on the order of their keys.
    return r ? json::parse(std::get<nlohmann::ordered_json>(*r).dump()) : json();
  }
  // The arguments of a plain question with no conversation, history or attachments. Tests copy it
  // and then add, replace or erase one key, so that key alone explains a different result.
  static json pregunta(const std::string& solicitud) {
    return {{"agenteId", "ag"},
            {"reclamo", "¿Por qué saluda dos veces?"},
            {"conversacion", json::array()},
            {"historial", json::array()},
            {"solicitudId", solicitud}};
  }

  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal s_;
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(ComandosDelTurno, ARequestWhileAnotherOperationRunsIsRecordedAsAFailureUnderItsOwnId) {
  {
    // Holds the one-operation gate until the end of this block. The state and the cancellation
    // below are asked for once the gate is free again.
    const auto otra = ingeniero_turno::EnVuelo::tomar();
    ASSERT_TRUE(otra);
    const auto r = llamar("dulvo_ingeniero_preguntar", pregunta("pedido-ocupado"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "TL_ING_OCUPADA");
  }
  // The request never got to run, yet its id has an outcome: a screen that polls by id learns why
  // it was refused instead of reading an unknown state.
  EXPECT_EQ(estado("pedido-ocupado"), json::parse(R"({"estado":"fallo","respuesta":null,"codigo":"TL_ING_OCUPADA"})"));
  const auto cancelado = llamar("dulvo_ingeniero_cancelar", {{"solicitudId", "pedido-ocupado"}});
  ASSERT_TRUE(cancelado);
  // Cancelling a request that has already ended is no error. The command succeeds and answers
  // false, because the id is no longer registered.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*cancelado), false);
}

TEST_F(ComandosDelTurno, ARegisteredRequestReadsWorkingAndCanBeCancelled) {
  // Registers the id directly, with no turn behind it. The guard must stay alive through the whole
  // test: its destruction takes the id out of the registry, and the state would stop reading as
  // working.
  auto registro = ingeniero_turno::registrar("pedido-en-curso");
  ASSERT_TRUE(registro);
  EXPECT_EQ(estado("pedido-en-curso"), json::parse(R"({"estado":"trabajando","respuesta":null,"codigo":""})"));
  const auto cancelado = llamar("dulvo_ingeniero_cancelar", {{"solicitudId", "pedido-en-curso"}});
  ASSERT_TRUE(cancelado);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*cancelado), true);
  // Cancelling raises the flag of this very registration. A running turn sees the cancellation by
  // reading that flag.
  EXPECT_TRUE(registro->bandera()->load());
}

// The counterpart of the busy case: a request refused for its arguments or its id is not recorded,
// so its state reads unknown and not failed.
TEST_F(ComandosDelTurno, RequestsRefusedBeforeTheirBodyLeaveNoOutcome) {
  struct Caso {
    const char* nombre;
    json args;
    std::string fallo;
    std::string solicitud;  // whose state stays unknown
  };
  json sin_mime = pregunta("pedido-sin-mime");
  // The list holds one attachment with a name and a single byte, 104, stored as an unsigned
  // number. Only the type is absent, so the error has to name mime.
  sin_mime["adjuntos"] = json::array({{{"nombre", "a.txt"}, {"bytes", json::array({104u})}}});
  // A dot is not allowed in a request id.
  json mal_id = pregunta("pedido.malo");
  json sin_historial = pregunta("pedido-sin-historial");
  sin_historial.erase("historial");
  const std::vector<Caso> casos = {
      {"attachment without its type", sin_mime,
       "invalid args `adjuntos` for command `dulvo_ingeniero_preguntar`: missing field `mime`", "pedido-sin-mime"},
      {"invalid request id", mal_id, "TL_ING_SOLICITUD_INVALIDA", "pedido.malo"},
      {"history missing", sin_historial,
       "invalid args `historial` for command `dulvo_ingeniero_preguntar`: missing field `historial`",
       "pedido-sin-historial"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = llamar("dulvo_ingeniero_preguntar", c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.fallo);
    // Had the refusal been recorded, this would read "fallo", as it does for a request refused
    // because another operation runs.
    EXPECT_EQ(estado(c.solicitud)["estado"], "desconocido");
  }
}

// Turns bytes into a JSON array of numbers. Reading them as unsigned char matters: the first PNG
// byte, 0x89, becomes 137, while a signed char would give -119.
json bytes_json(std::string_view b) {
  json a = json::array();
  for (unsigned char c : b) a.push_back(static_cast<unsigned>(c));
  return a;
}

// Reads a log in which every line is one JSON string. Line breaks inside a prompt are escaped, so
// the number of lines is the number of entries. A file that does not exist yet gives an empty
// list, which lets a test poll it before the engine has written anything.
std::vector<std::string> lineas(const std::filesystem::path& ruta) {
  std::ifstream f(ruta);
  std::vector<std::string> r;
  for (std::string l; std::getline(f, l);) r.push_back(json::parse(l).get<std::string>());
  return r;
}

TEST_F(ComandosDelTurno, ATurnWithThreeAttachmentsAnswersTheEnginesProposalAndShowsItTheImage) {
  prueba::motor_falso(hogar_.hogar());
  const auto prompts = hogar_.hogar() / "prompts.jsonl";
  const auto imagenes = hogar_.hogar() / "imagenes.jsonl";
  // The scenario gives the scripted engine two files in which to log the prompts and images it
  // receives, and the prose and change it has to answer with. The assertions below compare both
  // ends: what reached the engine and what came back.
  prueba::escenario_motor(hogar_.hogar(), json{{"modo", "guion"},
                                               {"prompts", prompts.string()},
                                               {"imagenes", imagenes.string()},
                                               {"prosa", "Tu saludo es largo."},
                                               {"cambios", json::array({{{"campo", "saludo"}, {"despues", "¡Hola!"}}})}}
                                              .dump());
  const std::string pdf = prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) /
                                               "tests/fixtures/documentos/pdf/libreoffice.pdf");
  const std::string txt = "Los envíos a Quilmes cuestan 500 pesos y salen los martes y los jueves.";
  // The eight bytes of the PNG signature followed by 64 letters, 72 bytes in all. It is not a
  // picture that could be decoded.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');
  json args = pregunta("turno-completo");
  args["adjuntos"] = json::array({{{"nombre", "informe.pdf"}, {"mime", "application/pdf"}, {"bytes", bytes_json(pdf)}},
                                  {{"nombre", "nota.txt"}, {"mime", "text/plain"}, {"bytes", bytes_json(txt)}},
                                  {{"nombre", "foto.png"}, {"mime", "image/png"}, {"bytes", bytes_json(png)}}});
  // The dispatcher hands a payload over as the bridge reads it: numbers without a sign are unsigned.
  const auto r = llamar("dulvo_ingeniero_preguntar", json::parse(args.dump()));
  ASSERT_TRUE(r) << r.error();
  // The command's answer is a JSON string whose content is JSON again, hence the second parse.
  // ordered_json keeps the keys as they were written, which the comparison of key order below
  // depends on.
  const auto respuesta = nlohmann::ordered_json::parse(std::get<nlohmann::ordered_json>(*r).get<std::string>());
  std::vector<std::string> claves;
  for (const auto& [k, v] : respuesta.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"texto", "propuestas", "leidos", "incompleto", "contradicciones",
                                              "preguntas", "sin_leer", "prueba"}));
  EXPECT_EQ(respuesta["texto"], "Tu saludo es largo.");
  EXPECT_EQ(respuesta["propuestas"][0]["despues"], "¡Hola!");
  // Attachments are listed in the order they were sent and marked "(adjunto)", which tells them
  // apart from the agent's saved documents.
  EXPECT_EQ(respuesta["leidos"], json::array({"informe.pdf (adjunto)", "nota.txt (adjunto)", "foto.png (adjunto)"}));
  const auto vistas = lineas(imagenes);
  ASSERT_EQ(vistas.size(), 1u);  // no documents of the agent: no pass choosing them
  // The length is that of the raw image: 8 + 64 gives "imagenes=image/png:72", so the bytes went
  // from JSON array to engine without loss.
  EXPECT_EQ(vistas[0], "imagenes=image/png:" + std::to_string(png.size()));
  const auto enviados = lineas(prompts);
  ASSERT_EQ(enviados.size(), 1u);
  EXPECT_TRUE(enviados[0].contains("### nota.txt (adjunto)\n(archivo temporal de esta conversación)\n" + txt));
  EXPECT_EQ(estado("turno-completo")["estado"], "listo");
  // The state holds the answer as an object that can be indexed directly, unlike the command's own
  // reply, which is a string to be parsed.
  EXPECT_EQ(estado("turno-completo")["respuesta"]["propuestas"][0]["despues"], "¡Hola!");
}

TEST_F(ComandosDelTurno, WhileATurnRunsItsStateIsWorkingAndAnotherRequestIsRefused) {
  prueba::motor_falso(hogar_.hogar());
  const auto prompts = hogar_.hogar() / "prompts.jsonl";
  // The engine waits for this file whenever a prompt contains the text given in "contiene". The
  // test creates it to let the engine go on, so the turn lasts exactly as long as the test needs.
  const auto espera = hogar_.hogar() / "seguir";
  prueba::escenario_motor(
      hogar_.hogar(),
      json{{"modo", "guion"},
           {"prompts", prompts.string()},
           {"cambios", json::array({{{"campo", "saludo"}, {"despues", "Hola"}}})},
           {"reglas", json::array({{{"contiene", "══ TU TAREA AHORA ══"}, {"espera", espera.string()}}})}}
          .dump());
  // Written by the thread and read by the test only after the join, so it needs no lock.
  despacho::Respuesta primera;
  std::thread turno([&] { primera = llamar("dulvo_ingeniero_preguntar", pregunta("turno-lento")); });
  // However the test ends, the engine is let go and the turn joined.
  struct Soltar {
    std::filesystem::path espera;
    std::thread& turno;
    // A failed ASSERT leaves the test early, and destroying a thread that is still joinable ends
    // the whole program. This object is declared after the thread, so it is destroyed first. On
    // the normal path the thread is already joined and only the file is written again.
    ~Soltar() {
      std::ofstream(espera).put('\n');
      if (turno.joinable()) turno.join();
    }
  } soltar{espera, turno};

  // Once the prompt is logged the first turn is past the gate and inside its engine call. Without
  // this wait the second request could arrive first and take the gate itself.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return lineas(prompts).size() == 1; }));  // the engine holds the prompt
  EXPECT_EQ(estado("turno-lento")["estado"], "trabajando");
  const auto segunda = llamar("dulvo_ingeniero_preguntar", pregunta("turno-apurado"));
  ASSERT_FALSE(segunda);
  EXPECT_EQ(segunda.error(), "TL_ING_OCUPADA");
  // The refusal is recorded under the second id only; the first turn goes on and ends well below.
  EXPECT_EQ(estado("turno-apurado"), json::parse(R"({"estado":"fallo","respuesta":null,"codigo":"TL_ING_OCUPADA"})"));

  std::ofstream(espera).put('\n');
  turno.join();
  ASSERT_TRUE(primera) << primera.error();
  EXPECT_EQ(estado("turno-lento")["estado"], "listo");
  EXPECT_EQ(estado("turno-lento")["respuesta"]["texto"], "Revisé la configuración.");
}

TEST_F(ComandosDelTurno, TryingAChangeAsksForCasesRunsFourBenchRepliesAndReadsTheVerdict) {
  motor::Fila sano = motor::fila_sin_medicion("claude", mundo::HORA);
  sano.estado = motor::Estado::disponible;
  ASSERT_TRUE(motor::guardar(s_.db(), sano));
  prueba::motor_falso(hogar_.hogar());
  const auto prompts = hogar_.hogar() / "prompts.jsonl";
  prueba::escenario_motor(
      hogar_.hogar(), json{{"modo", "guion"}, {"prompts", prompts.string()}, {"respuesta", "Abrimos a las 9."}}.dump());
  json args = pregunta("turno-probar");
  // This mode tries changes that are already written: it takes the owner's request in "pedido" and
  // the changes to test in "cambios", beside the usual arguments.
  args["modo"] = "probar";
  args["pedido"] = "Que salude más corto.";
  args["cambios"] = json::array({{{"campo", "saludo"}, {"despues", "¡Hola!"}}});
  const auto r = llamar("dulvo_ingeniero_preguntar", args);
  ASSERT_TRUE(r) << r.error();
  const auto respuesta = json::parse(std::get<nlohmann::ordered_json>(*r).get<std::string>());
  EXPECT_EQ(respuesta["prueba"]["cumple"], true);
  ASSERT_EQ(respuesta["prueba"]["casos"].size(), 2u);
  EXPECT_EQ(respuesta["prueba"]["casos"][1]["mensaje"], "¿Y mañana?");
  // Trying a change answers with a verdict in "prueba" and proposes nothing new.
  EXPECT_EQ(respuesta["propuestas"], json::array());

  // The logged prompts are counted by a phrase particular to each kind. The customers' messages
  // are looked for last, so a prompt that asks for the cases or the verdict is not counted as a
  // reply even if it quotes them.
  std::size_t casos = 0, veredictos = 0, respuestas = 0;
  for (const std::string& p : lineas(prompts)) {
    if (p.contains("Vas a PROBAR en el simulador")) {
      ++casos;
    } else if (p.contains("EL RESULTADO DE LA PRUEBA")) {
      ++veredictos;
    } else if (p.contains("¿Abren hoy?") || p.contains("¿Y mañana?")) {
      ++respuestas;
    }
  }
  // One engine call asks for all the cases, so this is 1 although the answer holds two cases.
  EXPECT_EQ(casos, 1u);
  EXPECT_EQ(veredictos, 1u);
  // Two cases lead to four replies, so the bench makes more than one reply per case.
  EXPECT_EQ(respuestas, 4u);
  EXPECT_EQ(estado("turno-probar")["estado"], "listo");
}

}  // namespace turno_comandos_prueba
