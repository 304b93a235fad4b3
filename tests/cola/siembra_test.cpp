/*
 * Checks the pass that fills a reply queue from the stored events of one agent. Each test writes
 * conversations and events into a database, runs cola::sembrar against a cola::Cola and reads back
 * the counts, the tasks handed out by tomar and the log lines. A pass also looks at the tasks
 * already taken: it raises their cancelled flag when their conversation no longer answers
 * automatically. The tests run passes repeatedly on the same queue, because what a second pass
 * does depends on what the queue still holds.
 */
#include <gtest/gtest.h>

#include "src/cola/siembra.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;
using prueba_cola::Evento;
using prueba_cola::MundoCola;

class Siembra : public MundoCola {};

TEST_F(Siembra, SembrarDosVecesAdmiteLaConversacionUnaSolaVez) {
  conversacion("c1");
  conversacion("c2");
  // c2's oldest pending event arrived first, so c2 goes first.
  evento({.id = "1", .conversacion = "c2"});
  evento({.id = "2", .conversacion = "c1"});
  evento({.id = "3", .conversacion = "c2"});
  cola::Cola c;
  // Three events give two requests, since both events of c2 fold into one. The next pass finds the
  // same two conversations and moves them from the second count to the third.
  EXPECT_EQ(cola::sembrar(db(), "A", c), (cola::Siembra{0, 2, 0, 0}));
  EXPECT_EQ(cola::sembrar(db(), "A", c), (cola::Siembra{0, 0, 2, 0}));
  EXPECT_EQ(c.tomar().pedido, (cola::Pedido{"A", "c2", "c2@s.whatsapp.net"}));
  EXPECT_EQ(c.tomar().pedido, (cola::Pedido{"A", "c1", "c1@s.whatsapp.net"}));
}

TEST_F(Siembra, LoQueNoEsperaRespuestaNuncaSeSiembra) {
  conversacion("manual");
  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'manual'");
  evento({.id = "m", .conversacion = "manual"});
  conversacion("descartes");
  evento({.id = "d", .conversacion = "descartes", .estado = "discarded"});
  evento({.id = "f", .conversacion = "descartes", .estado = "failed"});
  evento({.id = "sin_contacto", .conversacion = "nadie"});
  conversacion("propios");
  evento({.id = "p", .conversacion = "propios", .from_me = 1});
  conversacion("cubierta");
  evento({.id = "c", .conversacion = "cubierta"});
  mundo::escribir(db(), "UPDATE dulvo_inbox SET covered_by = 't_x' WHERE id = 'c'");
  // Each event above fails for its own reason: manual conversation, discarded or failed state, no
  // conversation row, own message, already covered.
  EXPECT_EQ(cola::pendientes(db(), "A"), std::vector<cola::Pedido>{});

  conversacion("viva");
  evento({.id = "v", .conversacion = "viva"});
  mundo::escribir(db(), "UPDATE dulvo_agentes SET ai_enabled = 0 WHERE id = 'A'");
  EXPECT_EQ(cola::pendientes(db(), "A"), std::vector<cola::Pedido>{}) << "the agent's AI is off";
}

TEST_F(Siembra, LaColaLlenaRechazaYLoAnotaUnaVezPorPasada) {
  for (int i = 0; i < 70; ++i) {
    const std::string id = "c" + std::to_string(100 + i);
    conversacion(id);
    evento({.id = "e" + std::to_string(i), .conversacion = id});
  }
  cola::Cola c;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(c.encolar({"A", "vuelo" + std::to_string(i), "j"}), cola::Admision::Encolada);
  // Nothing reports these four as finished, so they are still in flight when the pass runs.
  for (int i = 0; i < 4; ++i) (void)c.tomar();
  const auto s = cola::sembrar(db(), "A", c);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->encoladas, 60u);
  EXPECT_EQ(s->rechazadas, 10u);
  EXPECT_EQ(veces("cola_llena"), 1u);
  // The reason is expected masked, while the count stays readable.
  EXPECT_EQ(linea("cola_llena"),
            "evento=\"cola_llena\" motivo=" + bitacora::tapado("pii", "cola llena") + " rechazadas=10");
}

TEST_F(Siembra, SinIaCadaTareaEnVueloSeMarcaUnaSolaVez) {
  for (const char* id : {"c1", "c2"}) {
    conversacion(id);
    evento({.id = std::string("e") + id, .conversacion = id});
  }
  cola::Cola c;
  ASSERT_EQ(cola::sembrar(db(), "A", c)->encoladas, 2u);
  const auto t1 = c.tomar();
  const auto t2 = c.tomar();
  EXPECT_EQ(cola::sembrar(db(), "A", c)->canceladas, 0u) << "still automatic with the AI on";

  mundo::escribir(db(), "UPDATE dulvo_agentes SET ai_enabled = 0 WHERE id = 'A'");
  // No new work enters either, because an agent with its AI off has no pending requests.
  EXPECT_EQ(cola::sembrar(db(), "A", c), (cola::Siembra{2, 0, 0, 0}));
  EXPECT_TRUE(t1.cancelada->load());
  EXPECT_TRUE(t2.cancelada->load());
  // Tasks already marked are not counted again, so the log stays at one line per task.
  EXPECT_EQ(cola::sembrar(db(), "A", c)->canceladas, 0u);
  EXPECT_EQ(veces("cola_cancelada"), 2u);
  EXPECT_EQ(linea("cola_cancelada"),
            "evento=\"cola_cancelada\" motivo=" +
                bitacora::tapado("pii", "generación cancelada: la conversación dejó de ser automática"));
}

TEST_F(Siembra, UnaConversacionQueDejoDeSerAutomaticaSeCancelaYLasDemasSiguen) {
  for (const char* id : {"c1", "c2"}) {
    conversacion(id);
    evento({.id = std::string("e") + id, .conversacion = id});
  }
  cola::Cola c;
  ASSERT_TRUE(cola::sembrar(db(), "A", c));
  const auto t1 = c.tomar();
  const auto t2 = c.tomar();
  mundo::escribir(db(), "UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = 'c2'");
  // With the inbox empty, the cancellation cannot come from pending events; it has to come from
  // the control of each task in flight.
  mundo::escribir(db(), "DELETE FROM dulvo_inbox");
  mundo::escribir(db(), "DELETE FROM dulvo_conversaciones WHERE id = 'c1'");
  // A conversation whose control cannot be read any more is stopped too.
  EXPECT_EQ(cola::sembrar(db(), "A", c)->canceladas, 2u);
  EXPECT_TRUE(t1.cancelada->load());
  EXPECT_TRUE(t2.cancelada->load());
}

}  // namespace
