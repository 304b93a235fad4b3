// The customer's confirmation against the fake cloud's store over real curl: a repeated confirmation carries the same
// turn reference and creates nothing more, and a process killed while the store holds the answer of an order it made
// leaves the purchase being created, settled at the next turn by the status check alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "src/nube/tienda_confirmar.h"
#include "src/nube/tirsa_sesion.h"
#include "tests/nube/mundo_tienda.h"

namespace checkout_nube_prueba {

using json = nlohmann::json;
using namespace std::chrono_literals;

class CheckoutNube : public prueba::ConNubeFalsa {
 protected:
  CheckoutNube() {
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_->fila_de_sesion()})
      sql(orden, argumentos);
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) "
        "VALUES ('a1','ecommerce',1,1,'h')");
    sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
        "VALUES ('cv','ct','a1','h','h')");
    turno_.conversacion_id = "cv";
    turno_.agente_id = "a1";
    turno_.turno_id = "t1";
    turno_.cuenta_ref = "u-1";
    turno_.conversation_ref = *tienda::estado::conversacion(store_.db(), "cv", "u-1");
    // A summary presented at order 10 and the customer's yes after it.
    ref_ = tienda::referencia("resumen-nube");
    EXPECT_TRUE(tienda::estado::guardar_resumen(store_.db(), turno_, ref_, "Resumen: 1 torta", json::object()));
    EXPECT_TRUE(tienda::estado::presentar(store_.db(), ref_, 10, false));
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, content, orden, created_at, "
        "updated_at) VALUES ('e11', 'cv', 'a1', 'inbound', 'sí', 11, 'h', 'h')");
  }
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  std::string estado() {
    return (*store_.db().select("SELECT estado FROM dulvo_tienda_compras WHERE summary_ref=?",
                                json::array({ref_})))[0]["estado"];
  }
  std::expected<void, std::string> confirmar(tl_db::DbOwner& db) {
    tienda::TirsaNube nube = tienda::TirsaNube::nueva(db);
    return tienda::confirmar_pendiente(db, nube, turno_, {"sí"}, [] { return true; });
  }
  // The confirmation run by a process that the test can kill at any moment, in a group of its own so that its curl
  // goes with it; -1 when it could not start.
  pid_t confirmar_en_un_hijo() {
    const std::string ruta = store_.ruta().string();
    const pid_t hijo = fork();
    if (hijo == 0) {
      setpgid(0, 0);
      auto db = tl_db::DbOwner::open(
          {.ruta = ruta, .clave = std::string(prueba::CLAVE_DE_PRUEBA), .espera_ms = 5000, .reloj = {}});
      if (db) (void)confirmar(**db);
      _exit(0);
    }
    if (hijo > 0) setpgid(hijo, hijo);
    return hijo;
  }
  std::vector<json> cuerpos(const std::string& ruta) {
    std::vector<json> r;
    for (const json& l : nube_->registro()) {
      if (l["ruta"] == ruta) r.push_back(json::parse(l["cuerpo"].get<std::string>()));
    }
    return r;
  }

  prueba::StoreTemporal store_;
  tienda::Turno turno_;
  std::string ref_;
};

TEST_F(CheckoutNube, ARepeatedConfirmationOfTheSameBatchCreatesOneOrder) {
  ASSERT_TRUE(confirmar(store_.db()));
  EXPECT_EQ(estado(), "pedido");
  // The answer lost before it was kept: the same batch is confirmed again.
  sql("UPDATE dulvo_tienda_compras SET estado='presentado', presentado_orden=10");
  ASSERT_TRUE(confirmar(store_.db()));
  const auto creados = cuerpos("/dulvo/v1/store/checkout/create");
  ASSERT_EQ(creados.size(), 2u);
  EXPECT_EQ(creados[0], creados[1]);
  EXPECT_EQ(creados[0]["confirmation"]["messages"], json({"sí"}));
  EXPECT_EQ(nube_->control("GET", "/tienda")["creaciones"][ref_], 1);
}

