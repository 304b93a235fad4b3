/*
 * Checks how a conversation is handed over to a person against a real schema. A successful
 * cola::derivar opens a dulvo_handoff row, sets the conversation's automatic to 0, queues the
 * notices and, when asked, the customer's message, and answers with the turn's reference. It
 * declines when the conversation is already manual or when the burst has gained an event the turn
 * did not read. The tests go through the fixture's derivar wrapper and then read the tables and
 * the event log, since the returned text alone does not show what was written.
 */
#include <gtest/gtest.h>

#include "src/cola/derivar.h"
#include "src/cola/textos.h"
#include "src/handoff/avisos.h"
#include "src/salida/outbox.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;
using prueba_cola::jid_de;
using prueba_handoff::AHORA;
using prueba_handoff::CLIENTE;

// Each part is trimmed before it is tested for emptiness, so a blank one leaves no separator
// behind: " " with "" gives "", and "Revisé tu pedido." with "  " gives the first part alone.
TEST(ComponerAviso, BothPartsTrimmedAndJoinedByABlankLineOrWhicheverIsThere) {
  struct Caso {
    std::string agente;
    std::string mensaje;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {"", "Te paso con una persona", "Te paso con una persona"},
      {" Revisé tu pedido. ", "Te paso con una persona\n", "Revisé tu pedido.\n\nTe paso con una persona"},
      {"Revisé tu pedido.", "  ", "Revisé tu pedido."},
      {" ", "", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(cola::componer_aviso(c.agente, c.mensaje), c.esperado);
}

class Derivar : public prueba_handoff::MundoHandoff {
 protected:
  // Every test starts with one automatic conversation, its single pending event e1 and one number
  // to notify, which is why a fresh hand-over logs avisos=1.
  void SetUp() override {
    MundoHandoff::SetUp();
    conversacion(CLIENTE);
    evento({.id = "e1", .conversacion = CLIENTE});
    ajustes({.numeros = R"(["5491100000002"])", .aviso_wa = "Aviso", .mensaje = "Te paso con una persona"});
  }
  // filas are the inbox rows the turn claims to have read and seq the control sequence it saw. The
  // defaults describe a turn that read the whole burst, e1, of a conversation whose control has
  // not changed.
  std::expected<std::string, std::string> derivar(bool avisar = true, const std::string& texto_agente = "",
                                                  const std::optional<agente_nuevo::Cerebro>& cerebro = std::nullopt,
                                                  std::vector<std::string> filas = {"e1"}, std::int64_t seq = 0) {
    const cola::Tarea tarea{{"A", CLIENTE, jid_de(CLIENTE)}, std::make_shared<std::atomic<bool>>(false)};
    return cola::derivar(db(), tarea, "t_abc", filas, seq, AHORA, "condiciones", "quiere hablar con alguien",
                         {"queja", {"esto es un desastre"}}, avisar, texto_agente, cerebro);
  }
  // The join returns a message only together with its outbox row, so a message stored but never
  // queued would not be found.
  json mensaje_al_cliente() {
    return fila(
        "SELECT m.content, m.metadata, m.automatic, o.idempotency_key, o.control_seq FROM dulvo_mensajes m "
        "JOIN dulvo_outbox o ON o.mensaje_id = m.id WHERE m.conversacion_id = ?",
        json::array({CLIENTE}));
  }
  std::string handoff_id() { return fila("SELECT id FROM dulvo_handoff").value("id", ""); }
};

TEST_F(Derivar, AHandOverOpensTheRecordQueuesTheNoticesAndTellsTheCustomerUnderItsOwnKey) {
  auto r = derivar(true, "Revisé tu pedido.");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "t_abc");
  const std::string id = handoff_id();
  ASSERT_FALSE(id.empty());
  const json m = mensaje_al_cliente();
  EXPECT_EQ(m["content"], "Revisé tu pedido.\n\nTe paso con una persona");
  EXPECT_EQ(m["automatic"], 1);
  // The key is built from the hand-over's id and not from the turn's reference, so this message
  // cannot share a key with an ordinary reply of turn t_abc.
  EXPECT_EQ(m["idempotency_key"], salida::clave_intento("baileys", CLIENTE, "pase:" + id));
  EXPECT_NE(m["idempotency_key"], salida::clave_intento("baileys", CLIENTE, "t_abc"));
  EXPECT_TRUE(m["control_seq"].is_null());
  EXPECT_TRUE(m["metadata"].is_null());
  EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), 0);
  // One row is the notice to the configured number and the other the customer's message; the
  // avisos=1 in the log counts only the first.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 2);
  EXPECT_EQ(linea("handoff_abierto"),
            R"(evento="handoff_abierto" origen="condiciones" con_aviso=true nuevo=true avisos=1)");
}

