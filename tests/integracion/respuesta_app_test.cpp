// The reply road end to end, in the program's own process layout: a customer's text reaches the fake engine through
// a reply worker of the running program's pump, and the reply, its files and the owner's notices leave through the
// simulated channel child. TL_USA_LLAVERO, TL_CARRIL_CANAL_2: the pump starts the children against their handshake
// deadline, one test of this lane at a time.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "src/cola/turno.h"
#include "src/correo/cuenta.h"
#include "src/motor/motor.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/llavero.h"
#include "src/respuesta/persona_textos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/correo/pares.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using namespace integracion;

// The reply road end to end: a customer writes, the pump seeds a reply worker, the worker waits out the debounce and
// runs the reply turn with the fake engine (tests/fakes/motor.js linked as the owner's ~/.local/bin/claude), the reply
// is settled and the pump hands it to the simulated child, whose echo marks it sent.
class RespuestaEnLaApp : public ::testing::Test {
 protected:
  // Runs before the test body, so the fake engine is already in the temporary home when arrancar()
  // launches the program.
  void SetUp() override { prueba::motor_falso(hogar_.hogar()); }

  // The fake engine answers every prompt with `respuesta`.
  void responde(const std::string& respuesta) {
    // In this mode the answer is the same whatever is asked, so a turn that asks the engine twice
    // gets this text both times.
    prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"}, {"respuesta", respuesta}}.dump());
  }

  // Starts the program, gives agent a1 its instructions and a proven engine, and has the child keep its sends.
  std::unique_ptr<Programa> arrancar() {
    // The UPDATE of agent a1 further down needs that row to exist. An UPDATE that matches no row
    // still succeeds, so its error check would not notice a program started without the seed.
    auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
    // An empty line means the ready line did not come. These failures throw because gtest's fatal
    // ASSERT macros need a function returning void, and this one returns the program.
    if (programa->esperar(es_listo).empty()) throw std::runtime_error("el programa no arrancó");
    // Each call hands the child a whole script, so a test that changes the child's behaviour later
    // has to name the witness file again.
    ensayo({{"testigo", rastro_.string()}});
    Almacen almacen;
    // The replies that cite a source quote this sentence word for word, so changing it here means
    // changing the "cita" in those tests too.
    if (auto r = almacen.db().execute("UPDATE dulvo_agentes SET context = ? WHERE id = 'a1'",
                                      json::array({"Panadería Lirio. Abrimos a las 9 de la mañana."}));
        !r) {
      throw std::runtime_error(r.error());
    }
    // The row begins as one without a measurement, and its state is set by hand, so that the test
    // does not depend on the program having measured the engine first.
    motor::Fila sano = motor::fila_sin_medicion("claude", HORA);
    sano.estado = motor::Estado::disponible;
    if (auto r = motor::guardar(almacen.db(), sano); !r) throw std::runtime_error(r.error());
    return programa;
  }

  // Must stay ahead of rastro_, whose initializer uses it: members are initialized in the order
  // they are declared.
  prueba::HogarTemporal hogar_;
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";
};