TEST_F(CheckoutNube, AKillWhileTheStoreHoldsTheMadeOrderEndsInTheOrderWithoutASecondCreate) {
  nube_->control("POST", "/tienda", {{"crear_y", "retener"}});
  const pid_t hijo = confirmar_en_un_hijo();
  ASSERT_NE(hijo, -1);
  // The store made the order and holds its answer.
  ASSERT_EQ(nube_->control("POST", "/tienda/creada", {{"referencia", ref_}})["creada"], true);
  ASSERT_TRUE(nube_->control("GET", "/tienda")["creaciones"].contains(ref_));
  kill(-hijo, SIGKILL);
  int st = 0;
  waitpid(hijo, &st, 0);
  EXPECT_EQ(estado(), "creando");

  nube_->control("POST", "/tienda", {{"crear_y", nullptr}});
  ASSERT_TRUE(confirmar(store_.db()));
  EXPECT_EQ(estado(), "pedido");
  EXPECT_EQ(cuerpos("/dulvo/v1/store/checkout/create").size(), 1u);
  EXPECT_EQ(cuerpos("/dulvo/v1/store/checkout/payment-status").size(), 1u);
}

// Fifty kills at random moments of a confirmation, each followed by the next turns: the store never sees two
// creations of one summary, whether the store's checkout or the program's own cart makes the order.
TEST_F(CheckoutNube, KillsAtRandomMomentsNeverCreateTwice) {
  std::mt19937 azar(71);
  const std::string ruta = store_.ruta().string();
  for (int i = 0; i < 50; ++i) {
    const bool propia = i % 2 == 1;
    const std::string ref = tienda::referencia("azar-" + std::to_string(i));
    json resultado = json::object();
    if (propia) {
      // A quote of the program's own cart, as the store holds it.
      json cuerpo = {{"items", json::array({{{"product_ref", "p"}, {"quantity", 1}}})},
                     {"reference", ref},
                     {"conversation_ref", turno_.conversation_ref},
                     {"confirmed", false}};
      tienda::TirsaNube nube = tienda::TirsaNube::nueva(store_.db());
      ASSERT_TRUE(nube.llamar("POST", "/dulvo/v1/store/cart", cuerpo));
      resultado = {{"_provider", "local"}, {"_request", cuerpo}};
    }
    ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), turno_, ref, "Resumen " + std::to_string(i), resultado));
    const int orden = 100 + 2 * i;
    ASSERT_TRUE(tienda::estado::presentar(store_.db(), ref, orden, false));
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, content, orden, created_at, "
        "updated_at) VALUES (?, 'cv', 'a1', 'inbound', 'sí', ?, 'h', 'h')",
        json::array({"z" + std::to_string(i), orden + 1}));
    const pid_t hijo = confirmar_en_un_hijo();
    ASSERT_NE(hijo, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(azar)));
    kill(-hijo, SIGKILL);
    int st = 0;
    waitpid(hijo, &st, 0);
    // The next two turns settle whatever the kill left.
    ASSERT_TRUE(confirmar(store_.db())) << i;
    ASSERT_TRUE(confirmar(store_.db())) << i;
    const json tienda = nube_->control("GET", "/tienda");
    EXPECT_LE(tienda["creaciones"].value(ref, 0), 1) << i;
    if (propia) {
      EXPECT_LE(tienda["confirmadas"].value(ref, 0), 1) << i;
    }
  }
  int crear = 0;
  std::map<std::string, int> por_resumen;
  for (const json& c : cuerpos("/dulvo/v1/store/checkout/create")) ++por_resumen[c["summary_ref"]];
  for (const auto& [ref, n] : por_resumen) {
    EXPECT_EQ(n, 1) << ref;
    crear += n;
  }
  EXPECT_GT(crear, 0);
}

}  // namespace checkout_nube_prueba
