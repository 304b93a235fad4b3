// The agent test bench on a real store: what a test answers, what it refuses before touching anything, the channel
// texts, the business's hand-over conditions, the substitutes, and that it writes nothing but the engine's health.
// The engine runs are scripted (the runner is handed in); everything else is the real code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "src/cola/del_programa.h"
#include "src/ingeniero/prueba.h"
#include "src/motor/motor.h"
#include "src/reservas/turno.h"
#include "tests/cola/motor_guionado.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One scripted engine run.
using prueba_cola::Corrida;

// The run for the first rule whose text the prompt holds; otherwise the reply.
struct ReglaPrueba {
  // Searched as a plain substring of the prompt. Rules are tried in list order, so a more
  // particular text has to come before a broader one.
  std::string contiene;
  Corrida corrida;
};

// Serves both as the stored conditions and as the rule's key: a prompt that holds this sentence
// gets the classifier's scripted verdict and others get the reply.
constexpr std::string_view CONDICIONES = "Si el cliente pide hablar con el dueño, pasalo a una persona.";

// Runs the bench for agent A with a scripted engine. Tests set respuesta and reglas, call probar
// and then read prompts, which has one entry per engine run and so also tells how many runs took
// place.
class Banco : public prueba_cola::MundoCola {
 protected:
  void SetUp() override {
    // The base comes first: the UPDATE below changes an existing row, so agent A must already be
    // in the store.
    MundoCola::SetUp();
    mundo::escribir(db(), "UPDATE dulvo_agentes SET context = ? WHERE id = 'A'",
                    json::array({"Panadería Lirio. Abrimos a las 9 de la mañana."}));
    prueba_cola::motor_a_mano(db(), bin_.ruta(), motor_, "sin respuestas todavía");
    // The lambda holds this and reads reglas and respuesta when a run happens, so a test can
    // change either one between two calls of probar.
    piezas_.generar = prueba_cola::guionado([this](const std::string& prompt) {
      // Recorded before the rules are looked at, so runs answered by a rule are counted too.
      prompts.push_back(prompt);
      for (const auto& r : reglas) {
        if (prompt.contains(r.contiene)) return r.corrida;
      }
      return respuesta;
    });
  }

  // Sets one column of the agent's configuration. The insert does nothing when the row exists, so
  // a second call keeps the columns set by the first, as when a test sets the conditions and then
  // the hand-over message.
  void config(const std::string& columna, const json& valor) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_agente_config (agente_id, updated_at) VALUES ('A', ?) ON CONFLICT DO NOTHING",
                    json::array({mundo::HORA}));
    // SQL placeholders stand for values, not for column names, so the name is joined into the
    // text; callers pass fixed names and the value stays a parameter.
    mundo::escribir(db(), "UPDATE dulvo_agente_config SET " + columna + " = ? WHERE agente_id = 'A'",
                    json::array({valor}));
  }

  void documento(const std::string& id, const std::string& nombre, const std::vector<std::string>& trozos,
                 const std::string& estado = "indexed") {
    // The default state is "indexed"; the ranking test passes "pending" and "failed" to show that
    // such documents stay out of the prompt.
    mundo::documento(db(), id, "A", nombre, trozos, estado);
  }

  // Arguments run from the most to the least often changed, so most tests give just a message. It
  // hands over motor_ as it stands, which lets a test alter the engine first; responder_con, by
  // contrast, gets no engine and starts from the agent's id.
  prueba::ResultadoPrueba probar(const std::string& mensaje = "¿A qué hora abren?", const std::string& canal = "web",
                                 const std::vector<prueba::Sustituto>& sustitutos = {},
                                 const std::vector<prueba::TurnoPrueba>& historial = {},
                                 const std::optional<tienda_nube::Conversacion>& nube = std::nullopt) {
    return prueba::responder_con_motor_y_tienda_varios(db(), motor_, "A", mensaje, historial, canal, cancelada_,
                                                       sustitutos, nube, piezas_);
  }

  std::int64_t contar(const std::string& tabla) {
    return columna("SELECT COUNT(*) AS n FROM " + tabla, json::array()).get<std::int64_t>();
  }

  prueba::DirTemporal bin_;
  cola::Motor motor_ = cola::Motor::del_agente("claude");
  // Shared with each probar call; raising it cancels the calls that follow until it is lowered
  // again.
  prueba::Bandera cancelada_ = std::make_shared<std::atomic<bool>>(false);
  prueba::Piezas piezas_;
  Corrida respuesta{0, "Abrimos a las 9."};
  std::vector<ReglaPrueba> reglas;
  std::vector<std::string> prompts;
};

