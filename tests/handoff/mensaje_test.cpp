/*
 * Checks which text a customer receives on a hand-over, depending on the agent's service hours,
 * time zone and channel. The small functions are tested first: momento_en turns an instant into a
 * local weekday and time, and franja_activa looks for a slot that covers it. The database tests
 * then write a configuration row and pass a fixed clock to mensaje_de_derivacion_para, so the
 * outcome does not depend on when they run.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <date/date.h>

#include "src/handoff/mensaje.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;
using prueba_handoff::AHORA;

// An instant given as the local time of Bogotá (UTC-5 all year).
std::chrono::system_clock::time_point en_bogota(date::year_month_day dia, int hora, int minuto) {
  // Local time plus five hours is UTC. Hours past 24 simply carry over: Sunday 23:59 becomes
  // Monday 04:59 UTC.
  return date::sys_days(dia) + std::chrono::hours(hora + 5) + std::chrono::minutes(minuto);
}
// A Monday and the Sunday before it, which the slots number as day 1 and day 0.
constexpr auto LUNES = date::year{2026} / 12 / 14;
constexpr auto DOMINGO = date::year{2026} / 12 / 13;

const json HORARIO_HANDOFF = json::parse(R"({"enabled":true,"slots":[{"day":1,"start":"09:00","end":"17:00"}]})");

TEST(FranjaActiva, TheStartMinuteBelongsToTheSlotAndTheEndMinuteDoesNot) {
  struct Caso {
    const char* horario;
    std::int64_t dia;
    const char* hora;
    bool esperado;
  };
  // A slot covers start <= time < end on its own day, so 22:00 to 02:00 covers nothing: 23:00 is
  // not before 02:00. A day written as 1.0 is not an integer in JSON and does not match. Missing
  // or malformed slots count as no coverage, not as an error.
  const std::vector<Caso> casos = {
      {R"({"slots":[{"day":1,"start":"09:00","end":"17:00"}]})", 1, "09:00", true},
      {R"({"slots":[{"day":1,"start":"09:00","end":"17:00"}]})", 1, "16:59", true},
      {R"({"slots":[{"day":1,"start":"09:00","end":"17:00"}]})", 1, "17:00", false},
      {R"({"slots":[{"day":1,"start":"09:00","end":"17:00"}]})", 0, "10:00", false},
      {R"({"slots":[{"day":1,"start":"22:00","end":"02:00"}]})", 1, "23:00", false},
      {R"({"slots":[{"day":1.0,"start":"09:00","end":"17:00"}]})", 1, "10:00", false},
      {R"({"slots":[{"day":1,"start":"09:00","end":"12:00"},{"day":1,"start":"14:00","end":"18:00"}]})", 1, "15:00",
       true},
      {R"({"slots":[]})", 1, "10:00", false},
      {R"({"slots":"lunes"})", 1, "10:00", false},
      {R"({})", 1, "10:00", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(handoff::franja_activa(json::parse(c.horario), c.dia, c.hora), c.esperado) << c.horario << " " << c.hora;
  }
}

TEST(FranjaActiva, TheLocalMomentIsTheAgentsZoneAndAnUnknownZoneGivesNone) {
  EXPECT_EQ(handoff::momento_en("America/Bogota", en_bogota(LUNES, 9, 0)),
            std::pair(std::int64_t{1}, std::string("09:00")));
  // In UTC this instant is already Monday, so day 0 shows that the conversion comes before the
  // weekday is taken. The spaces around the zone name are ignored.
  EXPECT_EQ(handoff::momento_en(" America/Bogota ", en_bogota(DOMINGO, 23, 59)),
            std::pair(std::int64_t{0}, std::string("23:59")));
  // An unknown or empty zone gives no moment, leaving the choice of a substitute to the caller.
  EXPECT_EQ(handoff::momento_en("Marte/Olympus", en_bogota(LUNES, 9, 0)), std::nullopt);
  EXPECT_EQ(handoff::momento_en("", en_bogota(LUNES, 9, 0)), std::nullopt);
}

class MensajeDeDerivacion : public prueba_handoff::MundoHandoff {
 protected:
  // The defaults describe an agent with only a general text and Monday hours; each case overrides
  // just the fields it is about. The spaces around the general text make every use of it check the
  // trimming too.
  struct Config {
    std::string general = "  Te paso con una persona  ";
    std::string por_canal = "{}";
    json horario = HORARIO_HANDOFF;
    std::string fuera = {};
    std::string fuera_por_canal = "{}";
    std::string zona = "America/Bogota";
  };
  void configurar(const Config& c) {
    // Called once per case in a loop, so the previous row is removed to leave a single
    // configuration for the agent.
    ejecutar("DELETE FROM dulvo_agente_config");
    ejecutar(
        "INSERT INTO dulvo_agente_config (agente_id, send_to_human_message, send_to_human_message_by_channel, "
        "send_to_human_hours, send_to_human_message_out_of_hours, send_to_human_message_out_of_hours_by_channel, "
        "timezone, updated_at) VALUES ('A', ?, ?, ?, ?, ?, ?, ?)",
        json::array({c.general, c.por_canal, c.horario.dump(), c.fuera, c.fuera_por_canal, c.zona, AHORA}));
  }
  std::string mensaje(std::chrono::system_clock::time_point t) {
    // The clock is passed as a function, which fixes the moment of the decision at t.
    auto r = handoff::mensaje_de_derivacion_para(db(), "A", "whatsapp", [t] { return t; });
    EXPECT_TRUE(r) << r.error();
    // The substitute text keeps a failed call from being dereferenced and matches none of the
    // expected messages.
    return r.value_or("<error>");
  }
};

TEST_F(MensajeDeDerivacion, TheServiceHoursOfTheAgentsZoneChooseTheTextInTheFallbackOrder) {
  const auto lunes_a = [](int h, int m) { return en_bogota(LUNES, h, m); };
  struct Caso {
    const char* nombre;
    Config config;
    std::chrono::system_clock::time_point cuando;
    std::string esperado;
  };
  // Holds both out-of-hours texts, so a result outside the hours shows that the channel's one is
  // preferred.
  const Config con_fuera{.fuera = "Fuera de horario", .fuera_por_canal = R"({"whatsapp":"Fuera por WhatsApp"})"};
  const json cruza = json::parse(R"({"enabled":true,"slots":[{"day":1,"start":"22:00","end":"02:00"}]})");
  const json fraccion = json::parse(R"({"enabled":true,"slots":[{"day":1.0,"start":"09:00","end":"17:00"}]})");
  const json vacio = json::parse(R"({"enabled":true,"slots":[]})");
  // Enabled is the string "true" and not the boolean, so the hours are not applied and even 03:00
  // gets the normal text.
  const json apagado = json::parse(R"({"enabled":"true","slots":[]})");
  // Inside the hours the channel text comes before the general one. Outside, the order is the
  // channel's out-of-hours text, the general out-of-hours text, the channel text and then the
  // general text. One value that is not a string voids its whole map, even for other channels. The
  // cases without a known zone use an empty slot list, so every readable time is outside and the
  // real clock cannot change the result.
  const std::vector<Caso> casos = {
      {"lunes 09:00 dentro", {.por_canal = R"({"whatsapp":"Por WhatsApp"})"}, lunes_a(9, 0), "Por WhatsApp"},
      {"lunes 16:59 dentro", con_fuera, lunes_a(16, 59), "Te paso con una persona"},
      {"lunes 17:00 fuera", con_fuera, lunes_a(17, 0), "Fuera por WhatsApp"},
      {"domingo fuera", con_fuera, en_bogota(DOMINGO, 10, 0), "Fuera por WhatsApp"},
      {"la franja que cruza la medianoche nunca cubre", {.horario = cruza, .fuera = "Fuera"}, lunes_a(23, 0), "Fuera"},
      {"un día 1.0 no cuenta", {.horario = fraccion, .fuera = "Fuera"}, lunes_a(10, 0), "Fuera"},
      {"sin franjas todo es fuera", {.horario = vacio, .fuera = "Fuera"}, lunes_a(10, 0), "Fuera"},
      // Without a known zone the computer's own clock decides; a moment it could not read would count as inside.
      {"sin zona, la hora del equipo", {.horario = vacio, .fuera = "Fuera", .zona = ""}, lunes_a(10, 0), "Fuera"},
      {"zona desconocida, la hora del equipo",
       {.horario = vacio, .fuera = "Fuera", .zona = "Marte/Olympus"},
       lunes_a(10, 0),
       "Fuera"},
      {"horario que no está encendido",
       {.horario = apagado, .fuera = "Fuera"},
       lunes_a(3, 0),
       "Te paso con una persona"},
      {"fuera: sin texto de fuera del canal va el general de fuera",
       {.fuera = "  Fuera  ", .fuera_por_canal = R"({"web":"Fuera web"})"},
       lunes_a(20, 0),
       "Fuera"},
      {"fuera: sin textos de fuera va el del canal",
       {.por_canal = R"({"whatsapp":"Por WhatsApp"})"},
       lunes_a(20, 0),
       "Por WhatsApp"},
      {"fuera: solo el general", {}, lunes_a(20, 0), "Te paso con una persona"},
      {"un valor numérico anula el mapa entero",
       {.por_canal = R"({"whatsapp":"Por WhatsApp","web":5})"},
       lunes_a(10, 0),
       "Te paso con una persona"},
      {"fuera con un mapa de fuera inválido",
       {.fuera_por_canal = R"({"whatsapp":["x"]})"},
       lunes_a(20, 0),
       "Te paso con una persona"},
      {"canal en blanco no cuenta", {.por_canal = R"({"whatsapp":"   "})"}, lunes_a(10, 0), "Te paso con una persona"},
      {"el nombre del canal distingue mayúsculas",
       {.por_canal = R"({"WhatsApp":"Otro"})"},
       lunes_a(10, 0),
       "Te paso con una persona"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    configurar(c.config);
    EXPECT_EQ(mensaje(c.cuando), c.esperado);
  }
}

TEST_F(MensajeDeDerivacion, WithoutARowTheTextIsEmptyAndAnOldSchemaGivesTheTrimmedGeneralText) {
  // An agent without configuration is not an error; the message is just empty.
  EXPECT_EQ(mensaje(en_bogota(LUNES, 10, 0)), "");

  // A store from before the per-channel texts and the hours.
  ejecutar("ALTER TABLE dulvo_agente_config DROP COLUMN send_to_human_message_by_channel");
  ejecutar(
      "INSERT INTO dulvo_agente_config (agente_id, send_to_human_message, timezone, updated_at) VALUES ('A', ?, ?, ?)",
      json::array({"  Ya te atiende alguien \n", "America/Bogota", AHORA}));
  // Monday 20:00 would be outside the usual hours, but with the channel column gone only the
  // general text is used, trimmed of its spaces and line break.
  auto r = handoff::mensaje_de_derivacion_para(db(), "A", "whatsapp", [] { return en_bogota(LUNES, 20, 0); });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Ya te atiende alguien");
}

}  // namespace
