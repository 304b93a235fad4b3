// The store's share of a reply turn over a real store file, a scripted linked store and a scripted engine: the
// history given to the planner, the prompt block and skill entry each turn shape writes, the planning results in
// the store text, the test bench kept from purchases, and the text finally sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/cola/del_programa.h"
#include "src/tienda/en_respuesta.h"
#include "src/tienda/tienda_agente.h"
#include "src/tienda/tienda_preparar.h"
#include "tests/tienda/mundo_turno.h"

namespace agente_prueba {

using json = nlohmann::json;
using mundo_turno::MundoTurno;

// The status route. A turn learns from its answer whether the store is connected, its provider and
// its currency.
const std::string ESTADO = "/dulvo/v1/store";
// The planner's answer that ends the planning; what was gathered up to then goes into the turn.
const std::string TERMINAR = R"({"operacion":"terminar"})";

// Runs the preparation of a turn with a persona whose fields all hold different texts, so that a
// test can tell which part went where and what was replaced or kept.
class TurnoDeTienda : public MundoTurno {
 protected:
  TurnoDeTienda() {
    persona_.context = "Vendemos muebles";
    persona_.customer_journey = "Saludá";
    habilidades::EnTurno compras;
    compras.clave = "ecommerce";
    compras.instrucciones = "Ofrecé envío";
    compras.contexto = "antes";
    compras.activa = true;
    persona_.habilidades = {compras};
    persona_.complemento = "Cierre previo";
  }
  // Prepares one turn and changes persona_ in place, so a test that needs the state before must
  // copy it first. `prueba` marks the turn as one of the test bench.
  std::expected<tienda::Turno, std::string> preparar(bool prueba = false) {
    return tienda_agente::preparar_con(
        store_.db(), servicio_, "a1", "cv", "t1", {"¿tienen mesas de roble?"}, "[]", prueba, siempre_,
        [this](const std::string& p) -> std::optional<std::string> {
          // The prompt is recorded before the answer is chosen, so prompts_.size() numbers the
          // current call from 1: the second prompt gets guion_[1]. Past the end of the script the
          // engine gives no answer.
          prompts_.push_back(p);
          if (prompts_.size() > guion_.size()) return std::nullopt;
          return guion_[prompts_.size() - 1];
        },
        persona_);
  }
  // Makes the store take part and answer as connected. The currency given here is the one shown
  // before the prices in the turn's text.
  void conectada() {
    fuente_de_precios("store");
    tienda_.responder("GET", ESTADO, json{{"connected", true}, {"provider", "woo"}, {"currency", "₡"}});
  }
  persona::Persona persona_;
  std::vector<std::string> guion_;
  std::vector<std::string> prompts_;
};

TEST(HistorialTienda, ThePlannerReadsTheLastThirtyMessagesOldestFirst) {
  std::vector<presupuesto::Mensaje> mensajes;
  // Odd numbers are written by the business. Of the 45 messages, 0 to 44, the last thirty begin at
  // 15, which is odd and so the business's, and end at 44, which is the customer's.
  for (int i = 0; i < 45; ++i) mensajes.push_back({"m", "texto " + std::to_string(i), "h", i, i % 2 == 1});
  const json h = json::parse(tienda_agente::historial(mensajes));
  ASSERT_EQ(h.size(), 30u);
  EXPECT_EQ(h[0], json({{"del_negocio", true}, {"texto", "texto 15"}}));
  EXPECT_EQ(h[29], json({{"del_negocio", false}, {"texto", "texto 44"}}));
  // No messages give an empty JSON array and not an empty string, so the result can still be
  // parsed.
  EXPECT_EQ(tienda_agente::historial({}), "[]");
}

TEST_F(TurnoDeTienda, AStoreThatTakesNoPartLeavesThePromptAlone) {
  // Both reasons for the store to take part are removed: prices come from the documents and the
  // purchase skill is off. The planner must then not be asked at all.
  fuente_de_precios("documents");
  compras(0);
  // A copy, because preparar works on persona_ itself and the comparison below needs the earlier
  // text.
  const persona::Persona antes = persona_;
  const auto t = preparar();
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(prompts_.empty());
  EXPECT_EQ(persona_.complemento, antes.complemento);
  EXPECT_EQ(persona_.habilidades[0].contexto, "antes");
  const auto r = tienda_agente::para_la_respuesta(*t);
  EXPECT_FALSE(r.flujo);
  EXPECT_TRUE(r.material.empty());
  EXPECT_EQ(tienda_agente::texto_final("Hola", *t), "Hola");
}

TEST_F(TurnoDeTienda, AnUncheckedStoreIsNotPlannedButStillWarnsThePrompt) {
  fuente_de_precios("store");
  // The account check fails, which is not an error of the turn: preparar still succeeds and the
  // failure becomes a warning in the prompt.
  servicio_.respuesta_cuenta = std::unexpected("Tirsa no contestó");
  const auto t = preparar();
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(prompts_.empty());
  const std::string aviso = std::string(tienda::NO_COMPROBADA) + std::string(tienda::NO_COMPROBADA_TIENDA);
  // The block is appended after the text that was already there, on a new line, and closed with
  // CIERRE. The skill's own context is replaced instead: nothing remains of "antes".
  EXPECT_EQ(persona_.complemento, "Cierre previo\n" + aviso + std::string(tienda_agente::CIERRE));
  EXPECT_EQ(persona_.habilidades[0].contexto, aviso);
  const auto r = tienda_agente::para_la_respuesta(*t);
  // The turn still counts as part of the store flow although nothing was planned, so the warning
  // also travels as material for the reply.
  EXPECT_TRUE(r.flujo);
  ASSERT_EQ(r.material.size(), 1u);
  EXPECT_EQ(r.material[0].nombre, "Tienda de este turno");
  EXPECT_FALSE(r.material[0].leible);
}

TEST_F(TurnoDeTienda, APlannedTurnCarriesItsResultsIntoTheStoreText) {
  conectada();
  const json mesas = {{"products", {{{"name", "Mesa de roble"}, {"price", "45.000"}}}}};
  tienda_.responder("POST", "/dulvo/v1/store/checkout/products", mesas);
  guion_ = {R"({"operacion":"products","arguments":{"search":"roble"}})", TERMINAR};
  const auto t = preparar();
  ASSERT_TRUE(t) << t.error();
  // Two prompts: the first is answered with a products query, the second, asked after its result,
  // with the end of the plan.
  ASSERT_EQ(prompts_.size(), 2u);
  // The instructions come in a fixed order, one to a line: the persona's context, its customer
  // journey and then the instructions of the active purchase skill.
  EXPECT_TRUE(
      prompts_[0].starts_with("Prepará la atención comercial de este negocio siguiendo sus instrucciones:\n"
                              "Vendemos muebles\nSaludá\nOfrecé envío\nLa conversación"));
  // The result is added as the JSON the store sent, while `fuente` also gives each product as a
  // line with its name, the currency and the price, as the next check shows.
  EXPECT_TRUE(t->contexto.ends_with("\nResultado de products (datos de este turno): " + mesas.dump()));
  EXPECT_NE(t->fuente.find("Mesa de roble: ₡ 45.000"), std::string::npos);
  // The skill gets both forms: the complete store text as its context and only the store's data as
  // its base.
  EXPECT_EQ(persona_.habilidades[0].contexto, t->contexto);
  EXPECT_EQ(persona_.habilidades[0].contexto_base, t->fuente);
  EXPECT_EQ(persona_.complemento, "Cierre previo\n" + t->contexto + std::string(tienda_agente::CIERRE));

  const auto r = tienda_agente::para_la_respuesta(*t);
  ASSERT_TRUE(r.datos);
  // What the later check of the reply compares against is the same data the planner gathered, not
  // the text with instructions around it.
  EXPECT_EQ(*r.datos, t->fuente);
  const auto f = tienda_agente::fuente(persona_, {"doc"}, *t);
  EXPECT_EQ(f.tienda, t->fuente);
}

TEST_F(TurnoDeTienda, AnExhaustedPlanSaysSoAndNoActiveSkillLeavesAnEmptyThirdLine) {
  conectada();
  // An inactive skill gives no instructions, but its line stays in the planner's prompt, empty.
  // Its context is not touched either; the store text reaches the prompt through the complement
  // alone.
  persona_.habilidades[0].activa = false;
  // Eight queries and no `terminar`: the planning stops without the planner having said that it
  // was done, and the store text must say so with LIMITE.
  for (int i = 0; i < 8; ++i) {
    guion_.push_back(json{{"operacion", "products"}, {"arguments", {{"page", i + 1}}}}.dump());
  }
  const auto t = preparar();
  ASSERT_TRUE(t) << t.error();
  EXPECT_TRUE(prompts_[0].find("Vendemos muebles\nSaludá\n\nLa conversación") != std::string::npos);
  EXPECT_TRUE(t->contexto.ends_with(tienda_agente::LIMITE));
  EXPECT_EQ(persona_.habilidades[0].contexto, "antes");
  EXPECT_TRUE(persona_.complemento.ends_with(std::string(tienda_agente::LIMITE) + std::string(tienda_agente::CIERRE)));
}

TEST_F(TurnoDeTienda, TheTestBenchQueriesButNeverSendsAPurchase) {
  conectada();
  // The script tries both ways to a purchase, summary and cart, after an allowed query. Refusals
  // do not end the planning, so the script runs on to its last answer.
  guion_ = {R"({"operacion":"products","arguments":{"search":"roble"}})",
            R"({"operacion":"summary","arguments":{"items":[{"product_ref":"p1","quantity":2}]}})",
            R"({"operacion":"cart","arguments":{}})", TERMINAR};
  const auto t = preparar(true);
  ASSERT_TRUE(t) << t.error();
  const auto pedidas = rutas();
  for (const auto& r : pedidas) {
    EXPECT_EQ(r.find("summary"), std::string::npos) << r;
    EXPECT_EQ(r.find("cart"), std::string::npos) << r;
  }
  // Without this check the loop above would also pass if the turn had asked the store nothing.
  EXPECT_NE(std::ranges::find(pedidas, "POST /dulvo/v1/store/checkout/products"), pedidas.end());
  EXPECT_TRUE(leer("SELECT 1 FROM dulvo_tienda_compras").empty());
  // The refused summary comes back to the planner as a result with a code, in the place where the
  // store's answer would have been.
  EXPECT_NE(t->contexto.find(R"(Resultado de summary (datos de este turno): {"code":"verification_unavailable")"),
            std::string::npos);
}

// The same table is run through two paths, the function on a tienda::Turno and the installed flow
// on a cola::TurnoTienda, which must give the same text.
TEST_F(TurnoDeTienda, AMadeOrdersValidLinkIsSentAloneElseTheStatusText) {
  const std::string pago = "https://pago.example.com/p/1";
  struct Caso {
    const char* nombre;
    std::string estado;
    json compra;
    std::string sale;
  };
  const json pedido = {
      {"estado_local", "pedido"}, {"order_created", true}, {"payment_verified", false}, {"payment_url", pago}};
  // Returns a changed copy of the purchase, leaving `pedido` as it is for the next row: a null
  // value removes the key and another value sets it. Calls can be nested to change two keys.
  auto con = [&](json c, const char* k, json v) {
    if (v.is_null()) {
      c.erase(k);
    } else {
      c[k] = v;
    }
    return c;
  };
  // A blank status leaves the reply as written. The link replaces everything only for a made order
  // with `order_created` exactly true, `payment_verified` not exactly true (a 1 counts as unpaid)
  // and an https link; otherwise the status text is sent. `url` is used only if `payment_url` is
  // absent, so a 5 there hides it.
  const std::vector<Caso> casos = {
      {"no status text", "", pedido, "respuesta"},
      {"blank status text", " \n", pedido, "respuesta"},
      {"unpaid order with its link", "Pedido hecho", pedido, pago},
      {"verification absent", "Pedido hecho", con(pedido, "payment_verified", nullptr), pago},
      {"verification not a boolean", "Pedido hecho", con(pedido, "payment_verified", 1), pago},
      {"paid", "Pago recibido", con(pedido, "payment_verified", true), "Pago recibido"},
      {"link not https", "Pedido hecho", con(pedido, "payment_url", "http://pago.example.com"), "Pedido hecho"},
      {"order not made", "Resumen", con(pedido, "order_created", "true"), "Resumen"},
      {"not an order yet", "Resumen", con(pedido, "estado_local", "presentado"), "Resumen"},
      {"store url when no payment link", "Pedido hecho", con(con(pedido, "payment_url", nullptr), "url", pago), pago},
      {"payment link not a text hides the url", "Pedido hecho", con(con(pedido, "payment_url", 5), "url", pago),
       "Pedido hecho"},
  };
  for (const auto& c : casos) {
    tienda::Turno t;
    t.texto_compra = c.estado;
    t.compra = c.compra;
    EXPECT_EQ(tienda_agente::texto_final("respuesta", t), c.sale) << c.nombre;
    cola::TurnoTienda r;
    r.estado = c.estado;
    r.compra = c.compra;
    // The flow is made without a store owner: choosing the final text needs only the reply and the
    // turn.
    EXPECT_EQ(tienda_agente::fabrica()(nullptr)->texto_final("respuesta", r), c.sale) << c.nombre;
  }
}

TEST_F(TurnoDeTienda, DocumentPricesKeepStoreDataOutOfTheReview) {
  // Only the price source changes here; the purchase skill is not switched off, so the store still
  // takes part in the turn.
  fuente_de_precios("documents");
  tienda_.responder("GET", ESTADO, json{{"connected", true}, {"provider", "woo"}});
  tienda_.responder("GET", "/dulvo/v1/store/products?limit=20&page=1", json{{"products", json::array()}});
  guion_ = {TERMINAR};
  const auto t = preparar();
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(t->conectada);
  // Prices come from the documents, so store data must not serve as proof of a price. Both
  // outlets, the source and `datos`, stay empty, while the text still reaches the reply as
  // material.
  EXPECT_FALSE(tienda_agente::fuente(persona_, {"doc"}, *t).tienda);
  const auto r = tienda_agente::para_la_respuesta(*t);
  EXPECT_TRUE(r.flujo);
  EXPECT_FALSE(r.datos);
  ASSERT_EQ(r.material.size(), 1u);
  EXPECT_EQ(r.material[0].texto, t->fuente);
}

}  // namespace agente_prueba