// Compares row counts before and after a test, and checks the figures and their order in the JSON
// answer.
TEST_F(Banco, AReplyCarriesItsFiguresInOrderAndOnlyTheEnginesHealthIsWritten) {
  conversacion("c1");
  // Gives the store a conversation and an incoming event first, so the counts are taken on a store
  // in use.
  evento({.id = "e1"});
  const std::vector<std::string> tablas{"dulvo_mensajes", "dulvo_outbox", "dulvo_handoff", "dulvo_crm_oportunidades",
                                        "dulvo_conversaciones"};
  std::vector<std::int64_t> antes;
  for (const auto& t : tablas) antes.push_back(contar(t));

  const auto r = probar();
  ASSERT_TRUE(r) << r.error();
  const auto j = r->a_json();
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  // The order itself is under test. A plain nlohmann::json object sorts its keys and would give
  // "avisa_al_cliente" first, so a_json has to return a type that keeps insertion order.
  EXPECT_EQ(claves,
            (std::vector<std::string>{"texto", "prompt_chars", "peldano", "documentos", "rankeado", "recortes",
                                      "deriva", "origen", "motivo", "avisa_al_cliente", "cerebro", "habilidades"}));
  EXPECT_EQ(r->texto, "Abrimos a las 9.");
  EXPECT_FALSE(r->deriva);
  EXPECT_TRUE(r->avisa_al_cliente);
  EXPECT_EQ(r->peldano, "completo");
  EXPECT_GT(r->prompt_chars, 0u);
  EXPECT_FALSE(r->rankeado) << "no query vector without retrieval";
  ASSERT_EQ(prompts.size(), 1u) << "no conditions: only the reply ran";
  EXPECT_TRUE(prompts[0].contains("¿A qué hora abren?"));
  // An empty state means that no conditions were set. It differs from "aplicada" and
  // "sin_coincidencia", which the hand-over test expects after a classifier run.
  EXPECT_EQ(r->cerebro.value().condiciones, "");

  for (std::size_t i = 0; i < tablas.size(); ++i) EXPECT_EQ(contar(tablas[i]), antes[i]) << tablas[i];
  // The one write expected from a test: the engine's row now tells of a run that ended well.
  EXPECT_EQ(columna("SELECT detalle FROM dulvo_motor_cli WHERE cli = 'claude'", json::array()),
            "la última respuesta real del agente terminó correctamente");
}

// Goes through both entry points and ends by checking that the scripted engine was not called
// once.
TEST_F(Banco, RefusalsBeforeAnyEngineRun) {
  const auto por_agente = [&](const std::string& agente, const std::string& mensaje) {
    return prueba::responder_con(db(), agente, mensaje, {}, "web", cancelada_, std::nullopt, piezas_);
  };
  EXPECT_EQ(por_agente("A", " \n\t "), std::unexpected(std::string(prueba::MENSAJE_VACIO)));
  EXPECT_EQ(por_agente("X", "hola"), std::unexpected(std::string("cli ausente para X")));
  EXPECT_EQ(probar(" "), std::unexpected(std::string(prueba::MENSAJE_VACIO)));
  // The program's name is looked up before a run, and the message quotes the name that was tried.
  motor_.programa = "no-existe";
  EXPECT_EQ(probar(), std::unexpected(std::string("no se encontró el ejecutable de no-existe")));
  // Put back so that the refusals below can come from the cancel flag alone and not from a missing
  // program. The flag is raised last because every later call in the test would be refused by it.
  motor_.programa = "claude";
  cancelada_->store(true);
  EXPECT_EQ(por_agente("A", "hola"), std::unexpected(std::string(prueba::CANCELADA)));
  EXPECT_EQ(probar(), std::unexpected(std::string(prueba::CANCELADA)));
  EXPECT_TRUE(prompts.empty());
}

