// The cloud inbox's reply and presentation bodies on a real store file against the fake cloud over real curl. The
// test bench's pipeline is stood in for by a recorder of what it was given, so the cases show what the reply is
// composed from: which messages make the customer's burst, which make the history, and when nothing is composed.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/registro.h"
#include "src/bandeja_nube/comandos_nube.h"
#include "src/bandeja_nube/presentacion_nube.h"
#include "src/bandeja_nube/respuesta_nube.h"
#include "src/marco/escritorio.h"
#include "src/nube/tienda_estado.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace bandeja_nube_prueba {

using json = nlohmann::json;
// The single text that stands for every failure of these commands; it is kept as a std::string so
// that it compares directly with the error texts.
const std::string CODIGO_BANDEJA(tienda_nube::CODIGO);

// Builds a delivered text message as the inbox lists it. The minute must be a single digit, since
// it is appended to "10:0": 2 gives 10:02, but 10 would give 10:010. Members in cambios replace
// the defaults, which is how cases make an image or an undelivered message.
json mensaje_bandeja(const std::string& id, const std::string& rol, const std::string& texto, int minuto,
                     json cambios = json::object()) {
  json e = {
      {"_id", id},      {"role", rol},           {"content", texto},
      {"type", "text"}, {"status", "delivered"}, {"date_time", "2026-12-17T10:0" + std::to_string(minuto) + ":00Z"}};
  e.update(cambios);
  return e;
}

// Prepares an agent that sells through the store, a connected account and one inbox conversation,
// c1, in the state where a reply to "C" is due. Tests then alter one part, through sql() for the
// store or the fake's control requests for the cloud, and check the result, what the recorder
// received and which requests the cloud logged.
class BandejaNube : public prueba::ConNubeFalsa {
 protected:
  BandejaNube() {
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_->fila_de_sesion()})
      sql(orden, argumentos);
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, ai_enabled, created_at, updated_at) VALUES "
        "('a1','A','claude',1,1,'h','h')");
    // The price source "store" is what makes the agent's replies go through the store; tests set
    // it to "documents" to have the agent declined.
    sql("INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h','store')");
    // "A" went out from the business, then "B" and "C" came from the customer, so the burst is B
    // and C and the history is A. The conversation is automatic and belongs to cfg-1; changing
    // either of these stops the reply.
    nube_->control(
        "POST", "/bandeja",
        {{"conversaciones", {{"c1", {{"agent_id", "cfg-1"}, {"automatic", true}, {"channel", "instagram"}}}}},
         {"mensajes",
          {{"c1", json::array({mensaje_bandeja("A", "assistant", "Hola, ¿qué buscás?", 0),
                               mensaje_bandeja("B", "user", "Quiero una mesa", 1),
                               mensaje_bandeja("C", "user", "de roble", 2)})}}}});
  }
  // A void function because ASSERT_TRUE returns from where it stands and cannot be used in a
  // constructor. A failure ends this helper only; the caller goes on, with the test already marked
  // as failed.
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  // Sets the whole list of c1, so a case must give every message it wants there, not only the new
  // one.
  void mensajes(json lista) { nube_->control("POST", "/bandeja", {{"mensajes", {{"c1", lista}}}}); }
  int lecturas_de_bandeja() const {
    int n = 0;
    // Adds 1 for each logged request to the inbox server. Control requests are not in the log, so
    // changing the fake between steps does not disturb the count.
    for (const json& l : nube_->registro()) n += l["servidor"] == "bandeja";
    return n;
  }

  // What the composer was handed in its last call. veces counts the calls, so zero after a refusal
  // shows that nothing was composed.
  struct Entrada {
    std::string mensaje;
    std::vector<prueba::TurnoPrueba> historial;
    std::string canal;
    tienda_nube::Conversacion contexto;
    int veces = 0;
  };
  // Asks for the reply to one message of c1 with a composer that records its arguments and gives a
  // fixed answer. The result has three outcomes: an error, a success holding a reply, and a
  // success holding nothing, which means the agent is declined and the store path does not apply.
  std::expected<std::optional<prueba::RespuestaPrueba>, std::string> responder(const std::string& mensaje_id,
                                                                               const std::string& agente = "a1") {
    return tienda_nube::responder_si_comercio(
        store_.db(), {agente, "i1", "c1", mensaje_id, "instagram"},
        [this](tl_db::DbOwner&, const cola::Motor& motor, const std::string&, const std::string& m,
               const std::vector<prueba::TurnoPrueba>& h, const std::string& canal,
               const tienda_nube::Conversacion& c) -> prueba::ResultadoPrueba {
          // The engine comes from the agent's row, where cli is "claude", not from the request.
          EXPECT_EQ(motor.cli, "claude");
          // The braces are evaluated before the assignment, so the old count is read and raised
          // before the record is replaced.
          entrada_ = {m, h, canal, c, entrada_.veces + 1};
          prueba::RespuestaPrueba r;
          r.texto = "respuesta";
          return r;
        });
  }

  prueba::StoreTemporal store_;
  Entrada entrada_;
};