TEST_F(RespuestaEnLaApp, ACustomersTextIsAnsweredOnceWithAGroundedReplyThatTheChildSendsAndTheBurstIsCovered) {
  // The answer is the customer's text, then a marker line, then a JSON list tying a phrase of the
  // reply to a quote from the instructions. The checks below want the text sent, the marker kept
  // back and the quote stored with the message.
  responde(
      "¡Hola! Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del "
      "negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]");
  auto programa = arrancar();
  Almacen almacen;
  // Taken before the injection, so that the printed figure covers the whole road, the program's
  // intake included.
  const auto escrito = std::chrono::steady_clock::now();
  inyectar("r1", texto_de_cliente("3EB0R1", "50688881111", "¿A qué hora abren?"));

  // The row's states as seen while waiting: a subsequence of pending, sending, sent.
  std::vector<std::string> estados;
  // Empty until the witness file shows a first send, and set once, so that later looks do not
  // stretch the figure.
  std::optional<std::chrono::steady_clock::duration> hasta_el_envio;
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        // The file check comes first because the witness file need not exist until the child has
        // something to record.
        if (!hasta_el_envio && fs::exists(rastro_) && !testigo(rastro_).empty()) {
          hasta_el_envio = std::chrono::steady_clock::now() - escrito;
        }
        // The row appears only when the reply is settled. Until then there is no state to note and
        // the wait goes on.
        const auto f = almacen.leer("SELECT estado FROM dulvo_outbox");
        if (f.empty()) return false;
        const std::string e = f[0]["estado"];
        // Notes changes alone: looks that read pending, pending, sent leave the list pending,
        // sent. A state that passes between two looks is missed, which is why the check below
        // accepts gaps.
        if (estados.empty() || estados.back() != e) estados.push_back(e);
        return e == "sent";
      },
      120s));
  const std::vector<std::string> orden = {"pending", "sending", "sent"};
  auto it = orden.begin();
  for (const auto& e : estados) {
    // Each search starts where the last one ended, so gaps pass and steps back fail. With pending,
    // sent it moves from position 0 to 2; with sent, pending it starts at 2, finds no pending from
    // there on and returns the end.
    it = std::find(it, orden.end(), e);
    ASSERT_NE(it, orden.end()) << "states out of order: " << json(estados);
  }

  const auto envios = testigo(rastro_);
  // Fatal, because the checks after it index the first send. It also catches a reply sent twice.
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_EQ(envios[0]["jid"], "50688881111@s.whatsapp.net");
  const auto salientes = almacen.leer("SELECT id, content, metadata FROM dulvo_mensajes WHERE direction = 'outbound'");
  ASSERT_EQ(salientes.size(), 1u);
  // What the child sent is compared with the stored message, so the conversation as recorded and
  // as the customer read it cannot differ.
  EXPECT_EQ(envios[0]["texto"], salientes[0]["content"]);
  EXPECT_TRUE(envios[0]["texto"].get<std::string>().contains("Abrimos a las 9.")) << envios[0];
  EXPECT_FALSE(envios[0]["texto"].get<std::string>().contains("FUENTES")) << envios[0];
  // The metadata column holds JSON as text, so it is parsed before the sources under "cerebro" can
  // be read.
  const json cerebro = json::parse(salientes[0]["metadata"].get<std::string>())["cerebro"];
  ASSERT_FALSE(cerebro["fuentes"].empty()) << cerebro;
  EXPECT_EQ(cerebro["fuentes"][0]["cita"], "Abrimos a las 9 de la mañana");

  // The join brings in the conversation, which the expected turn id needs together with the id of
  // the inbox row.
  const auto entrada = almacen.leer(
      "SELECT i.id, i.covered_by, m.conversacion_id FROM dulvo_inbox i "
      "JOIN dulvo_mensajes m ON m.id = i.mensaje_id");
  ASSERT_EQ(entrada.size(), 1u);
  // The turn id follows from the conversation and the inbox rows it covers, so the test computes
  // it again instead of merely checking that the column is filled.
  EXPECT_EQ(entrada[0]["covered_by"], cola::turno_de(entrada[0]["conversacion_id"], {entrada[0]["id"]}));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  // Guards the dereference on the next line.
  ASSERT_TRUE(hasta_el_envio);
  // For example, a send seen 14 500 ms after the text prints 2500 ms. The figure is printed and
  // not checked, so a slow machine does not fail the test here.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*hasta_el_envio).count();
  // The figure for the report: from the customer's text to the child's send, less the 12 s of silence it waits.
  std::cout << "[ medida ] del texto al envío sin la espera: " << ms - 12'000 << " ms\n";
}

