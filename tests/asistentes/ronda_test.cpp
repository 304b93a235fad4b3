// The reports loop and the owner's manual runs on a real store with the fake engine: missed occurrences across clock
// changes, the engine or the analyst unavailable, generation failing until its six hours are over, an edit during
// generation, the run record's reservation and verdict, and manual runs that never move the schedule.
#include "src/asistentes/ronda.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "src/asistentes/corrida_manual.h"
#include "src/asistentes/corridas.h"
#include "src/asistentes/orvia_vuelo.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/reloj_almacen.h"
#include "tests/asistentes/motor_falso.h"

namespace {

using nlohmann::json;

// The runs of a report as (programado_para, estado) pairs, oldest first; manual runs last.
json corridas_de(const json& filas) {
  json r = json::array();
  for (const auto& f : filas) r.push_back(json::array({f["programado_para"], f["estado"]}));
  return r;
}

}  // namespace

class ReportesProgramados : public prueba_asistentes::AgenteConMotorFalso {
 protected:
  ReportesProgramados() {
    escenario({{"plan", json{{"consultas", json::array()}}}, {"respuesta", "Resumen: todo en orden."}});
  }
  void reporte(const std::string& id, const std::string& regla, const std::string& hora, const std::string& zona,
               const json& ultimo, const std::string& updated_at, const std::string& whatsapp = R"(["50688881111"])") {
    sql("INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, regla_rrule, hora_local, zona_iana, "
        "destino_whatsapp, ultimo_disparo, created_at, updated_at) VALUES (?, 'a1', ?, 'Ventas', 'Totales del día', "
        "?, ?, ?, ?, ?, 'h', ?)",
        json::array({id, id, regla, hora, zona, whatsapp, ultimo, updated_at}));
  }
  json skill(const std::string& id) {
    return filas("SELECT proxima_utc, ultimo_disparo FROM dulvo_orvia_skill WHERE id = ?", json::array({id}))[0];
  }
  json corridas(const std::string& id) {
    return corridas_de(
        filas("SELECT programado_para, estado FROM dulvo_orvia_corrida WHERE skill_id = ? "
              "ORDER BY programado_para IS NULL, programado_para",
              json::array({id})));
  }
  void pasada(const std::string& ahora) {
    const auto r = reportes::pasada_en(store_.db(), "a1", ahora);
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(ReportesProgramados, MissedOccurrencesAreSkippedAndTheLatestRunsAcrossClockChanges) {
  const struct {
    std::string nombre, hora, ultimo, updated_at, ahora;
    json corridas;
    std::string proxima, ultimo_despues;
  } casos[] = {
      // New York springs forward on 9 March 2025: 02:30 does not exist that day and takes the offset before the gap.
      {"primavera", "02:30", "2025-03-06T07:30:00.000Z", "2025-03-01T00:00:00.000Z", "2025-03-10T16:00:00.000Z",
       json::array(
           {json::array({"2025-03-07T07:30:00.000Z", "saltado"}), json::array({"2025-03-08T07:30:00.000Z", "saltado"}),
            json::array({"2025-03-09T07:30:00.000Z", "saltado"}), json::array({"2025-03-10T06:30:00.000Z", "ok"})}),
       "2025-03-11T06:30:00.000Z", "2025-03-10T06:30:00.000Z"},
      // It falls back on 2 November: 01:30 happens twice and runs once, at its earlier instant.
      {"otono", "01:30", "2025-11-01T05:30:00.000Z", "2025-10-01T00:00:00.000Z", "2025-11-02T12:00:00.000Z",
       json::array({json::array({"2025-11-02T05:30:00.000Z", "ok"})}), "2025-11-03T06:30:00.000Z",
       "2025-11-02T05:30:00.000Z"},
      // Made after today's time: nothing is caught up from before it was made.
      {"nuevo", "02:30", "", "2025-03-10T15:00:00.000Z", "2025-03-10T16:00:00.000Z", json::array(),
       "2025-03-11T06:30:00.000Z", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    reporte(c.nombre, "FREQ=DAILY", c.hora, "America/New_York", c.ultimo.empty() ? json(nullptr) : json(c.ultimo),
            c.updated_at);
    pasada(c.ahora);
    EXPECT_EQ(corridas(c.nombre), c.corridas);
    const json s = skill(c.nombre);
    EXPECT_EQ(s["proxima_utc"], c.proxima);
    EXPECT_EQ(s["ultimo_disparo"], c.ultimo_despues.empty() ? json(c.ultimo.empty() ? json(nullptr) : json(c.ultimo))
                                                            : json(c.ultimo_despues));
    if (!c.corridas.empty()) {
      EXPECT_EQ(filas("SELECT motivo, salida, entregado_a FROM dulvo_orvia_corrida WHERE estado = 'ok'"),
                json::parse(R"([{"motivo":null,"salida":"Resumen: todo en orden.",
                                 "entregado_a":"[\"whatsapp:50688881111:encolado\"]"}])"));
    }
    // A second cycle at the same time adds nothing.
    pasada(c.ahora);
    EXPECT_EQ(corridas(c.nombre), c.corridas);
    sql("DELETE FROM dulvo_orvia_skill");
  }
  // Each run's notice went out once, under its run key.
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 2);
  EXPECT_NE(prompts().at(1).find("el día 2025-03-10"), std::string::npos);
}

TEST_F(ReportesProgramados, AnUnusableEngineOrABusyAnalystLeavesTheOccurrenceDueWithoutATrace) {
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2025-03-09T00:00:00.000Z", "2025-03-01T00:00:00.000Z");
  motor_en(motor::Estado::inservible);
  pasada("2025-03-10T03:00:00.000Z");  // 21:00 local
  EXPECT_EQ(skill("r")["proxima_utc"], "2025-03-10T00:00:00.000Z");
  {
    motor_en(motor::Estado::disponible);
    auto vuelo = orvia::Vuelo::tomar();
    ASSERT_TRUE(vuelo);
    pasada("2025-03-10T03:00:00.000Z");
  }
  EXPECT_EQ(corridas("r"), json::array());
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(bitacora().find("reporte_"), std::string::npos) << bitacora();
  pasada("2025-03-10T03:10:00.000Z");
  EXPECT_EQ(corridas("r"), json::array({json::array({"2025-03-10T00:00:00.000Z", "ok"})}));
  EXPECT_EQ(skill("r")["proxima_utc"], "2025-03-11T00:00:00.000Z");
  EXPECT_EQ(orvia::ORVIA_EN_VUELO.load(), 0);
}

TEST_F(ReportesProgramados, FailingGenerationIsRetriedEveryTenMinutesThenClosedAfterSixHours) {
  prueba::dejar(hogar_.hogar() / ".codex/cache/escenario.json", json{{"modo", "blanco"}}.dump());
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2025-03-09T00:00:00.000Z", "2025-03-01T00:00:00.000Z");
  pasada("2025-03-10T00:00:30.000Z");
  EXPECT_EQ(skill("r")["proxima_utc"], "2025-03-10T00:10:30.000Z") << bitacora();
  EXPECT_EQ(corridas("r"), json::array());
  EXPECT_NE(bitacora().find("reporte_generacion_reintento"), std::string::npos);
  pasada("2025-03-10T05:59:59.000Z");
  EXPECT_EQ(skill("r")["proxima_utc"], "2025-03-10T06:09:59.000Z");
  pasada("2025-03-10T06:10:00.000Z");
  const json fila = filas("SELECT programado_para, estado, motivo, entregado_a FROM dulvo_orvia_corrida")[0];
  EXPECT_EQ(fila["programado_para"], "2025-03-10T00:00:00.000Z");
  EXPECT_EQ(fila["estado"], "fallo");
  EXPECT_TRUE(fila["motivo"].is_string() && fila["motivo"].get<std::string>().starts_with("TL_ORVIA")) << fila;
  EXPECT_EQ(fila["entregado_a"], "[]");
  EXPECT_EQ(skill("r"), json::parse(R"({"proxima_utc":"2025-03-11T00:00:00.000Z",
                                        "ultimo_disparo":"2025-03-10T00:00:00.000Z"})"));
}

TEST_F(ReportesProgramados, AnOccurrenceWithARowIsNeverRunAgainAndAnEditDuringGenerationDeliversNothing) {
  // Reserved by a pass that was cut off: the row stays an interrupted failure and the report moves on.
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2025-03-09T00:00:00.000Z", "2025-03-01T00:00:00.000Z");
  const auto id = reportes::reservar(store_.db(), "r", "2025-03-10T00:00:00.000Z", "2025-03-10T00:00:01.000Z");
  ASSERT_TRUE(id && *id) << (id ? "" : id.error());
  EXPECT_TRUE(id->value().starts_with("mc_") && id->value().size() == 27);
  const auto otra = reportes::reservar(store_.db(), "r", "2025-03-10T00:00:00.000Z", "2025-03-10T00:00:02.000Z");
  ASSERT_TRUE(otra);
  EXPECT_EQ(*otra, std::nullopt);
  pasada("2025-03-10T01:00:00.000Z");
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(filas("SELECT motivo FROM dulvo_orvia_corrida")[0]["motivo"],
            "la corrida se interrumpió: no se sabe qué alcanzó a salir");
  EXPECT_EQ(skill("r")["ultimo_disparo"], "2025-03-10T00:00:00.000Z");

  // The owner edits the report while the engine plans: the fake holds its first run until the test lets it go.
  const auto continuar = hogar_.hogar() / "continuar";
  ASSERT_EQ(::mkfifo(continuar.c_str(), 0600), 0);
  escenario({{"plan", json{{"consultas", json::array()}}}, {"continuar", continuar.string()}});
  std::expected<void, std::string> r;
  std::thread hilo([&] { r = reportes::pasada_en(store_.db(), "a1", "2025-03-11T01:00:00.000Z"); });
  const int fd = ::open(continuar.c_str(), O_WRONLY);  // returns once the engine's first run waits on it
  ASSERT_GE(fd, 0);
  escenario({{"plan", json{{"consultas", json::array()}}}});
  sql("UPDATE dulvo_orvia_skill SET updated_at = '2025-03-11T00:59:00.000Z' WHERE id = 'r'");
  ::close(fd);
  hilo.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_orvia_corrida")[0]["n"], 1);
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 0);
  EXPECT_EQ(skill("r")["proxima_utc"], nullptr);
}

