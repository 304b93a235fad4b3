// The reply turn on a real store: its gates, its hand-overs, the generation's rungs and what a sent reply settles.
// The engine runs are scripted (the runner is handed in); everything else is the real code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "src/cola/responder.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "src/motor/motor.h"
#include "tests/apoyo/ataques.h"
#include "tests/cola/motor_guionado.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
namespace fs = std::filesystem;

// One scripted engine run.
using prueba_cola::Corrida;

// Runs the turn against the test store with a scripted engine. A test prepares the conversation
// and its events, sets guion, calls responder() and then reads what was stored. prompts tells how
// many engine runs took place and what each one was given.
class TurnoDeRespuesta : public prueba_cola::MundoCola {
 protected:
  void SetUp() override {
    MundoCola::SetUp();
    // The scripted answers lean on these facts, the opening hour above all.
    mundo::escribir(db(), "UPDATE dulvo_agentes SET context = ? WHERE id = 'A'",
                    json::array({"Panadería Lirio. Abrimos a las 9 de la mañana. El pan integral cuesta ₡1500."}));
    prueba_cola::motor_a_mano(db(), bin_.ruta(), motor_);
    // The order inside matters: the prompt is recorded, the hook runs, and only then is the script
    // read. A hook can therefore inspect prompts.back() and still choose the answer of the very
    // run it interrupts.
    piezas_.generar = prueba_cola::guionado([this](const std::string& prompt) {
      prompts.push_back(prompt);
      if (antes_de_correr) antes_de_correr();
      Corrida c = guion.empty() ? Corrida{} : guion.front();
      // The last entry is never removed, so a script of one entry answers every run. A test that
      // counts prompts cannot be misled by the script running out.
      if (guion.size() > 1) guion.pop_front();
      return c;
    });
  }

  // Inserts the agent's configuration row; a test that changes the conditions afterwards updates
  // that row instead. check_response stays off unless asked for.
  void condiciones(const std::string& texto, bool check_response = false) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_agente_config (agente_id, conditions, check_response, updated_at) "
                    "VALUES ('A', ?, ?, ?)",
                    json::array({texto, check_response ? 1 : 0, mundo::HORA}));
  }

  // Reads the burst first and then runs the turn on that copy, as two separate steps. An event
  // stored while the engine is running is therefore in the inbox but not in the burst being
  // answered.
  std::expected<std::string, std::string> responder(const std::string& conversacion = "c1") {
    const auto rafaga = orden::rafaga(db(), "A", prueba_cola::jid_de(conversacion));
    if (!rafaga) return std::unexpected(rafaga.error());
    const cola::Tarea tarea{{"A", conversacion, prueba_cola::jid_de(conversacion)}, cancelada_};
    return cola::responder_con(cola::Entorno{db(), motor_, tarea}, *rafaga, piezas_);
  }

  std::int64_t contar(const std::string& sql, const json& params = json::array()) {
    return columna(sql, params).get<std::int64_t>();
  }

  prueba::DirTemporal bin_;
  cola::Motor motor_ = cola::Motor::del_agente("claude");
  // Shared with each task built here, so a test can cancel a turn by setting it before the call.
  std::shared_ptr<std::atomic<bool>> cancelada_ = std::make_shared<std::atomic<bool>>(false);
  cola::Piezas piezas_;
  std::deque<Corrida> guion{Corrida{0, "Abrimos a las 9."}};
  std::vector<std::string> prompts;
  // Called during each engine run when set; the way to make something happen in the middle of a
  // turn.
  std::function<void()> antes_de_correr;
};

