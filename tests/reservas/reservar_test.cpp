// Booking from a reply's mark: what the mark asks for, the checks that turn a bad request into the customer's line,
// the key and the claimed row that keep a booking single, the conversation's limit, and the record of the
// calendar's answer with its event, over a real store and a calendar that answers from memory.
#include <gtest/gtest.h>

#include <string>

#include "src/reservas/reservar.h"
#include "src/reservas/turno.h"
#include "tests/habilidades/mundo_habilidades.h"
#include "tests/reservas/calendario_falso.h"

namespace {

using json = nlohmann::json;
using EstadoAgenda = agenda::Estado;
using prueba_reservas::CalendarioFalso;

// 16:00 UTC is 10:00 in Costa Rica, six hours behind, so the 10:30 that ana_ asks for lies half an
// hour after the turn.
constexpr std::string_view TURNO = "2025-03-05T16:00:00.000Z";
const std::string ENLACE_RESERVA = "https://tirsa.cr/reservar/ana";

TEST(LeerDuracion, AcceptsOnlyPlainWholeMinutes) {
  // Outer blanks and one leading plus are accepted. 4294967295 is the largest value of 32 unsigned
  // bits, and one more gives nothing instead of wrapping to 0. "0" is read as a number like the
  // others.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> casos = {
      {"30", 30},         {" 30 ", 30}, {"+30", 30},     {"4294967295", 4294967295u},
      {"30.0", {}},       {"-30", {}},  {"treinta", {}}, {"", {}},
      {"4294967296", {}}, {"+", {}},    {"3 0", {}},     {"0", 0},
  };
  for (const auto& [texto, esperada] : casos) EXPECT_EQ(agenda::leer_duracion(texto), esperada) << texto;
}

TEST(SepararReservas, TakesTheBookingPairsOutAndKeepsTheRest) {
  const std::vector<habilidades::Pedido> pedidos = {
      {"crm", {{"motivo", "cita"}}},
      {"agenda", {{"reservar", "2025-03-05T10:30"}, {"duracion", "30"}, {"nombre", "Ana"}, {"whatsapp", "506"}}},
      {"agenda", {{"reservar", "2025-03-06T10:30"}, {"tipo_id", "t1"}}},
      {"agenda", {}},
      {"agenda", {{"correo", "ana@x.cr"}}},
  };
  const auto [resto, reservas] = agenda::separar_reservas(pedidos);
  // The reservar, duracion and tipo_id pairs leave their mark, while nombre and whatsapp stay and
  // are also copied into the booking. A mark emptied this way disappears, as the second agenda one
  // does, but a mark that came without pairs is kept: four of the five remain.
  EXPECT_EQ(resto, (std::vector<habilidades::Pedido>{{"crm", {{"motivo", "cita"}}},
                                                     {"agenda", {{"nombre", "Ana"}, {"whatsapp", "506"}}},
                                                     {"agenda", {}},
                                                     {"agenda", {{"correo", "ana@x.cr"}}}}));
  ASSERT_EQ(reservas.size(), 2u);
  EXPECT_EQ(reservas[0], (agenda::PedidoReserva{"2025-03-05T10:30", "Ana", "", "506", std::nullopt, 30}));
  EXPECT_EQ(reservas[1], (agenda::PedidoReserva{"2025-03-06T10:30", "", "", "", "t1", std::nullopt}));
}

TEST(SepararReservas, HandsTheReplyWorkerTheBookingsWithTheMarksOtherData) {
  agenda::DelTurno turno(nullptr);
  std::vector<habilidades::Pedido> pedidos = {
      {"agenda", {{"reservar", "2025-03-05T10:30"}, {"duracion", "+30"}, {"correo", "ana@x.cr"}}},
      {"agenda", {{"telefono", "506"}}},
  };
  const auto reservas = turno.separar(pedidos);
  EXPECT_EQ(pedidos, (std::vector<habilidades::Pedido>{{"agenda", {{"correo", "ana@x.cr"}}},
                                                       {"agenda", {{"telefono", "506"}}}}));
  ASSERT_EQ(reservas.size(), 1u);
  EXPECT_EQ(reservas[0].inicio, "2025-03-05T10:30");
  EXPECT_EQ(reservas[0].datos["duracion"], 30);
  // reservas is const, and there operator[] needs the key to exist, so a type the mark did not
  // name has to be stored as null and not left out.
  EXPECT_EQ(reservas[0].datos["tipo_id"], nullptr);
  // The contact pairs of both agenda marks are joined in the order of the marks. A list of pairs,
  // unlike a JSON object, can hold the same name twice.
  EXPECT_EQ(reservas[0].datos["contacto"], json::parse(R"([["correo","ana@x.cr"],["telefono","506"]])"));
}