TEST(VeredictoDeCorrida, AnyoneReachedIsOkAndTheFailuresAreTheMotive) {
  const struct {
    std::size_t alcanzados;
    std::vector<std::string> fallos;
    std::string estado, motivo;
  } casos[] = {
      {2, {}, "ok", ""},
      {1, {"correo b@x.test: rechazo"}, "ok", "correo b@x.test: rechazo"},
      {0, {"correo a@x.test: red", "whatsapp 5: error"}, "fallo", "correo a@x.test: red; whatsapp 5: error"},
      {0, {}, "fallo", "sin destinatarios válidos"},
  };
  for (const auto& c : casos) {
    const auto v = reportes::veredicto(c.alcanzados, c.fallos);
    EXPECT_EQ(v.estado, c.estado);
    EXPECT_EQ(v.motivo, c.motivo);
  }
  EXPECT_FALSE(reportes::ya_avisada("prueba:una"));
  EXPECT_TRUE(reportes::ya_avisada("prueba:una"));
}

TEST_F(ReportesProgramados, AManualRunCoversThePeriodEndingTodayAndNeverMovesTheSchedule) {
  // A weekly Monday report sent by hand on Thursday 13 March 2025 covers Tuesday to Thursday.
  reporte("r", "FREQ=WEEKLY;BYDAY=MO", "08:00", "America/New_York", "2025-03-10T12:00:00.000Z",
          "2025-03-01T00:00:00.000Z");
  sql("UPDATE dulvo_orvia_skill SET proxima_utc = '2025-03-17T12:00:00.000Z'");
  const json antes = skill("r");
  const auto r = reportes::correr_manual_en(store_.db(), "a1", "r", "2025-03-13T15:00:00.000Z");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(reportes::a_json(*r).dump(),
            R"({"estado":"ok","motivo":"","entregadoA":["whatsapp:50688881111:encolado"]})");
  EXPECT_EQ(skill("r"), antes);
  EXPECT_NE(prompts().at(1).find("del 2025-03-11 al 2025-03-13, ambos inclusive"), std::string::npos);
  // A second click is a second run with its own key.
  ASSERT_TRUE(reportes::correr_manual_en(store_.db(), "a1", "r", "2025-03-13T15:01:00.000Z"));
  EXPECT_EQ(corridas("r"), json::array({json::array({nullptr, "ok"}), json::array({nullptr, "ok"})}));
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 2);

  // Nobody to send to is a failed run, not an error of the command.
  sql("UPDATE dulvo_orvia_skill SET destino_whatsapp = '[]'");
  const auto nadie = reportes::correr_manual_en(store_.db(), "a1", "r", "2025-03-13T15:02:00.000Z");
  ASSERT_TRUE(nadie) << nadie.error();
  EXPECT_EQ(reportes::a_json(*nadie).dump(),
            R"({"estado":"fallo","motivo":"sin destinatarios válidos","entregadoA":[]})");
}