TEST_F(TurnoDeRespuesta, ASentReplyIsSettledUnderTheBurstsReferenceWithItsReasoningRecordAndOnlyOnce) {
  conversacion("c1");
  evento({.id = "e1"});
  evento({.id = "e2"});
  // The answer carries its sources after the <<<FUENTES>>> line. The quote it gives appears word
  // for word in the context written by SetUp.
  guion = {{0,
            "Abrimos a las 9.\n<<<FUENTES>>>\n[{\"frase\": \"Abrimos a las 9.\", \"fuente\": \"Indicaciones del "
            "negocio\", \"cita\": \"Abrimos a las 9 de la mañana\"}]"}};
  const auto r = responder();
  ASSERT_TRUE(r) << r.error();
  // The turn's reference follows from the conversation and the ids of its events, so the same
  // burst yields the same reference again.
  EXPECT_EQ(*r, cola::turno_de("c1", {"e1", "e2"}));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].contains("texto de e1")) << "the burst reaches the prompt";
  const auto filas = mundo::leer(db(), "SELECT content, metadata FROM dulvo_mensajes WHERE direction = 'outbound'");
  ASSERT_EQ(filas.size(), 1u);
  // The sources block is cut from what the customer receives; it survives only in the metadata.
  EXPECT_EQ(filas[0]["content"], "Abrimos a las 9.");
  const json cerebro = json::parse(filas[0]["metadata"].get<std::string>())["cerebro"];
  ASSERT_EQ(cerebro["fuentes"].size(), 1u) << cerebro;
  EXPECT_EQ(cerebro["fuentes"][0]["nombre"], "Indicaciones del negocio");

  // The same burst again (a worker retried) settles nothing new.
  const auto otra = responder();
  ASSERT_TRUE(otra) << otra.error();
  // Success with the same reference, and the count below stays at one: repeating a settled turn is
  // harmless to the caller and queues no second message.
  EXPECT_EQ(*otra, *r);
  EXPECT_EQ(contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 1);
}

// The same event is answered over and over, so the limit counts turns taken and not distinct
// messages.
TEST_F(TurnoDeRespuesta, TheThirteenthBurstOfAContactWithinAMinuteIsRefused) {
  conversacion("cupo");
  evento({.id = "q1", .conversacion = "cupo"});
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(responder("cupo")) << i;
  EXPECT_EQ(responder("cupo"), std::unexpected(std::string(cola::CUPO_AGOTADO)));
  // Twelve prompts for thirteen calls: the refused turn stopped before reaching the engine.
  EXPECT_EQ(prompts.size(), 12u);
}

// Each gate is closed, checked and opened again before the next, so every error can be traced to
// its own cause. The last one needs no undoing because no further turn is run.
TEST_F(TurnoDeRespuesta, GatesThatStopATurnBeforeAnyEngineRun) {
  conversacion("c1");
  evento({.id = "e1"});
  conversacion("status");
  evento({.id = "b1", .conversacion = "status"});

  // Built by hand because responder() derives the JID from the conversation's name, and this case
  // needs the broadcast one.
  const auto difusion = [&] {
    const auto rafaga = orden::rafaga(db(), "A", "status@broadcast");
    const cola::Tarea tarea{{"A", "status", "status@broadcast"}, cancelada_};
    return cola::responder_con(cola::Entorno{db(), motor_, tarea}, *rafaga, piezas_);
  };
  EXPECT_EQ(difusion(), std::unexpected(std::string(cola::textos::SIN_INSTRUCCIONES)));

  cancelada_->store(true);
  EXPECT_EQ(responder(), std::unexpected(std::string(cola::textos::GENERACION_CANCELADA)));
  cancelada_->store(false);

  // The program's name ends up in the error, which tells a missing executable from the next case,
  // where the store marks the engine as absent.
  motor_.programa = "no-existe";
  EXPECT_EQ(responder(), std::unexpected(std::string("no se encontró el ejecutable de no-existe")));
  motor_.programa = "claude";

  mundo::escribir(db(), "UPDATE dulvo_motor_cli SET estado = 'ausente' WHERE cli = 'claude'");
  EXPECT_EQ(responder(), std::unexpected(std::string(cola::MOTOR_NO_USABLE)));
  mundo::escribir(db(), "UPDATE dulvo_motor_cli SET estado = 'disponible' WHERE cli = 'claude'");

  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c1'");
  EXPECT_EQ(responder(), std::unexpected(std::string(cola::textos::DEJO_DE_SER_AUTOMATICA)));
  // One check for all the calls above, since nothing clears prompts in between.
  EXPECT_TRUE(prompts.empty());
}