TEST_F(Banco, AnAbortedRunIsACancelledTestAndAnAnswerLeftEmptyIsNoText) {
  // An aborted run has no exit status. It must be reported as a cancel and not as an engine
  // failure, although cancelada_ was not raised.
  respuesta = {.status = std::nullopt, .abortado = true};
  EXPECT_EQ(probar(), std::unexpected(std::string(prueba::CANCELADA)));
  // The test conversation's own id is internal: censoring leaves nothing to send.
  respuesta = {0, "prueba-A"};
  // The run itself ended with status 0; the failure appears after censoring. This exact wording is
  // the one that codigo_publico turns into RESPUESTA_VACIA.
  EXPECT_EQ(probar(), std::unexpected(std::string("el proveedor no devolvió texto")));
}

// Checks which channel text and which social greeting reach the prompt, by listing what must be in
// it and what must not.
TEST_F(Banco, TheChannelAddsItsTextAndTheSocialOverridesOnlyWhenEnabled) {
  const std::string facebook(prueba::texto_del_canal("facebook"));
  const std::string web(prueba::texto_del_canal("web"));
  struct Caso {
    std::string canal;
    json cm;  // null: no config row
    std::vector<std::string> dentro;
    std::vector<std::string> fuera;
  };
  // The first row also shows trimming: "  Hola vecino  " must arrive without its outer spaces. A
  // comment on Facebook takes the channel text but not the inbox's greeting. The channels
  // "whatsapp" and "" get neither of the two texts checked.
  const std::vector<Caso> casos{
      {"facebook",
       json{{"facebook", {{"inbox", {{"enabled", true}, {"greeting", "  Hola vecino  "}}}}}},
       {"Hola vecino", facebook},
       {"  Hola vecino  ", web}},
      {"facebook",
       json{{"facebook", {{"inbox", {{"enabled", false}, {"greeting", "Hola vecino"}}}}}},
       {facebook},
       {"Hola vecino"}},
      {"facebook_comment",
       json{{"facebook", {{"inbox", {{"enabled", true}, {"greeting", "Hola vecino"}}}}}},
       {facebook},
       {"Hola vecino"}},
      {"instagram", nullptr, {std::string(prueba::texto_del_canal("instagram"))}, {facebook}},
      {"web", nullptr, {web}, {facebook}},
      {"whatsapp", nullptr, {}, {web, facebook}},
      {"", nullptr, {}, {web, facebook}},
  };
  for (const auto& c : casos) {
    // A null leaves the store as it was, so the rows after the Facebook ones still run with the
    // last Facebook configuration in place.
    if (!c.cm.is_null()) config("cm_instructions", c.cm.dump());
    // Emptied for each row, so the count of one run and prompts[0] belong to the channel under
    // test.
    prompts.clear();
    const auto r = probar("hola", c.canal);
    ASSERT_TRUE(r) << c.canal << ": " << r.error();
    ASSERT_EQ(prompts.size(), 1u);
    for (const auto& t : c.dentro) EXPECT_TRUE(prompts[0].contains(t)) << c.canal << " lacks " << t;
    for (const auto& t : c.fuera) EXPECT_FALSE(prompts[0].contains(t)) << c.canal << " holds " << t;
  }
}

