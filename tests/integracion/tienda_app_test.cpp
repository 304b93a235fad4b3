// Selling from the chat in the running program: the windowless test program aimed at the fake maker's cloud (its
// catalogue and checkout), the fake engine scripted by the kind of prompt (the store's planning prompt gets the
// planning answers, every other prompt the reply), and the simulated channel child carrying the customer's texts in and
// the program's sends out. The waits are on rows and on the child's witness file, never on the 12 s the reply worker
// lets pass before it answers. TL_USA_LLAVERO, TL_CARRIL_CANAL_3: the pump starts the channel child against its
// handshake deadline, one test of this lane at a time.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace integracion;

// How the store's planning prompt begins; the reply's and the review's do not.
constexpr std::string_view PLANIFICACION =
    "Prepará la atención comercial de este negocio siguiendo sus instrucciones:\n";
const std::string TERMINAR = R"({"operacion":"terminar"})";
const std::string RESUMIR = json{{"operacion", "summary"},
                                 {"arguments",
                                  {{"items", {{{"product_ref", "p-roble"}, {"quantity", 2}}}},
                                   {"buyer", {{"name", "Ana"}, {"email", "ana@x.test"}}}}}}
                                .dump();
const std::string CLIENTE = "50688887777";

class TiendaEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::motor_falso(hogar_.hogar());
    fs::create_directories(hogar_.hogar() / "guion");
    std::ofstream(nube_archivo_) << nube_.ajustes().dump();
    nube_.control("POST", "/estado", {{"tienda", {{"connected", true}, {"provider", "woo"}, {"currency", "CRC"}}}});
    nube_.control("POST", "/tienda", {{"catalogo", true}});
  }

  // The planning prompt gets `planes` in order (the last one again once they run out); any other prompt `respuesta`.
  // The planning answer waits for the file `espera` when one is given.
  void guion(const std::vector<std::string>& planes, const std::string& respuesta,
             const std::optional<fs::path>& espera = std::nullopt) {
    json regla = {{"empieza", PLANIFICACION}, {"respuestas", planes}};
    if (espera) regla["espera"] = espera->string();
    prueba::escenario_motor(hogar_.hogar(), json{{"modo", "guion"},
                                                 {"estado", (hogar_.hogar() / "guion").string()},
                                                 {"prompts", prompts_.string()},
                                                 {"reglas", json::array({regla})},
                                                 {"respuesta", respuesta}}
                                                .dump());
  }

  // The program with agent a1 answering, a signed-in owner whose store is connected, the store's prices and the
  // sales skill on; the child keeps its sends in the witness file.
  std::unique_ptr<Programa> arrancar() {
    auto programa =
        std::make_unique<Programa>(std::vector<std::string>{"--sembrar", "--responder", "--nube", nube_archivo_});
    if (programa->esperar(es_listo).empty()) throw std::runtime_error("el programa no arrancó");
    ensayo({{"testigo", rastro_.string()}});
    Almacen almacen;
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_.fila_de_sesion()}) {
      if (auto r = almacen.db().execute(orden, argumentos); !r) throw std::runtime_error(r.error());
    }
    for (const char* orden : {
             "INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1', ?, 'store')",
             "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
             "VALUES ('a1', 'ecommerce', 1, 1, ?)",
         }) {
      if (auto r = almacen.db().execute(orden, json::array({HORA})); !r) throw std::runtime_error(r.error());
    }
    return programa;
  }

  std::vector<json> envios() const { return fs::exists(rastro_) ? testigo(rastro_) : std::vector<json>{}; }
  bool enviados(std::size_t n) const {
    return prueba::esperar_hasta([&] { return envios().size() >= n; }, 120s);
  }
  json tienda() const { return nube_.control("GET", "/tienda"); }

  prueba::HogarTemporal hogar_;
  prueba::NubeFalsa nube_;
  const std::string nube_archivo_ = (hogar_.hogar() / "nube.json").string();
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";
  const fs::path prompts_ = hogar_.hogar() / "prompts.jsonl";
};

// The change of control the interface records when a person takes the conversation: the event, then the flag.
void tomar(Almacen& almacen) {
  for (auto [sql, params] : {
           std::pair{"INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
                     "SELECT id, agente_id, 'toma', 'operador', automatic_seq + 1, ? FROM dulvo_conversaciones",
                     json::array({HORA})},
           std::pair{"UPDATE dulvo_conversaciones SET automatic = 0", json::array()},
       }) {
    if (auto r = almacen.db().execute(sql, params); !r) throw std::runtime_error(r.error());
  }
}

