// The calendar client over a real store file, real curl and the fake cloud's calendar: how it reads the card and the
// free slots, how a booking is sent once and found again by its reference, and how each answer is judged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "src/nube/agenda.h"
#include "src/nube/tirsa_sesion.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using agenda::Falla;

// Must equal the booking link the fake's calendar has by default: the card is accepted only when
// the chosen link and the account's are the same text.
const std::string ENLACE_AGENDA = "https://tirsa.example/reservar/ana";
const agenda::Elegido ELEGIDO_AGENDA{ENLACE_AGENDA, "", "", "Consultorio"};
const std::string CARTA = "/dulvo/v1/agenda";
const std::string RESERVAR = "/dulvo/v1/agenda/book";

// Dereferences the parsed result without a check, so it is only for literals known to be valid and
// to carry an offset or Z.
std::chrono::sys_seconds instante_de(const char* rfc3339) { return *tl_db::instante_rfc3339(rfc3339); }

// Joins the fake cloud with a store file that holds a matching session, so each test starts with a
// connected account. The tests change the fake's calendar through its control requests, call a new
// client, and then read the fake's log to see what was really sent.
class AgendaTirsaNube : public prueba::ConNubeFalsa {
 protected:
  prueba::StoreTemporal store_;
  AgendaTirsaNube() { con_sesion(); }
  // The fake forgets its sessions when it is reset: the store gets a fresh one.
  void con_sesion() {
    // The fake supplies both the statement and its arguments, so the stored session is one it will
    // accept. After a reset this runs on the same store, where an earlier session may already be
    // written.
    const auto sesion = nube_->fila_de_sesion();
    EXPECT_TRUE(store_.db().execute(sesion.sql, sesion.argumentos));
  }
  void reiniciar() {
    // Also empties the fake's request log, which lets a test count only the requests made after
    // this call.
    nube_->reiniciar();
    con_sesion();
  }
  // "Now" is 10:00 of Wednesday 2025-03-05 in Costa Rica.
  agenda::TirsaNube cliente() {
    // A new client is built for each call, so whatever one call leaves to the next has to be in
    // the store or in the fake. The clock is injected because the days asked for are counted from
    // today: 16:00Z less six hours is 10:00.
    return agenda::calendario(
        store_.db(), [] { return std::chrono::system_clock::time_point(instante_de("2025-03-05T16:00:00Z")); });
  }
  void calendario(const json& cambios) { nube_->control("POST", "/agenda", cambios); }
  json estado() const { return nube_->control("GET", "/agenda"); }
  std::vector<json> pedidos_a(const std::string& camino) const {
    // Takes the path alone or followed by a query, never a mere prefix: counting
    // "/dulvo/v1/agenda/book" must leave out the lookups at
    // "/dulvo/v1/agenda/bookings?references=...".
    std::vector<json> r;
    for (const auto& p : nube_->registro()) {
      const std::string ruta = p["ruta"].get<std::string>();
      if (ruta == camino || ruta.starts_with(camino + "?")) r.push_back(p);
    }
    return r;
  }
  // The start is wall-clock time in the calendar's zone, without an offset. The reference is the
  // same on every call, so two calls ask for the same booking. The empty optional is the
  // appointment type and 30 the minutes.
  agenda::Reserva reserva(const std::string& inicio = "2025-03-05T10:30:00") const {
    return {inicio, "Ana", "ana@x.cr", "50688881234", "0a1b2c3d-0000-4000-8000-000000000001", std::nullopt, 30};
  }
};