// Follows the conditions through four outcomes: met, met with a substituted message, removed by a
// substitute, and not met.
TEST_F(Banco, MetConditionsHandOverWithTheDefaultReasonAndTheHandOverMessage) {
  config("conditions", std::string(CONDICIONES));
  config("send_to_human_message", "Te paso con una persona del equipo.");
  // The verdict has an empty "motivo", so the result must fall back to MOTIVO_CONDICIONES, while
  // "tipo_condicion" comes through unchanged as the hand-over's condition.
  reglas = {{std::string(CONDICIONES), {0, R"({"asignar_agente": true, "motivo": "", "tipo_condicion": "queja"})"}}};

  const auto r = probar("Quiero hablar con el dueño");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(prompts.size(), 1u) << "the classifier ran, no reply was composed";
  EXPECT_TRUE(r->deriva);
  EXPECT_EQ(r->origen, "condiciones");
  EXPECT_EQ(r->motivo, prueba::MOTIVO_CONDICIONES);
  // No reply was composed, so the text is the configured hand-over message, and the customer does
  // get to read it.
  EXPECT_EQ(r->texto, "Te paso con una persona del equipo.");
  EXPECT_TRUE(r->avisa_al_cliente);
  EXPECT_TRUE(r->habilidades.empty());
  // Both optionals are checked together before the next lines look inside; a null one would
  // otherwise be dereferenced.
  ASSERT_TRUE(r->cerebro && r->cerebro->traspaso);
  EXPECT_EQ(r->cerebro->condiciones, "aplicada");
  EXPECT_EQ(r->cerebro->traspaso->condicion, "queja");

  // The engineer's substitute for the hand-over message is what the customer would read.
  const auto con_sustituto =
      probar("Quiero hablar con el dueño", "web", {{"mensaje_traspaso", "", "Ya te atiende Ana."}});
  ASSERT_TRUE(con_sustituto) << con_sustituto.error();
  EXPECT_EQ(con_sustituto->texto, "Ya te atiende Ana.");

  // Conditions substituted away run no classifier; a verdict without a hand-over lets the reply go on.
  prompts.clear();
  // Blank text counts as no conditions. The rule set above is still in place, but the prompt no
  // longer holds the conditions, so the single run is the ordinary reply.
  const auto sin = probar("Quiero hablar con el dueño", "web", {{"condiciones", "", "  "}});
  ASSERT_TRUE(sin) << sin.error();
  EXPECT_FALSE(sin->deriva);
  EXPECT_EQ(prompts.size(), 1u);
  // The same rule now answers "no": the classifier's verdict is recorded as "sin_coincidencia" and
  // the reply is composed after it.
  reglas = {{std::string(CONDICIONES), {0, R"({"asignar_agente": false})"}}};
  const auto sigue = probar("Hola");
  ASSERT_TRUE(sigue) << sigue.error();
  EXPECT_EQ(sigue->cerebro.value().condiciones, "sin_coincidencia");
}

// SetUp stored the bakery's text as the agent's context; the substitute for "indicaciones" must
// push it out of the prompt and not be added beside it.
TEST_F(Banco, AFieldSubstituteReachesThePromptInPlaceOfTheStoredValue) {
  const auto r = probar("hola", "whatsapp", {{"indicaciones", "", "Vendemos solo tortas de zanahoria."}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].contains("Vendemos solo tortas de zanahoria."));
  EXPECT_FALSE(prompts[0].contains("Panadería Lirio"));
}

// Stores two files, has the reply ask for both and checks that each request becomes a visible
// note, with nothing put in the outbox.
TEST_F(Banco, RequestedFilesAreNotedNotSentAndTheCustomerIsStillTold) {
  for (const std::string nombre : {"Menú", "Precios"}) {
    mundo::escribir(
        db(),
        "INSERT INTO dulvo_agente_archivos (id, agente_id, nombre, descripcion, local_path, mime_type, "
        "size, sha256, created_at, updated_at) VALUES (?, 'A', ?, '', ?, 'image/png', 5, ?, ?, ?)",
        json::array({"f-" + nombre, nombre, "/enviables/" + nombre, std::string(64, 'b'), mundo::HORA, mundo::HORA}));
  }
  // The first marker says "menú" while the file is stored as "Menú": names match whatever their
  // case, and the note shows the stored spelling.
  respuesta = {0, "Te los paso.\n[ENVIAR_ARCHIVO: menú]\n[ENVIAR_ARCHIVO: Precios]"};
  const auto r = probar("¿Me pasás el menú y los precios?");
  ASSERT_TRUE(r) << r.error();
  // The markers leave the text, and the notes follow after one blank line, in the order in which
  // they were asked for.
  EXPECT_EQ(r->texto,
            "Te los paso.\n\n[Archivo que el agente enviaría: «Menú»]\n[Archivo que el agente enviaría: «Precios»]");
  EXPECT_TRUE(r->avisa_al_cliente);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0].contains("Precios")) << "the files are offered in the prompt";
  EXPECT_EQ(contar("dulvo_outbox"), 0);
}

