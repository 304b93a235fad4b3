// Schedules of the owner's reports: the accepted rule and time texts, firing dates, local times placed in their zone
// across clock changes, the next firing after an anchor, the period a run covers and the bare "UTC" mark.
#include "src/asistentes/horario.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using reportes::Fecha;
using ReglaHorario = reportes::Regla;

// The whole text has to match, case included, so an extra part, a second weekday or a space at
// either end gives nullopt. Only the day of the month is read as a number: "+07", "007" and a 7
// behind 22 zeros all give 7. It must lie in 1 to 28, the days every month has. The last-day form
// is matched as written, which is why "-1" passes and "-01" does not. 128 and the twenty nines
// must be refused, not wrapped into a small number; the latter does not fit in 64 bits.
TEST(ReglasDeReporte, OnlyTheFourExactFormsAreRecognised) {
  const struct {
    const char* texto;
    // The number beside the kind depends on it: Monday 1 to Sunday 7 for Semanal, the day of the
    // month for Mensual, and 0 in the rows for Diaria and UltimoDia. Nullopt stands for a text
    // that is not recognised.
    std::optional<ReglaHorario> regla;
  } casos[] = {
      {"FREQ=DAILY", ReglaHorario{ReglaHorario::Diaria, 0}},
      {"FREQ=WEEKLY;BYDAY=MO", ReglaHorario{ReglaHorario::Semanal, 1}},
      {"FREQ=WEEKLY;BYDAY=SU", ReglaHorario{ReglaHorario::Semanal, 7}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", ReglaHorario{ReglaHorario::UltimoDia, 0}},
      {"FREQ=MONTHLY;BYMONTHDAY=1", ReglaHorario{ReglaHorario::Mensual, 1}},
      {"FREQ=MONTHLY;BYMONTHDAY=28", ReglaHorario{ReglaHorario::Mensual, 28}},
      {"FREQ=MONTHLY;BYMONTHDAY=+07", ReglaHorario{ReglaHorario::Mensual, 7}},
      {"FREQ=MONTHLY;BYMONTHDAY=007", ReglaHorario{ReglaHorario::Mensual, 7}},
      {"FREQ=WEEKLY;BYDAY=mo", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=MO,WE", std::nullopt},
      {"FREQ=WEEKLY;BYDAY=XX", std::nullopt},
      {"freq=daily", std::nullopt},
      {" FREQ=DAILY", std::nullopt},
      {"FREQ=DAILY ", std::nullopt},
      {"FREQ=DAILY;INTERVAL=1", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=29", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=0", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=31", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=-2", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=-01", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=+", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=128", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=00000000000000000000007", ReglaHorario{ReglaHorario::Mensual, 7}},
      {"FREQ=MONTHLY;BYMONTHDAY=99999999999999999999", std::nullopt},
      {"FREQ=MONTHLY;BYMONTHDAY=5x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::parsear_regla(c.texto), c.regla) << c.texto;
}

// The accepted texts have five characters with a colon in the middle, and each two-character half
// is read as a signed number before its range is checked. So "+8:00" is 8:00, "12:+5" is 12:05 and
// "-0:00" is midnight, while "-1:00" falls below 0. "8:00" is one character short, and a space
// does not count as a sign.
TEST(ReglasDeReporte, TimeOfDayIsHhMmWithItsSignQuirks) {
  using H = reportes::HoraDelDia;
  const struct {
    const char* texto;
    std::optional<H> hora;
  } casos[] = {
      {"08:00", H{8, 0}},      {"00:00", H{0, 0}},      {"23:59", H{23, 59}},    {"+8:00", H{8, 0}},
      {"-0:00", H{0, 0}},      {"12:+5", H{12, 5}},     {"8:00", std::nullopt},  {"08:00:00", std::nullopt},
      {"24:00", std::nullopt}, {"23:60", std::nullopt}, {" 8:00", std::nullopt}, {"-1:00", std::nullopt},
      {"08-00", std::nullopt}, {"0a:00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::parsear_hora(c.texto), c.hora) << c.texto;
}

// The year rows cover the century rule: 1900 is not a leap year, so 28 February is its last day,
// while 2000 is one and ends February on the 29th. 30 March 2025 fails because March has 31 days.
// 10 March 2025 is a Monday and the 16th a Sunday.
TEST(ReglasDeReporte, FiringDatesFollowTheCalendar) {
  const ReglaHorario ultimo{ReglaHorario::UltimoDia, 0}, lunes{ReglaHorario::Semanal, 1},
      quince{ReglaHorario::Mensual, 15};
  const struct {
    Fecha fecha;
    ReglaHorario regla;
    bool cumple;
  } casos[] = {
      {{2024, 2, 29}, ultimo, true}, {{2024, 2, 28}, ultimo, false}, {{2025, 2, 28}, ultimo, true},
      {{2025, 4, 30}, ultimo, true}, {{2025, 3, 30}, ultimo, false}, {{1900, 2, 28}, ultimo, true},
      {{2000, 2, 29}, ultimo, true}, {{2025, 3, 10}, lunes, true},   {{2025, 3, 16}, lunes, false},
      {{2025, 3, 15}, quince, true}, {{2025, 3, 16}, quince, false},
  };
  for (const auto& c : casos) {
    // The month and day are one-byte integers, which a stream would print as characters; int()
    // makes the failure message show numbers.
    EXPECT_EQ(reportes::fecha_cumple(c.fecha, c.regla), c.cumple)
        << c.fecha.anio << "-" << int(c.fecha.mes) << "-" << int(c.fecha.dia);
  }
}

// New York is at -05:00 in winter and -04:00 in summer. On 9 March 2025 the clock jumps from 02:00
// to 03:00, so 02:30 does not exist; read with -05:00 it becomes 07:30Z, which the clock there
// shows as 03:30. The next day the same 02:30 is 06:30Z. On 2 November 01:30 occurs at 05:30Z and
// again at 06:30Z, and the first is taken.
TEST(ReglasDeReporte, LocalTimesInGapsAndRepeatsFollowTheDtstartRule) {
  const date::time_zone* nueva_york = reportes::zona_de("America/New_York");
  // The pointer is dereferenced for each case below, so a zone that was not found has to end the
  // test here.
  ASSERT_NE(nueva_york, nullptr);
  const struct {
    Fecha fecha;
    int hora, minuto;
    const char* esperado;
  } casos[] = {
      {{2025, 3, 9}, 2, 30, "2025-03-09T07:30:00.000Z"},  // inside the spring gap: offset before it
      {{2025, 3, 10}, 2, 30, "2025-03-10T06:30:00.000Z"},
      {{2025, 11, 2}, 1, 30, "2025-11-02T05:30:00.000Z"},  // repeated: the earlier one
      {{2025, 11, 2}, 2, 0, "2025-11-02T07:00:00.000Z"},
      {{2025, 1, 15}, 0, 0, "2025-01-15T05:00:00.000Z"},
      // Past the last change the tzdata file lists (2037): the rule at its end still brings summer time.
      {{2100, 7, 1}, 2, 30, "2100-07-01T06:30:00.000Z"},
      {{2100, 3, 14}, 2, 30, "2100-03-14T07:30:00.000Z"},
      {{2100, 11, 7}, 1, 30, "2100-11-07T05:30:00.000Z"},
  };
  for (const auto& c : casos) {
    const auto momento = reportes::instante(c.fecha, c.hora, c.minuto, *nueva_york);
    ASSERT_TRUE(momento.has_value()) << momento.error();
    EXPECT_EQ(reportes::texto_de_instante(*momento), c.esperado);
  }
}

// Costa Rica stays at -06:00, so 08:00 there is 14:00Z. An anchor at exactly 14:00Z moves to the
// next day, which keeps a firing used as the next anchor from repeating itself. An anchor one
// nanosecond earlier still fires that day, so its fraction must not be rounded up. In the Madrid
// row the clocks change on Sunday 30 March, hence 07:15 on Monday the 31st is 05:15Z, at +02:00.
TEST(ReglasDeReporte, NextFiringIsStrictlyAfterTheAnchorAtTheSameWallClock) {
  const struct {
    const char* regla;
    const char* hora;
    const char* zona;
    const char* ancla;
    // Nullopt is a successful result with no firing, distinct from an error. The last two rows
    // pair a rule or time that cannot be read with a bad zone and a bad anchor: getting no error
    // shows that rule and time are judged first.
    std::optional<std::string> esperado;
  } casos[] = {
      {"FREQ=DAILY", "08:00", "America/Costa_Rica", "2025-03-10T15:00:00.000Z", "2025-03-11T14:00:00.000Z"},
      {"FREQ=DAILY", "08:00", "America/Costa_Rica", "2025-03-10T13:59:59.999Z", "2025-03-10T14:00:00.000Z"},
      {"FREQ=DAILY", "08:00", "America/Costa_Rica", "2025-03-10T14:00:00.000Z", "2025-03-11T14:00:00.000Z"},
      {"FREQ=DAILY", "08:00", "America/Costa_Rica", "2025-03-10T13:59:59.999999999Z", "2025-03-10T14:00:00.000Z"},
      // The anchor's local date is the zone's, not UTC's: 01:00Z on the 11th is still the 10th in Costa Rica.
      {"FREQ=DAILY", "20:00", "America/Costa_Rica", "2025-03-11T01:00:00.000Z", "2025-03-11T02:00:00.000Z"},
      {"FREQ=DAILY", "08:00", "America/Costa_Rica", "2025-03-10T09:00:00.000-05:00", "2025-03-11T14:00:00.000Z"},
      {"FREQ=DAILY", "02:30", "America/New_York", "2025-03-09T05:00:00.000Z", "2025-03-09T07:30:00.000Z"},
      {"FREQ=DAILY", "02:30", "America/New_York", "2025-03-09T07:30:00.000Z", "2025-03-10T06:30:00.000Z"},
      {"FREQ=DAILY", "01:30", "America/New_York", "2025-11-02T04:00:00.000Z", "2025-11-02T05:30:00.000Z"},
      // Between the two 01:30s: the repeated one never fires, the next is on 3 November.
      {"FREQ=DAILY", "01:30", "America/New_York", "2025-11-02T05:30:00.000Z", "2025-11-03T06:30:00.000Z"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "09:00", "UTC", "2024-02-01T00:00:00.000Z", "2024-02-29T09:00:00.000Z"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "09:00", "UTC", "2025-02-01T00:00:00.000Z", "2025-02-28T09:00:00.000Z"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "09:00", "UTC", "2025-04-01T00:00:00.000Z", "2025-04-30T09:00:00.000Z"},
      {"FREQ=WEEKLY;BYDAY=MO", "07:15", "Europe/Madrid", "2025-03-26T12:00:00.000Z", "2025-03-31T05:15:00.000Z"},
      {"FREQ=DAILY", "8:00", "Mars/Olympus", "no es una fecha", std::nullopt},
      {"FREQ=DAILY;INTERVAL=1", "08:00", "Mars/Olympus", "no es una fecha", std::nullopt},
  };
  for (const auto& c : casos) {
    const auto r = reportes::siguiente(c.regla, c.hora, c.zona, c.ancla);
    // Two layers are opened in turn: this one holds the error text, and the optional inside it is
    // compared with the expected firing on the next line.
    ASSERT_TRUE(r.has_value()) << c.ancla << ": " << r.error();
    EXPECT_EQ(*r, c.esperado) << c.regla << " " << c.hora << " " << c.zona << " " << c.ancla;
  }
}

// Zone names are matched with their case, and a path is just another unknown name. An anchor needs
// the "T", seconds, an offset written as Z or with a colon, at least one digit after a decimal
// point, a date that exists and an hour below 24. The error quotes the input unchanged.
TEST(ReglasDeReporte, NextFiringNamesWhatItCannotRead) {
  const struct {
    const char* zona;
    const char* ancla;
    const char* error;
  } casos[] = {
      {"Mars/Olympus", "2025-03-10T15:00:00.000Z", "zona desconocida: 'Mars/Olympus'"},
      {"america/costa_rica", "2025-03-10T15:00:00.000Z", "zona desconocida: 'america/costa_rica'"},
      {"../../etc/passwd", "2025-03-10T15:00:00.000Z", "zona desconocida: '../../etc/passwd'"},
      {"America/Costa_Rica", "2025-03-10 15:00", "instante ilegible: '2025-03-10 15:00'"},
      {"America/Costa_Rica", "2025-03-10T15:00:00", "instante ilegible: '2025-03-10T15:00:00'"},
      {"America/Costa_Rica", "2025-02-30T15:00:00Z", "instante ilegible: '2025-02-30T15:00:00Z'"},
      {"America/Costa_Rica", "2025-03-10T24:00:00Z", "instante ilegible: '2025-03-10T24:00:00Z'"},
      {"America/Costa_Rica", "2025-03-10T15:00:00.Z", "instante ilegible: '2025-03-10T15:00:00.Z'"},
      {"America/Costa_Rica", "2025-03-10T15:00:00+0100", "instante ilegible: '2025-03-10T15:00:00+0100'"},
  };
  for (const auto& c : casos) {
    // Rule and time are valid here on purpose: with either unreadable, the call would return an
    // empty success before looking at zone or anchor.
    const auto r = reportes::siguiente("FREQ=DAILY", "08:00", c.zona, c.ancla);
    ASSERT_FALSE(r.has_value()) << c.ancla;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ReglasDeReporte, DatesStopAtTheEdgesOfTheSupportedYears) {
  // No firing on the last supported day, and the next date does not exist.
  const auto tarde = reportes::siguiente("FREQ=MONTHLY;BYMONTHDAY=1", "08:00", "UTC", "9999-12-31T12:00:00.000Z");
  // Day 1 next falls on 1 January 10000. Running out of dates is an error, not the empty success
  // given for an unreadable rule.
  ASSERT_FALSE(tarde.has_value());
  EXPECT_TRUE(tarde.error().starts_with("fecha fuera de rango: ")) << tarde.error();
  const auto ultimo = reportes::siguiente("FREQ=DAILY", "13:00", "UTC", "9999-12-31T12:00:00.000Z");
  ASSERT_TRUE(ultimo.has_value()) << ultimo.error();
  // The edge day itself can still fire: 13:00 comes after the 12:00 anchor, so no later date is
  // needed.
  EXPECT_EQ(*ultimo, "9999-12-31T13:00:00.000Z");

  // Honolulu's 20:00 on the last supported day is already past it in UTC.
  const auto pasado = reportes::siguiente("FREQ=DAILY", "20:00", "Pacific/Honolulu", "9999-12-31T07:00:00.000Z");
  // Honolulu is at -10:00, so the anchor is 21:00 on 30 December there and that day's 20:00 has
  // gone by. The 20:00 of the 31st would be 06:00Z on 1 January 10000, outside the range although
  // its local date is inside.
  ASSERT_FALSE(pasado.has_value());
  EXPECT_TRUE(pasado.error().starts_with("fecha fuera de rango: ")) << pasado.error();
  // Two hours earlier it is 19:00 on the 30th in Honolulu, so that evening's firing, 06:00Z on the
  // 31st, still lies ahead.
  const auto antes = reportes::siguiente("FREQ=DAILY", "20:00", "Pacific/Honolulu", "9999-12-31T05:00:00.000Z");
  ASSERT_TRUE(antes.has_value()) << antes.error();
  EXPECT_EQ(*antes, "9999-12-31T06:00:00.000Z");

  // Fecha can hold a date that does not exist, so instante has to report 30 February itself and
  // not roll it into March.
  const auto inexistente = reportes::instante(Fecha{2025, 2, 30}, 8, 0, *reportes::zona_de("UTC"));
  ASSERT_FALSE(inexistente.has_value());
  EXPECT_TRUE(inexistente.error().starts_with("no pude ubicar la hora local: ")) << inexistente.error();

  // The firing before 10 January -9999 would be 15 December of the year -10000, below the lowest
  // supported year.
  const auto temprano = reportes::periodo(ReglaHorario{ReglaHorario::Mensual, 15}, Fecha{-9999, 1, 10});
  ASSERT_FALSE(temprano.has_value());
  EXPECT_TRUE(temprano.error().starts_with("fecha fuera de rango: ")) << temprano.error();
}

// The period ends on the day of the run and starts the day after the latest firing date strictly
// before it. On Monday 10 March the previous Monday is the 3rd, giving 4 to 10. The run need not
// fall on a firing date: Thursday the 13th gives 11 to 13. With the last-day rule, a run on 1
// March 2024 follows 29 February and covers a single day.
TEST(ReglasDeReporte, PeriodRunsFromTheDayAfterThePreviousFiring) {
  using P = reportes::Periodo;
  const struct {
    const char* regla;
    Fecha dia;
    P periodo;
  } casos[] = {
      {"FREQ=DAILY", {2025, 3, 1}, P{{2025, 3, 1}, {2025, 3, 1}}},
      {"FREQ=WEEKLY;BYDAY=MO", {2025, 3, 10}, P{{2025, 3, 4}, {2025, 3, 10}}},
      {"FREQ=WEEKLY;BYDAY=MO", {2025, 3, 13}, P{{2025, 3, 11}, {2025, 3, 13}}},
      {"FREQ=MONTHLY;BYMONTHDAY=1", {2025, 3, 1}, P{{2025, 2, 2}, {2025, 3, 1}}},
      {"FREQ=MONTHLY;BYMONTHDAY=15", {2025, 3, 1}, P{{2025, 2, 16}, {2025, 3, 1}}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", {2025, 3, 31}, P{{2025, 3, 1}, {2025, 3, 31}}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", {2024, 3, 1}, P{{2024, 3, 1}, {2024, 3, 1}}},
      {"FREQ=DAILY", {2025, 1, 1}, P{{2025, 1, 1}, {2025, 1, 1}}},
  };
  for (const auto& c : casos) {
    // The rule is dereferenced unchecked, so each text in this table must be one that
    // parsear_regla accepts.
    const auto r = reportes::periodo(*reportes::parsear_regla(c.regla), c.dia);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.periodo) << c.regla << " " << c.dia.anio << "-" << int(c.dia.mes) << "-" << int(c.dia.dia);
  }
}

// The mark gets "+0" only when it stands alone. A letter (also a non-ASCII one such as "ñ"),
// digit, underscore or slash touching it leaves it as it is. So does an offset after it, even past
// spaces or a no-break space and with a Unicode minus or dash as its sign. In "hora UTC (UTC+0)"
// the offset already follows in brackets. Bytes that are not valid UTF-8 pass through unchanged.
TEST(ReglasDeReporte, BareUtcGetsAZeroOffset) {
  const struct {
    const char* entrada;
    const char* salida;
  } casos[] = {
      {"hora UTC.", "hora UTC+0."},
      {"UTC", "UTC+0"},
      {"Horario: UTC, 14:00", "Horario: UTC+0, 14:00"},
      {"(UTC)", "(UTC+0)"},
      {"UTC y UTC", "UTC+0 y UTC+0"},
      {"UTC-6", "UTC-6"},
      {"UTC+2", "UTC+2"},
      {"UTC −6", "UTC −6"},
      {"UTC\u00a0\u2013 6", "UTC\u00a0\u2013 6"},
      {"UTC  +3", "UTC  +3"},
      {"UTCX", "UTCX"},
      {"UTC_OFFSET", "UTC_OFFSET"},
      {"7UTC", "7UTC"},
      {"ñUTC", "ñUTC"},
      {"GMT/UTC", "GMT/UTC"},
      {"hora UTC (UTC+0)", "hora UTC (UTC+0)"},
      {"UTCUTC", "UTCUTC"},
      {"\xff UTC \xe2\x82", "\xff UTC+0 \xe2\x82"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(reportes::utc_suelto(c.entrada), c.salida) << c.entrada;
}

TEST(ReglasDeReporte, ReportIsReadFromItsRowLeniently) {
  const nlohmann::json fila = {{"id", "sk_1"},
                               {"nombre", "Ventas"},
                               {"contenido", "Resumen"},
                               {"regla_rrule", "FREQ=WEEKLY;BYDAY=FR"},
                               {"hora_local", "08:00"},
                               {"zona_iana", "America/Costa_Rica"},
                               {"ancla", "2025-03-01T00:00:00.000Z"},
                               {"updated_at", "2025-02-01T00:00:00.000Z"},
                               {"destino_email", "[\"a@b.cr\"]"},
                               {"destino_whatsapp", nullptr}};
  // The second argument is the anchor for rows that have none. This row has its own, so the 2020
  // date must not show up in the result.
  const auto skill = reportes::skill_de(fila, "2020-01-01T00:00:00.000Z");
  ASSERT_TRUE(skill.has_value());
  EXPECT_EQ(skill->id, "sk_1");
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(skill->regla, (ReglaHorario{ReglaHorario::Semanal, 5}));
  EXPECT_EQ(skill->ancla, "2025-03-01T00:00:00.000Z");
  // The address list stays the JSON text found in the column; it is not parsed at this point.
  EXPECT_EQ(skill->destino_email, "[\"a@b.cr\"]");
  EXPECT_EQ(skill->destino_whatsapp, std::nullopt);

  nlohmann::json sin_ancla = fila;
  // A null anchor falls back to the second argument, and a name of the wrong type becomes empty:
  // neither makes the row unusable.
  sin_ancla["ancla"] = nullptr;
  sin_ancla["nombre"] = 7;
  const auto otra = reportes::skill_de(sin_ancla, "2020-01-01T00:00:00.000Z");
  ASSERT_TRUE(otra.has_value());
  EXPECT_EQ(otra->ancla, "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(otra->nombre, "");

  // Id and rule are the strict fields. A numeric id is not turned into text, and without a rule
  // there is no report, so both rows give nullopt.
  nlohmann::json id_numerico = fila;
  id_numerico["id"] = 5;
  EXPECT_FALSE(reportes::skill_de(id_numerico, "").has_value());
  nlohmann::json sin_regla = fila;
  sin_regla["regla_rrule"] = nullptr;
  EXPECT_FALSE(reportes::skill_de(sin_regla, "").has_value());
}

}  // namespace
