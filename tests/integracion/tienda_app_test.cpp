// Selling from the chat in the running program: the windowless test program aimed at the fake maker's cloud (its
// catalogue and checkout), the fake engine scripted by the kind of prompt (the store's planning prompt gets the
// planning answers, every other prompt the reply), and the simulated channel child carrying the customer's texts in and
// the program's sends out. The waits are on rows and on the child's witness file, never on the 12 s the reply worker
// lets pass before it answers. TL_USA_LLAVERO, TL_A_SOLAS: the channel child must start within its handshake deadline.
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
  json tienda() const { return nube_.control("GET", "/tienda"); }

  prueba::HogarTemporal hogar_;
  prueba::NubeFalsa nube_;
  const std::string nube_archivo_ = (hogar_.hogar() / "nube.json").string();
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";
  const fs::path prompts_ = hogar_.hogar() / "prompts.jsonl";
};

TEST_F(TiendaEnLaApp, AWhatsAppOrderGetsTheStoresSummaryAndAfterTheCustomersYesOneOrderAndOnlyItsPaymentLink) {
  guion({RESUMIR, TERMINAR}, "Te preparo el pedido.");
  auto programa = arrancar();
  Almacen almacen;
  const auto enviados = [&](std::size_t n) {
    return prueba::esperar_hasta([&] { return envios().size() >= n; }, 120s);
  };

  inyectar("t1", texto_de_cliente("3EB0T1", CLIENTE, "quiero 2 mesas de roble, a nombre de Ana, ana@x.test"));
  ASSERT_TRUE(enviados(1)) << prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  const auto compras = almacen.leer("SELECT summary_ref, resumen_text FROM dulvo_tienda_compras");
  ASSERT_EQ(compras.size(), 1u);
  const std::string resumen = compras[0]["resumen_text"];
  const std::string ref = compras[0]["summary_ref"];
  EXPECT_EQ(resumen, "Resumen del pedido: 2 × Mesa de roble. Total: CRC 90000. ¿Confirmás el pedido?");
  // Exactly the store's summary reaches the customer, not the engine's own reply.
  EXPECT_EQ(envios()[0]["jid"], CLIENTE + "@s.whatsapp.net");
  EXPECT_EQ(envios()[0]["texto"], resumen);
  EXPECT_EQ(tienda()["resumenes"].size(), 1u);
  // The child's echo of that send is what makes the summary presented to the customer.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return almacen.leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"] == "presentado"; }, 120s));

  inyectar("t2", texto_de_cliente("3EB0T2", CLIENTE, "sí"));
  ASSERT_TRUE(enviados(2)) << prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log");
  EXPECT_EQ(envios()[1]["texto"], "https://pago.example.com/" + ref);
  EXPECT_EQ(tienda()["creaciones"], json({{ref, 1}}));
  EXPECT_EQ(almacen.leer("SELECT estado FROM dulvo_tienda_compras")[0]["estado"], "pedido");
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_tienda_compras"), 1);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 2u);
}

}  // namespace