TEST(ClaveDeTipo, IsAStableUuidShapedDigestOfTheFiveValues) {
  const std::string k = agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T10:30:00", 30, "");
  ASSERT_EQ(k.size(), 36u);
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(k[i], '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(k[i])) && !std::isupper(static_cast<unsigned char>(k[i])));
    }
  }
  EXPECT_EQ(k, agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T10:30:00", 30, ""));
  // Each variant changes one of the five values. If one of them were left out of the digest, two
  // different requests would share a row and the second would be answered with the first one's
  // result.
  for (const auto& otra : {agenda::clave_de_tipo("c2", ENLACE_RESERVA, "2025-03-05T10:30:00", 30, ""),
                           agenda::clave_de_tipo("c1", ENLACE_RESERVA + "x", "2025-03-05T10:30:00", 30, ""),
                           agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T11:30:00", 30, ""),
                           agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T10:30:00", 60, ""),
                           agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T10:30:00", 30, "t1")}) {
    EXPECT_NE(otra, k);
  }
}

// Books for agent A in conversations c1 and c2, with the calendar replaced by cal_. GoogleTest
// builds a new object for each test, so bookings and card changes do not carry over. A test sets
// cal_ or the skill's settings first and then calls reservar or linea.
class Reservar : public prueba_habilidades::MundoHabilidades {
 protected:
  void SetUp() override {
    MundoHabilidades::SetUp();
    conversacion("c1");
    conversacion("c2");
    agenda({{"calendar_booking_link", ENLACE_RESERVA}, {"calendar_name", "Consultorio"}});
  }
  void agenda(const json& settings) { habilidad("agenda", 1, settings); }

  agenda::Resultado reservar(const agenda::PedidoReserva& p, const agenda::Pares& contacto = {},
                             const std::string& conversacion = "c1", std::string_view ahora = TURNO) {
    return agenda::reservar(db(), cal_, "A", conversacion, "t1", p, contacto, std::string(ahora));
  }
  std::string linea(const agenda::PedidoReserva& p, const agenda::Pares& contacto = {}) {
    return agenda::linea_para_el_cliente(reservar(p, contacto));
  }
  json estado(const std::string& id) {
    return columna("SELECT estado FROM dulvo_habilidad_citas WHERE id = ?", json::array({id}));
  }
  // Builds the row's id as the booking must: the start carries seconds and a missing type is an
  // empty string, although ana_ says 10:30 and nullopt. Finding a row with it therefore checks
  // that conversion too.
  std::string clave(const std::string& conversacion = "c1", std::string_view inicio = "2025-03-05T10:30:00",
                    std::uint32_t duracion = 30) {
    return agenda::clave_de_tipo(conversacion, ENLACE_RESERVA, inicio, duracion, "");
  }

  CalendarioFalso cal_{};
  const agenda::PedidoReserva ana_{"2025-03-05T10:30", "Ana", "", "", std::nullopt, 30};
};

TEST_F(Reservar, BooksOnceAndAnswersALaterTurnFromTheRow) {
  cal_.tarjeta.nombre = "Consultorio";
  const auto r = reservar(ana_);
  EXPECT_EQ(r.estado, EstadoAgenda::confirmada);
  EXPECT_EQ(agenda::linea_para_el_cliente(r),
            "Tu cita de 30 minutos quedó confirmada el mié 05/03 a las 10:30 (hora de America/Costa_Rica).");
  ASSERT_EQ(cal_.reservas().size(), 1u);
  const agenda::Reserva enviada = cal_.reservas()[0];
  EXPECT_EQ(enviada.referencia, clave());
  EXPECT_EQ(enviada.inicio, "2025-03-05T10:30:00");
  EXPECT_EQ(enviada.nombre, "Ana");
  EXPECT_EQ(estado(clave()), "confirmada");
  // The event's id is the booking's key plus a suffix, so recording the same confirmation again
  // would produce the same id.
  EXPECT_EQ(columna("SELECT id FROM dulvo_habilidad_eventos", json::array()), clave() + ":cita_confirmada");

  EXPECT_EQ(agenda::linea_para_el_cliente(reservar(ana_)), agenda::linea_para_el_cliente(r));
  EXPECT_EQ(cal_.reservas().size(), 1u);
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 1);
}