TEST_F(ReportesProgramados, AManualRunRefusesWhatCannotRunBeforeAnyEngineRuns) {
  reporte("r", "FREQ=DAILY", "08:00", "America/New_York", nullptr, "2025-03-01T00:00:00.000Z");
  sql("INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, created_at, updated_at) "
      "VALUES ('sin', 'a1', 'sin', 'Libre', 'Algo', 'h', 'h')");
  reporte("marte", "FREQ=DAILY", "08:00", "Marte/Olimpo", nullptr, "2025-03-01T00:00:00.000Z");
  const struct {
    std::string agente, skill, error;
    std::function<void()> antes;
  } casos[] = {
      {"a1", "nada", "TL_REPORTE_NO_EXISTE", {}},
      {"a2", "r", "TL_REPORTE_NO_EXISTE", {}},
      {"a1", "sin", "TL_REPORTE_REGLA_INVALIDA", {}},
      {"a1", "marte", "TL_REPORTE_ZONA_INVALIDA", {}},
      {"a1", "r", "TL_ORVIA_MOTOR_NO_DISPONIBLE", [this] { motor_en(motor::Estado::inservible); }},
  };
  for (const auto& c : casos) {
    if (c.antes) c.antes();
    const auto r = reportes::correr_manual_en(store_.db(), c.agente, c.skill, "2025-03-13T15:00:00.000Z");
    ASSERT_FALSE(r) << c.skill;
    EXPECT_EQ(r.error(), c.error) << c.skill;
  }
  motor_en(motor::Estado::disponible);
  {
    auto vuelo = orvia::Vuelo::tomar();
    ASSERT_TRUE(vuelo);
    EXPECT_EQ(reportes::correr_manual_en(store_.db(), "a1", "r", "2025-03-13T15:00:00.000Z").error(),
              "TL_ORVIA_OCUPADA");
  }
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_orvia_corrida")[0]["n"], 0);
}

