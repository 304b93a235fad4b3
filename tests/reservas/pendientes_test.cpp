// The refresh of open bookings over a real store and the fake cloud's calendar: a page of 50 per request, the
// calendar's decision (in its Spanish or English words) moving each row on with its event, and the rows it leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "src/reservas/pendientes.h"
#include "tests/reservas/mundo_reservas.h"

namespace {

using json = nlohmann::json;

const std::string ENLACE_FALSO = "https://tirsa.example/reservar/ana";
constexpr std::string_view AHORA_DEL_REFRESCO = "2025-03-05T16:00:00.000Z";

class Pendientes : public prueba_reservas::MundoReservas {
 protected:
  // A local row, and (unless `en_la_nube` is empty) the calendar's booking under the same reference.
  void cita(const std::string& id, const std::string& estado, const std::string& en_la_nube,
            const std::string& inicio = "2025-03-10T09:00:00", const std::string& zona = "America/Costa_Rica",
            const std::string& fin = "2025-03-10T15:30:00Z") {
    // The duration is fixed at 30 minutes. The default 09:00 in Costa Rica is 15:00Z, so the
    // default end of 15:30Z agrees with the row.
    mundo::escribir(db(),
                    "INSERT INTO dulvo_habilidad_citas (id, conversacion_id, calendario, calendario_nombre, inicio, "
                    "zona, duracion, estado, turno_id, created_at, updated_at) VALUES (?, 'c1', ?, 'Consultorio', ?, "
                    "?, 30, ?, 't0', ?, ?)",
                    json::array({id, ENLACE_FALSO, inicio, zona, estado, AHORA_DEL_REFRESCO, AHORA_DEL_REFRESCO}));
    if (en_la_nube.empty()) return;
    // The calendar's start is 15:00Z whatever inicio and zona say, so a test that changes those or
    // fin makes the two sides disagree.
    reservas_[id] = {{"reference", id},
                     {"found", true},
                     {"start_time", "2025-03-10T15:00:00Z"},
                     {"end_time", fin},
                     {"calendar", {{"booking_link", ENLACE_FALSO}}},
                     {"state", en_la_nube}};
  }
  std::expected<void, std::string> refrescar() {
    nube_->control("POST", "/agenda", {{"bookings", reservas_}});
    return agenda::actualizar_pendientes(db(), AHORA_DEL_REFRESCO);
  }
  json estado(const std::string& id) {
    return columna("SELECT estado FROM dulvo_habilidad_citas WHERE id = ?", json::array({id}));
  }
  std::int64_t eventos(const std::string& tipo) {
    return columna("SELECT count(*) FROM dulvo_habilidad_eventos WHERE tipo = ?", json::array({tipo}))
        .get<std::int64_t>();
  }
  // Counts since the test began, because SetUp resets the fake, so a second refresh adds to the
  // first.
  std::size_t consultas() const { return pedidos_a("/dulvo/v1/agenda/bookings"); }

  json reservas_ = json::object();
};

std::string id_de(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "r%03d", i);
  return b;
}

TEST_F(Pendientes, PagesThroughOpenBookingsAndRecordsEachApproval) {
  // i % 17 == 1 picks 1, 18, 35, 52, 69, 86 and 103, the 7 approvals expected below. Approved rows
  // leave the open set while the pages are still being walked, and none of the rest may be missed;
  // 120 rows make pages of 50, 50 and 20.
  for (int i = 0; i < 120; ++i) cita(id_de(i), "pendiente", i % 17 == 1 ? "confirmed" : "pendiente");
  ASSERT_TRUE(refrescar());
  EXPECT_EQ(consultas(), 3u);
  EXPECT_EQ(columna("SELECT count(*) FROM dulvo_habilidad_citas WHERE estado = 'aprobada'", json::array()), 7);
  EXPECT_EQ(eventos("cita_aprobada"), 7);
  EXPECT_EQ(estado("r018"), "aprobada");
  EXPECT_EQ(estado("r119"), "pendiente");

  // Nothing changes a second time: the approved rows are out of the refresh's reach.
  ASSERT_TRUE(refrescar());
  EXPECT_EQ(eventos("cita_aprobada"), 7);
}