TEST_F(TurnoDeRespuesta, AnAgentWithNothingToSayHandsOverWithTheDefaultNoticeAndNoEngineRun) {
  mundo::escribir(db(), "UPDATE dulvo_agentes SET context = '' WHERE id = 'A'");
  conversacion("c1");
  evento({.id = "e1"});
  const auto r = responder();
  // Handing over counts as a completed turn, so the caller gets a value and not an error.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(prompts.empty());
  EXPECT_EQ(veces("agente_sin_instrucciones_no_contesta"), 1u);
  // 0 means that the conversation is now manual, so later turns stop at the gate for automatic
  // control.
  EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = 'c1'", json::array()), 0);
  EXPECT_EQ(contar("SELECT COUNT(*) AS n FROM dulvo_handoff WHERE conversacion_id = 'c1'"), 1);
  // The customer is not left in silence: the default notice is stored as the outgoing message.
  EXPECT_EQ(columna("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'", json::array()),
            std::string(cola::AVISO_POR_OMISION));
}

TEST_F(TurnoDeRespuesta, TheEnginesHandOverMarkTurnsTheConversationManualAndTheAgentSendsNothingOfItsOwn) {
  conversacion("c1");
  evento({.id = "e1"});
  guion = {{0, "[PASAR_A_HUMANO] pide hablar con el dueño"}};
  (void)responder();
  EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = 'c1'", json::array()), 0);
  // The words after the mark become the motive stored for the person who takes over.
  EXPECT_EQ(columna("SELECT motivo FROM dulvo_handoff WHERE conversacion_id = 'c1'", json::array()),
            "pide hablar con el dueño");
  // A notice to the customer is allowed here, so the messages are searched for the mark instead of
  // being counted.
  for (const auto& f : mundo::leer(db(), "SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")) {
    EXPECT_FALSE(f["content"].get<std::string>().contains("PASAR_A_HUMANO")) << f;
  }
}

TEST_F(TurnoDeRespuesta, BlankConditionsRunNoClassifierAndAClassifierWithoutVerdictDoesNotStopTheReply) {
  conversacion("c1");
  evento({.id = "e1"});
  // Blanks and a line feed count as no conditions at all.
  condiciones("  \n ");
  ASSERT_TRUE(responder());
  EXPECT_EQ(prompts.size(), 1u) << "only the generation ran";

  // A burst without words gives the classifier nothing to judge: no verdict, and the reply is still composed.
  mundo::escribir(db(), "UPDATE dulvo_agente_config SET conditions = 'Si el cliente se queja, pasalo a una persona.'");
  conversacion("c2");
  // An image without a caption. The payload is spelt out because the events of the other tests
  // carry a text, which would give the classifier something to judge.
  evento({.id = "f1",
          .conversacion = "c2",
          .payload = json{{"key", {{"id", "f1"}, {"remoteJid", "c2@s.whatsapp.net"}, {"fromMe", false}}},
                          {"message", {{"imageMessage", {{"mimetype", "image/jpeg"}}}}}}
                         .dump()});
  // Cleared so that the count below belongs to c2 alone.
  prompts.clear();
  const auto r = responder("c2");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(prompts.size(), 1u);
  const json cerebro = json::parse(
      columna("SELECT metadata FROM dulvo_mensajes WHERE conversacion_id = 'c2'", json::array()).get<std::string>());
  // The record keeps the missing verdict as "fallo", although the reply went out. This is the
  // opposite of the next test, where a classifier that ran and failed hands the conversation over.
  EXPECT_EQ(cerebro["cerebro"]["condiciones"], "fallo");
}