namespace agente_prueba {

// Delegates to the fixture's scripted store, so that the installed store flow can own one per turn.
class Prestada final : public tienda::Servicio {
 public:
  // The reference is borrowed: each turn destroys its own Prestada, and the fixture's store with
  // its recorded calls lives on.
  explicit Prestada(tienda::Servicio& s) : s_(s) {}
  std::expected<std::string, std::string> cuenta() override { return s_.cuenta(); }
  std::expected<json, std::string> llamar(std::string_view m, std::string_view r,
                                          const std::optional<json>& c) override {
    return s_.llamar(m, r, c);
  }

 private:
  tienda::Servicio& s_;
};

TEST_F(TurnoDeTienda, TheProgramsTurnUsesTheInstalledStoreFlow) {
  // The deleter does nothing because store_ owns the database; this pointer only satisfies the
  // shared ownership that DelPrograma asks for.
  std::shared_ptr<tl_db::DbOwner> compartida(&store_.db(), [](tl_db::DbOwner*) {});
  const cola::Tarea tarea{{"a1", "cv", "506@s.whatsapp.net"}, std::make_shared<std::atomic<bool>>(false)};
  const derivacion::Motor motor = [](const std::string&) { return std::optional<std::string>(TERMINAR); };
  conectada();
  {
    // Built before a flow is installed, so the turn comes back with no store part and no route
    // asked, although the store is connected.
    cola::DelPrograma sin_tienda(compartida);
    const auto r = sin_tienda.tienda(tarea, "t1", {"hola"}, {}, siempre_, false, motor, persona_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->flujo);
    EXPECT_TRUE(rutas().empty());
  }
  cola::instalar_tienda(tienda_agente::fabrica_con(
      [this](tl_db::DbOwner&) -> std::unique_ptr<tienda::Servicio> { return std::make_unique<Prestada>(servicio_); }));
  // The order matters: DelPrograma takes the installed flow when it is built and keeps it.
  // Installing an empty one right afterwards leaves `programa` working and keeps the flow, which
  // refers to this fixture, from later tests.
  cola::DelPrograma programa(compartida);
  cola::instalar_tienda({});
  // A summary still to be presented gives the turn a status text. As it is not an order yet, that
  // text is what replaces the model's reply, not a payment link.
  compra("Resumen: 2 mesas de roble", json::object(), "por_presentar");
  const auto r = programa.tienda(tarea, "t1", {"hola"}, {}, siempre_, false, motor, persona_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->flujo);
  ASSERT_TRUE(r->datos);
  ASSERT_EQ(r->material.size(), 1u);
  EXPECT_FALSE(r->estado.empty());
  EXPECT_EQ(programa.texto_final("Te paso el resumen", *r), r->estado);
  EXPECT_NE(persona_.complemento.find(tienda_agente::CIERRE), std::string::npos);
}

// The installed flow hands the test bench's switch down to the planner: a test's planner is told that nothing is
// bought and its purchase summary is refused; a live turn's is not.
TEST_F(TurnoDeTienda, TheInstalledFlowRefusesAPurchaseToATestOnly) {
  std::shared_ptr<tl_db::DbOwner> compartida(&store_.db(), [](tl_db::DbOwner*) {});
  const cola::Tarea tarea{{"a1", "cv", "506@s.whatsapp.net"}, std::make_shared<std::atomic<bool>>(false)};
  cola::instalar_tienda(tienda_agente::fabrica_con(
      [this](tl_db::DbOwner&) -> std::unique_ptr<tienda::Servicio> { return std::make_unique<Prestada>(servicio_); }));
  cola::DelPrograma programa(compartida);
  cola::instalar_tienda({});
  // The test bench must go first: the recorded calls are not cleared between rounds, and the
  // summary route asked by the live turn would otherwise still be there when the test round is
  // checked.
  for (const bool prueba : {true, false}) {
    SCOPED_TRACE(prueba ? "test bench" : "live turn");
    conectada();
    std::vector<std::string> prompts;
    // Answers the first prompt of each round with a purchase summary and the later ones with the
    // end of the plan. `prompts` is new in each round, so the count starts again.
    const derivacion::Motor motor = [&prompts](const std::string& p) -> std::optional<std::string> {
      prompts.push_back(p);
      if (prompts.size() == 1)
        return R"({"operacion":"summary","arguments":{"items":[{"product_ref":"p1","quantity":2}]}})";
      return TERMINAR;
    };
    const auto r = programa.tienda(tarea, "t1", {"quiero dos mesas"}, {}, siempre_, prueba, motor, persona_);
    ASSERT_TRUE(r) << r.error();
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0].contains("Esta es una prueba: no se crean pedidos"), prueba);
    // The model asks for the same summary in both rounds; the switch alone decides whether the
    // request reaches the store.
    EXPECT_EQ(std::ranges::any_of(rutas(), [](const std::string& ruta) { return ruta.contains("summary"); }), !prueba);
  }
}

}  // namespace agente_prueba