TEST_F(BandejaNube, TheBurstSinceTheLastOutboundMessageIsAnsweredWithTheEarlierOnesAsHistory) {
  const auto r = responder("C");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->texto, "respuesta");
  // The customer's messages after the last outbound one are joined with a line break, in order,
  // and answered as one; the context below keeps them apart as well.
  EXPECT_EQ(entrada_.mensaje, "Quiero una mesa\nde roble");
  ASSERT_EQ(entrada_.historial.size(), 1u);
  EXPECT_TRUE(entrada_.historial[0].del_negocio);
  EXPECT_EQ(entrada_.historial[0].texto, "Hola, ¿qué buscás?");
  EXPECT_EQ(entrada_.canal, "instagram");
  EXPECT_EQ(entrada_.contexto.tanda, (std::vector<std::string>{"Quiero una mesa", "de roble"}));
  EXPECT_EQ(entrada_.contexto.configuracion, "cfg-1");
  // The turn is derived from the conversation and the message answered, so the same request made
  // again yields the same reference.
  EXPECT_EQ(entrada_.contexto.turno, tienda::referencia("k7-turno:c1:C"));
  // The whole list is the store conversation's history now.
  const auto filas = store_.db().select("SELECT id FROM dulvo_tienda_mensajes WHERE conversacion_id=? ORDER BY id",
                                        json::array({entrada_.contexto.alias()}));
  ASSERT_TRUE(filas) << filas.error();
  // Three rows: the history message and both messages of the burst are saved, not just the one
  // that was asked about.
  EXPECT_EQ(filas->size(), 3u);
  // Every inbox request carried the client key and the institution under both spellings.
  for (const json& l : nube_->registro()) {
    // The log also holds requests to the other servers of the fake, which do not carry these
    // headers.
    if (l["servidor"] != "bandeja") continue;
    EXPECT_TRUE(l["cabeceras"].contains("vorpel-api-key"));
    EXPECT_EQ(l["cabeceras"]["dolvar_institution_id"], "i1");
    EXPECT_EQ(l["cabeceras"]["dolvar-institution-id"], "i1");
  }
  // One reply costs two inbox reads. Other tests compare with this number to tell whether a
  // request got as far as the inbox.
  EXPECT_EQ(lecturas_de_bandeja(), 2);
}

TEST_F(BandejaNube, LaterMessagesBlockTheReplyUnlessTheyAreUnverifiedOrNonTextFromTheCustomer) {
  const json a = mensaje_bandeja("A", "assistant", "Hola", 0), b = mensaje_bandeja("B", "user", "Quiero", 1);
  const json c = mensaje_bandeja("C", "user", "mesa", 2);
  struct Caso {
    json lista;
    std::string id;
    std::string burst;  // empty: the code
  };
  // The image after "C" does not block and joins the burst with its empty text, hence the final
  // line break in "Quiero\nmesa\n". The placeholder adds nothing. An id that is not in the list,
  // "Z", and an empty list are refused in the same way as a message that may not be answered.
  const Caso casos[] = {
      {json::array({a, b, c}), "B", ""},                                                     // the customer wrote again
      {json::array({a, b, c, mensaje_bandeja("D", "human", "Ya te atiendo", 3)}), "C", ""},  // a person answered
      {json::array({a, b, c, mensaje_bandeja("D", "system", "", 3)}), "C",
       "Quiero\nmesa"},  // a placeholder does not block
      {json::array({a, b, c, mensaje_bandeja("D", "user", "", 3, {{"type", "image"}})}), "C", "Quiero\nmesa\n"},
      {json::array({a, b, c}), "A", ""},                                                          // an outbound id
      {json::array({a, b, mensaje_bandeja("C", "user", "x", 2, {{"type", "image"}})}), "C", ""},  // not a text
      {json::array({a, b, c}), "Z", ""},
      {json::array(), "C", ""},
      {json::array({b, c}), "C", "Quiero\nmesa"},  // no outbound message: the burst starts at the first
  };
  for (const auto& caso : casos) {
    mensajes(caso.lista);
    // Clears the record of the previous case; otherwise its count would make the check for zero
    // calls fail.
    entrada_ = {};
    const auto r = responder(caso.id);
    if (caso.burst.empty()) {
      EXPECT_EQ(prueba::falla(r), CODIGO_BANDEJA) << caso.lista.dump() << " " << caso.id;
      EXPECT_EQ(entrada_.veces, 0);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(entrada_.mensaje, caso.burst) << caso.lista.dump();
    }
  }
}