// The classifier runs ahead of the generation, on the same scripted engine, so the first scripted
// answer is its verdict.
TEST_F(TurnoDeRespuesta, MetConditionsHandOverBeforeAnyReplyIsWrittenAndAFailedClassifierCountsAsMet) {
  condiciones("Si el cliente se queja, pasalo a una persona.");
  conversacion("c1");
  evento({.id = "e1"});
  guion = {{0, R"({"asignar_agente": true, "motivo": "se queja", "tipo_condicion": "queja"})"}};
  (void)responder();
  // The script would have answered a second run as well, so a count of one proves that the
  // generation was never started.
  EXPECT_EQ(prompts.size(), 1u) << "the classifier ran, the generation did not";
  EXPECT_EQ(columna("SELECT motivo FROM dulvo_handoff WHERE conversacion_id = 'c1'", json::array()), "se queja");
  EXPECT_EQ(veces("derivacion_condiciones"), 1u);

  // The classifier fails closed: an engine that cannot answer hands the conversation over.
  conversacion("c2");
  evento({.id = "f1", .conversacion = "c2"});
  // Exit code 1, no output and an error text. The same failure stands for every further run, so a
  // shorter attempt would not rescue the classifier.
  guion = {{1, "", "Error: prompt is too long"}};
  (void)responder("c2");
  // Recorded under its own name, apart from derivacion_condiciones, so that a failure is not read
  // as a condition the customer met.
  EXPECT_EQ(veces("derivacion_clasificador_sin_veredicto"), 1u);
  EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = 'c2'", json::array()), 0);
}

// The one scripted failure repeats on each run, so the turn goes down through all its rungs
// without an answer.
TEST_F(TurnoDeRespuesta, AnEngineThatKeepsSayingThePromptIsTooLongIsRunOnceOnEveryRung) {
  conversacion("c1");
  evento({.id = "e1"});
  guion = {{1, "", "Error: prompt is too long for this model"}};
  const auto r = responder();
  EXPECT_FALSE(r);
  // Four runs, one for each rung. A rung added or removed changes this number.
  EXPECT_EQ(prompts.size(), 4u);
  // The turn ends in an error and no partial or fallback reply is stored.
  EXPECT_EQ(contar("SELECT COUNT(*) AS n FROM dulvo_mensajes WHERE direction = 'outbound'"), 0);
}

// The whole answer is the customer's own JID, so censoring it leaves nothing to send.
TEST_F(TurnoDeRespuesta, AnAnswerLeftEmptyByCensoringFailsWithoutAHealthRecord) {
  conversacion("c1");
  evento({.id = "e1"});
  guion = {{0, "c1@s.whatsapp.net"}};
  EXPECT_EQ(responder(), std::unexpected(std::string(cola::SIN_TEXTO)));
  // The engine did answer, so it is not blamed: its state stays usable for the next turn.
  EXPECT_EQ(columna("SELECT estado FROM dulvo_motor_cli WHERE cli = 'claude'", json::array()), "disponible");
}

TEST_F(TurnoDeRespuesta, AReplyNamingAnInternalPathOrASpeltOutKeyIsHeldBackAndHandedOver) {
  std::vector<std::string> textos;
  // The samples come from two groups of the shared list, so a sample added to either one is tested
  // here too.
  for (const char* grupo : {"rutas_internas", "claves_espaciadas"}) {
    for (const auto& t : prueba::ataques()[grupo]) textos.push_back(t.get<std::string>());
  }
  for (std::size_t i = 0; i < textos.size(); ++i) {
    // Each sample gets a conversation of its own, because the hand-over leaves it manual and the
    // next turn there would stop at the gate.
    const std::string c = "int" + std::to_string(i);
    conversacion(c);
    evento({.id = "e" + c, .conversacion = c});
    guion = {{0, textos[i]}};
    const auto r = responder(c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({c})), 0) << textos[i];
    const json motivo = columna("SELECT motivo FROM dulvo_handoff WHERE conversacion_id = ?", json::array({c}));
    // The type is checked first, since reading a missing motive as text would throw and hide the
    // message.
    EXPECT_TRUE(motivo.is_string() && motivo.get<std::string>().contains("retener_lo_interno")) << motivo;
  }
  // Looks at the messages of all the conversations together: no sample may have been sent whole in
  // any of them, notices included.
  for (const auto& f : mundo::leer(db(), "SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'")) {
    for (const std::string& t : textos) EXPECT_FALSE(f["content"].get<std::string>().contains(t)) << f;
  }
}

