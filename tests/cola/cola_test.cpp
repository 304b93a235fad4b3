/*
 * Exercises the reply queue and the per-conversation cancel marks directly, with no store or
 * engine. A request goes in through encolar, comes out of tomar as a task in flight with its own
 * cancel flag, and stays in flight until terminar receives that task. The same conversation can
 * therefore be waiting and flying at once, which is what most of the ordering rules here turn on.
 */
#include <gtest/gtest.h>

#include <thread>

#include "src/cola/cancelaciones.h"
#include "src/cola/cola.h"

namespace {

using cola::Admision;
using PedidoCola = cola::Pedido;

// The agent is fixed and the JID derives from the id, so two calls with the same id give equal
// requests.
PedidoCola pedido(const std::string& conversacion) { return {"A", conversacion, conversacion + "@s.whatsapp.net"}; }

TEST(ColaDeRespuestas, UnaConversacionEsperaUnaSolaVez) {
  cola::Cola c;
  EXPECT_EQ(c.encolar(pedido("c1")), Admision::Encolada);
  EXPECT_EQ(c.encolar(pedido("c1")), Admision::Repetida);
  EXPECT_EQ(c.encolar(pedido("c2")), Admision::Encolada);
  EXPECT_EQ(c.tomar().pedido, pedido("c1"));
  EXPECT_EQ(c.tomar().pedido, pedido("c2"));
}

TEST(ColaDeRespuestas, LaConversacionEnVueloEsperaSuTurnoSinFrenarALasDemas) {
  cola::Cola c;
  ASSERT_EQ(c.encolar(pedido("c1")), Admision::Encolada);
  const auto primera = c.tomar();
  // A conversation being attended may wait once more, ahead of others, and is skipped while it flies.
  EXPECT_EQ(c.encolar(pedido("c1")), Admision::Encolada);
  EXPECT_EQ(c.encolar(pedido("c1")), Admision::Repetida);
  EXPECT_EQ(c.encolar(pedido("c2")), Admision::Encolada);
  EXPECT_EQ(c.tomar().pedido.conversacion_id, "c2");
  EXPECT_EQ(c.en_vuelo(), (std::vector<std::string>{"c1", "c2"}));

  // A taker blocks until the attended conversation is finished, then takes its waiting request.
  std::optional<cola::Tarea> tomada;
  // The taker may reach tomar before or after terminar runs; both orders end with c1 taken. tomada
  // is read only after join, so the two threads never touch it together.
  std::thread tomador([&] { tomada = c.tomar(); });
  c.terminar(primera);
  tomador.join();
  ASSERT_TRUE(tomada);
  EXPECT_EQ(tomada->pedido.conversacion_id, "c1");
  EXPECT_FALSE(tomada->cancelada->load()) << "each flight has a fresh flag";
}

TEST(ColaDeRespuestas, LaCapacidadCuentaLoQueEsperaYLoQueVuela) {
  cola::Cola c;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(c.encolar(pedido("v" + std::to_string(i))), Admision::Encolada);
    (void)c.tomar();
  }
  // 4 in flight plus 60 waiting make 64, so the next new conversation is refused.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(c.encolar(pedido("e" + std::to_string(i))), Admision::Encolada);
  EXPECT_EQ(c.encolar(pedido("otra")), Admision::Rechazada);
  // A conversation already waiting is a repeat, not a refusal, even when full.
  EXPECT_EQ(c.encolar(pedido("e0")), Admision::Repetida);
}

TEST(ColaDeRespuestas, CancelarSoloMarcaLaTareaEnVueloUnaVez) {
  cola::Cola c;
  ASSERT_EQ(c.encolar(pedido("c1")), Admision::Encolada);
  EXPECT_FALSE(c.cancelar("c1")) << "only waiting";
  const auto t = c.tomar();
  EXPECT_TRUE(c.cancelar("c1"));
  EXPECT_TRUE(t.cancelada->load());
  EXPECT_FALSE(c.cancelar("c1")) << "already flagged";
  EXPECT_FALSE(c.cancelar("nadie"));
  c.terminar(t);
  EXPECT_FALSE(c.cancelar("c1"));
  EXPECT_TRUE(c.en_vuelo().empty());
}

TEST(CancelacionesDeConversacion, SenalarLimpiarYPreguntar) {
  orden::Cancelaciones cancel;
  EXPECT_FALSE(cancel.cancelado("c1"));
  cancel.senalar("c1");
  // Raised twice but cleared by a single limpiar: the mark is a state, not a count.
  cancel.senalar("c1");
  EXPECT_TRUE(cancel.cancelado("c1"));
  EXPECT_FALSE(cancel.cancelado("c2"));
  cancel.limpiar("c1");
  EXPECT_FALSE(cancel.cancelado("c1"));
}

}  // namespace