TEST_F(Pendientes, FollowsEachDecisionAndSkipsRowsThatDoNotCheckOut) {
  // From sin_confirmar a confirmation gives confirmada, while from pendiente it counts as an
  // approval, aprobada, as in the test above.
  cita("a1", "sin_confirmar", "confirmada");
  cita("a2", "sin_confirmar", "pending");
  cita("a3", "sin_confirmar", "rejected");
  cita("a4", "pendiente", "rechazada");
  // The words are matched by case, so CONFIRMED is not understood and the row stays as it was.
  cita("a5", "pendiente", "CONFIRMED");
  // 15:00Z to 15:31Z is 31 minutes against the row's 30, so the confirmation is not taken.
  cita("a6", "sin_confirmar", "confirmed", "2025-03-10T09:00:00", "America/Costa_Rica", "2025-03-10T15:31:00Z");
  // New York's clocks jump from 02:00 to 03:00 that day, so 02:30 has no instant to compare with.
  cita("a7", "sin_confirmar", "confirmed", "2025-03-09T02:30:00", "America/New_York");  // skipped by the clock
  cita("a8", "sin_confirmar", "");                                                      // unknown to the calendar
  ASSERT_TRUE(refrescar());
  const std::vector<std::pair<std::string, std::string>> esperados = {
      {"a1", "confirmada"}, {"a2", "pendiente"},     {"a3", "rechazada"},     {"a4", "rechazada"},
      {"a5", "pendiente"},  {"a6", "sin_confirmar"}, {"a7", "sin_confirmar"}, {"a8", "sin_confirmar"},
  };
  for (const auto& [id, e] : esperados) EXPECT_EQ(estado(id), e) << id;
  EXPECT_EQ(eventos("cita_confirmada"), 1);
  EXPECT_EQ(eventos("cita_pendiente"), 1);
  EXPECT_EQ(eventos("cita_rechazada"), 2);
  EXPECT_EQ(consultas(), 1u);
}

TEST_F(Pendientes, TheRowAfterAFullPageIsReachedByTheNextPage) {
  for (int i = 0; i < 50; ++i) cita(id_de(i), "pendiente", "");
  ASSERT_TRUE(refrescar());
  EXPECT_EQ(consultas(), 1u);  // the second page is empty: nothing to ask the cloud
  cita(id_de(50), "pendiente", "confirmed");
  ASSERT_TRUE(refrescar());
  // One request from the first refresh and two from this one: the 50 rows unknown to the calendar
  // are still open and fill the first page, and r050 goes in the second.
  EXPECT_EQ(consultas(), 3u);
  EXPECT_EQ(estado(id_de(50)), "aprobada");
}

TEST_F(Pendientes, AnEventThatCannotBeRecordedUndoesItsRowAndStops) {
  cita("b1", "sin_confirmar", "confirmed");
  cita("b2", "sin_confirmar", "confirmed");
  // Done after the rows exist, so the failure comes when the event is recorded. The row's change
  // and its event stand or fall together: b1 goes back, and b2 keeps its state because the refresh
  // stops at the error.
  mundo::a_la_papelera(db(), "A");
  EXPECT_EQ(refrescar(), std::unexpected(std::string("sin conversación del aviso")));
  EXPECT_EQ(estado("b1"), "sin_confirmar");
  EXPECT_EQ(estado("b2"), "sin_confirmar");
}

TEST_F(Pendientes, ADisconnectedCalendarOrAFailedLookupChangesNothing) {
  cita("c1x", "sin_confirmar", "confirmed");
  // Not connected is a normal answer: the refresh succeeds and leaves the row. The two failures
  // below, a 500 and a reply without bookings, return different texts.
  nube_->control("POST", "/agenda", {{"connected", false}});
  EXPECT_TRUE(refrescar());
  EXPECT_EQ(estado("c1x"), "sin_confirmar");

  nube_->control("POST", "/agenda", {{"connected", true}});
  nube_->ruta("api", "GET", "/dulvo/v1/agenda/bookings", {{"estado", 500}});
  EXPECT_EQ(refrescar(), std::unexpected(std::string("No se pudo comprobar el estado de las citas en Tirsa")));
  nube_->ruta("api", "GET", "/dulvo/v1/agenda/bookings",
              {{"estado", 200}, {"cuerpo", {{"data", {{"connected", true}}}}}});
  EXPECT_EQ(refrescar(), std::unexpected(std::string("Tirsa no informó los estados de las citas")));
  EXPECT_EQ(estado("c1x"), "sin_confirmar");
}

TEST_F(Pendientes, TheCompareAndSetLeavesARowAnotherWriterMoved) {
  cita("d1", "sin_confirmar", "confirmed");
  const auto r = db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) {
    // The expected state passed here is pendiente but the row holds sin_confirmar, as if another
    // writer had moved it. The update finds no row, so no event is written, and that is still
    // success.
    return agenda::actualizar_pendientes_con(tx, "confirmada", AHORA_DEL_REFRESCO, "d1", "pendiente", "c1",
                                             "cita_confirmada", "detalle");
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(estado("d1"), "sin_confirmar");
  EXPECT_EQ(eventos("cita_confirmada"), 0);
}

}  // namespace
