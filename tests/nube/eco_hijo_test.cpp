// The whole road of a presented summary: the outbox sends the agent's message through the simulated channel child,
// the child's echo comes back through the program's own drain, and the presentation check that follows reports it
// to the fake cloud's store. TL_A_SOLAS: it starts a channel child against its handshake deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "src/nube/tienda_estado.h"
#include "src/nube/tienda_presentador.h"
#include "src/nube/tirsa_sesion.h"
#include "src/salida/lote.h"
#include "src/salida/outbox.h"
#include "src/salida/tras_eco.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/entrada/hijo.h"

namespace eco_hijo_prueba {

using json = nlohmann::json;
using namespace std::chrono_literals;

class EcoDelHijo : public hijo::Camino {
 protected:
  void SetUp() override {
    Camino::SetUp();
    nube_.apuntar();
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_.fila_de_sesion()})
      mundo::escribir(db, orden, argumentos);
  }
  void TearDown() override {
    salida::instalar_tras_eco({});
    nube::costura::restablecer();
  }
  prueba::NubeFalsa nube_;
};

TEST_F(EcoDelHijo, TheChildsEchoOfTheSummaryPresentsIt) {
  const std::string cv = "50688887777";
  mundo::conversacion(db, cv, "A");
  mundo::escribir(db, "UPDATE dulvo_conversaciones SET automatic = 1");
  tienda::Turno turno;
  turno.cuenta_ref = "u-1";
  turno.turno_id = "t1";
  turno.conversation_ref = *tienda::estado::conversacion(db, cv, "u-1");
  const std::string resumen = "Resumen del pedido\nTorta · Cantidad: 1\nTotal: USD 12";
  const std::string ref = tienda::referencia("hijo");
  ASSERT_TRUE(tienda::estado::guardar_resumen(db, turno, ref, resumen, json::object()));
  mundo::escribir(db,
                  "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
                  "content, orden, created_at, updated_at) VALUES ('m7', ?, 'A', 'outbound', 'pending', 'text', ?, 7, "
                  "?, ?)",
                  json::array({cv, "¡Listo! " + resumen + "\n¿Confirmás este pedido?", AHORA, AHORA}));
  auto encolado = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    return salida::encolar_en(tx, "A", cv, "m7", "t_m7", AHORA);
  });
  ASSERT_TRUE(encolado) << encolado.error();

  tienda::Presentador presentador;
  salida::instalar_tras_eco([&](tl_db::DbOwner& base, const aviso::Novedad& n) {
    presentador.encolar({std::shared_ptr<void>(), &base}, n.conversacion_id, n.mensaje_id);
  });
  auto alambre = hijo.diario();
  const auto enviado = salida::despachar_lote(db, "A", AHORA, alambre, std::nullopt, 5, avisos);
  ASSERT_TRUE(enviado) << enviado.error();
  ASSERT_EQ(enviado->aceptadas, 1u);
  // The child journals its echo of a send before it answers the send, so one drain settles it.
  auto d = drenar();
  ASSERT_TRUE(d) << d.error();
  ASSERT_GT(d->confirmados, 0u);
  presentador.esperar();
  EXPECT_EQ(mundo::leer(db, "SELECT estado FROM dulvo_outbox")[0]["estado"], "sent");
  EXPECT_EQ(nube_.contar("POST", "/dulvo/v1/store/checkout/presented"), 1);
  EXPECT_EQ(mundo::leer(db, "SELECT estado, presentado_orden FROM dulvo_tienda_compras WHERE summary_ref=?",
                        json::array({ref}))[0],
            json({{"estado", "presentado"}, {"presentado_orden", 7}}));
}

}  // namespace eco_hijo_prueba