TEST_F(Reservar, ABadRequestGetsItsLineAndNothingIsBooked) {
  const std::string TIPO = "Para reservar necesito saber qué tipo de cita querés. ¿Cuál te sirve?";
  const std::string HORARIO = "No pude reservar ese horario porque no está entre los disponibles. ¿Elegimos otro?";
  const std::string NOMBRE = "Para reservar la cita me falta tu nombre completo. ¿Me lo pasás?";
  const std::string CORREO =
      "Para reservar la cita me falta tu correo: por ahí te avisan cuando la aprueben. ¿Me lo pasás?";
  struct Caso {
    const char* nombre;
    agenda::Ficha ficha;
    agenda::PedidoReserva pedido;
    std::string linea;
  };
  const agenda::Ficha dos{"", {30, 60}, "America/Costa_Rica", {}, false};
  // Types a and b both last 30 minutes, so the 30 in ana_ cannot decide between them, and c lasts
  // 60 and contradicts it.
  const agenda::Ficha tipos{
      "", {30, 60}, "America/Costa_Rica", {{"a", "A", 30}, {"b", "B", 30}, {"c", "C", 60}}, false};
  const agenda::Ficha aprobacion{"", {30}, "America/Costa_Rica", {}, true};
  auto con = [&](auto cambio) {
    agenda::PedidoReserva p = ana_;
    cambio(p);
    return p;
  };
  // cal_.tarjeta is copied into the table here, before the loop overwrites it, so the cases that
  // name it keep the card the fixture started with.
  const std::vector<Caso> casos = {
      {"sin duración y dos", dos, con([](auto& p) { p.duracion.reset(); }), TIPO},
      {"duración que no ofrece", dos, con([](auto& p) { p.duracion = 45; }), TIPO},
      {"dos tipos del largo", tipos, ana_, TIPO},
      {"tipo de otro largo", tipos, con([](auto& p) { p.tipo_id = "c"; }), TIPO},
      {"con blanco en vez de T", cal_.tarjeta, con([](auto& p) { p.reservar = "2025-03-05 10:30"; }), HORARIO},
      {"hora 25", cal_.tarjeta, con([](auto& p) { p.reservar = "2025-03-05T25:00"; }), HORARIO},
      {"día 30 de febrero", cal_.tarjeta, con([](auto& p) { p.reservar = "2025-02-30T10:00"; }), HORARIO},
      {"nombre en blanco", cal_.tarjeta, con([](auto& p) { p.nombre = "  "; }), NOMBRE},
      {"correo sin arroba", aprobacion, con([](auto& p) { p.correo = "ana.x.cr"; }), CORREO},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    cal_.tarjeta = c.ficha;
    EXPECT_EQ(linea(c.pedido), c.linea);
  }
  // The checks come before the claim, so a bad request leaves no row behind and the customer can
  // correct it.
  EXPECT_TRUE(cal_.reservas().empty());
  EXPECT_EQ(cuenta("dulvo_habilidad_citas"), 0);
}

TEST_F(Reservar, FillsTheDurationTypeAndContactThatTheMarkLeftOut) {
  cal_.tarjeta = {"", {45}, "America/Costa_Rica", {{"t45", "Consulta", 45}}, true};
  agenda::PedidoReserva p{" 2025-03-05T10:30 ", " ", "", "", std::nullopt, std::nullopt};
  // The first nombre of the contact pairs wins and is trimmed; "Otra" is ignored. The blank name
  // in the mark counts as missing.
  const auto r = reservar(p, {{"nombre", " Ana Mora "}, {"correo", "ana@x.cr"}, {"nombre", "Otra"}});
  EXPECT_EQ(r.estado, EstadoAgenda::confirmada);
  ASSERT_EQ(cal_.reservas().size(), 1u);
  const auto enviada = cal_.reservas()[0];
  EXPECT_EQ(enviada.duracion, 45u);
  EXPECT_EQ(enviada.tipo_id, "t45");
  EXPECT_EQ(enviada.nombre, "Ana Mora");
  EXPECT_EQ(enviada.correo, "ana@x.cr");
  // The key is made from the values filled in from the card, 45 and t45, so a later mark that
  // spells them out reaches the same row.
  EXPECT_EQ(enviada.referencia, agenda::clave_de_tipo("c1", ENLACE_RESERVA, "2025-03-05T10:30:00", 45, "t45"));
}