TEST_F(ReportesProgramados, AnAnchorYearsBackCatchesUpOnlyTheLatestFourHundredOccurrences) {
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2023-03-01T00:00:00.000Z", "2023-01-01T00:00:00.000Z");
  pasada("2025-03-10T01:00:00.000Z");
  const json n = filas(
      "SELECT estado, count(*) AS n, min(programado_para) AS primera FROM dulvo_orvia_corrida "
      "GROUP BY estado ORDER BY estado");
  EXPECT_EQ(n, json::parse(R"([{"estado":"ok","n":1,"primera":"2025-03-10T00:00:00.000Z"},
                               {"estado":"saltado","n":399,"primera":"2024-02-05T00:00:00.000Z"}])"));
  const std::string log = bitacora();
  const auto primera = log.find("reporte_catchup_recortado");
  ASSERT_NE(primera, std::string::npos);
  EXPECT_EQ(log.find("reporte_catchup_recortado", primera + 1), std::string::npos);
}

TEST_F(ReportesProgramados, TheCommandAnswersInOrderAndAnEditDuringAManualRunDiscardsIt) {
  reporte("r", "FREQ=DAILY", "08:00", "America/Costa_Rica", nullptr, "2025-03-01T00:00:00.000Z");
  db::EstadoDb estado(std::shared_ptr<tl_db::DbOwner>(&store_.db(), [](tl_db::DbOwner*) {}));
  const auto r = reportes::dulvo_reporte_correr(estado, "a1", "r");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"estado":"ok","motivo":"","entregadoA":["whatsapp:50688881111:encolado"]})");
  EXPECT_EQ(reportes::dulvo_reporte_correr(estado, "a1", "otro").error(), "TL_REPORTE_NO_EXISTE");

  const auto continuar = hogar_.hogar() / "continuar";
  ASSERT_EQ(::mkfifo(continuar.c_str(), 0600), 0);
  escenario({{"plan", json{{"consultas", json::array()}}}, {"continuar", continuar.string()}});
  std::expected<reportes::ResumenCorrida, std::string> manual = std::unexpected(std::string("sin correr"));
  std::thread hilo([&] { manual = reportes::correr_manual_en(store_.db(), "a1", "r", "2025-03-13T15:00:00.000Z"); });
  const int fd = ::open(continuar.c_str(), O_WRONLY);  // returns once the engine's first run waits on it
  ASSERT_GE(fd, 0);
  escenario({{"plan", json{{"consultas", json::array()}}}});
  sql("UPDATE dulvo_orvia_skill SET activo = 0 WHERE id = 'r'");
  ::close(fd);
  hilo.join();
  ASSERT_FALSE(manual);
  EXPECT_EQ(manual.error(), "TL_REPORTE_CAMBIADO");
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_orvia_corrida")[0]["n"], 1);
  EXPECT_EQ(filas("SELECT count(*) AS n FROM dulvo_outbox")[0]["n"], 1);
}