TEST_F(RespuestaEnLaApp, AnEngineThatAsksForAPersonTurnsTheConversationManualAndTheAgentSendsNothingOfItsOwn) {
  // The words after the mark are the reason, and they must come out unchanged in the hand-over's
  // "motivo" column.
  responde("[PASAR_A_HUMANO] el cliente pide hablar con el dueño");
  auto programa = arrancar();
  Almacen almacen;
  inyectar("h1", texto_de_cliente("3EB0H1", "50688882222", "Quiero hablar con el dueño"));
  // Waits for an open hand-over, one without resolved_at. With a single conversation in the store,
  // exactly one is expected.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_handoff WHERE resolved_at IS NULL") == 1; }, 120s));
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_conversaciones WHERE automatic = 0"), 1);
  EXPECT_EQ(almacen.leer("SELECT motivo FROM dulvo_handoff")[0]["motivo"], "el cliente pide hablar con el dueño");
  // Passes with no outbound rows as well. What it forbids is the engine's raw mark inside any
  // message stored as outgoing.
  for (const auto& f : almacen.leer("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")) {
    EXPECT_FALSE(f["content"].get<std::string>().contains("PASAR_A_HUMANO")) << f;
  }
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// The agent's settings exactly as the settings form writes them (the journey's bullets and link as plain text, the
// form of address, a Dominican number with its country code and a dash) are what the reply turn and the hand-over
// read: the engine's prompt carries the journey and the "vos" rule, and the notice reaches that number.
TEST_F(RespuestaEnLaApp, TheSettingsAsTheFormStoresThemReachThePromptAndTheHandOverNotice) {
  // The fake engine appends the prompts it receives here, one JSON string to a line, which is how
  // they are read back below.
  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
  // Written out instead of calling responde(), which has no place for the "prompts" path.
  prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"},
                                               {"respuesta", "[PASAR_A_HUMANO] el cliente pide hablar con el dueño"},
                                               {"prompts", prompts.string()}}
                                              .dump());
  auto programa = arrancar();
  Almacen almacen;
  // The prompt is searched for this exact text, so a journey whose bullets, line breaks or link
  // were rewritten on the way would not be found.
  const std::string recorrido = "• Saludar\n• Mostrar precios\nVer el Catálogo (https://tienda.test/catalogo)";
  // The number is stored as a JSON list in a text column. Its dash must be gone by the time the
  // notice is addressed: "1-8095551234" becomes 18095551234 in the jid awaited below.
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, customer_journey, pronoun_type, send_to_human_whatsapp_number, "
      "send_to_human_whatsapp_message, updated_at) VALUES ('a1', ?, 'vos', ?, ?, ?)",
      json::array({recorrido, R"(["1-8095551234"])", "Un cliente pide una persona.", HORA})));

  inyectar("f1", texto_de_cliente("3EB0F1", "50688886666", "Quiero hablar con alguien"));
  // Gives the first send addressed to the owner's number, or a null JSON while there is none.
  // Picking by jid leaves aside whatever the child sends to the customer.
  const auto aviso = [&] {
    for (const json& visto : fs::exists(rastro_) ? testigo(rastro_) : std::vector<json>{}) {
      if (visto["jid"] == "18095551234@s.whatsapp.net") return visto;
    }
    return json();
  };
  // The notice is awaited, not the hand-over row, because the send through the child comes after
  // the program's own records.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return !aviso().is_null(); }, 120s)) << json(testigo(rastro_));
  EXPECT_EQ(aviso()["texto"], "Un cliente pide una persona.");

  // The turn asks the engine more than once (what to look up, then the reply): the reply's prompt holds both.
  std::istringstream lineas(prueba::leer_archivo(prompts));
  std::vector<std::string> vistos;
  for (std::string linea; std::getline(lineas, linea);) vistos.push_back(json::parse(linea).get<std::string>());
  // Both texts have to be in one and the same prompt; the journey in one and the pronoun rule in
  // another would not do.
  EXPECT_TRUE(std::ranges::any_of(vistos, [&](const std::string& p) {
    return p.contains(recorrido) && p.contains(persona::textos::PRONOMBRE_VOS);
  })) << json(vistos).dump(2);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnOwnersReplyFromTheLinkedPhoneDuringTheDebounceKeepsTheAgentOutAndCoversTheBurst) {
  responde("Abrimos a las 9.");
  auto programa = arrancar();
  Almacen almacen;
  inyectar("o1", texto_de_cliente("3EB0O1", "50688883333", "¿Abren hoy?"));
  // The owner's message goes in only after the program has put out the line es_aviso matches, so
  // the two messages are not injected back to back.
  ASSERT_FALSE(programa->esperar(es_aviso).empty());
  // The owner answers from the phone the channel is linked to, well within the 12 s the worker waits.
  inyectar("o2", json{{"record",
                       {{"key", {{"remoteJid", "50688883333@s.whatsapp.net"}, {"fromMe", true}, {"id", "3EB0O2"}}},
                        {"message", {{"conversation", "Sí, hoy abrimos, te atiendo yo"}}},
                        {"messageTimestamp", 1765868401}}}});
  // The filter on from_me = 0 picks the customer's row, since the owner's own message arrives
  // through the same inbox. A covered row is no longer waiting for an answer.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NOT NULL") ==
               1;
      },
      120s));
  const auto fila = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0];
  // The prefix tells who answered: "dueno:" for the owner, where a row answered by the agent
  // carries a turn id, which begins with "t_".
  EXPECT_TRUE(fila["covered_by"].get<std::string>().starts_with("dueno:")) << fila;
  // The owner's words went out from the phone and not through the program, so the outbox has to be
  // empty and not merely free of agent text.
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 0) << "the agent sent nothing";
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  // An empty outbox alone could also mean a worker that failed. The log event shows that the agent
  // kept quiet because the owner had answered.
  EXPECT_TRUE(bitacora.contains("cola_dueno_contesto")) << bitacora;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// A change of control as the interface records it: the event for the next control version, then the flag.
void control(Almacen& almacen, const std::string& tipo, int automatic) {
  // The event goes first because its number is worked out from the conversation's current version:
  // at automatic_seq 3 the event gets 4. Neither statement names a conversation, so both touch
  // every one in the store and the helper suits tests that have a single conversation.
  for (auto [sql, params] : {
           std::pair{"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
                     "SELECT id, agente_id, ?, 'operador', automatic_seq + 1, ? FROM dulvo_conversaciones",
                     json::array({tipo, HORA})},
           std::pair{"UPDATE dulvo_conversaciones SET automatic = ?", json::array({automatic})},
       }) {
    // A throw ends the whole test, whereas a failed ASSERT inside a helper would only return from
    // the helper.
    if (auto r = almacen.db().execute(sql, params); !r) throw std::runtime_error(r.error());
  }
}

