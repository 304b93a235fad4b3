// The presentation checks that follow the channel's echoes: they run away from the drain, one conversation's slow
// check holds up no other, and over the real store and the fake cloud an echoed summary ends presented.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "src/nube/tienda_presentador.h"
#include "src/nube/tirsa_sesion.h"
#include "src/salida/eco.h"
#include "src/salida/tras_eco.h"
#include "tests/nube/mundo_tienda.h"

namespace presentador_prueba {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A handle that does not own the test's store, which outlives every check.
std::shared_ptr<tl_db::DbOwner> prestado(tl_db::DbOwner& db) { return {std::shared_ptr<void>(), &db}; }

TEST(TiendaPresentador, ASlowConversationHoldsUpNoOtherAndEachKeepsItsOrder) {
  prueba::StoreTemporal store;
  std::promise<void> soltar_lenta;
  std::shared_future<void> lenta = soltar_lenta.get_future().share();
  std::promise<void> otra_lista;
  std::mutex m;
  std::vector<std::string> hechos;
  tienda::Presentador presentador([&](tl_db::DbOwner&, const std::string& conversacion, const std::string& mensaje) {
    if (mensaje == "l1") lenta.wait();
    {
      const std::lock_guard g(m);
      hechos.push_back(conversacion + "/" + mensaje);
    }
    if (mensaje == "o1") otra_lista.set_value();
  });
  presentador.encolar(prestado(store.db()), "lenta", "l1");
  presentador.encolar(prestado(store.db()), "lenta", "l2");
  presentador.encolar(prestado(store.db()), "otra", "o1");
  // The other conversation's check finishes while the slow one still waits on its cloud.
  otra_lista.get_future().wait();
  {
    const std::lock_guard g(m);
    EXPECT_EQ(hechos, std::vector<std::string>{"otra/o1"});
  }
  soltar_lenta.set_value();
  presentador.esperar();
  EXPECT_EQ(hechos, (std::vector<std::string>{"otra/o1", "lenta/l1", "lenta/l2"}));
  // A conversation whose worker ended gets a new one.
  presentador.encolar(prestado(store.db()), "lenta", "l3");
  presentador.esperar();
  EXPECT_EQ(hechos.back(), "lenta/l3");
}

class EcoPresentado : public prueba::ConNubeFalsa {
 protected:
  EcoPresentado() {
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_->fila_de_sesion()})
      sql(orden, argumentos);
    sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES "
        "('a1','A','claude',1,'h','h')");
    sql("INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct','506@s.whatsapp.net','h','h')");
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
        "VALUES ('cv','ct','a1','h','h')");
  }
  ~EcoPresentado() override { salida::instalar_tras_eco({}); }
  void sql(const std::string& s, json p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  prueba::StoreTemporal store_;
};

TEST_F(EcoPresentado, TheEchoOfASummaryPresentsItAfterTheDrainsWrite) {
  tienda::Turno turno;
  turno.cuenta_ref = "u-1";
  turno.turno_id = "t1";
  turno.conversation_ref = *tienda::estado::conversacion(store_.db(), "cv", "u-1");
  const std::string resumen = "Resumen: 1 torta, total USD 12";
  const std::string ref = tienda::referencia("eco");
  ASSERT_TRUE(tienda::estado::guardar_resumen(store_.db(), turno, ref, resumen, json::object()));
  sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, content, orden, created_at, "
      "updated_at) VALUES ('m5', 'cv', 'a1', 'outbound', 'pending', ?, 5, 'h', 'h')",
      json::array({"Hola. " + resumen}));
  sql("INSERT INTO dulvo_outbox (id, conversacion_id, agente_id, mensaje_id, idempotency_key, estado, attempts, "
      "provider_message_id, attempt_started_at, created_at, updated_at) VALUES ('o5', 'cv', 'a1', 'm5', 'k5', "
      "'sending', 1, 'wa-5', 'h', 'h', 'h')");
  nube_->ruta("api", "POST", "/dulvo/v1/store/checkout/presented", {{"cuerpo", {{"presented", true}}}});

  tienda::Presentador presentador;
  std::vector<std::string> vistos;
  salida::instalar_tras_eco([&](tl_db::DbOwner& db, const aviso::Novedad& n) {
    vistos.push_back(n.conversacion_id + "/" + n.mensaje_id);
    presentador.encolar(prestado(db), n.conversacion_id, n.mensaje_id);
  });
  // An echo of nothing the agent sent hands nothing on.
  salida::tras_eco(store_.db(), "a1", "wa-desconocido");
  EXPECT_TRUE(vistos.empty());
  // A reply turn of the conversation holds its purchase lock: the drain's hand-over does not wait for it.
  const auto candado = tienda::candado_conversacion(store_.db(), "cv");
  ASSERT_TRUE(candado);
  std::unique_lock turno_en_curso(**candado);
  ASSERT_TRUE(salida::confirmar_eco(store_.db(), "a1", "wa-5", "2099-01-01T00:00:00Z"));
  salida::tras_eco(store_.db(), "a1", " wa-5 ");
  EXPECT_EQ(nube_->contar("POST", "/dulvo/v1/store/checkout/presented"), 0);
  turno_en_curso.unlock();
  presentador.esperar();
  EXPECT_EQ(vistos, std::vector<std::string>{"cv/m5"});
  EXPECT_EQ(nube_->contar("POST", "/dulvo/v1/store/checkout/presented"), 1);
  const auto fila = store_.db().select("SELECT estado, presentado_orden FROM dulvo_tienda_compras WHERE summary_ref=?",
                                       json::array({ref}));
  ASSERT_TRUE(fila && fila->size() == 1);
  EXPECT_EQ((*fila)[0], json({{"estado", "presentado"}, {"presentado_orden", 5}}));
}

}  // namespace presentador_prueba