TEST_F(AgendaTirsaNube, ReadsTheCardOrSaysWhatIsWrongWithIt) {
  ASSERT_TRUE(cliente().ficha(ELEGIDO_AGENDA));
  const auto f = cliente().ficha(ELEGIDO_AGENDA);
  EXPECT_EQ(f->zona, "America/Costa_Rica");
  EXPECT_EQ(f->duraciones, (std::vector<std::uint32_t>{30}));

  struct Caso {
    json cambio;
    std::string falla;
  };
  // Each change breaks one thing and leaves the rest of the card good, so the message points at
  // that one check. The link must match exactly, scheme included, and one bad element spoils its
  // list: {30, 0} is refused although 30 alone is accepted.
  const std::vector<Caso> casos = {
      {{{"connected", false}}, "Conectá tu cuenta de Tirsa y activá su enlace de reserva"},
      {{{"calendar", {{"booking_link", "http://tirsa.example/reservar/ana"}}}},
       "El calendario elegido ya no es el de la cuenta conectada"},
      {{{"calendar", {{"booking_link", ENLACE_AGENDA + "/otra"}}}},
       "El calendario elegido ya no es el de la cuenta conectada"},
      {{{"calendar", {{"timezone", "Marte/Base"}}}}, "Zona del calendario inválida"},
      {{{"calendar", {{"durations", {30, 0}}}}}, "Duraciones inválidas"},
      {{{"calendar", {{"durations", "30"}}}}, "Tirsa no informó las duraciones"},
      {{{"calendar",
         {{"types", {{{"id", "a"}, {"name", "A"}, {"duration_minutes", 30}}, {{"id", "b"}, {"name", "B"}}}}}}},
       "Tipos de cita inválidos"},
      {{{"calendar", {{"types", {{{"id", "a"}, {"name", "A"}, {"duration_minutes", -30}}}}}}},
       "Tipos de cita inválidos"},
      {{{"calendar", {{"types", {{{"id", "a"}, {"name", "A"}, {"duration_minutes", 30.5}}}}}}},
       "Tipos de cita inválidos"},
      {{{"calendar", {{"requires_approval", "no"}}}}, "Tirsa no informó si la cita requiere aprobación"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.cambio.dump());
    // Without the reset a change would carry over to the next case, and the first one, a
    // disconnected account, would hide the later messages.
    reiniciar();
    calendario(c.cambio);
    const auto r = cliente().ficha(ELEGIDO_AGENDA);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Falla::no_disponible(c.falla));
  }
  reiniciar();
  // A type may have zero minutes and an empty name, unlike the calendar's own durations, where a
  // zero is refused. Only a missing, negative or fractional number of minutes makes a type
  // invalid.
  calendario({{"calendar", {{"types", {{{"id", "a"}, {"name", ""}, {"duration_minutes", 0}}}}}}});
  const auto cero = cliente().ficha(ELEGIDO_AGENDA);
  ASSERT_TRUE(cero) << cero.error().depuracion();
  EXPECT_EQ(cero->tipos, (std::vector<agenda::TipoCita>{{"a", "", 0}}));
}

