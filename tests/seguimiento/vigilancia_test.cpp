// The watchers on the real schema: which customer messages count as an answer to a step, what a request not to be
// written to records (and that a failed record leaves nothing half-written), how the watermark moves, and how a
// queued send settles by its outbox row.
#include <gtest/gtest.h>

#include "src/seguimiento/vigilancia.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using nlohmann::json;
const std::string HOY_VIGILADO(prueba_seguimiento::AHORA);

class Vigilancia : public prueba_seguimiento::MundoSeguimiento {
 protected:
  std::int64_t entrantes() {
    auto r =
        en_tx([&](tl_db::Conexion& tx) { return crm_seguimiento::vigilar_entrantes(tx, prueba_seguimiento::AHORA); });
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  std::int64_t encolados() {
    auto r =
        en_tx([&](tl_db::Conexion& tx) { return crm_seguimiento::vigilar_encolados(tx, prueba_seguimiento::AHORA); });
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  std::int64_t marca() { return cuenta("SELECT ultimo_rowid FROM dulvo_crm_vigilancia WHERE id = 'local'"); }
  std::int64_t max_fila() { return cuenta("SELECT COALESCE(MAX(rowid), 0) FROM dulvo_mensajes"); }
  json estado(const std::string& plan) {
    return fila(
        "SELECT estado, motivo, respondido_at IS NOT NULL AS respondido FROM dulvo_crm_seguimientos WHERE "
        "plan_id = ?",
        json::array({plan}));
  }
  std::vector<std::string> eventos() {
    std::vector<std::string> claves;
    for (const auto& f : leer("SELECT evento FROM dulvo_crm_salidas ORDER BY rowid")) claves.push_back(f["evento"]);
    return claves;
  }
};

TEST_F(Vigilancia, AStoreWithoutItsWatermarkStartsAtTheNewestMessageAndReadsNothingOld) {
  entrante("in1", "c1", 1, HOY_VIGILADO, "no me escriban más");
  paso({.plan = "p1"});
  ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = 0");
  ejecutar("DELETE FROM dulvo_crm_vigilancia");

  EXPECT_EQ(entrantes(), 0);
  EXPECT_EQ(marca(), max_fila());
  EXPECT_EQ(entrantes(), 0);
  EXPECT_EQ(estado("p1")["estado"], "recibido");
  EXPECT_TRUE(eventos().empty());
}

// Each case: one step in a state, its order base (hasta_orden, or the order of its queued message), and a customer
// message that follows. A new message at the step's own order is no answer, yet a step still waiting is dropped.
TEST_F(Vigilancia, ACustomerMessageAnswersTheStepsItFollowsAndDropsOnlyThoseNotOnTheirWay) {
  struct Caso {
    std::string plan;
    std::string estado;
    json hasta;
    std::string cola;  // the outbox state of the step's queued message (order 7); empty for none
    int orden;         // the customer's message
    bool respondido;
    std::string queda;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"recibido", "recibido", 3, "", 4, true, "omitido", "contesto"},
      {"igual", "recibido", 3, "", 3, false, "omitido", "contesto"},
      {"listo", "listo", 3, "", 4, true, "listo", ""},
      {"pendiente", "encolado", nullptr, "pending", 8, true, "omitido", "contesto"},
      {"saliendo", "encolado", nullptr, "sending", 8, true, "encolado", ""},
      {"enviado", "enviado", nullptr, "sent", 8, true, "enviado", ""},
      {"sin_base", "recibido", nullptr, "", 9, false, "recibido", ""},
  };
  int n = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.plan);
    const std::string cv = "cv" + std::to_string(++n);
    mundo::conversacion(db(), cv, "A");
    json mensaje = nullptr;
    if (!c.cola.empty()) {
      saliente("env-" + cv, cv, 7);
      en_cola("env-" + cv, c.cola, cv);
      mensaje = "env-" + cv;
    }
    paso({.plan = c.plan, .estado = c.estado, .mensaje_id = mensaje, .conversacion_id = cv});
    ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = ? WHERE plan_id = ?", json::array({c.hasta, c.plan}));
    entrante("in-" + cv, cv, c.orden, HOY_VIGILADO, "¿y el precio?");

    EXPECT_EQ(entrantes(), c.respondido ? 1 : 0);
    const json e = estado(c.plan);
    EXPECT_EQ(e["estado"], c.queda);
    EXPECT_EQ(e["motivo"], c.motivo);
    EXPECT_EQ(e["respondido"], c.respondido ? 1 : 0);
    EXPECT_EQ(marca(), max_fila());
    // Seen once: a later pass neither answers nor omits again.
    EXPECT_EQ(entrantes(), 0);
  }
}

TEST_F(Vigilancia, ARequestNotToBeWrittenToIsRecordedAndItsOmissionIsTheRefusalNotTheAnswer) {
  paso({.plan = "p1"});
  ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = 1");
  entrante("in1", "c1", 2, HOY_VIGILADO, "no me escriban más por favor");

  EXPECT_EQ(entrantes(), 1);
  EXPECT_EQ(cuenta("SELECT follow_up FROM dulvo_contactos WHERE id = 'ct_c1'"), 0);
  EXPECT_EQ(estado("p1")["estado"], "omitido");
  EXPECT_EQ(estado("p1")["motivo"], "pidio_no_escribir");
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_salidas WHERE tipo = 'seguimiento_permiso'"), 1);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_salidas WHERE evento = 'respuesta:p1:1:envio'"), 1);
  EXPECT_EQ(marca(), max_fila());
}