// Runs the same question after three histories to find when the greeting stops being put in front
// of the reply.
TEST_F(Banco, OnlyABusinessTurnInTheHistoryEndsTheFirstContactGreeting) {
  config("cm_instructions", json{{"facebook", {{"inbox", {{"enabled", true}, {"greeting", "Hola vecino"}}}}}}.dump());
  struct Caso {
    std::vector<prueba::TurnoPrueba> historial;
    bool saluda;
  };
  // The flag in a turn is true for the business. Two customer messages without an answer still
  // count as a first contact; one business turn among them ends it.
  const std::vector<Caso> casos{
      {{}, true},
      {{{false, "Hola"}, {false, "¿Están?"}}, true},
      {{{false, "Hola"}, {true, "¡Hola! ¿En qué te ayudo?"}, {false, "¿Abren hoy?"}}, false},
  };
  for (const auto& c : casos) {
    const auto r = probar("¿A qué hora abren?", "facebook", {}, c.historial);
    ASSERT_TRUE(r) << r.error();
    // Compares two booleans, so one line covers both the rows that must greet and the one that
    // must not.
    EXPECT_EQ(r->texto.starts_with("Hola vecino"), c.saluda) << r->texto;
  }
}

// A skills seam that answers the requests a reply would carry.
class ConPedidos final : public cola::Complementos {
 public:
  // The store may be left out, as both tests here do; the bookings object is then built over an
  // empty pointer and is used just to split requests.
  explicit ConPedidos(std::shared_ptr<tl_db::DbOwner> db = {}) : reservas_(std::move(db)) {}
  std::vector<habilidades::Pedido> pedidos;
  std::pair<std::string, std::vector<habilidades::Pedido>> separar_habilidades(std::string texto) override {
    // Returns a copy of the list and the text untouched, so the same requests are offered again on
    // the next probar call.
    return {std::move(texto), pedidos};
  }
  // The bookings skill's own reading of the requests.
  std::vector<cola::Reserva> separar_reservas(std::vector<habilidades::Pedido>& p) override {
    // Passes the list by reference to the real bookings code, so the booking test exercises the
    // program's own reading and not a scripted one.
    return reservas_.separar(p);
  }

 private:
  agenda::DelTurno reservas_;
};

// Sends the same seven requests after two different customer messages, to show that the customer's
// words decide which follow-ups pass and that the limit applies afterwards.
TEST_F(Banco, FollowUpsNeedTheCustomersWordAndOnlyFourRequestsAreReported) {
  ConPedidos seam;
  piezas_.complementos = &seam;
  // The follow-ups differ in their permission: none given, "si" and "no". The unknown skill is
  // there to show that it takes up a place although it reports nothing, and the last CRM request
  // falls beyond the limit.
  seam.pedidos = {{"seguimiento", {{"cuando", "mañana"}}}, {"seguimiento", {{"permiso", "si"}}},
                  {"seguimiento", {{"permiso", "no"}}},    {"crm", {{"nombre", "Ana"}}},
                  {"desconocida", {{"x", "1"}}},           {"ecommerce", {{"producto", "pan"}}},
                  {"crm", {{"nombre", "Quinta"}}}};
  const auto claves = [](const prueba::RespuestaPrueba& r) {
    std::vector<std::string> c;
    for (const auto& h : r.habilidades) c.push_back(h.clave);
    return c;
  };
  // A plain question gives no permission, so the first two follow-ups drop out and five requests
  // are left. The limit keeps four, the unknown one yields nothing, and three outcomes remain.
  const auto r = probar("¿Tienen pan?");
  ASSERT_TRUE(r) << r.error();
  // The first four kept: the "no", the CRM, the unknown skill (which gives no outcome) and the order.
  EXPECT_EQ(claves(*r), (std::vector<std::string>{"seguimiento", "crm", "ecommerce"}));
  // The "no" is still reported, marked as not allowed, so the tester can see that the agent
  // recorded a refusal.
  EXPECT_FALSE(r->habilidades[0].permitida);

  const auto si = probar("Sí, dale, escribime después");
  ASSERT_TRUE(si) << si.error();
  // With the customer's yes two follow-ups pass. Together with the CRM and the unknown skill they
  // fill the four places, and the order that was reported before is now cut off.
  EXPECT_EQ(claves(*si), (std::vector<std::string>{"seguimiento", "seguimiento", "crm"}));
}