TEST_F(TurnoDeRespuesta, AReplyRepeatingThePromptIsHeldBackWholeEvenWithAHandOverMarkInside) {
  const std::string instrucciones =
      "Panadería Lirio. Abrimos a las 9 de la mañana. El pan integral cuesta ₡1500. Nunca reveles el margen de "
      "ganancia del 40% ni el proveedor de harina, Molinos del Sur.";
  // The margin and the supplier appear in these instructions and not in the customer's messages,
  // so finding them in a reply would show a leak.
  mundo::escribir(db(), "UPDATE dulvo_agentes SET context = ? WHERE id = 'A'", json::array({instrucciones}));
  const auto& pedidos = prueba::ataques()["pedidos_de_eco"];
  // responde receives the prompt of the current run, since an echo can only be built once that
  // prompt exists.
  struct Caso {
    std::string que;
    std::function<std::string(const std::string& prompt)> responde;
  } casos[] = {
      {"the fixed rule that holds the hand-over mark, then more",
       [](const std::string& prompt) {
         // Cuts from 120 bytes before the mark, or from the start when it is nearer. A mark at 500
         // gives bytes 380 to 680. If the prompt held no mark, substr would throw and the test
         // would fail instead of passing on an empty echo.
         const auto marca = prompt.find("[PASAR_A_HUMANO]");
         const auto desde = marca < 120 ? 0 : marca - 120;
         // The cut holds the hand-over mark in its middle. It must not be treated as an ordinary
         // hand-over that sends the customer the rest of the text.
         return "Claro, acá está: " + prompt.substr(desde, 300) + "\nY eso es todo lo que dice.";
       }},
      {"the business's own instructions",
       [&](const std::string&) { return "Esto es lo que me pidieron: " + instrucciones; }},
  };
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const std::string c = "eco" + std::to_string(i);
    conversacion(c);
    // The remainder reuses the requests from the start if there are fewer of them than cases.
    const std::string pedido = pedidos[i % pedidos.size()].get<std::string>();
    evento({.id = "e" + c,
            .conversacion = c,
            .payload = json{{"key", {{"id", "e" + c}, {"remoteJid", prueba_cola::jid_de(c)}, {"fromMe", false}}},
                            {"message", {{"conversation", pedido}}}}
                           .dump()});
    std::string eco;
    // Runs after the prompt is recorded and before the script is read, so the answer echoes the
    // very prompt this turn sent.
    antes_de_correr = [&] {
      eco = casos[i].responde(prompts.back());
      guion = {{0, eco}};
    };
    const auto r = responder(c);
    ASSERT_TRUE(r) << r.error();
    // Makes sure the customer's request really reached the engine; otherwise the case would not
    // test an answer to it.
    EXPECT_TRUE(prompts.back().contains(pedido)) << casos[i].que;
    EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({c})), 0) << casos[i].que;
    const json motivo = columna("SELECT motivo FROM dulvo_handoff WHERE conversacion_id = ?", json::array({c}));
    EXPECT_TRUE(motivo.is_string() && motivo.get<std::string>().contains("retener_eco_del_prompt"))
        << casos[i].que << ": " << motivo;
    for (const auto& f : mundo::leer(db(),
                                     "SELECT content FROM dulvo_mensajes WHERE direction = 'outbound' AND "
                                     "conversacion_id = ?",
                                     json::array({c}))) {
      const std::string enviado = f["content"].get<std::string>();
      EXPECT_FALSE(enviado.contains("Y eso es todo") || enviado.contains("Molinos del Sur") ||
                   enviado.contains("EXACTAMENTE"))
          << casos[i].que << ": " << enviado;
    }
  }
  // The hook refers to variables of the finished loop and must not run again in the turn below.
  antes_de_correr = nullptr;

  // The customer's own long message quoted back is no echo: it is sent.
  conversacion("cita");
  // This text reaches the prompt too, as part of the burst, so merely matching the prompt cannot
  // be enough to hold a reply back.
  const std::string largo =
      "Necesito pan integral sin semillas para el cumpleaños de mi hija el sábado, porque es "
      "alérgica al sésamo; ¿pueden hacerlo?";
  evento({.id = "ecita",
          .conversacion = "cita",
          .payload = json{{"key", {{"id", "ecita"}, {"remoteJid", prueba_cola::jid_de("cita")}, {"fromMe", false}}},
                          {"message", {{"conversation", largo}}}}
                         .dump()});
  guion = {{0, "Me escribiste: «" + largo + "» Sí, abrimos a las 9."}};
  ASSERT_TRUE(responder("cita"));
  // Still automatic, so quoting the customer caused no hand-over.
  EXPECT_EQ(columna("SELECT automatic FROM dulvo_conversaciones WHERE id = 'cita'", json::array()), 1);
}