// A reply that a person's take-over stops while the child cannot take sends gives the customer's message back: once
// the conversation is the agent's again it is answered under a new turn, and the child gets that one reply.
TEST_F(RespuestaEnLaApp, AReplyStoppedByATakeOverIsAnsweredAfreshWhenTheConversationComesBack) {
  responde(
      "¡Hola! Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del "
      "negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]");
  auto programa = arrancar();
  // Replaces the script arrancar() gave the child with one that also refuses sends, so the reply
  // can be settled but cannot leave. This has to happen before the customer writes.
  ensayo({{"testigo", rastro_.string()}, {"rechazar", {{"id_envio", "prueba"}}}});
  Almacen almacen;
  inyectar("d1", texto_de_cliente("3EB0D1", "50688884444", "¿A qué hora abren?"));
  // Both halves matter: the reply is waiting in the outbox and the customer's message already
  // counts as answered. Taking over earlier would test a turn stopped before it had a reply.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'pending'") == 1 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NOT NULL") ==
                   1;
      },
      120s));
  // Kept to show at the end that the second answer belongs to another turn.
  const std::string primero = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];

  // The owner takes the conversation; the child takes sends again.
  control(almacen, "toma", 0);
  // Must follow the take-over. If the child accepted sends first, the waiting reply could leave
  // while the conversation was still the agent's.
  ensayo({{"testigo", rastro_.string()}});
  // The stopped reply ends as failed and its customer message loses its covered_by. Without that
  // release the message would look answered and nobody would come back to it.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'failed'") == 1 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_inbox WHERE from_me = 0 AND covered_by IS NULL") == 1;
      },
      120s));
  EXPECT_FALSE(fs::exists(rastro_) && !testigo(rastro_).empty()) << "nothing reached the child while it was manual";

  // Handed back: the message is answered anew and that reply leaves.
  control(almacen, "devolucion", 1);
  // No new customer message is injected: handing the conversation back has to be enough for the
  // released one to be answered.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1; }, 120s));
  const auto envios = testigo(rastro_);
  // A single send in the whole test shows that the first reply did not slip out later beside the
  // second one.
  ASSERT_EQ(envios.size(), 1u);
  EXPECT_TRUE(envios[0]["texto"].get<std::string>().contains("Abrimos a las 9.")) << envios[0];
  const std::string segundo = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];
  EXPECT_NE(segundo, primero);
  EXPECT_TRUE(segundo.starts_with("t_")) << segundo;
  // The failed reply keeps its row, so the outbox holds that one and the one that was sent.
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 2);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// The agent's sendable files, uploaded the way the interface's port stores them: sealed in "enviables" under the
// row's id and its type's extension, with the digest and size of the plain bytes.
class ArchivosEnLaApp : public RespuestaEnLaApp {
 protected:
  // Keeps what a test needs after the upload: the path of the sealed file, to damage it, and the
  // plain bytes, to compare their size with what the child received.
  struct Subido {
    std::string id;
    std::string ruta;
    std::string bytes;
  };

  // Seals the file first and writes its row afterwards, so a row never points at a file that could
  // not be stored. Any failure throws and ends the test.
  Subido subir(Almacen& almacen, const std::string& nombre, const std::string& mime, const std::string& descripcion,
               const std::string& bytes) {
    // The file is sealed with the keychain's master key, so the running program can open it with
    // the same key.
    const auto clave = llavero::clave_maestra();
    if (!clave) throw std::runtime_error(clave.error());
    // The ids run af_1, af_2 and so on within a test.
    const std::string id = "af_" + std::to_string(++subidos_);
    // Everything that is not a PDF gets ".png": af_1 as a PDF is stored as af_1.pdf, af_2 as an
    // image as af_2.png. A test with another type needs a branch here.
    const auto ruta =
        archivos::guardar_con("enviables", id + (mime == "application/pdf" ? ".pdf" : ".png"), bytes, clave->texto);
    if (!ruta) throw std::runtime_error(ruta.error());
    if (auto r = almacen.db().execute(
            "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, size, "
            "sha256, created_at, updated_at) VALUES (?, 'a1', ?, ?, ?, ?, ?, ?, ?, ?)",
            json::array({id, nombre, descripcion, *ruta, mime, bytes.size(), hex::sha256(bytes), HORA, HORA}));
        !r) {
      throw std::runtime_error(r.error());
    }
    return {id, *ruta, bytes};
  }

  // A PDF of a bit more than 1 MiB and a small PNG, as bytes that are not text.
  static std::string relleno(std::string_view cabecera, std::size_t largo) {
    // Starts with the type's signature and fills up with pseudo-random bytes, each the low 8 bits
    // of a draw. The fixed seed gives the same file in every run. A length shorter than the
    // signature returns the signature alone.
    std::string b(cabecera);
    std::mt19937 azar(7);
    while (b.size() < largo) b.push_back(static_cast<char>(azar()));
    return b;
  }