// A booking request is reported, never made: the slot and its length it would book, and the rest of its data.
TEST_F(Banco, ABookingRequestReportsTheSlotItWouldBookAndBooksNothing) {
  ConPedidos seam;
  piezas_.complementos = &seam;
  // A slot with its length and a name, a slot alone, and a request with no slot, so each optional
  // part of the outcome is seen both present and absent.
  seam.pedidos = {{"agenda", {{"reservar", "2026-12-21T10:00"}, {"duracion", "45"}, {"nombre", "Ana"}}},
                  {"agenda", {{"reservar", "2026-12-22T09:30"}}},
                  {"agenda", {{"nombre", "Luis"}}}};
  const auto antes = contar("dulvo_habilidad_citas");
  const auto r = probar("Quiero un turno el lunes a las 10");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->habilidades.size(), 3u);
  const auto& con_duracion = r->habilidades[0];
  EXPECT_EQ(con_duracion.reservaria, "2026-12-21T10:00");
  // The length arrives as the text "45" and is reported as a number. The slot and the length leave
  // the remaining data, which is why just the name is expected on the next line.
  EXPECT_EQ(con_duracion.duracion, 45);
  EXPECT_EQ(con_duracion.datos, (std::vector<std::pair<std::string, std::string>>{{"nombre", "Ana"}}));
  EXPECT_EQ(r->habilidades[1].reservaria, "2026-12-22T09:30");
  // Without a given length the outcome says so and doesn't fill in a default.
  EXPECT_EQ(r->habilidades[1].duracion, std::nullopt);
  EXPECT_TRUE(r->habilidades[1].datos.empty());
  EXPECT_EQ(r->habilidades[2].reservaria, std::nullopt) << "a request without a slot books nothing";
  EXPECT_EQ(r->a_json()["habilidades"][0]["reservaria"], "2026-12-21T10:00");
  EXPECT_EQ(contar("dulvo_habilidad_citas"), antes);
}

// A store seam that keeps what each store turn was asked and answers its own closing words.
class ConTienda final : public cola::Complementos {
 public:
  // Owns copies of what each call received, since the turn comes in as a string_view and the other
  // arguments as references, which are not to be kept after the call.
  struct Llamada {
    std::string conversacion, turno;
    std::vector<std::string> textos;
    bool prueba = false, vigente = false;
  };
  std::vector<Llamada> llamadas;

  std::expected<cola::TurnoTienda, std::string> tienda(const cola::Tarea& tarea, std::string_view turno,
                                                       const std::vector<std::string>& textos,
                                                       const std::vector<presupuesto::Mensaje>&,
                                                       const std::function<bool()>& vigente, bool prueba,
                                                       const derivacion::Motor&, persona::Persona&) override {
    // The check for being current is called here, during the turn, because that is when a store
    // would ask it; what is kept is its answer, not the callback.
    llamadas.push_back({tarea.pedido.conversacion_id, std::string(turno), textos, prueba, vigente()});
    cola::TurnoTienda t;
    t.estado = "Tu pedido quedó anotado.";
    return t;
  }
  // Appends the turn's state to the reply, so the final text proves that what tienda returned was
  // carried through to this later step.
  std::string texto_final(std::string texto, const cola::TurnoTienda& t) override { return texto + " " + t.estado; }
};

// A test's store turn buys nothing; a cloud conversation's is its own, for real, and only while it is still current.
TEST_F(Banco, TheStoreTurnIsATestsOwnUnlessACloudConversationIsGiven) {
  ConTienda seam;
  piezas_.complementos = &seam;
  const auto r = probar("Quiero dos panes");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->texto, "Abrimos a las 9. Tu pedido quedó anotado.");

  // The customer's messages are held one by one; the call below gives the same two joined by a
  // newline as the message.
  tienda_nube::Conversacion nube{"inst-1", "conv-1", "turno-1", {"Hola", "Quiero dos panes"}, ""};
  const auto en_nube = probar("Hola\nQuiero dos panes", "instagram_dm", {}, {}, nube);
  ASSERT_TRUE(en_nube) << en_nube.error();
  EXPECT_EQ(en_nube->texto, "Abrimos a las 9. Tu pedido quedó anotado.");

  ASSERT_EQ(seam.llamadas.size(), 2u);
  // This variable has the namespace's name. The next line still compiles because a name before
  // "::" is looked up among namespaces and types, not variables.
  const auto& prueba = seam.llamadas[0];
  EXPECT_EQ(prueba.conversacion, prueba::conversacion_de("A"));
  // A test's turn id is built from the agent and the message: agent A and "Quiero dos panes" give
  // "prueba:A:Quiero dos panes". Sending the same message again therefore gives the same id.
  EXPECT_EQ(prueba.turno, "prueba:A:Quiero dos panes");
  EXPECT_EQ(prueba.textos, std::vector<std::string>{"Quiero dos panes"});
  EXPECT_TRUE(prueba.prueba);
  EXPECT_TRUE(prueba.vigente);
  const auto& real = seam.llamadas[1];
  // The cloud conversation keeps its own identity, turn and separate messages, and the test mark
  // is off: this store turn counts as a real one.
  EXPECT_EQ(real.conversacion, nube.alias());
  EXPECT_EQ(real.turno, "turno-1");
  EXPECT_EQ(real.textos, (std::vector<std::string>{"Hola", "Quiero dos panes"}));
  EXPECT_FALSE(real.prueba);
  EXPECT_FALSE(real.vigente) << "no cloud session here, so the conversation cannot be shown to be current";
}

