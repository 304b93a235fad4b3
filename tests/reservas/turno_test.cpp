// The bookings of a reply turn from its mark to the customer's line, over a real store, real curl and the fake
// cloud's calendar: the context the model reads, one booking per request, and a booking whose answer never came
// back settled by the refresh exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "src/cola/del_programa.h"
#include "src/habilidades/habilidades.h"
#include "src/habilidades/separar.h"
#include "src/reservas/contexto.h"
#include "src/reservas/pendientes.h"
#include "src/reservas/reservar.h"
#include "src/reservas/turno.h"
#include "tests/reservas/mundo_reservas.h"

namespace {

using json = nlohmann::json;

const std::string ENLACE_DEL_TURNO = "https://tirsa.example/reservar/ana";
constexpr std::string_view HORA_DEL_TURNO = "2025-03-05T16:00:00.000Z";
const std::string MARCA =
    "Te espero. [HABILIDAD: agenda {\"reservar\":\"2025-03-05T10:30\",\"duracion\":\"30\",\"nombre\":\"Ana\"}]";
const std::string CONFIRMADA =
    "Tu cita de 30 minutos quedó confirmada el mié 05/03 a las 10:30 (hora de America/Costa_Rica).";

// Takes a reply's text through the same steps as a real turn: habilidades::separar finds the
// marks, turno_.separar turns them into bookings, and reservar hands the first one to the agenda
// under test. The calendar's behaviour is set through nube_->control before the call.
class TurnoConAgenda : public prueba_reservas::MundoReservas {
 protected:
  void SetUp() override {
    MundoReservas::SetUp();
    habilidad("agenda", 1, {{"calendar_booking_link", ENLACE_DEL_TURNO}, {"calendar_name", "Consultorio"}});
    // The slots are in UTC: 16:30Z is the 10:30 in Costa Rica that MARCA asks for, and 17:00Z is
    // 11:00.
    nube_->control("POST", "/agenda", {{"slots", {{"2025-03-05", {"2025-03-05T16:30:00Z", "2025-03-05T17:00:00Z"}}}}});
  }
  std::vector<cola::Reserva> reservas_de(const std::string& respuesta) {
    // The marks need a variable of their own because turno_.separar takes the booking pairs out of
    // the vector it is given.
    auto pedidos = habilidades::separar(respuesta).second;
    return turno_.separar(pedidos);
  }
  std::string reservar(cola::Agenda& agenda, const std::string& respuesta = MARCA) {
    const auto reservas = reservas_de(respuesta);
    EXPECT_EQ(reservas.size(), 1u);
    // EXPECT_EQ does not stop the helper, and front() on an empty vector is undefined, hence the
    // second check.
    return reservas.empty() ? std::string()
                            : agenda.reservar("A", "c1", "t1", reservas.front(), std::string(HORA_DEL_TURNO));
  }
  std::string clave() const { return agenda::clave_de_tipo("c1", ENLACE_DEL_TURNO, "2025-03-05T10:30:00", 30, ""); }
  json estado() { return columna("SELECT estado FROM dulvo_habilidad_citas WHERE id = ?", json::array({clave()})); }

  // The fixture owns the database, so the shared pointer gets a deleter that does nothing; the
  // default one would destroy an object it does not own. The clock is fixed to the hour of the
  // turn, so the free times do not depend on the day the test runs.
  agenda::DelTurno turno_{std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {}), [] {
                            return std::chrono::system_clock::time_point(*tl_db::instante_rfc3339(HORA_DEL_TURNO));
                          }};
};

TEST_F(TurnoConAgenda, TheModelReadsTheRealFreeTimes) {
  auto lista = habilidades::leer(db(), "A", std::string("c1"));
  turno_.preparar(lista);
  const auto entrada = std::ranges::find(lista, std::string("agenda"), &habilidades::EnTurno::clave);
  ASSERT_NE(entrada, lista.end());
  EXPECT_NE(entrada->contexto.find("- 30 minutos:\n  mié 05/03 (2025-03-05): 10:30, 11:00\n"), std::string::npos)
      << entrada->contexto;
  EXPECT_EQ(entrada->contexto, entrada->contexto_base);

  // One failing day is enough for the model to get the fixed SIN_HORARIOS text instead of a
  // partial list of times.
  nube_->control("POST", "/agenda", {{"failing_day", "2025-03-06"}});
  lista = habilidades::leer(db(), "A", std::string("c1"));
  turno_.preparar(lista);
  EXPECT_EQ(std::ranges::find(lista, std::string("agenda"), &habilidades::EnTurno::clave)->contexto,
            agenda::SIN_HORARIOS);
  EXPECT_EQ(veces("agenda_horarios_no_disponibles"), 1u);
}