TEST_F(Reservar, TheCalendarsWordDecidesTheOutcome) {
  struct Caso {
    std::expected<std::string, agenda::Falla> respuesta;
    EstadoAgenda estado;
    json fila;
  };
  // The words are matched exactly, in English or Spanish: "CONFIRMED" is not recognised and counts
  // as unconfirmed, not as a yes. The two errors differ as well: a taken time is known not to be
  // booked, while a calendar that did not answer leaves the outcome open.
  const std::vector<Caso> casos = {
      {"confirmed", EstadoAgenda::confirmada, "confirmada"},
      {"confirmada", EstadoAgenda::confirmada, "confirmada"},
      {"CONFIRMED", EstadoAgenda::sin_confirmar, "sin_confirmar"},
      {"pending", EstadoAgenda::pendiente, "pendiente"},
      {"rechazada", EstadoAgenda::rechazada, "rechazada"},
      {"rejected", EstadoAgenda::rechazada, "rechazada"},
      {std::unexpected(agenda::Falla::ocupado()), EstadoAgenda::ocupada, "ocupada"},
      {std::unexpected(agenda::Falla::no_disponible("Tirsa no contestó")), EstadoAgenda::sin_confirmar,
       "sin_confirmar"},
  };
  int minuto = 10;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.respuesta ? *c.respuesta : c.respuesta.error().depuracion());
    cal_.respuesta = c.respuesta;
    agenda::PedidoReserva p = ana_;
    // Starts from 11:10 to 11:17 give each of the eight cases its own key, so none is answered
    // from the row of another.
    p.reservar = "2025-03-05T11:" + std::to_string(minuto++);
    EXPECT_EQ(reservar(p, {}, "c2").estado, c.estado);
    EXPECT_EQ(estado(agenda::clave_de_tipo("c2", ENLACE_RESERVA, p.reservar + ":00", 30, "")), c.fila);
    // Confirmed rows count towards the limit of c2, so removing them leaves room for the cases
    // that follow.
    mundo::escribir(db(), "DELETE FROM dulvo_habilidad_citas WHERE estado IN ('sin_confirmar', 'confirmada')");
  }
  EXPECT_EQ(veces("agenda_reserva_sin_confirmar"), 1u);
}

TEST_F(Reservar, ATakenTimeIsClaimedAgainByTheSameRequest) {
  cal_.respuesta = std::unexpected(agenda::Falla::ocupado());
  EXPECT_EQ(linea(ana_), "Ese horario ya no está disponible, así que la cita no quedó reservada. ¿Elegimos otro?");
  EXPECT_EQ(estado(clave()), "ocupada");
  cal_.respuesta = "confirmed";
  // A row in state ocupada does not answer the request as a confirmed one would. The same key is
  // claimed again, the calendar is asked a second time, and the row moves on to confirmada.
  EXPECT_EQ(reservar(ana_).estado, EstadoAgenda::confirmada);
  EXPECT_EQ(cal_.reservas().size(), 2u);
  EXPECT_EQ(estado(clave()), "confirmada");
}