TEST_F(AgendaTirsaNube, JudgesEachStatusOfARead) {
  struct Caso {
    json conmutador;
    std::expected<json, Falla> esperado;
  };
  // A 409 means taken whatever its body, even empty or HTML. A success needs the member "data",
  // which may be null, and a 500 fails even when it carries one. With "veces" 1 the 401 is met
  // once and the retry gets the real answer; with 2 the retry is refused too and the session
  // counts as expired.
  const std::vector<Caso> casos = {
      {{{"estado", 409}, {"crudo", "vacio"}}, std::unexpected(Falla::ocupado())},
      {{{"estado", 409}, {"crudo", "html502"}}, std::unexpected(Falla::ocupado())},
      {{{"estado", 200}, {"cuerpo", {{"data", nullptr}}}}, json(nullptr)},
      {{{"estado", 201}, {"cuerpo", {{"datos", 1}}}},
       std::unexpected(Falla::no_disponible("Tirsa no confirmó los datos de Agenda"))},
      {{{"estado", 500}, {"cuerpo", {{"data", 1}}}},
       std::unexpected(Falla::no_disponible("Tirsa no contestó la consulta de Agenda"))},
      {{{"estado", 401}, {"veces", 2}}, std::unexpected(Falla::no_disponible("La sesión de Tirsa venció"))},
      {{{"estado", 401}, {"veces", 1}}, json{{"connected", true}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conmutador.dump());
    nube_->ruta("api", "GET", "/dulvo/v1/agenda/bookings", c.conmutador);
    auto r = cliente().datos("/dulvo/v1/agenda/bookings?references=");
    // The retried case ends in the fake's own answer, which lists bookings as well; they are
    // dropped so that only "connected" is compared.
    if (r && r->is_object()) r->erase("bookings");
    EXPECT_EQ(r, c.esperado);
  }
}

TEST_F(AgendaTirsaNube, AMonthsFreeTimesComeDayByDayInTheCalendarsZone) {
  calendario({{"slots",
               {{"2025-03-05", {"2025-03-05T16:30:00Z", "2025-03-05T05:00:00Z"}},  // 10:30; 23:00 of the 4th
                {"2025-03-06", {"2025-03-06T09:00:00-06:00"}}}}});
  // Slots are turned into the calendar's wall-clock time and kept only if they fall on the day
  // they were asked for: 16:30Z becomes 10:30 of the 5th, while 05:00Z is 23:00 of the 4th and is
  // dropped.
  const auto h = cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "America/Costa_Rica");
  ASSERT_TRUE(h) << h.error().depuracion();
  EXPECT_EQ(*h, (agenda::Horarios{{"2025-03-05", {"2025-03-05T10:30:00"}}, {"2025-03-06", {"2025-03-06T09:00:00"}}}));
  const auto dias = pedidos_a("/dulvo/v1/agenda/slots");
  // One request per day, starting today and stopping after 15 days, so the 20th to the 31st are
  // not asked for although they belong to the month.
  ASSERT_EQ(dias.size(), 15u);  // the 5th to the 19th
  EXPECT_EQ(dias.front()["ruta"],
            "/dulvo/v1/agenda/slots?date=2025-03-05&duration=30&viewer_timezone=America%2FCosta_Rica");
  EXPECT_EQ(dias.back()["ruta"],
            "/dulvo/v1/agenda/slots?date=2025-03-19&duration=30&viewer_timezone=America%2FCosta_Rica");

  reiniciar();
  // The last day within reach is the 19th of March. A month out of reach is an empty success, not
  // a failure.
  EXPECT_TRUE(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-04", "America/Costa_Rica")->empty());
  EXPECT_TRUE(pedidos_a("/dulvo/v1/agenda/slots").empty());  // no day of April within the next 15

  json siete;
  // Fills eight days, the 5th to the 12th, one more than the seven at which the search stops; the
  // eighth shows that it does stop.
  for (int d = 5; d <= 12; ++d)
    siete["2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d)] = {"2025-03-20T15:00:00Z"};
  // Every day lists a slot of the 20th, which belongs to none of them: nothing is kept and all 15 days are asked.
  calendario({{"slots", siete}});
  // Days whose slots are all dropped do not count towards the seven, so the search runs on to its
  // 15-day limit.
  EXPECT_TRUE(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "America/Costa_Rica")->empty());
  reiniciar();
  // Gives each day a slot of its own: 15:00Z is 09:00 in Costa Rica, still the same date.
  for (auto& [dia, slots] : siete.items()) slots = {dia + "T15:00:00Z"};
  calendario({{"slots", siete}});
  EXPECT_EQ(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "America/Costa_Rica")->size(), 7u);
  // The search ends at the seventh day with free times, the 11th, so the 12th is not requested
  // even though it has a slot.
  EXPECT_EQ(pedidos_a("/dulvo/v1/agenda/slots").size(), 7u);

  // One slot that cannot be read fails the whole month rather than being skipped; the failing day
  // below does the same, so a partial list is not shown as if it were complete.
  calendario({{"slots", {{"2025-03-05", {"mañana a las diez"}}}}});
  EXPECT_EQ(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "America/Costa_Rica").error(),
            Falla::no_disponible("Horario inválido"));
  calendario({{"failing_day", "2025-03-05"}});
  EXPECT_EQ(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "America/Costa_Rica").error(),
            Falla::no_disponible("Tirsa no contestó la consulta de Agenda"));
  // This zone is the viewer's, hence a message different from the one for the calendar's zone.
  // Nothing was reset since the 5th was made to fail, yet the zone's error is the answer: it is
  // judged before the days are asked.
  EXPECT_EQ(cliente().horarios_del_mes(ELEGIDO_AGENDA, 30, "2025-03", "Marte/Base").error(),
            Falla::no_disponible("Zona inválida"));
}