TEST_F(BandejaNube, AnAgentThatDoesNotSellThroughAConnectedStoreIsDeclinedBeforeTheInboxIsRead) {
  // The price source alone decides here: with "documents" and no selling skill the agent is
  // declined without a single request to the cloud.
  sql("UPDATE dulvo_agente_config SET price_source='documents'");
  auto r = responder("C");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(nube_->registro().empty());

  // With this skill enabled the agent counts as a seller even though its prices come from
  // documents, so from here on the answer depends on the store's state in the cloud.
  sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
      "VALUES ('a1','ecommerce',1,1,'h')");
  // Only a clear "there is no store" or "there is no account" declines. A store that is down, a
  // "connected" that is text instead of a boolean, or an empty answer leaves the matter unknown
  // and gives the code; declining there would send a selling agent down the path without a store.
  const std::pair<json, std::string> tiendas[] = {
      {{{"connected", false}, {"reason", "sin_tienda"}}, "declina"},
      {{{"connected", false}, {"reason", "sin_cuenta_tirsa"}}, "declina"},
      {{{"connected", false}, {"reason", "tienda_caida"}}, CODIGO_BANDEJA},
      {{{"connected", "true"}}, CODIGO_BANDEJA},
      {json::object(), CODIGO_BANDEJA},
  };
  for (const auto& [tienda, esperado] : tiendas) {
    nube_->control("POST", "/estado", {{"tienda", tienda}});
    r = responder("C");
    if (esperado == "declina") {
      ASSERT_TRUE(r) << r.error();
      EXPECT_FALSE(*r) << tienda.dump();
    } else {
      EXPECT_EQ(prueba::falla(r), CODIGO_BANDEJA) << tienda.dump();
    }
    EXPECT_EQ(lecturas_de_bandeja(), 0) << tienda.dump();
  }
  EXPECT_EQ(entrada_.veces, 0);
}

TEST_F(BandejaNube, NoReplyForAConversationTheAgentNoLongerHandlesOrABadRequest) {
  // Neither record is the agent's to answer: in the first the automatic replies are off, in the
  // second the conversation belongs to another configuration.
  const json registros[] = {{{"agent_id", "cfg-1"}, {"automatic", false}},
                            {{"agent_id", "cfg-2"}, {"automatic", true}}};
  for (const json& registro : registros) {
    nube_->control("POST", "/bandeja", {{"conversaciones", {{"c1", registro}}}});
    EXPECT_EQ(prueba::falla(responder("C")), CODIGO_BANDEJA) << registro.dump();
  }
  nube_->control("POST", "/bandeja", {{"conversaciones", {{"c1", {{"agent_id", "cfg-1"}, {"automatic", true}}}}}});
  // Empties the log, so the check below speaks only of the request with the bad agent id. The
  // space in "a 1" is refused while the request is read, before anything is sent.
  nube_->reiniciar();
  EXPECT_EQ(prueba::falla(responder("C", "a 1")), CODIGO_BANDEJA);
  EXPECT_TRUE(nube_->registro().empty());
  EXPECT_EQ(entrada_.veces, 0);
}