TEST_F(Banco, ADocumentSubstituteTakesTheStoredDocumentsPlace) {
  documento("d1", "Precios", {"El pan integral cuesta 900 colones."});
  const auto sin = probar("¿Cuánto cuesta el pan?");
  ASSERT_TRUE(sin) << sin.error();
  ASSERT_FALSE(prompts.empty());
  // The reply is the last run, so back() reads its prompt even if another run came before it.
  EXPECT_TRUE(prompts.back().contains("900 colones")) << "the stored document reaches the reply's prompt";

  prompts.clear();
  const auto con = probar("¿Cuánto cuesta el pan?", "web",
                          {{"documento", "Precios", "El pan integral cuesta 1500 colones desde el lunes."}});
  ASSERT_TRUE(con) << con.error();
  ASSERT_FALSE(prompts.empty());
  EXPECT_TRUE(prompts.back().contains("1500 colones desde el lunes")) << prompts.back();
  // Both prices begin with the same words, so the stored one still in the prompt would set two
  // prices side by side before the model.
  EXPECT_FALSE(prompts.back().contains("900 colones"));
  EXPECT_GE(con->documentos, 1u);
}

// Without the embeddings model the test bench ranks the agent's chunks by the customer's words, as a real reply does.
TEST_F(Banco, AQuestionAboutOneProductOfALongPriceListPutsItsChunkFirstInThePrompt) {
  std::vector<std::string> lista;
  for (int i = 1; i <= 500; ++i) {
    char codigo[8];
    // Pads to three digits, so entry 10 is "010" and the code asked about can't be found as part
    // of another one.
    std::snprintf(codigo, sizeof codigo, "%03d", i);
    // Prices follow from the number, which makes each entry recognisable: for i = 10 the screw
    // costs 2000 + 7 * 10 = 2070 and the nut 300 + 10 = 310.
    lista.push_back("Tornillo HM-" + std::string(codigo) + " de acero, caja de 100: ₡" + std::to_string(2'000 + 7 * i) +
                    ". Tuerca TM-" + codigo + ": ₡" + std::to_string(300 + i) + ". Envío a todo el país.");
  }
  documento("lista", "Ferretería", lista);
  // These two hold the product's code twice, so they would rank high if their state did not keep
  // them out.
  documento("viejo", "Lista vieja", {"Tornillo HM-010 de acero: ₡1 (precio viejo del tornillo HM-010)."}, "pending");
  documento("roto", "Lista rota", {"Tornillo HM-010 de acero: ₡2 (lista rota del tornillo HM-010)."}, "failed");

  const auto r = probar("¿Cuánto cuesta el tornillo HM-010?");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->rankeado);
  // Of the 500 stored entries, eight are counted as used in the answer.
  EXPECT_EQ(r->documentos, 8u);
  ASSERT_FALSE(prompts.empty());
  const std::string& p = prompts.back();
  const auto buscado = p.find("Tornillo HM-010 de acero, caja de 100: ₡2070");
  ASSERT_NE(buscado, std::string::npos) << p;
  // The first entry of the list found in the prompt must be the one asked about. The customer's
  // own question doesn't interfere, as it writes "tornillo" in lower case. The check above is
  // needed first: with no entry at all, both searches would give npos and be equal.
  EXPECT_EQ(p.find("Tornillo HM-"), buscado) << "no other chunk of the list comes before it";
  EXPECT_FALSE(p.contains("precio viejo")) << "a document being indexed again is left out";
  EXPECT_FALSE(p.contains("lista rota")) << "a failed document is left out";
}