TEST_F(AgendaTirsaNube, BooksOnceWithTheZonesOffsetAndFindsAnEarlierBooking) {
  const auto r = cliente().reservar(ELEGIDO_AGENDA, reserva());
  ASSERT_TRUE(r) << r.error().depuracion();
  EXPECT_EQ(*r, "confirmed");
  const auto posts = pedidos_a(RESERVAR);
  ASSERT_EQ(posts.size(), 1u);
  // The wall-clock start goes out with the calendar's offset for that date, 10:30 becoming
  // 10:30:00-06:00, and the absent appointment type is sent as null instead of being left out.
  EXPECT_EQ(json::parse(posts[0]["cuerpo"].get<std::string>()), (json{{"appointment_type_id", nullptr},
                                                                      {"client_email", "ana@x.cr"},
                                                                      {"client_name", "Ana"},
                                                                      {"client_phone", "50688881234"},
                                                                      {"confirmed", true},
                                                                      {"duration_minutes", 30},
                                                                      {"reference", reserva().referencia},
                                                                      {"start_time", "2025-03-05T10:30:00-06:00"}}));

  // Asked again, the booking under the reference is the answer: no second POST.
  nube_->control("POST", "/agenda/state", {{"reference", reserva().referencia}, {"state", "pendiente"}});
  // The state is handed back in the cloud's own word, so a caller may receive something other than
  // "confirmed".
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva()), "pendiente");
  EXPECT_EQ(pedidos_a(RESERVAR).size(), 1u);
}

TEST_F(AgendaTirsaNube, AnUnclearPostIsSettledByTheReference) {
  // A taken time, with nothing under the reference.
  calendario({{"taken", {"2025-03-05T16:30:00Z"}}});
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva()).error(), Falla::ocupado());
  // One lookup before the POST and another after its refusal: the time may be taken by this very
  // booking, so "busy" is answered only once the reference is known to hold nothing.
  EXPECT_EQ(pedidos_a("/dulvo/v1/agenda/bookings").size(), 2u);

  // The booking made, its answer lost.
  reiniciar();
  // The fake stores the booking and then drops the connection. The client cannot tell this from a
  // lost request, so it asks for the reference and finds the booking there.
  calendario({{"after_booking", "drop"}});
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva()), "confirmed");
  EXPECT_EQ(estado()["bookings"].size(), 1u);

  // A POST refused by the session is refreshed but never sent again.
  reiniciar();
  // The fake refuses only the first POST and would accept a second. Reads are retried after a 401,
  // but a repeated POST could book twice, so the client looks up the reference and, finding
  // nothing, reports the doubt.
  nube_->ruta("api", "POST", RESERVAR, {{"estado", 401}, {"veces", 1}});
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva()).error(),
            Falla::no_disponible("No se pudo confirmar la reserva; revisá su referencia"));
  EXPECT_EQ(pedidos_a(RESERVAR).size(), 1u);
  EXPECT_TRUE(estado()["bookings"].empty());
}

TEST_F(AgendaTirsaNube, AStartSkippedByAClockChangeIsNeverSent) {
  calendario({{"calendar", {{"timezone", "America/New_York"}}}});
  // New York's clocks jump from 02:00 to 03:00 on 9 March 2025, so 02:30 names no instant and no
  // offset could be right for it.
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva("2025-03-09T02:30:00")).error(),
            Falla::no_disponible("Horario ambiguo del calendario"));
  // The hour needs two digits; "T2:30:00" is refused as malformed before the clock change matters.
  EXPECT_EQ(cliente().reservar(ELEGIDO_AGENDA, reserva("2025-03-09T2:30:00")).error(),
            Falla::no_disponible("Horario inválido"));
  EXPECT_TRUE(pedidos_a(RESERVAR).empty());
  // Both starts are refused before the first lookup, so not even a read of the bookings leaves the
  // client.
  EXPECT_TRUE(pedidos_a("/dulvo/v1/agenda/bookings").empty());
}

