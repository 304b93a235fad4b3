// The booking context of a turn: which calendar is chosen, which free times are offered (live, one lookup thread per
// duration), and the exact text the model reads, against a calendar that answers from memory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "src/reservas/contexto.h"
#include "tests/cola/mundo_cola.h"
#include "tests/reservas/calendario_falso.h"

namespace {

using json = nlohmann::json;
using prueba_reservas::CalendarioFalso;

// 10:00 of Wednesday 2025-03-05 in Costa Rica (UTC-6, no daylight saving).
std::chrono::system_clock::time_point instante(const char* rfc3339) { return *tl_db::instante_rfc3339(rfc3339); }
const auto AHORA_RESERVA = instante("2025-03-05T16:00:00Z");
const agenda::Elegido ELEGIDO{"https://tirsa.cr/reservar/ana", "", "", "Mi agenda"};

const std::string INSTRUCCION =
    "Para reservar: confirmá con el cliente el tipo, el día y la hora, y pedí los datos que digan las instrucciones "
    "(como mínimo, su nombre). Cuando el cliente confirme, agregá [HABILIDAD: agenda {\"reservar\": "
    "\"AAAA-MM-DDTHH:MM\", \"duracion\": minutos, \"tipo_id\": \"id del tipo si hay varios\", \"nombre\": \"…\"}] con "
    "un horario EXACTO de la lista. No digas que la cita quedó agendada: el sistema agrega al final de tu mensaje lo "
    "que de verdad quedó registrado.";

std::string contexto(CalendarioFalso& cal, std::chrono::system_clock::time_point ahora = AHORA_RESERVA) {
  const auto vista = agenda::mirar(cal, ELEGIDO, ahora);
  // The message after << is built when the expectation fails, so error() is not called on a good
  // result. A failed look then returns an empty string instead of reading a missing value.
  EXPECT_TRUE(vista.has_value()) << vista.error().depuracion();
  return vista ? agenda::contexto_con(*vista, ELEGIDO) : std::string();
}

TEST(ContextoDeAgenda, OffersOnlyTheFreeTimesFromTheNextMinuteToTheFourteenthDay) {
  CalendarioFalso cal;
  // The window runs from 10:01 on the 5th through the 19th, 5 + 14. "corto" cannot be split into
  // day and time and is dropped without losing its neighbour at 09:00. Days left with no times get
  // no line.
  cal.meses[{30, "2025-03"}] = {
      {"2025-03-04", {"2025-03-04T11:00:00"}},                         // yesterday
      {"2025-03-05", {"2025-03-05T10:00:00", "2025-03-05T10:01:00"}},  // the current minute, then one later
      {"2025-03-06", {"2025-03-06T09:00:00", "corto"}},
      {"2025-03-19", {"2025-03-19T08:00:00"}},  // the last day
      {"2025-03-20", {"2025-03-20T09:00:00"}},  // one day too far
  };
  EXPECT_EQ(contexto(cal),
            "Calendario de referencia: Consultorio. Zona horaria del calendario: America/Costa_Rica. Todas las horas "
            "de abajo son de esa zona.\n"
            "Tipo de cita que ofrece: 30 minutos (es el único: no hace falta preguntarlo).\n"
            "Horarios libres de verdad, por tipo (no ofrezcas ningún otro):\n"
            "- 30 minutos:\n"
            "  mié 05/03 (2025-03-05): 10:01\n"
            "  jue 06/03 (2025-03-06): 09:00\n"
            "  mié 19/03 (2025-03-19): 08:00\n" +
                INSTRUCCION);
  // The window ends inside March, so April is not asked for although three days are fewer than
  // seven.
  EXPECT_EQ(cal.consultas(), (std::vector<std::pair<std::uint32_t, std::string>>{{30, "2025-03"}}));
}

TEST(ContextoDeAgenda, NamesTypesApprovalAndDurationsWithoutTimes) {
  CalendarioFalso cal;
  // A blank name falls back to the one in ELEGIDO, and the true at the end is the approval flag.
  // No month is loaded, so the fake answers with empty days rather than a failure, and the text
  // says there are no times instead of giving up.
  cal.tarjeta = {" ", {30, 60}, "America/Costa_Rica", {{"t1", "Consulta", 30}, {"t2", "Control", 60}}, true};
  const std::string t = contexto(cal);
  EXPECT_EQ(t,
            "Calendario de referencia: Mi agenda. Zona horaria del calendario: America/Costa_Rica. Todas las horas de "
            "abajo son de esa zona.\n"
            "Tipos de cita que ofrece: 30 minutos, 60 minutos. Si el cliente no sabe cuál, ayudalo a elegir según las "
            "instrucciones.\n"
            "Tipos del enlace de reserva (conservá el identificador del elegido):\n"
            "- Consulta: 30 minutos, id t1\n"
            "- Control: 60 minutos, id t2\n"
            "Quien administra el calendario aprueba cada cita: al reservar queda PENDIENTE hasta que la apruebe.\n"
            "Horarios libres de verdad, por tipo (no ofrezcas ningún otro):\n"
            "- 30 minutos: sin horarios libres en los próximos días.\n"
            "- 60 minutos: sin horarios libres en los próximos días.\n"
            "No hay horarios libres en los próximos días: no ofrezcas ninguno.\n"
            "Para reservar: confirmá con el cliente el tipo, el día y la hora, y pedí los datos que digan las "
            "instrucciones (como mínimo, su nombre y su correo, donde le avisan si la aprueban). Cuando el cliente "
            "confirme" +
                INSTRUCCION.substr(INSTRUCCION.find(", agregá")));
}

TEST(ContextoDeAgenda, ShowsAtMostSevenDaysOfTwelveTimes) {
  CalendarioFalso cal;
  agenda::Horarios dias;
  // Nine days, the 6th to the 14th, with fifteen times from 06:00 to 20:00: both limits are
  // exceeded. The zeros are padded by hand because days and hours must read as two digits.
  for (int d = 6; d <= 14; ++d) {
    const std::string dia = "2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    for (int h = 0; h < 15; ++h) {
      dias[dia].push_back(dia + "T" + (h + 6 < 10 ? "0" : "") + std::to_string(h + 6) + ":00:00");
    }
  }
  cal.meses[{30, "2025-03"}] = dias;
  const std::string t = contexto(cal);
  // The line break right after 17:00 proves the cut at twelve times; 18:00 would otherwise follow.
  // The 6th to the 12th are the seven days, so the 13th must be absent.
  EXPECT_NE(t.find("  jue 06/03 (2025-03-06): 06:00, 07:00, 08:00, 09:00, 10:00, 11:00, 12:00, 13:00, 14:00, 15:00, "
                   "16:00, 17:00\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("(2025-03-12)"), std::string::npos);
  EXPECT_EQ(t.find("(2025-03-13)"), std::string::npos);
}

TEST(ContextoDeAgenda, AsksTheNextMonthOnlyWhenTheFirstGaveFewerThanSevenDays) {
  // 2025-03-20: the fourteenth day falls in April.
  const auto fin_de_mes = instante("2025-03-20T16:00:00Z");
  // From 20 March the window reaches 3 April. One day found in March is below seven, so April is
  // asked as well: two lookups for the one duration.
  CalendarioFalso pocos;
  pocos.meses[{30, "2025-03"}] = {{"2025-03-29", {"2025-03-29T09:00:00"}}};
  pocos.meses[{30, "2025-04"}] = {{"2025-04-02", {"2025-04-02T09:00:00"}}};
  EXPECT_NE(contexto(pocos, fin_de_mes).find("  mié 02/04 (2025-04-02): 09:00\n"), std::string::npos);
  EXPECT_EQ(pocos.consultas().size(), 2u);

  CalendarioFalso muchos;
  // Twelve days, 20 to 31 March, with 17:00 still ahead of 10:00 on the first of them. Seven are
  // reached in March, so April is not asked.
  for (int d = 20; d <= 31; ++d) {
    const std::string dia = "2025-03-" + std::to_string(d);
    muchos.meses[{30, "2025-03"}][dia] = {dia + "T17:00:00"};
  }
  contexto(muchos, fin_de_mes);
  EXPECT_EQ(muchos.consultas(), (std::vector<std::pair<std::uint32_t, std::string>>{{30, "2025-03"}}));
}

TEST(ContextoDeAgenda, LooksUpEachDistinctDurationAtOnceUpToSix) {
  CalendarioFalso cal;
  // Seven distinct durations in order of appearance: 30, 60, 90, 45, 15, 120, 20. The repeated 30
  // is looked up once, and the limit of six leaves out 20.
  cal.tarjeta.duraciones = {30, 60, 30, 90, 45, 15, 120, 20};
  // The fake holds its lookups until six are in progress. Run one after another they would wait
  // out its time limit and simultaneas() would stay below 6.
  cal.esperar_juntos = 6;
  const std::string t = contexto(cal);
  EXPECT_EQ(cal.simultaneas(), 6u);
  std::set<std::uint32_t> pedidas;
  for (const auto& [d, mes] : cal.consultas()) pedidas.insert(d);
  EXPECT_EQ(pedidas, (std::set<std::uint32_t>{15, 30, 45, 60, 90, 120}));
  EXPECT_NE(t.find("Tipos de cita que ofrece: 30 minutos, 60 minutos, 30 minutos, 90 minutos, 45 minutos, 15 minutos, "
                   "120 minutos, 20 minutos."),
            std::string::npos);
  EXPECT_EQ(t.find("- 20 minutos:"), std::string::npos);
}

TEST(ContextoDeAgenda, AFailedDurationFailsTheLookAfterEveryThreadEnded) {
  CalendarioFalso cal;
  cal.tarjeta.duraciones = {30, 60, 90};
  cal.duraciones_que_fallan = {60};
  const auto vista = agenda::mirar(cal, ELEGIDO, AHORA_RESERVA);
  ASSERT_FALSE(vista);
  EXPECT_EQ(vista.error().depuracion(), "NoDisponible(\"Tirsa no informó horarios\")");
  // Three lookups were recorded though 60 failed: the failure does not cut the others short, and
  // mirar returns after the threads are done.
  EXPECT_EQ(cal.consultas().size(), 3u);
}

class PrepararAgenda : public prueba_cola::MundoCola {
 protected:
  std::vector<habilidades::EnTurno> lista(const json& settings, bool activa = true) {
    habilidades::EnTurno crm;
    crm.clave = "crm";
    crm.activa = true;
    habilidades::EnTurno agenda;
    agenda.clave = "agenda";
    agenda.settings = settings;
    agenda.activa = activa;
    return {crm, agenda};
  }
};

TEST_F(PrepararAgenda, WritesTheTextForEveryOutcomeAndTheTurnGoesOn) {
  const json enlace = {{"calendar_booking_link", ELEGIDO.calendario}};
  struct Caso {
    const char* nombre;
    json settings;
    std::function<void(CalendarioFalso&)> preparar;
    std::string_view texto;
  };
  // No calendar to use (no link, or a card without durations) gives one text; a calendar that
  // failed to answer, in its card or in one duration, gives the other.
  const std::vector<Caso> casos = {
      {"sin calendario", json::object(), [](CalendarioFalso&) {}, agenda::SIN_CALENDARIO},
      {"sin duraciones", enlace, [](CalendarioFalso& c) { c.tarjeta.duraciones.clear(); }, agenda::SIN_CALENDARIO},
      {"ficha caída", enlace,
       [](CalendarioFalso& c) { c.falla_de_ficha = agenda::Falla::no_disponible("La sesión de Tirsa \"venció\""); },
       agenda::SIN_HORARIOS},
      {"un día en falla", enlace, [](CalendarioFalso& c) { c.duraciones_que_fallan = {30}; }, agenda::SIN_HORARIOS},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    CalendarioFalso cal;
    caso.preparar(cal);
    auto l = lista(caso.settings);
    agenda::preparar(l, cal, AHORA_RESERVA);
    EXPECT_EQ(l[1].contexto, caso.texto);
    EXPECT_EQ(l[1].contexto_base, caso.texto);
    EXPECT_EQ(l[0].contexto, "");
  }
  // One record for each of the two SIN_HORARIOS cases; a missing calendar is not recorded under
  // this name.
  EXPECT_EQ(veces("agenda_horarios_no_disponibles"), 2u);

  CalendarioFalso cal;
  // The link is valid, so the inactive flag alone keeps the calendar from being asked.
  auto apagada = lista(enlace, false);
  agenda::preparar(apagada, cal, AHORA_RESERVA);
  EXPECT_EQ(apagada[1].contexto, "");
  EXPECT_TRUE(cal.consultas().empty());
}

TEST(ElegidoDeAgenda, ReadsTheLinkOrTheOlderFormFromTheSettings) {
  struct Caso {
    json settings;
    std::optional<agenda::Elegido> elegido;
  };
  // Spaces are trimmed. An http link is not accepted: alone it gives no choice, and with the three
  // older identifiers those are used. A name that is not text becomes empty, but a blank
  // institution invalidates the older form.
  const std::vector<Caso> casos = {
      {{{"calendar_booking_link", "  https://tirsa.cr/r/ana "}, {"calendar_name", " Ana "}},
       agenda::Elegido{"https://tirsa.cr/r/ana", "", "", "Ana"}},
      {{{"calendar_booking_link", "http://tirsa.cr/r/ana"}}, std::nullopt},
      {{{"calendar_booking_link", "http://tirsa.cr/r/ana"},
        {"calendar_user_id", "u1"},
        {"calendar_institution_slug", "inst"},
        {"calendar_user_slug", "ana"},
        {"calendar_name", 3}},
       agenda::Elegido{"u1", "inst", "ana", ""}},
      {{{"calendar_user_id", "u1"}, {"calendar_institution_slug", " "}, {"calendar_user_slug", "ana"}}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.settings.dump());
    const auto e = agenda::elegido(c.settings);
    ASSERT_EQ(e.has_value(), c.elegido.has_value());
    if (!e) continue;
    EXPECT_EQ(e->calendario, c.elegido->calendario);
    EXPECT_EQ(e->institucion, c.elegido->institucion);
    EXPECT_EQ(e->usuario, c.elegido->usuario);
    EXPECT_EQ(e->calendario_nombre, c.elegido->calendario_nombre);
  }
}

TEST(DiaYHora, LabelsDaysAndSplitsStarts) {
  EXPECT_EQ(agenda::dia_legible("2025-03-05"), "mié 05/03");
  EXPECT_EQ(agenda::dia_legible("2025-03-09"), "dom 09/03");
  EXPECT_EQ(agenda::dia_legible("2025-03-08"), "sáb 08/03");
  // A word, a day that does not exist and an unpadded date come back unchanged instead of failing.
  for (const char* tal_cual : {"mañana", "2025-02-30", "2025-3-5"}) EXPECT_EQ(agenda::dia_legible(tal_cual), tal_cual);
  using Partes = std::optional<std::pair<std::string, std::string>>;
  // Seconds and offset are dropped with no conversion: 09:30 at -06:00 stays 09:30. Unpadded
  // dates, one-digit minutes and a space in place of the T give nothing.
  EXPECT_EQ(agenda::partir("2025-03-05T09:30:00-06:00"), (Partes{{"2025-03-05", "09:30"}}));
  EXPECT_EQ(agenda::partir("2025-3-5T09:30"), std::nullopt);
  EXPECT_EQ(agenda::partir("2025-03-05T09:3"), std::nullopt);
  EXPECT_EQ(agenda::partir("2025-03-05 09:30"), std::nullopt);
}

}  // namespace