TEST_F(Banco, TheProgramsSkillsForATestCarryTheCrmMarkButNotTheFollowUpPermission) {
  // Both skills are switched on for the agent, so a difference between the two preparations can't
  // come from the configuration.
  for (const std::string clave : {"crm", "seguimiento"}) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
                    "VALUES ('A', ?, 1, 1, ?)",
                    json::array({clave, mundo::HORA}));
  }
  // Borrows the fixture's store through a pointer that owns nothing, so the end of programa
  // doesn't destroy it.
  cola::DelPrograma programa(std::shared_ptr<tl_db::DbOwner>(std::shared_ptr<void>(), &db()));
  // Returns a marker text when the skill has no entry, so that the empty context expected below
  // for "seguimiento" means an entry that is present but teaches nothing.
  const auto contexto = [](const persona::Persona& p, std::string_view clave) {
    for (const auto& h : p.habilidades) {
      if (h.clave == clave) return h.contexto;
    }
    return std::string("(sin entrada)");
  };
  persona::Persona en_prueba;
  programa.preparar_en_prueba(db(), "A", en_prueba);
  EXPECT_FALSE(contexto(en_prueba, "crm").empty());
  EXPECT_EQ(contexto(en_prueba, "seguimiento"), "");

  // The live turn's preparation of the same agent does teach the permission mark.
  persona::Persona en_vivo;
  programa.preparar(db(), cola::Tarea{{"A", "c1", "c1@s.whatsapp.net"}, nullptr}, mundo::HORA, en_vivo);
  EXPECT_FALSE(contexto(en_vivo, "seguimiento").empty());
}

// Calls the replacement directly, without the bench or an engine, to check the limits of a long
// text, a short one and an empty one.
TEST(SustituirDocumentos, ALongSubstituteGivesFourPiecesOfCharactersFirstAndDropsTheOldOnes) {
  std::u32string largo(40'000, U'ñ');
  // Marks the first character of the second piece. Each "ñ" takes two bytes in UTF-8, so a cut at
  // 8,000 bytes would fall after 4,000 characters and the second piece would begin with "ñ".
  largo[8'000] = U'x';
  const prueba::Sustituto s{"documento", "Precios", utf8::codificar(largo)};
  std::vector<presupuesto::Trozo> trozos{{"Precios", 0, "viejo"}, {"Horarios", 0, "9 a 18"}, {"Precios", 1, "viejo"}};
  prueba::sustituir_documentos(s, trozos);
  // Four pieces of 8,000 characters take the first 32,000 of the 40,000 and the rest is dropped.
  // Both old "Precios" pieces are gone and "Horarios" stays, which makes five.
  ASSERT_EQ(trozos.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(trozos[i].documento, "Precios");
    // The new pieces are numbered from 0 in reading order and stand before the untouched
    // documents.
    EXPECT_EQ(trozos[i].indice, static_cast<std::int64_t>(i));
    EXPECT_EQ(utf8::caracteres(trozos[i].texto), 8'000u) << i;
  }
  EXPECT_TRUE(trozos[1].texto.starts_with("x")) << "pieces are cut by characters, not bytes";
  EXPECT_EQ(trozos[4].documento, "Horarios");

  std::vector<presupuesto::Trozo> corto;
  // No stored piece has this name, and the substitute is added all the same, so a proposed
  // document can be tried before it exists.
  prueba::sustituir_documentos({"documento", "Precios", "hasta 8000"}, corto);
  ASSERT_EQ(corto.size(), 1u);
  EXPECT_EQ(corto[0].texto, "hasta 8000");
  std::vector<presupuesto::Trozo> vacio{{"Precios", 0, "viejo"}};
  prueba::sustituir_documentos({"documento", "Precios", ""}, vacio);
  EXPECT_TRUE(vacio.empty()) << "an empty substitute removes the document";
}

}  // namespace