TEST(EstadoDeCita, AcceptsOnlyTheBookingThatWasAskedFor) {
  const agenda::Reserva r{"2025-03-05T10:00:00", "", "", "", "ref-1", std::nullopt, 30};
  // The start is given in UTC and the end with an offset to show that instants are compared, not
  // texts: 16:00Z plus 30 minutes is 16:30Z, which is 10:30-06:00.
  const json buena = {{"reference", "ref-1"},
                      {"found", true},
                      {"start_time", "2025-03-05T16:00:00Z"},
                      {"end_time", "2025-03-05T10:30:00-06:00"},
                      {"calendar", {{"booking_link", ENLACE_AGENDA}}},
                      {"state", "confirmed"}};
  const auto inicio = instante_de("2025-03-05T10:00:00-06:00");
  EXPECT_EQ(agenda::TirsaNube::estado_de_cita(buena, ENLACE_AGENDA, r, inicio), "confirmed");
  const std::string NO_CORRESPONDE = "La referencia no corresponde a la cita solicitada";
  // Each case differs from the good answer in one member. A start without an offset is no instant
  // and cannot match, an end at 16:31Z is one minute over the 30 asked for, and a final slash
  // makes another link. A missing state has its own message, since there the booking itself does
  // match.
  const std::vector<std::pair<json, std::string>> casos = {
      {{{"reference", "ref-2"}}, NO_CORRESPONDE},
      {{{"found", false}}, NO_CORRESPONDE},
      {{{"start_time", "2025-03-05T10:00:00"}}, NO_CORRESPONDE},
      {{{"end_time", "2025-03-05T16:31:00Z"}}, NO_CORRESPONDE},
      {{{"calendar", {{"booking_link", ENLACE_AGENDA + "/"}}}}, NO_CORRESPONDE},
      {{{"state", nullptr}}, "Tirsa no confirmó el estado de la cita"},
  };
  for (const auto& [cambio, falla] : casos) {
    json e = buena;
    // update replaces top-level members whole, so a changed "calendar" holds only what the case
    // gives.
    e.update(cambio);
    EXPECT_EQ(prueba::falla(agenda::TirsaNube::estado_de_cita(e, ENLACE_AGENDA, r, inicio)), falla) << cambio.dump();
  }
}

TEST(LeerTipos, RefusesTheWholeListForOneBadElement) {
  // 4294967295 is the largest 32-bit unsigned number and is still accepted; one more, in the list
  // below, has to be refused and not wrap round to 0.
  EXPECT_EQ(agenda::leer_tipos(json::parse(R"([{"id":"a","name":"A","duration_minutes":4294967295}])")),
            (std::vector<agenda::TipoCita>{{"a", "A", 4294967295u}}));
  // The first list has a good element before the bad one, and the good one is not kept. The others
  // are too large a number, an id that is not text, an element that is not an object, and an
  // object in place of the list.
  for (const char* mala : {R"([{"id":"a","name":"A","duration_minutes":30},{"id":"b","name":"B"}])",
                           R"([{"id":"a","name":"A","duration_minutes":4294967296}])",
                           R"([{"id":1,"name":"A","duration_minutes":3}])", R"([3])", R"({})"}) {
    EXPECT_EQ(agenda::leer_tipos(json::parse(mala)), std::nullopt) << mala;
  }
}

TEST(FallaDeAgenda, IsWrittenForLogsInItsDebuggingForm) {
  EXPECT_EQ(Falla::ocupado().depuracion(), "Ocupado");
  // The text is put in quotes and its own quotes and backslashes are escaped, so where a message
  // ends stays clear in a log.
  EXPECT_EQ(Falla::no_disponible(R"(dijo "no" \ bye)").depuracion(), R"(NoDisponible("dijo \"no\" \\ bye"))");
}

}  // namespace
