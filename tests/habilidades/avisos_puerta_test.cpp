// The outbox's skill-notice gate on a real store: a queued WhatsApp notice leaves only while it is still wanted, and
// a refused one fails its outbox row and retires the notice.
#include <gtest/gtest.h>

#include "src/habilidades/avisos_puerta.h"
#include "src/salida/seleccion.h"
#include "tests/habilidades/mundo_avisos.h"

namespace {

using nlohmann::json;
using prueba_avisos::MundoAvisos;

// This is the moment handed to the gate as the present; a refused row must carry it in both
// attempt_started_at and updated_at.
constexpr std::string_view AHORA_PUERTA = "2026-12-17T11:00:00.000Z";
const std::string EVENTO = "p:pedido_creado";

class PuertaAvisos : public MundoAvisos {
 protected:
  // A fatal assertion inside queued() only leaves queued(), so the wrapper is what stops the
  // set-up when no notice was queued.
  void SetUp() override {
    MundoAvisos::SetUp();
    ASSERT_NO_FATAL_FAILURE(queued(EVENTO));
  }
  // The event's WhatsApp notice queued to 50688887777 from a clean slate: agent live, number configured.
  void queued(const std::string& evento) {
    // The cases share one store, so the deleted agent, the leftover events and the changed number
    // list of an earlier case are undone here first; otherwise the next plan() would start from
    // that case's damage.
    mundo::escribir(db(), "UPDATE dulvo_agentes SET deleted_at = NULL");
    mundo::escribir(db(), "DELETE FROM dulvo_habilidad_eventos");
    ajustes(json::array(), {"50688887777"});
    hecho(evento);
    ASSERT_TRUE(plan());
    evento_ = evento;
    // The row's id is kept because a case may later clear habilidad_evento_id or delete the event,
    // after which the row could no longer be found this way.
    outbox_ =
        columna("SELECT id FROM dulvo_outbox WHERE habilidad_evento_id = ?", json::array({evento})).get<std::string>();
  }
  std::expected<bool, std::string> autorizar() {
    return dedup::en_transaccion(db(), [&](tl_db::Conexion& tx) {
      return avisos_habilidades::autorizar_whatsapp_en(tx, outbox_, AHORA_PUERTA);
    });
  }
  // The column name is joined into the SQL text and cannot be bound, so pass only literal column
  // names; the id is bound.
  json outbox(const std::string& col) {
    return columna("SELECT " + col + " FROM dulvo_outbox WHERE id = ?", json::array({outbox_}));
  }
  std::string evento_;
  std::string outbox_;
};

TEST_F(PuertaAvisos, ANoticeLeavesWhileWantedAndIsRefusedOnceItsNumberAgentOrEventIsGone) {
  struct Caso {
    std::string nombre;
    std::string cambio;  // SQL run before asking
    bool pasa;
    std::string estado_outbox;
    json motivo;
    json estado_aviso;  // null: the notice row is gone
  };
  // Each case gives one change and then the expected answer, outbox state, last_error and notice
  // state. A gone number and a gone agent share one reason, while a deleted event has its own,
  // since no notice is left to retire.
  const std::vector<Caso> casos = {
      {"still wanted", "", true, "pending", nullptr, "encolado"},
      {"another number in another spelling still counts",
       "UPDATE dulvo_agente_config SET send_to_human_whatsapp_number = '[\"+506 8888 7777\"]'", true, "pending",
       nullptr, "encolado"},
      {"number removed", "UPDATE dulvo_agente_config SET send_to_human_whatsapp_number = '[\"50611112222\"]'", false,
       "failed", "Destino retirado de Traspaso", "retirado"},
      {"agent deleted", "UPDATE dulvo_agentes SET deleted_at = '2026-12-17T10:30:00.000Z'", false, "failed",
       "Destino retirado de Traspaso", "retirado"},
      {"notice no longer queued", "UPDATE dulvo_habilidad_avisos SET estado = 'bloqueado' WHERE canal = 'whatsapp'",
       false, "failed", "Destino retirado de Traspaso", "bloqueado"},
      {"event deleted", "DELETE FROM dulvo_habilidad_eventos", false, "failed",
       "Aviso de Habilidades sin hecho vigente", nullptr},
      {"a row already failed is not the gate's business",
       "UPDATE dulvo_outbox SET estado = 'failed', attempts = 1, last_error = 'otra causa', "
       "attempt_started_at = '2026-12-17T10:00:00.000Z'; UPDATE "
       "dulvo_agente_config SET send_to_human_whatsapp_number = '[]'",
       true, "failed", "otra causa", "encolado"},
      {"an untagged row passes",
       "UPDATE dulvo_outbox SET habilidad_evento_id = NULL; DELETE FROM dulvo_habilidad_eventos", true, "pending",
       nullptr, nullptr},
      // Last: it cannot be undone.
      {"a store older than the notice table lets everything through", "DROP TABLE dulvo_habilidad_avisos", true,
       "pending", nullptr, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The case name goes into the event id, so each case gets its own outbox row even though rows
    // of earlier cases may remain.
    ASSERT_NO_FATAL_FAILURE(queued("p" + c.nombre + ":pedido_creado"));
    // Runs the statements of cambio one by one, cutting at "; ". The untagged case gives two, an
    // UPDATE and a DELETE, and the empty text of the first case gives none. No SQL literal in the
    // table may therefore contain that separator.
    for (std::size_t desde = 0; desde < c.cambio.size();) {
      const auto fin = c.cambio.find("; ", desde);
      mundo::escribir(db(), c.cambio.substr(desde, fin == std::string::npos ? std::string::npos : fin - desde));
      desde = fin == std::string::npos ? c.cambio.size() : fin + 2;
    }
    // The result is an expected compared with a plain bool, so a store error matches neither true
    // nor false and fails the case too.
    ASSERT_EQ(autorizar(), c.pasa);
    EXPECT_EQ(outbox("estado"), c.estado_outbox);
    EXPECT_EQ(outbox("last_error"), c.motivo);
    // With the notice table dropped there is nothing to query, so null stands in for the missing
    // row.
    const json estado = c.cambio.starts_with("DROP") ? json(nullptr) : aviso(evento_, "whatsapp", "50688887777");
    EXPECT_EQ(estado, c.estado_aviso);
    // A refusal is written as one finished attempt with no next attempt scheduled.
    if (!c.pasa) {
      EXPECT_EQ(outbox("attempts"), 1);
      EXPECT_EQ(outbox("attempt_started_at"), AHORA_PUERTA);
      EXPECT_EQ(outbox("next_attempt_at"), nullptr);
      EXPECT_EQ(outbox("updated_at"), AHORA_PUERTA);
      // A refused row stays refused: asking again changes nothing.
      ASSERT_EQ(autorizar(), true) << "no longer pending";
    }
  }
}

TEST_F(PuertaAvisos, TheInstalledGateRunsFirstInTheOutboxAuthorisationAndKeepsTheOtherGates) {
  int seguimientos = 0;
  // A counting follow-up gate goes in first, so the test can see both that instalar_puerta() keeps
  // it and whether it gets called.
  salida::instalar_compuertas(
      {.habilidad = nullptr, .seguimiento = [&](tl_db::Conexion&, std::string_view, std::string_view) {
         ++seguimientos;
         return std::expected<salida::Seguimiento, std::string>(salida::Seguimiento::Enviar);
       }});
  avisos_habilidades::instalar_puerta();
  const auto puertas = salida::compuertas();
  ASSERT_TRUE(puertas.habilidad);
  ASSERT_TRUE(puertas.seguimiento);

  // Emptying the number list after the notice was queued makes the skill gate refuse it.
  ajustes(json::array(), json::array());
  const auto r = dedup::en_transaccion(
      db(), [&](tl_db::Conexion& tx) { return salida::autorizar_en(tx, outbox_, "prov-1", AHORA_PUERTA, puertas); });
  // The installed lambda refers to the local counter, so the gates are cleared before the checks
  // below can end the test.
  salida::instalar_compuertas({});
  ASSERT_TRUE(r) << r.error();
  // Being refused is an ordinary result and not an error, so the transaction commits and the
  // failed row and retired notice read below are kept.
  EXPECT_EQ(*r, salida::Autorizacion::Cancelada);
  EXPECT_EQ(seguimientos, 0) << "a refused notice never reaches the next gate";
  EXPECT_EQ(outbox("last_error"), "Destino retirado de Traspaso");
  EXPECT_EQ(aviso(EVENTO, "whatsapp", "50688887777"), "retirado");
}

}  // namespace