TEST_F(TurnoConAgenda, AMarkBooksOnceUnderItsKey) {
  cola::AgendaUnica unica(turno_);
  EXPECT_EQ(reservar(unica), CONFIRMADA);
  ASSERT_EQ(pedidos_a("/dulvo/v1/agenda/book"), 1u);
  const json agenda = nube_->control("GET", "/agenda");
  ASSERT_TRUE(agenda["bookings"].contains(clave()));
  EXPECT_EQ(estado(), "confirmada");
  EXPECT_EQ(columna("SELECT id FROM dulvo_habilidad_eventos", json::array()), clave() + ":cita_confirmada");

  // The same mark in the next turn asks the calendar nothing.
  const auto antes = nube_->registro().size();
  EXPECT_EQ(reservar(unica), CONFIRMADA);
  // The size of the whole register is compared, not just the booking posts, so even a request for
  // the card would fail here. The check without AgendaUnica further down counts booking posts
  // only.
  EXPECT_EQ(nube_->registro().size(), antes);
  // Even a fresh process books nothing new: the row answers.
  EXPECT_EQ(reservar(turno_), CONFIRMADA);
  EXPECT_EQ(pedidos_a("/dulvo/v1/agenda/book"), 1u);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);
}

TEST_F(TurnoConAgenda, ARefusedPostIsSentOnceAndLeftForTheRefresh) {
  // The refusal is set for one request, so a retry would go through and show up as a second post.
  // One post and a row still in sin_confirmar show that the turn does not try again.
  nube_->ruta("api", "POST", "/dulvo/v1/agenda/book", {{"estado", 401}, {"veces", 1}});
  EXPECT_EQ(reservar(turno_),
            "No pude comprobar la reserva en este momento. Antes de intentar otra vez, necesito revisar si aparece en "
            "el calendario.");
  EXPECT_EQ(pedidos_a("/dulvo/v1/agenda/book"), 1u);
  EXPECT_EQ(estado(), "sin_confirmar");
  EXPECT_EQ(veces("agenda_reserva_sin_confirmar"), 1u);
}

TEST_F(TurnoConAgenda, ABookingWhoseAnswerIsHeldIsSettledByTheRefreshOnce) {
  nube_->control("POST", "/agenda", {{"after_booking", "hold"}});
  std::string linea;
  std::thread turno([&] { linea = reservar(turno_); });
  // The booking is made in the calendar while its answer waits: the turn is as good as killed.
  while (nube_->control("GET", "/agenda")["held"] != 1) std::this_thread::yield();
  // The claim is written before the post, so this thread can already read the row while the turn
  // is still waiting for its answer.
  EXPECT_EQ(estado(), "sin_confirmar");

  ASSERT_TRUE(agenda::actualizar_pendientes(db(), HORA_DEL_TURNO));
  EXPECT_EQ(estado(), "confirmada");
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);

  // The answer arriving late records nothing twice.
  nube_->control("POST", "/agenda/release");
  // The answer has to be released before the join, because the turn is blocked waiting for it. The
  // join in turn has to come before linea is read, as the other thread writes it.
  turno.join();
  EXPECT_EQ(linea, CONFIRMADA);
  EXPECT_EQ(nube_->control("GET", "/agenda")["bookings"].size(), 1u);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);
  EXPECT_EQ(estado(), "confirmada");
}

}  // namespace

namespace {

// The reply workers' surroundings reach the bookings only through what the application installs.
TEST_F(TurnoConAgenda, TheProgramsTurnUsesTheInstalledBookings) {
  std::shared_ptr<tl_db::DbOwner> compartida(&db(), [](tl_db::DbOwner*) {});
  EXPECT_EQ(cola::DelPrograma(compartida).agenda(), nullptr);

  cola::instalar_reservas(
      agenda::fabrica([] { return std::chrono::system_clock::time_point(*tl_db::instante_rfc3339(HORA_DEL_TURNO)); }));
  cola::DelPrograma programa(compartida);
  // The installed factory is shared by the whole program, so it is cleared again for the tests
  // that follow. programa was built while it was in place and keeps its bookings, as the non-null
  // agenda() below shows; the instance built before the installation had none.
  cola::instalar_reservas({});
  const cola::Tarea tarea{{"A", "c1", "c1@s.whatsapp.net"}, std::make_shared<std::atomic<bool>>(false)};
  persona::Persona persona;
  programa.preparar(db(), tarea, HORA_DEL_TURNO, persona);
  const auto entrada = std::ranges::find(persona.habilidades, std::string("agenda"), &habilidades::EnTurno::clave);
  ASSERT_NE(entrada, persona.habilidades.end());
  EXPECT_NE(entrada->contexto.find("mié 05/03 (2025-03-05): 10:30, 11:00"), std::string::npos);

  auto pedidos = habilidades::separar(MARCA).second;
  const auto reservas = programa.separar_reservas(pedidos);
  ASSERT_EQ(reservas.size(), 1u);
  ASSERT_NE(programa.agenda(), nullptr);
  EXPECT_EQ(programa.agenda()->reservar("A", "c1", "t1", reservas[0], std::string(HORA_DEL_TURNO)), CONFIRMADA);
}

}  // namespace