TEST_F(ReportesProgramados, TheLoopWaitsForTheStoreThenRunsACycleAfterEachPause) {
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2999-01-01T00:00:00.000Z", "2025-03-01T00:00:00.000Z");
  int intentos = 0;
  std::vector<std::chrono::seconds> pausas;
  reportes::servir(
      [&]() -> std::shared_ptr<tl_db::DbOwner> {
        return ++intentos < 3 ? nullptr : std::shared_ptr<tl_db::DbOwner>(&store_.db(), [](tl_db::DbOwner*) {});
      },
      [&](std::chrono::seconds s) {
        pausas.push_back(s);
        return pausas.size() < 3;
      });
  using std::chrono::seconds;
  EXPECT_EQ(pausas, (std::vector<seconds>{seconds(5), seconds(5), seconds(15)}));
  // The cycle ran: the report's next time was computed from its anchor.
  EXPECT_EQ(skill("r")["proxima_utc"], "2999-01-02T00:00:00.000Z");
}

// The loop and the manual run take "now" from the store's clock, not from the caller: a cycle on Monday 10 March
// 2025 at noon in New York catches up the weekend across the spring change, and a later manual run is dated by the
// same clock.
TEST_F(ReportesProgramados, ACycleAndAManualRunTakeTheirTimeFromTheStoresClock) {
  reporte("ny", "FREQ=DAILY", "02:30", "America/New_York", "2025-03-06T07:30:00.000Z", "2025-03-01T00:00:00.000Z");
  {
    const prueba::RelojAlmacen reloj("2025-03-10T16:00:00.000Z");
    reportes::ronda(store_.db());
    reportes::ronda(store_.db());
  }
  EXPECT_EQ(corridas("ny"), json::parse(R"([["2025-03-07T07:30:00.000Z", "saltado"],
                                            ["2025-03-08T07:30:00.000Z", "saltado"],
                                            ["2025-03-09T07:30:00.000Z", "saltado"],
                                            ["2025-03-10T06:30:00.000Z", "ok"]])"));
  EXPECT_EQ(filas("SELECT DISTINCT corrido_en FROM dulvo_orvia_corrida WHERE estado = 'ok'"),
            json::parse(R"([{"corrido_en": "2025-03-10T16:00:00.000Z"}])"));
  EXPECT_EQ(skill("ny")["proxima_utc"], "2025-03-11T06:30:00.000Z");
  {
    const prueba::RelojAlmacen reloj("2025-03-12T20:00:00.000Z");
    const auto r = reportes::correr_manual(store_.db(), "a1", "ny");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->estado, "ok");
  }
  EXPECT_EQ(filas("SELECT corrido_en FROM dulvo_orvia_corrida WHERE programado_para IS NULL"),
            json::parse(R"([{"corrido_en": "2025-03-12T20:00:00.000Z"}])"));
  EXPECT_NE(prompts().back().find("el día 2025-03-12"), std::string::npos) << prompts().back();
}