  void responde_con_archivos() {
    // The two marks differ on purpose from the stored names and from each other: upper and lower
    // case, extra spaces, and quotation marks around one name. Both must still find their file.
    prueba::escenario_motor(
        hogar_.hogar(), json{{"modo", "fijo"},
                             {"respuesta", "Acá va.\n[enviar_archivo:  «LISTA de precios» ]\n[ENVIAR_ARCHIVO: logo]"},
                             {"prompts", prompts_.string()}}
                            .dump());
  }

  // The files of the media container, by full path.
  static std::set<std::string> medios() {
    // A missing directory counts as no media, since directory_iterator would throw on it.
    std::set<std::string> r;
    const fs::path dir = tl::data_dir() / "medios";
    if (!fs::exists(dir)) return r;
    for (const auto& e : fs::directory_iterator(dir)) r.insert(e.path().string());
    return r;
  }

  const fs::path prompts_ = hogar_.hogar() / "prompts.txt";
  // gtest builds a new fixture for each test, so the count starts again from zero.
  int subidos_ = 0;
};

TEST_F(ArchivosEnLaApp, RequestedFilesFollowTheReplyAsADocumentAndAnImageWithTheirOwnKeys) {
  responde_con_archivos();
  auto programa = arrancar();
  Almacen almacen;
  // The size is 1 048 576 + 321 = 1 048 897 bytes, just past 1 MiB, so a path that stops at that
  // size would be noticed.
  const auto pdf = subir(almacen, "Lista de precios", "application/pdf", "Precios de diciembre",
                         relleno("%PDF-1.7\n", (1u << 20) + 321));
  const auto png = subir(almacen, "logo", "image/png", "", relleno("\x89PNG\r\n\x1a\n", 4000));
  inyectar("f1", texto_de_cliente("3EB0F1", "50688884444", "¿Me pasás la lista de precios y el logo?"));

  // Three rows make up the whole reply: the text, the PDF and the image.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 3; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 3u);
  // The witness keeps the order of sending: the text first, then the files in the order of their
  // marks. Both marks are gone from the text.
  EXPECT_EQ(envios[0]["texto"], "Acá va.");
  EXPECT_FALSE(envios[0].contains("medio_clase"));
  EXPECT_EQ(envios[1]["medio_clase"], "documento");
  EXPECT_EQ(envios[1]["medio_mime"], "application/pdf");
  // The stored name has no extension; the one the customer sees gets it from the type.
  EXPECT_EQ(envios[1]["medio_nombre"], "Lista de precios.pdf");
  // Compared with the plain bytes, so the child must have been given the opened file and not the
  // sealed one.
  EXPECT_EQ(envios[1]["medio_bytes"], pdf.bytes.size());
  EXPECT_EQ(envios[2]["medio_clase"], "imagen");
  EXPECT_EQ(envios[2]["medio_mime"], "image/png");
  EXPECT_FALSE(envios[2].contains("medio_nombre"));
  EXPECT_EQ(envios[2]["medio_bytes"], png.bytes.size());

  // Joins each outgoing message to its outbox row and sorts by position in the conversation, so
  // that rows 0, 1 and 2 are the text, the PDF and the image.
  const auto filas = almacen.leer(
      "SELECT m.id, m.conversacion_id, m.message_type, m.content, m.metadata, m.media_path, m.orden, "
      "o.idempotency_key, o.control_seq FROM dulvo_mensajes m JOIN dulvo_outbox o ON o.mensaje_id = m.id "
      "WHERE m.direction = 'outbound' ORDER BY m.orden");
  ASSERT_EQ(filas.size(), 3u);
  EXPECT_EQ(filas[0]["content"], "Acá va.");
  EXPECT_EQ(filas[1]["orden"], filas[0]["orden"].get<std::int64_t>() + 1);
  EXPECT_EQ(filas[2]["orden"], filas[0]["orden"].get<std::int64_t>() + 2);
  EXPECT_EQ(filas[1]["message_type"], "document");
  EXPECT_EQ(filas[1]["content"], "Lista de precios.pdf");
  // Compared as text, which works because nlohmann's default object writes its keys in
  // alphabetical order.
  EXPECT_EQ(
      filas[1]["metadata"],
      R"({"archivo_del_agente":true,"media":{"file_name":"Lista de precios.pdf","mime_type":"application/pdf"}})");
  EXPECT_EQ(filas[2]["message_type"], "image");
  EXPECT_EQ(filas[2]["metadata"], R"({"archivo_del_agente":true})");
  // All three parts carry one control version, so they belong to the same state of who is in
  // charge of the conversation.
  for (const auto& f : filas) EXPECT_EQ(f["control_seq"], filas[0]["control_seq"]) << f;

  const std::string conversacion = filas[0]["conversacion_id"];
  const std::string turno = almacen.leer("SELECT covered_by FROM dulvo_inbox WHERE from_me = 0")[0]["covered_by"];
  // The key is the digest of the channel, the conversation, the turn and the file's place in the
  // reply. The suffixes #archivo1 and #archivo2 keep two files of one turn apart, and the same
  // file of the same turn always gets the same key.
  EXPECT_EQ(filas[1]["idempotency_key"], hex::sha256("baileys|" + conversacion + "|turn:" + turno + "#archivo1"));
  EXPECT_EQ(filas[2]["idempotency_key"], hex::sha256("baileys|" + conversacion + "|turn:" + turno + "#archivo2"));
  // The copies are the messages' own media, and nothing else was left behind.
  EXPECT_EQ(medios(), (std::set<std::string>{filas[1]["media_path"], filas[2]["media_path"]}));

  // The prompts are joined because the file list may be in any of the turn's questions to the
  // engine.
  std::string prompt;
  for (const json& p : testigo(prompts_)) prompt += p.get<std::string>();
  EXPECT_TRUE(prompt.contains("## Archivos que podés mandarle al cliente\n")) << prompt;
  // A file with a description shows it after a colon; the logo, whose description is empty, ends
  // after its type.
  EXPECT_TRUE(prompt.contains("\n- «Lista de precios» (PDF): Precios de diciembre\n- «logo» (imagen)\n")) << prompt;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(ArchivosEnLaApp, AFileWhoseSealWasTamperedWithStaysHomeAndTheReplyAndTheOtherFileStillGo) {
  responde_con_archivos();
  auto programa = arrancar();
  Almacen almacen;
  const auto pdf = subir(almacen, "Lista de precios", "application/pdf", "", relleno("%PDF-1.7\n", 50'000));
  const auto png = subir(almacen, "logo", "image/png", "", relleno("\x89PNG\r\n\x1a\n", 3000));
  {
    // Flips the lowest bit of one byte, 100 from the end, and leaves the file's length as it was.
    // The enclosing block closes the stream, so the change is on disk before the customer writes.
    std::fstream f(pdf.ruta, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-100, std::ios::end);
    const char c = static_cast<char>(f.peek());
    f.put(static_cast<char>(c ^ 0x01));
  }
  inyectar("g1", texto_de_cliente("3EB0G1", "50688885555", "¿Me pasás la lista y el logo?"));
  // Two rows this time: the text and the image.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT count(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 2; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 2u);
  EXPECT_EQ(envios[0]["texto"], "Acá va.");
  EXPECT_EQ(envios[1]["medio_clase"], "imagen");
  EXPECT_EQ(envios[1]["medio_bytes"], png.bytes.size());
  // The damaged file leaves no message at all, so the conversation does not show a document the
  // customer never got.
  EXPECT_EQ(almacen.contar("SELECT count(*) AS n FROM dulvo_mensajes WHERE message_type = 'document'"), 0);
  // The one file left is the image's copy; the failed one leaves no remains in the container.
  EXPECT_EQ(medios().size(), 1u);
  // The log masks the file's id by its key, with a marker of this run only: one event, for the one file.
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  std::size_t veces = 0;
  // The first search also demands the masked id, so an event with the id in the open counts as
  // none. The later ones look for the event name alone, and starting at p + 1 keeps a hit from
  // being found twice.
  for (auto p = bitacora.find("evento=\"archivo_del_agente_no_sale\" archivo=[pii#"); p != std::string::npos;
       p = bitacora.find("evento=\"archivo_del_agente_no_sale\"", p + 1)) {
    ++veces;
  }
  EXPECT_EQ(veces, 1u) << bitacora;
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AConfirmedOrderMarkRecordsTheOrderOnceAndTheChildGetsThePaymentLink) {
  const std::string enlace = "https://pagos.lirio.cr/pagar?tienda=7";
  const fs::path prompts = hogar_.hogar() / "prompts.jsonl";
  // Like responde(), but it also records the prompts. It is called again while the program runs,
  // to change the answer for the next turn.
  const auto contesta = [&](const std::string& respuesta) {
    prueba::escenario_motor(hogar_.hogar(),
                            json{{"modo", "fijo"}, {"respuesta", respuesta}, {"prompts", prompts.string()}}.dump());
  };
  contesta(
      "Perfecto, Ana.\n[HABILIDAD: ecommerce {\"pedido\": \"2 tortas de chocolate\", \"nombre\": \"Ana\", "
      "\"correo\": \"ana@correo.cr\", \"pagado\": \"sí\"}]");
  auto programa = arrancar();
  Almacen almacen;
  // Two skills in one statement: the first placeholder holds the shop's settings with the payment
  // link, the other two are the timestamps. The crm row has empty settings.
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'ecommerce', 1, ?, 1, ?), ('a1', 'crm', 1, '{}', 1, ?)",
      json::array({json{{"payment_url", enlace}}.dump(), HORA, HORA})));
  // Counts every sent row since the start, so the second turn waits for 2 and not for 1.
  const auto enviados = [&](std::int64_t n) {
    return prueba::esperar_hasta(
        [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == n; }, 120s);
  };

  inyectar("p1", texto_de_cliente("3EB0P1", "50688884444", "Quiero 2 tortas de chocolate, soy Ana, ana@correo.cr"));
  ASSERT_TRUE(enviados(1));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  // The mark is cut out and the program adds the link itself, after a blank line. The link is not
  // in the engine's answer.
  EXPECT_EQ(envios[0]["texto"], "Perfecto, Ana.\n\nPodés completar tu pedido y pagarlo en este enlace: " + enlace);

  const std::string conv = almacen.leer("SELECT id FROM dulvo_conversaciones")[0]["id"];
  EXPECT_EQ(almacen.leer("SELECT datos FROM dulvo_habilidad_datos")[0]["datos"],
            R"({"correo":"ana@correo.cr","nombre":"Ana"})");
  // The address given in the mark also reaches the contact, found through the conversation.
  EXPECT_EQ(
      almacen.leer(
          "SELECT c.email FROM dulvo_contactos c JOIN dulvo_conversaciones v ON v.contacto_id = c.id")[0]["email"],
      "ana@correo.cr");
  const auto pedidos = almacen.leer("SELECT id FROM dulvo_habilidad_pedidos");
  ASSERT_EQ(pedidos.size(), 1u);
  // The id comes from the conversation and the order's text, cut to 32 hex digits, so the same
  // order in the same conversation lands on the same row instead of adding another.
  const std::string id = "ped_" + hex::sha256(conv + "|2 tortas de chocolate").substr(0, 32);
  EXPECT_EQ(pedidos[0]["id"], id);
  const auto eventos = almacen.leer("SELECT id, cuerpo FROM dulvo_habilidad_eventos");
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0]["id"], id + ":pedido_creado");
  const std::string cuerpo = eventos[0]["cuerpo"];
  // The number of line breaks pins the layout of the notice, so a value that brought its own line
  // break would show up here.
  EXPECT_EQ(std::count(cuerpo.begin(), cuerpo.end(), '\n'), 11) << cuerpo;
  EXPECT_TRUE(cuerpo.starts_with("Tirsa Dulvo\n") && cuerpo.contains("\nCorreo: ana@correo.cr\n")) << cuerpo;
  const std::string bitacora = prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  // The order was recorded, and yet the same turn must leave this rejection in the log.
  EXPECT_TRUE(bitacora.contains("evento=\"habilidad_pedido_rechazado\" habilidad=\"ecommerce\"")) << bitacora;

  // The customer confirms the same order in other words: no second order or event, and the prompt carries the
  // skills block, Ana's data in a fence and the order already sent to payment.
  contesta("Listo.\n[HABILIDAD: ecommerce {\"pedido\": \"2  Tortas de CHOCOLATE\"}]");
  inyectar("p2", texto_de_cliente("3EB0P2", "50688884444", "Sí, confirmo"));
  ASSERT_TRUE(enviados(2));
  // The second mark has a double space and other capitals, "2  Tortas de CHOCOLATE", and still has
  // to count as the order already recorded. Had it been taken as a new text, both counts would be
  // 2.
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_pedidos"), 1);
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_eventos"), 1);
  bool visto = false;
  for (const json& p : testigo(prompts)) {
    const std::string t = p.get<std::string>();
    // Prompts of the first turn are passed over, as they were built before there was any order or
    // data to show.
    if (!t.contains("Sí, confirmo")) continue;
    // The fence's name goes on after "<datos_" with a part the test does not know, so it searches
    // for the beginning alone. The next search starts from there, so the data has to stand after
    // the opening and right before the closing.
    const auto valla = t.find("<datos_");
    visto = t.contains("## Habilidades del agente") && valla != std::string::npos &&
            t.find("- correo: ana@correo.cr\n- nombre: Ana\n</datos_", valla) != std::string::npos &&
            t.contains("No los vuelvas a mandar si el cliente no cambia el pedido:\n- 2 tortas de chocolate\n");
    // Stops at the first prompt that has everything, because a later one without the blocks would
    // set the flag back to false.
    if (visto) break;
  }
  EXPECT_TRUE(visto) << prueba::leer_archivo(prompts);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnInterestMarkRecordsOneOpportunityAndTheChildGetsOnlyTheReply) {
  // This mark has an opening and a closing tag with JSON in between, unlike the bracketed skill
  // marks. Everything from the opening tag on must be missing from what is sent.
  responde(
      "Sí, la tenemos en azul.\n[CRM_INTERES]{\"motivo\": \"Precio\", \"resumen\": \"Pregunta por la remera\", "
      "\"productos\": [\"remera azul\"]}[/CRM_INTERES]");
  auto programa = arrancar();
  Almacen almacen;
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'crm', 1, '{}', 1, ?)",
      json::array({HORA})));
  inyectar("i1", texto_de_cliente("3EB0I1", "50688886666", "¿La remera viene en azul? ¿Cuánto sale?"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1; }, 120s));
  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u);
  // An exact comparison, so a line break left over from in front of the mark would fail it.
  EXPECT_EQ(envios[0]["texto"], "Sí, la tenemos en azul.");
  EXPECT_EQ(almacen.leer("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")[0]["content"],
            "Sí, la tenemos en azul.");
  // The join leaves out an opportunity that is not tied to an existing conversation, so the count
  // of one proves the link as well.
  const auto oportunidades = almacen.leer(
      "SELECT o.productos FROM dulvo_crm_oportunidades o JOIN dulvo_conversaciones c ON c.id = o.conversacion_id");
  ASSERT_EQ(oportunidades.size(), 1u);
  EXPECT_EQ(oportunidades[0]["productos"], R"(["remera azul"])");
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