// The agent's text is empty here, so the customer reads the configured message alone. The traspaso
// block is added to the reasoning passed in, whose own condiciones field must survive beside it.
TEST_F(Derivar, TheReasoningRecordCarriesTheHandOver) {
  agente_nuevo::Cerebro cerebro;
  cerebro.condiciones = "queja";
  auto r = derivar(true, "", cerebro);
  ASSERT_TRUE(r) << r.error();
  const json m = mensaje_al_cliente();
  EXPECT_EQ(m["content"], "Te paso con una persona");
  // The column holds JSON as text, so it needs a second parse before its fields can be compared.
  const json meta = json::parse(m["metadata"].get<std::string>());
  EXPECT_EQ(meta["cerebro"]["traspaso"],
            (json{{"origen", "condiciones"}, {"motivo", "quiere hablar con alguien"}, {"condicion", "queja"}}));
  EXPECT_EQ(meta["cerebro"]["condiciones"], "queja");
}

// The cases run in order over one store, so each begins by undoing what the previous one left.
// None of them writes a message to the customer, not even the one that asks for it while an
// earlier hand-over is still open.
TEST_F(Derivar, WhatDidNotHandOverAnswersWhyAndASilentHandOverAnswersTheTurn) {
  const std::string dejo(cola::textos::DEJO_DE_SER_AUTOMATICA);
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    bool avisar;
    std::vector<std::string> filas;
    std::string esperado;
    std::int64_t handoffs;    // rows of dulvo_handoff afterwards
    std::int64_t automatica;  // the conversation's automatic afterwards
    std::string evento;       // the "handoff_abierto" line, empty when none
  };
  const std::vector<Caso> casos = {
      {"ya manual",
       [&] { ejecutar("UPDATE dulvo_conversaciones SET automatic = 0 WHERE id = ?", json::array({CLIENTE})); },
       true,
       {"e1"},
       dejo,
       0,
       0,
       ""},
      {"la ráfaga creció",
       [&] { evento({.id = "e2", .conversacion = CLIENTE}); },
       true,
       {"e1"},
       std::string(cola::textos::RAFAGA_CRECIO),
       0,
       1,
       ""},
      // A silent hand-over answers the burst all the same.
      {"sin avisar",
       [] {},
       false,
       {"e1"},
       "t_abc",
       1,
       0,
       R"(evento="handoff_abierto" origen="condiciones" con_aviso=false nuevo=true avisos=1)"},
      {"un pase vivo",
       [&] {
         // An open hand-over exists although the conversation is automatic. The turn joins it
         // instead of opening another: still one row, nuevo=false and no new notices, yet
         // automatic drops to 0.
         ejecutar(
             "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, created_at, updated_at) "
             "VALUES ('ho_previo', ?, 'A', 'operador', 'antes', ?, ?)",
             json::array({CLIENTE, AHORA, AHORA}));
       },
       true,
       {"e1"},
       "t_abc",
       1,
       0,
       R"(evento="handoff_abierto" origen="condiciones" con_aviso=true nuevo=false avisos=0)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    ejecutar("DELETE FROM dulvo_handoff");
    ejecutar("DELETE FROM dulvo_outbox");
    ejecutar("DELETE FROM dulvo_mensajes");
    ejecutar("DELETE FROM dulvo_inbox WHERE id <> 'e1'");
    const auto seq = cuenta("SELECT automatic_seq FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE}));
    // The first case leaves automatic at 0, so the second passes through here; it stays at 1 after
    // that, so the third skips this step, and the fourth needs it again. The return is recorded as
    // a control event numbered one above the current sequence before the switch is turned back on.
    if (cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})) == 0) {
      ejecutar(
          "INSERT INTO dulvo_control_eventos (conversacion_id, agente_id, tipo, origen, seq, created_at) "
          "VALUES (?, 'A', 'devolucion', 'operador', ?, ?)",
          json::array({CLIENTE, seq + 1, AHORA}));
      ejecutar("UPDATE dulvo_conversaciones SET automatic = 1 WHERE id = ?", json::array({CLIENTE}));
    }
    // The log keeps growing across the cases, so the check is on the difference and not on the
    // total.
    const auto antes = veces("handoff_abierto");
    c.preparar();
    // Read after preparar, so the call carries the current sequence whatever the preparation did
    // to it, and a refusal comes from the condition under test.
    const auto actual = cuenta("SELECT automatic_seq FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE}));
    auto r = derivar(c.avisar, "", std::nullopt, c.filas, actual);
    // The value and the error are folded into one text, so a case states what is answered and not
    // on which side it arrives.
    EXPECT_EQ(r ? *r : r.error(), c.esperado);
    EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_handoff"), c.handoffs);
    EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), c.automatica);
    EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_mensajes WHERE conversacion_id = ?", json::array({CLIENTE})), 0);
    if (c.evento.empty()) {
      EXPECT_EQ(veces("handoff_abierto"), antes);
    } else {
      EXPECT_EQ(veces("handoff_abierto"), antes + 1);
      const std::string log = bitacora();
      // Searches the whole log, which works because the two expected lines differ in con_aviso,
      // nuevo and avisos and cannot stand in for each other.
      EXPECT_NE(log.rfind(c.evento), std::string::npos) << log;
    }
  }
}