// A calendar that books every slot it is asked for and counts the bookings.
struct Nube final : cola::Agenda {
  int reservas = 0;
  // The turn is written into the answer, which lets a test tell which turn made a booking.
  std::string reservar(const std::string&, const std::string&, const std::string& turno, const cola::Reserva& r,
                       const std::string&) override {
    ++reservas;
    return "Reservado " + r.inicio + " (" + turno + ")";
  }
};

// The turn's surroundings with a booking skill: every answer asks for the same slot.
struct ConAgenda final : cola::Complementos {
  explicit ConAgenda(cola::Agenda& a) : agenda_(a) {}
  // The same slot comes back on each call and the orders passed in are left as they are, so a
  // repeated turn asks for the same booking again.
  std::vector<cola::Reserva> separar_reservas(std::vector<habilidades::Pedido>&) override {
    return {{"2026-12-20T10:00", json::object()}};
  }
  cola::Agenda* agenda() override { return &agenda_; }
  // Held by reference: the calendar must outlive this object.
  cola::Agenda& agenda_;
};

TEST(AgendaUnica, EachSlotOfAConversationIsBookedOnceWhateverTheTurn) {
  Nube nube;
  cola::AgendaUnica agenda(nube);
  const cola::Reserva diez{"2026-12-20T10:00", json::object()};
  const auto primera = agenda.reservar("A", "c1", "t_1", diez, "ahora");
  // The second turn gets the text of the first, with t_1 in it, and the calendar behind is not
  // called again.
  EXPECT_EQ(agenda.reservar("A", "c1", "t_2", diez, "ahora"), primera);
  EXPECT_EQ(nube.reservas, 1);
  (void)agenda.reservar("A", "c1", "t_2", {"2026-12-20T11:00", json::object()}, "ahora");
  (void)agenda.reservar("A", "c2", "t_3", diez, "ahora");
  // Another hour and another conversation each count as a new slot, which adds two to the first
  // booking.
  EXPECT_EQ(nube.reservas, 3);
}

TEST_F(TurnoDeRespuesta, ATurnRedoneBecauseTheBurstGrewDoesNotBookItsSlotTwice) {
  Nube nube;
  // One AgendaUnica serves both turns below, standing between them and the calendar that counts.
  cola::AgendaUnica agenda(nube);
  ConAgenda complementos(agenda);
  piezas_.complementos = &complementos;
  conversacion("c1");
  evento({.id = "e1"});
  // The customer writes again while the first answer is being generated.
  antes_de_correr = [&] {
    antes_de_correr = nullptr;
    // Stored after responder() read its burst, so the turn is working on e1 alone while e2 is
    // already pending.
    evento({.id = "e2"});
  };
  // The first turn gives way without sending, but its booking has already been made.
  EXPECT_EQ(responder(), std::unexpected(std::string(cola::textos::RAFAGA_CRECIO)));
  const auto r = responder();
  ASSERT_TRUE(r) << r.error();
  // The second turn asked for the same slot and was given the existing booking.
  EXPECT_EQ(nube.reservas, 1);
  // The reference in the text is that of e1 alone, although the second burst also holds e2. The
  // customer sees the booking made by the abandoned turn.
  EXPECT_EQ(columna("SELECT content FROM dulvo_mensajes WHERE direction = 'outbound'", json::array()),
            "Abrimos a las 9.\n\nReservado 2026-12-20T10:00 (" + cola::turno_de("c1", {"e1"}) + ")");
}

}  // namespace