// A cycle only tries the lock: while a manual run holds it the cycle does nothing at all (not even the fill step),
// and the next cycle picks up what is due.
TEST_F(ReportesProgramados, ACycleDuringAManualRunDoesNothingAndTheNextOnePicksUpWhatIsDue) {
  reporte("r", "FREQ=DAILY", "18:00", "America/Costa_Rica", "2025-03-09T00:00:00.000Z", "2025-03-01T00:00:00.000Z");
  const prueba::RelojAlmacen reloj("2025-03-10T03:00:00.000Z");
  {
    const std::lock_guard manual(reportes::TRABAJANDO);
    std::thread([&] { reportes::ronda(store_.db()); }).join();
  }
  EXPECT_EQ(skill("r")["proxima_utc"], nullptr);
  EXPECT_EQ(corridas("r"), json::array());
  reportes::ronda(store_.db());
  EXPECT_EQ(corridas("r"), json::array({json::array({"2025-03-10T00:00:00.000Z", "ok"})}));
}

// A zone the database does not know, with a cached time already due: one notice from the due step, the cache
// cleared, one more from the next pass's fill step, then silence while the report stays unscheduled.
TEST_F(ReportesProgramados, AnUnknownZoneIsNoticedOncePerKeyThenTheReportStaysSilentAndUnscheduled) {
  // Notice keys live as long as the process: an id of this test alone.
  reporte("zona-desconocida", "FREQ=DAILY", "18:00", "Marte/Olimpo", nullptr, "2025-03-01T00:00:00.000Z");
  sql("UPDATE dulvo_orvia_skill SET proxima_utc = '2025-03-09T00:00:00.000Z'");
  const auto avisos = [&] {
    const std::string log = bitacora();
    std::size_t n = 0;
    for (auto p = log.find("reporte_regla_invalida"); p != std::string::npos;
         p = log.find("reporte_regla_invalida", p + 1)) {
      ++n;
    }
    return n;
  };
  for (const auto& [ahora, esperados] :
       {std::pair{"2025-03-10T03:00:00.000Z", 1u}, std::pair{"2025-03-10T03:00:15.000Z", 2u},
        std::pair{"2025-03-10T03:00:30.000Z", 2u}}) {
    SCOPED_TRACE(ahora);
    pasada(ahora);
    EXPECT_EQ(avisos(), esperados) << bitacora();
    EXPECT_EQ(skill("zona-desconocida")["proxima_utc"], nullptr);
  }
  EXPECT_EQ(corridas("zona-desconocida"), json::array());
  EXPECT_TRUE(prompts().empty());
}