TEST_F(Vigilancia, ARefusalThatCannotBeRecordedLeavesNothingOfItAndTheWatcherGoesOn) {
  paso({.plan = "p1"});
  ejecutar("UPDATE dulvo_crm_seguimientos SET hasta_orden = 1");
  // The refusal's last write, its permission event, fails after the contact and the step were already changed.
  ejecutar(
      "CREATE TRIGGER sin_permiso BEFORE INSERT ON dulvo_crm_salidas WHEN NEW.tipo = 'seguimiento_permiso' "
      "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
  entrante("in1", "c1", 2, HOY_VIGILADO, "no me escriban más");

  EXPECT_EQ(entrantes(), 1);
  EXPECT_TRUE(fila("SELECT follow_up FROM dulvo_contactos WHERE id = 'ct_c1'")["follow_up"].is_null());
  EXPECT_EQ(estado("p1")["estado"], "recibido");
  EXPECT_EQ(eventos(), std::vector<std::string>{"respuesta:p1:1:envio"});
  EXPECT_EQ(marca(), max_fila());
  EXPECT_EQ(veces("seguimiento_negativa_no_anotada"), 1U);
}

TEST_F(Vigilancia, TheWatermarkStopsAtAFullBatchAndSkipsOutboundMessages) {
  entrantes();
  ejecutar(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 250) "
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, content, orden, created_at, "
      "updated_at) SELECT 'in' || i, 'c1', 'A', 'inbound', 'received', 'hola', i, ?, ? FROM k",
      json::array({prueba_seguimiento::AHORA, prueba_seguimiento::AHORA}));
  const std::int64_t inicio = cuenta("SELECT MIN(rowid) FROM dulvo_mensajes");

  entrantes();
  EXPECT_EQ(marca(), inicio + 199);
  saliente("out1", "c1", 251);
  saliente("out2", "c1", 252);
  entrantes();
  EXPECT_EQ(marca(), max_fila());

  saliente("out3", "c1", 253);
  entrantes();
  EXPECT_EQ(marca(), max_fila());
  EXPECT_TRUE(eventos().empty());
}

// Deleting the newest messages gives their row numbers out again: once the watcher has seen them gone, the next
// customer message takes one of them and must still be read.
TEST_F(Vigilancia, AMessageThatReusesTheRowOfADeletedOneIsStillRead) {
  entrantes();
  mundo::conversacion(db(), "c2", "A");
  entrante("a1", "c2", 1, HOY_VIGILADO);
  entrante("a2", "c2", 2, HOY_VIGILADO);
  entrantes();
  const std::int64_t antes = marca();
  ejecutar("DELETE FROM dulvo_mensajes WHERE conversacion_id = 'c2'");
  entrantes();
  entrante("no", "c1", 1, HOY_VIGILADO, "no me escriban más");
  ASSERT_LE(cuenta("SELECT rowid FROM dulvo_mensajes WHERE id = 'no'"), antes);

  entrantes();
  EXPECT_EQ(cuenta("SELECT follow_up FROM dulvo_contactos WHERE id = 'ct_c1'"), 0);
  EXPECT_EQ(marca(), max_fila());
}

TEST_F(Vigilancia, AQueuedSendSettlesByItsOutboxRow) {
  struct Caso {
    std::string plan;
    std::string cola;  // empty: the outbox row is gone
    int intento;
    std::string motivo_anotado;
    std::string queda;
    std::string motivo;
    std::string evento;
  };
  const std::vector<Caso> casos = {
      {"s1", "sent", 1, "", "enviado", "", "resultado:s1:1:envio"},
      {"s2", "sent", 2, "", "enviado", "", "resultado:s2:1:envio:2"},
      {"f1", "failed", 1, "", "omitido", "cancelado", "resultado:f1:1:envio"},
      {"f2", "failed", 1, "pidio_no_escribir", "omitido", "pidio_no_escribir", "resultado:f2:1:envio"},
      {"v1", "", 1, "", "omitido", "cancelado", "resultado:v1:1:envio"},
      {"e1", "sending", 1, "", "encolado", "", ""},
      {"a1", "ambiguous", 1, "", "encolado", "", ""},
  };
  std::int64_t enviados = 0;
  for (const auto& c : casos) {
    saliente("m-" + c.plan, "c1", 10 + static_cast<int>(enviados++));
    if (!c.cola.empty()) en_cola("m-" + c.plan, c.cola);
    paso({.plan = c.plan,
          .estado = "encolado",
          .mensaje_id = "m-" + c.plan,
          .intento = c.intento,
          .motivo = c.motivo_anotado});
  }
  EXPECT_EQ(encolados(), 2);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(estado(c.plan)["estado"], c.queda);
    EXPECT_EQ(estado(c.plan)["motivo"], c.motivo);
    const json ev = fila("SELECT cuerpo FROM dulvo_crm_salidas WHERE evento = ?", json::array({c.evento}));
    if (c.evento.empty()) continue;
    ASSERT_TRUE(ev.is_object());
    const json cuerpo = json::parse(ev["cuerpo"].get<std::string>());
    if (c.queda == "enviado") {
      EXPECT_EQ(cuerpo["resultado"], "enviado");
      EXPECT_EQ(cuerpo["mensaje_id"], "m-" + c.plan);
    }
  }
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_salidas WHERE evento LIKE 'resultado:e1%' OR evento LIKE "
                   "'resultado:a1%'"),
            0);
  EXPECT_EQ(encolados(), 0);
}

}  // namespace