class PedidoEnLaApp : public TiendaEnLaApp {
 protected:
  void SetUp() override {
    TiendaEnLaApp::SetUp();
    guion({RESUMIR, TERMINAR}, "Te preparo el pedido.");
    programa_ = arrancar();
    almacen_.emplace();
  }

  std::string bitacora() const { return prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log"); }

  // The customer's order text goes in; exactly the store's summary goes out and the child's echo of it makes the
  // summary presented. Its reference.
  std::string presentar() {
    inyectar("t1", texto_de_cliente("3EB0T1", CLIENTE, "quiero 2 mesas de roble, a nombre de Ana, ana@x.test"));
    if (!enviados(1)) ADD_FAILURE() << bitacora();
    const auto compras = almacen_->leer("SELECT summary_ref, resumen_text FROM dulvo_tienda_compras");
    if (compras.size() != 1u) {
      ADD_FAILURE() << json(compras);
      return "";
    }
    const std::string resumen = compras[0]["resumen_text"];
    EXPECT_EQ(resumen, "Resumen del pedido: 2 × Mesa de roble. Total: CRC 90000. ¿Confirmás el pedido?");
    // Exactly the store's summary reaches the customer, not the engine's own reply.
    EXPECT_EQ(envios().at(0)["jid"], CLIENTE + "@s.whatsapp.net");
    EXPECT_EQ(envios().at(0)["texto"], resumen);
    EXPECT_EQ(tienda()["resumenes"].size(), 1u);
    EXPECT_TRUE(prueba::esperar_hasta(
        [&] { return almacen_->leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"] == "presentado"; }, 120s));
    return compras[0]["summary_ref"];
  }

  std::unique_ptr<Programa> programa_;
  std::optional<Almacen> almacen_;  // once the program made the store
};

TEST_F(PedidoEnLaApp, TheCustomersYesMakesOneOrderAndOnlyItsPaymentLinkIsSent) {
  const std::string ref = presentar();
  ASSERT_FALSE(HasFailure());

  inyectar("t2", texto_de_cliente("3EB0T2", CLIENTE, "sí"));
  ASSERT_TRUE(enviados(2)) << bitacora();
  EXPECT_EQ(envios()[1]["texto"], "https://pago.example.com/" + ref);
  EXPECT_EQ(tienda()["creaciones"], json({{ref, 1}}));
  EXPECT_EQ(almacen_->leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "pedido");
  EXPECT_EQ(almacen_->contar("SELECT COUNT(*) AS n FROM dulvo_tienda_compras"), 1);
  EXPECT_EQ(programa_->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 2u);
}

TEST_F(PedidoEnLaApp, AYesAfterAPersonTookTheConversationOrdersNothing) {
  const std::string ref = presentar();
  ASSERT_FALSE(HasFailure());
  tomar(*almacen_);

  inyectar("t2", texto_de_cliente("3EB0T2", CLIENTE, "sí"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen_->contar("SELECT COUNT(*) AS n FROM dulvo_mensajes WHERE content = 'sí'") == 1; }, 120s));
  // Another customer's text, landed after the yes: the pass that gives it a reply worker has seen the yes in a
  // conversation the agent no longer holds, so once that reply is out the yes had its chance.
  inyectar("t3", texto_de_cliente("3EB0T3", "50688889999", "¿tienen mesas de roble?"));
  ASSERT_TRUE(enviados(2)) << bitacora();
  EXPECT_EQ(envios()[1]["jid"], "50688889999@s.whatsapp.net");
  EXPECT_TRUE(tienda()["creaciones"].empty()) << tienda();
  const auto compras = almacen_->leer("SELECT summary_ref, estado FROM dulvo_tienda_compras");
  ASSERT_EQ(compras.size(), 1u);
  EXPECT_EQ(compras[0]["summary_ref"], ref);
  EXPECT_EQ(compras[0]["estado"], "presentado");
  EXPECT_EQ(programa_->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 2u) << json(envios());
}

// Killed mid-checkout: the fake cloud makes the order and never answers; the program is SIGKILLed once the order
// exists and started again. The redone turn asks the order's state instead of making it again: one order, and the
// customer gets its payment link once.
TEST_F(PedidoEnLaApp, KilledWhileTheStoreMakesTheOrderTheRedoneTurnFindsItAndSendsTheLinkOnce) {
  const std::string ref = presentar();
  ASSERT_FALSE(HasFailure());
  nube_.control("POST", "/tienda", {{"crear_y", "retener"}});

  inyectar("t2", texto_de_cliente("3EB0T2", CLIENTE, "sí"));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return nube_.control("POST", "/tienda/creada", {{"referencia", ref}}).value("creada", false);
      },
      120s));
  EXPECT_EQ(programa_->terminar(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(almacen_->leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "creando");
  nube_.control("POST", "/tienda", {{"crear_y", nullptr}});

  programa_ = std::make_unique<Programa>(std::vector<std::string>{"--sembrar", "--responder", "--nube", nube_archivo_});
  ASSERT_FALSE(programa_->esperar(es_listo).empty());
  ASSERT_TRUE(enviados(2)) << bitacora();
  EXPECT_EQ(envios()[1]["jid"], CLIENTE + "@s.whatsapp.net");
  EXPECT_EQ(envios()[1]["texto"], "https://pago.example.com/" + ref);
  EXPECT_EQ(tienda()["creaciones"], json({{ref, 1}}));
  EXPECT_EQ(nube_.contar("POST", "/dulvo/v1/store/checkout/create"), 1) << nube_.registro();
  EXPECT_GE(nube_.contar("POST", "/dulvo/v1/store/checkout/payment-status"), 1) << nube_.registro();
  EXPECT_EQ(almacen_->leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "pedido");
  EXPECT_EQ(programa_->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 2u) << json(envios());
  EXPECT_EQ(almacen_->contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 2);
}

// The store's own cart: the catalogue question is answered from the store's data, and the same order story ends in
// one confirmed cart and its payment link.
TEST_F(TiendaEnLaApp, TheOwnCartStoryAnswersFromTheCatalogueAndConfirmsOneCart) {
  nube_.control("POST", "/estado", {{"tienda", {{"connected", true}, {"provider", "local"}, {"currency", "CRC"}}}});
  const std::string productos = R"({"operacion":"products","arguments":{"search":"mesas de roble"}})";
  const std::string carrito = json{{"operacion", "cart"},
                                   {"arguments",
                                    {{"items", {{{"product_ref", "p-roble"}, {"quantity", 2}, {"price", 45000}}}},
                                     {"customer", {{"name", "Ana"}, {"email", "ana@x.test"}}}}}}
                                  .dump();
  // The reply quotes the store's line for its price, as the agent must for every figure it gives.
  const std::string frase = "Sí, la mesa de roble cuesta CRC 45000.";
  guion({productos, TERMINAR, carrito, TERMINAR},
        frase + "\n<<<FUENTES>>>\n" +
            json::array({{{"frase", frase}, {"fuente", "Tienda de este turno"}, {"cita", "Mesa de roble: CRC 45000"}}})
                .dump());
  const auto programa = arrancar();
  Almacen almacen;

  inyectar("t1", texto_de_cliente("3EB0T1", CLIENTE, "¿tienen mesas de roble?"));
  ASSERT_TRUE(enviados(1)) << json(almacen.leer("SELECT motivo FROM dulvo_handoff"));
  EXPECT_EQ(envios()[0]["texto"], frase);
  EXPECT_EQ(tienda()["consultas"], json({"products"}));

  inyectar("t2", texto_de_cliente("3EB0T2", CLIENTE, "quiero 2, a nombre de Ana, ana@x.test"));
  ASSERT_TRUE(enviados(2));
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"] == "presentado"; }, 120s));
  const auto compra = almacen.leer("SELECT summary_ref, resumen_text FROM dulvo_tienda_compras");
  ASSERT_EQ(compra.size(), 1u);
  EXPECT_EQ(envios()[1]["texto"], compra[0]["resumen_text"]);
  EXPECT_TRUE(tienda()["resumenes"].empty());

  inyectar("t3", texto_de_cliente("3EB0T3", CLIENTE, "sí"));
  ASSERT_TRUE(enviados(3));
  const std::string ref = compra[0]["summary_ref"];
  // The fake's order carries a valid payment link, which goes out alone.
  EXPECT_EQ(envios()[2]["texto"], "https://pago.example.com/" + ref);
  EXPECT_EQ(tienda()["confirmadas"], json({{ref, 1}})) << tienda();
  EXPECT_EQ(almacen.leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "pedido");
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 3u) << json(envios());
}

}  // namespace