TEST_F(RespuestaEnLaApp, AnOrdersNoticeReachesTheOwnerOnceByEMailAndOnceThroughTheChildOnWhatsApp) {
  const prueba_correo::Certificados certs;
  // Has to be set before arrancar(), because a process takes its environment when it starts. It
  // lets the program accept the test server's certificate.
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs.cert().string());  // the program inherits it
  prueba::DirTemporal buzon;
  // The server accepts the user and password given here and keeps the mail in buzon. The account
  // saved below must carry the same password.
  prueba_correo::Par smtp(prueba_correo::argumentos_aiosmtpd("smtps", certs, buzon.ruta(), "dueno", "clave-smtp"));
  responde("Perfecto, Ana.\n[HABILIDAD: ecommerce {\"pedido\": \"2 tortas de chocolate\"}]");
  auto programa = arrancar();
  Almacen almacen;
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, settings, revision, updated_at) VALUES "
      "('a1', 'ecommerce', 1, ?, 1, ?)",
      json::array({json{{"payment_url", "https://pagos.lirio.cr/pagar"}}.dump(), HORA})));
  ASSERT_TRUE(almacen.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, send_to_human_whatsapp_number, updated_at) "
      "VALUES ('a1', ?, ?, ?)",
      json::array({R"(["Dueno@Negocio.CR "])", R"(["+506 8800-0009"])", HORA})));
  const auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  // The account has to be stored before the customer writes, so that it is there when the order's
  // notice is due.
  ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(smtp.puerto(), correo::Seguridad::tls),
                              "clave-smtp", maestra->texto));

  inyectar("a1", texto_de_cliente("3EB0A1", "50688885555", "Quiero 2 tortas de chocolate"));
  // The reply and the notice leave through the child; the e-mail notice through the server.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        // The two channels are counted in different tables: the outbox holds the reply and the
        // WhatsApp notice, while the e-mail shows as "enviado" among the notices.
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 2 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_avisos WHERE estado = 'enviado'") == 1;
      },
      120s));
  const auto eventos = almacen.leer("SELECT id, cuerpo FROM dulvo_habilidad_eventos");
  ASSERT_EQ(eventos.size(), 1u);
  const std::string cuerpo = eventos[0]["cuerpo"];
  EXPECT_EQ(std::count(cuerpo.begin(), cuerpo.end(), '\n'), 11) << cuerpo;

  const auto correos = prueba_correo::mensajes_guardados(buzon.ruta());
  ASSERT_EQ(correos.size(), 1u);
  // Reads the recipients the server noted for its first message, which shows the address as it was
  // really used.
  EXPECT_EQ(json::parse(prueba::leer_archivo(buzon.ruta() / "1.json"))["para"], json::array({"dueno@negocio.cr"}));

  // Stays null if nothing went to the owner's number, and the comparison with the event's body
  // then fails.
  json aviso;
  for (const json& visto : testigo(rastro_)) {
    if (visto["jid"] == "50688000009@s.whatsapp.net") aviso = visto;
  }
  EXPECT_EQ(aviso["texto"], cuerpo);
  // The notice's outbox row is the one with an event id. It hangs from a contact of its own, so
  // the notice does not end up in the customer's conversation.
  EXPECT_EQ(almacen.leer("SELECT ct.name AS n FROM dulvo_outbox o JOIN dulvo_conversaciones cv ON cv.id = "
                         "o.conversacion_id JOIN dulvo_contactos ct ON ct.id = cv.contacto_id WHERE "
                         "o.habilidad_evento_id IS NOT NULL")[0]["n"],
            "Avisos de Habilidades");
  const auto avisos = almacen.leer("SELECT canal, destino, estado FROM dulvo_habilidad_avisos ORDER BY canal");
  ASSERT_EQ(avisos.size(), 2u);
  EXPECT_EQ(avisos[0], (json{{"canal", "correo"}, {"destino", "dueno@negocio.cr"}, {"estado", "enviado"}}));
  // The WhatsApp row stays at "encolado" even though the message has left: its sending is recorded
  // in the outbox, so waiting for "enviado" here would wait in vain.
  EXPECT_EQ(avisos[1], (json{{"canal", "whatsapp"}, {"destino", "50688000009"}, {"estado", "encolado"}}));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

}  // namespace