TEST_F(BandejaNube, TheCommandsAnswerEveryFailureWithTheCodeAndADeclineAsUsarPrueba) {
  despacho::App app;
  const json solicitud = {
      {"agenteId", "a1"}, {"institucionId", "i1"}, {"conversacionId", "c1"}, {"mensajeId", "C"}, {"canal", "web"}};
  int compuestas = 0;
  // While it is empty the composer succeeds; once it has a text, the composer fails with it. This
  // lets one composer serve every step of the test.
  std::string falla_del_banco;
  const tienda_nube::Componer banco = [&](tl_db::DbOwner&, const cola::Motor&, const std::string&, const std::string&,
                                          const std::vector<prueba::TurnoPrueba>&, const std::string&,
                                          const tienda_nube::Conversacion&) -> prueba::ResultadoPrueba {
    // Counted before the failure is decided, so a failed composition counts too and the comparison
    // with antes shows whether the composer was reached at all.
    ++compuestas;
    if (!falla_del_banco.empty()) return std::unexpected(falla_del_banco);
    prueba::RespuestaPrueba r;
    r.texto = "Tenemos mesas de roble";
    return r;
  };
  // Without the shell's store state.
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_responder(app, solicitud, banco)), CODIGO_BANDEJA);
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_presentado(app, solicitud)), CODIGO_BANDEJA);
  // The shared pointer is built on an empty owner: it points to the fixture's database but never
  // deletes it. The store must therefore outlive the app, which it does as a member of the fixture
  // while app is local to the test.
  app.administrar(
      std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(std::shared_ptr<void>(), &store_.db())));

  const auto r = tienda_nube::dulvo_tienda_nube_responder(app, solicitud, banco);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["texto"], "Tenemos mesas de roble");
  EXPECT_TRUE(r->contains("habilidades"));

  // A failure deep in the pipeline reaches the interface as the code alone; so does an unreadable request.
  falla_del_banco = "el motor no contestó: detalle interno";
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_responder(app, solicitud, banco)), CODIGO_BANDEJA);
  json sexto = solicitud;
  // The request is an exact set of five members, and a sixth makes it unreadable even though the
  // others are right.
  sexto["otro"] = "x";
  const int antes = compuestas;
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_responder(app, sexto, banco)), CODIGO_BANDEJA);
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_presentado(app, json::array({"a1", "i1", "c1"}))),
            CODIGO_BANDEJA);
  EXPECT_EQ(compuestas, antes);

  // Declining is a success with its own answer, not an error; the interface can tell it from a
  // failure by "usarPrueba" alone.
  sql("UPDATE dulvo_agente_config SET price_source='documents'");
  const auto declinada = tienda_nube::dulvo_tienda_nube_responder(app, solicitud, banco);
  ASSERT_TRUE(declinada) << declinada.error();
  EXPECT_EQ(declinada->dump(), R"({"usarPrueba":true})");

  // The posted message that the inbox still reports "unknown" presents nothing; once delivered it does.
  const std::string alias = tienda_nube::contexto(*tienda_nube::solicitud_de(solicitud))->alias();
  tienda::Turno turno;
  turno.conversacion_id = alias;
  turno.agente_id = "a1";
  turno.turno_id = "t1";
  turno.cuenta_ref = "u-1";
  turno.conversation_ref = tienda::estado::conversacion(store_.db(), alias, "u-1").value_or("");
  const std::string ref = tienda::referencia("Claro");
  // Leaves a summary waiting with the text "Claro", the same text that message "R" has in the
  // inbox. Without a waiting summary there is nothing to mark as presented.
  ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), turno, ref, "Claro", json::object()));
  json posted = solicitud;
  // For a presentation the id names the message the business sent, where a reply names the
  // customer's.
  posted["mensajeId"] = "R";
  // The status "unknown" leaves open whether the customer saw the summary, so it must not count as
  // presented yet.
  mensajes(json::array({mensaje_bandeja("B", "user", "Quiero una mesa", 1),
                        mensaje_bandeja("R", "assistant", "Claro", 2, {{"status", "unknown"}})}));
  EXPECT_EQ(prueba::falla(tienda_nube::dulvo_tienda_nube_presentado(app, posted)), CODIGO_BANDEJA);
  mensajes(
      json::array({mensaje_bandeja("B", "user", "Quiero una mesa", 1), mensaje_bandeja("R", "assistant", "Claro", 2)}));
  const auto presentada = tienda_nube::dulvo_tienda_nube_presentado(app, posted);
  EXPECT_TRUE(presentada) << presentada.error();
  // The same request now succeeds and moves the purchase on to "presentado", the step that the
  // undelivered message was not allowed to trigger.
  EXPECT_EQ((*store_.db().select("SELECT estado FROM dulvo_tienda_compras", json::array()))[0]["estado"], "presentado");
}