TEST_F(Reservar, TheLimitCountsLiveBookingsOfTheLastDay) {
  agenda({{"calendar_booking_link", ENLACE_RESERVA}, {"max_reservas_por_conversacion", 2}});
  const auto fila = [&](const std::string& id, const char* estado_, const char* creada) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_habilidad_citas (id, conversacion_id, calendario, inicio, duracion, estado, "
                    "turno_id, created_at, updated_at) VALUES (?, 'c1', ?, '2025-03-04T09:00:00', 30, ?, 't0', ?, ?)",
                    json::array({id, ENLACE_RESERVA, estado_, creada, creada}));
  };
  fila("x1", "confirmada", "2025-03-05T10:00:00.000Z");
  fila("x2", "rechazada", "2025-03-05T10:00:00.000Z");
  fila("x3", "pendiente", "2025-03-04T15:00:00.000Z");  // 25 hours before the turn
  // Of the three rows only x1 counts, since x2 was rejected and x3 is more than a day old. One of
  // the two places is used, ana_ takes the second, and tercera is refused before the calendar is
  // asked.
  EXPECT_EQ(reservar(ana_).estado, EstadoAgenda::confirmada);
  agenda::PedidoReserva tercera = ana_;
  tercera.reservar = "2025-03-06T10:30";
  const auto r = reservar(tercera);
  EXPECT_EQ(r.estado, EstadoAgenda::limite);
  EXPECT_EQ(agenda::linea_para_el_cliente(r),
            "Por hoy ya no puedo agendar más citas en esta conversación. Podés volver a pedirla mañana.");
  EXPECT_EQ(cal_.reservas().size(), 1u);

  // With x1 and ana_ live, a limit read as 0, or as 2 from 2.5 or "2", would refuse tercera. That
  // it is booked shows that the default applies.
  for (const json& limite : {json(25), json(0), json(2.5), json("2")}) {
    SCOPED_TRACE(limite.dump());
    agenda({{"calendar_booking_link", ENLACE_RESERVA}, {"max_reservas_por_conversacion", limite}});
    EXPECT_EQ(reservar(tercera).estado, EstadoAgenda::confirmada);  // three allowed: two live ones so far
    // Without this the next pass would find a confirmed row under the same key and be answered
    // from it, with the limit left untested.
    mundo::escribir(db(), "DELETE FROM dulvo_habilidad_citas WHERE inicio = '2025-03-06T10:30:00'");
  }
}

TEST_F(Reservar, AnEventThatCannotBeRecordedLeavesTheClaimAndSaysSo) {
  // With the agent in the bin the event cannot be written. The calendar has already booked by
  // then, but the row does not move to confirmada without its event: it keeps the sin_confirmar of
  // the claim.
  mundo::a_la_papelera(db(), "A");
  const auto r = reservar(ana_);
  EXPECT_EQ(r.estado, EstadoAgenda::sin_registro);
  EXPECT_EQ(cal_.reservas().size(), 1u);
  EXPECT_EQ(estado(clave()), "sin_confirmar");
  EXPECT_EQ(cuenta("dulvo_habilidad_eventos"), 0);
  EXPECT_EQ(veces("agenda_cita_no_anotada"), 1u);
}

TEST_F(Reservar, AFailedClaimSendsNothingAndSaysBookingIsOffForNow) {
  // The trigger makes the insert of the claim fail as a full disk could. The claim comes before
  // the request to the calendar, so a failed one must leave the calendar untouched; otherwise a
  // booking would exist there with no row here.
  mundo::escribir(db(),
                  "CREATE TRIGGER sin_citas BEFORE INSERT ON dulvo_habilidad_citas BEGIN SELECT RAISE(ABORT, 'disco "
                  "lleno'); END");
  EXPECT_EQ(linea(ana_), "Por ahora no puedo agendar por acá. Te confirmamos la cita en breve.");
  EXPECT_TRUE(cal_.reservas().empty());
}

TEST_F(Reservar, WithoutTheSkillOrTheCardNothingIsBooked) {
  // The card is read before the claim, so a calendar that fails at this point leaves no row,
  // unlike one that fails while booking.
  cal_.falla_de_ficha = agenda::Falla::no_disponible("Tirsa no contestó");
  EXPECT_EQ(reservar(ana_).estado, EstadoAgenda::sin_confirmar);
  EXPECT_EQ(cuenta("dulvo_habilidad_citas"), 0);

  agenda(json::object());
  EXPECT_EQ(reservar(ana_).estado, EstadoAgenda::no_disponible);
  habilidad("agenda", 0, {{"calendar_booking_link", ENLACE_RESERVA}});
  EXPECT_EQ(reservar(ana_).estado, EstadoAgenda::no_disponible);
  EXPECT_EQ(veces("habilidad_pedido_rechazado"), 1u);
}

}  // namespace