TEST_F(Derivar, AFailingCustomerMessageRollsBackTheRecordTheSwitchAndTheNotices) {
  // The trigger makes only the customer's message fail. The id is concatenated because SQLite does
  // not accept bound parameters inside a trigger.
  ejecutar("CREATE TRIGGER falla_pase BEFORE INSERT ON dulvo_mensajes WHEN NEW.conversacion_id = '" + CLIENTE +
           "' BEGIN SELECT RAISE(ABORT, 'mensaje caído'); END");
  auto r = derivar();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("mensaje caído"), std::string::npos) << r.error();
  // The record, the notices, the control event and the switch share the fate of the message: a
  // hand-over is written whole or not at all, and nothing is logged for one that was undone.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_handoff"), 0);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 0);
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_control_eventos"), 0);
  EXPECT_EQ(cuenta("SELECT automatic FROM dulvo_conversaciones WHERE id = ?", json::array({CLIENTE})), 1);
  EXPECT_EQ(veces("handoff_abierto"), 0u);
}

TEST_F(Derivar, WithoutAnAccountTheEmailNoticeStaysHomeAtInfoAndTheHandOverStands) {
  ajustes({.correos = R"(["dueno@negocio.test"])", .aviso_correo = "Mirá la bandeja", .mensaje = "Te paso"});
  auto r = derivar();
  ASSERT_TRUE(r) << r.error();
  // The e-mail attempt finishes apart from derivar, so the log is read only after waiting for it.
  handoff::esperar_correos();
  EXPECT_EQ(linea("handoff_correo_sin_salir").substr(0, 200),
            R"(evento="handoff_correo_sin_salir" codigo="sinConfigurar")");
  const std::string log = bitacora();
  const auto p = log.find(R"(evento="handoff_correo_sin_salir")");
  ASSERT_NE(p, std::string::npos);
  // The level is written before the event's name, so the search goes back from the name to the
  // start of its line. When the event is on the first line there is no newline before it, and the
  // slice starts at 0.
  const auto inicio = log.rfind('\n', p);
  EXPECT_NE(log.substr(inicio == std::string::npos ? 0 : inicio, p - inicio).find("nivel=INFO"), std::string::npos)
      << log;
}

}  // namespace