// Through the application's own dispatcher: the request travels as the member "solicitud", whose absence the bridge
// refuses with its own message, and both commands run asynchronously over the shell's store.
TEST_F(BandejaNube, BothCommandsAreServedByTheApplicationsDispatcher) {
  despacho::App app;
  app.administrar(
      std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(std::shared_ptr<void>(), &store_.db())));
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // Sends a command and blocks until its answer arrives. The promise is a local captured by
  // reference; that holds because get() does not return before the callback has set it.
  const auto llamar = [&](json args, const char* comando = "dulvo_tienda_nube_presentado") {
    std::promise<despacho::Respuesta> respuesta;
    d.entregar({comando, std::move(args), {"main", "tirsa://localhost", true}, [&](despacho::Respuesta r) {
                  respuesta.set_value(std::move(r));
                }});
    return respuesta.get_future().get();
  };
  const auto sin = llamar(json::object());
  ASSERT_FALSE(sin);
  EXPECT_NE(sin.error().find("solicitud"), std::string::npos) << sin.error();
  const json solicitud = {{"solicitud",
                           {{"agenteId", "a1"},
                            {"institucionId", "i1"},
                            {"conversacionId", "c1"},
                            {"mensajeId", "A"},
                            {"canal", "instagram"}}}};
  const auto r = llamar(solicitud);
  // "A" went out, but no summary waits in this conversation: the store module refuses, and the interface hears the
  // code.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CODIGO_BANDEJA);
  // Both inbox reads took place, so the refusal came after the message had been found, not from
  // the request or the bridge.
  EXPECT_EQ(lecturas_de_bandeja(), 2);

  // An agent that does not sell through the store is sent back to the bench's own command, before any inbox read.
  sql("UPDATE dulvo_agente_config SET price_source='documents'");
  const auto declinada = llamar(solicitud, "dulvo_tienda_nube_responder");
  ASSERT_TRUE(declinada) << declinada.error();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*declinada).dump(), R"({"usarPrueba":true})");
  // Still the two reads of the earlier call: the decline added none.
  EXPECT_EQ(lecturas_de_bandeja(), 2);
}

// The window, as far as quitting goes.
class VentanaBandeja final : public escritorio::Anfitrion {
 public:
  void mostrar() override {}
  void esconder() override {}
  void emitir(std::string_view, const json&) override {}
  // Records the code instead of ending the process, so the test can see that the quit was carried
  // out and with which code.
  void salir(int codigo) override { salidas.push_back(codigo); }
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }
  std::vector<int> salidas;
};

// A reply may spend a long time on the inbox and the engine; it runs apart, so the owner's quit is answered while
// it is still waiting, and the reply itself goes on afterwards.
TEST_F(BandejaNube, QuittingIsAnsweredWhileAStoreAwareReplyIsStillWaiting) {
  despacho::App app;
  app.administrar(
      std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(std::shared_ptr<void>(), &store_.db())));
  auto salida = std::make_shared<escritorio::EstadoSalida>();
  // The test keeps its own pointer to this state, to read the confirmation after the command has
  // run.
  app.administrar(salida);
  auto ventana = std::make_shared<VentanaBandeja>();
  // Registered under the interface's type, not the class's own, since the application's code knows
  // the window only as an Anfitrion.
  app.administrar<escritorio::Anfitrion>(ventana);
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);

  const std::string ruta = "/agents/agent-conversation/c1";
  // The fake takes the request and holds back its answer, which freezes the reply in the middle of
  // its work.
  nube_->ruta("bandeja", "GET", ruta, {{"retener", true}});
  // Lets the held read go even when the test stops half-way, before the dispatcher waits for its commands.
  struct Soltar {
    const prueba::NubeFalsa& nube;
    std::string ruta;
    // Locals are destroyed in reverse order, so this runs before the dispatcher declared above
    // goes. Declared before d, it would run too late, with the dispatcher waiting for a command
    // whose read is still held. Server, method and path must be the ones used to hold the read.
    ~Soltar() { nube.control("POST", "/soltar", {{"servidor", "bandeja"}, {"metodo", "GET"}, {"ruta", ruta}}); }
  } soltar{*nube_, ruta};

  // Returns a future at once; waiting on it here would never end, as the read is let go only when
  // the test finishes.
  auto respuesta = prueba::enviar(d, "dulvo_tienda_nube_responder",
                                  {{"solicitud",
                                    {{"agenteId", "a1"},
                                     {"institucionId", "i1"},
                                     {"conversacionId", "c1"},
                                     {"mensajeId", "C"},
                                     {"canal", "instagram"}}}});
  // Without this wait the quit might be answered before the reply had begun, and the test would
  // pass without showing anything.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return nube_->contar("GET", ruta) == 1; }))
      << "the reply never reached the inbox";

  auto confirmar = prueba::enviar(d, "dulvo_salir_confirmar", json::object());
  // The wait has a limit, so a quit stuck behind the reply fails the test instead of hanging it.
  ASSERT_EQ(confirmar.wait_for(prueba::PLAZO), std::future_status::ready);
  EXPECT_TRUE(confirmar.get());
  EXPECT_TRUE(salida->confirmado.load());
  EXPECT_EQ(ventana->salidas, std::vector<int>{0});
  // A wait of zero only looks at the state: the reply has no answer yet, which proves that the
  // quit overtook it. It has to be checked before the held read is released.
  EXPECT_EQ(respuesta.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace bandeja_nube_prueba
