// Booking from the chat in the running program: the windowless test program aimed at the fake maker's cloud (its
// calendar), the fake engine answering every prompt with a booking mark, and the simulated channel child carrying the
// customer's text in and the program's reply out. The waits are on the fake's state, on rows and on the child's
// witness file, never on the time the reply worker lets pass before it answers. TL_USA_LLAVERO, TL_CARRIL_CANAL_1: the
// pump starts the channel child against its handshake deadline, one test of this lane at a time.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "src/reservas/contexto.h"
#include "src/reservas/reservar.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace integracion;

const std::string ENLACE_DE_RESERVAS = "https://tirsa.example/reservar/ana";
const std::string QUIEN_RESERVA = "50677776666";
const std::string RESPUESTA_CON_CITA =
    "Te espero. [HABILIDAD: agenda {\"reservar\":\"2025-03-05T10:30\",\"duracion\":\"30\",\"nombre\":\"Ana\"}]";
const std::string CITA_CONFIRMADA =
    "Tu cita de 30 minutos quedó confirmada el mié 05/03 a las 10:30 (hora de America/Costa_Rica).";

class ReservasEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::motor_falso(hogar_.hogar());
    prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"}, {"respuesta", RESPUESTA_CON_CITA}}.dump());
    std::ofstream(nube_archivo_) << nube_.ajustes().dump();
    nube_.control("POST", "/agenda", {{"slots", {{"2025-03-05", {"2025-03-05T16:30:00Z", "2025-03-05T17:00:00Z"}}}}});
  }

  std::unique_ptr<Programa> lanzar() const {
    std::vector<std::string> argumentos{"--sembrar", "--responder", "--nube", nube_archivo_};
    argumentos.insert(argumentos.end(), mas_argumentos_.begin(), mas_argumentos_.end());
    auto programa = std::make_unique<Programa>(argumentos);
    if (programa->esperar(es_listo).empty()) throw std::runtime_error("el programa no arrancó");
    return programa;
  }

  // The program with agent a1 answering, a signed-in owner, and the booking skill on over the fake's calendar; the
  // child keeps its sends in the witness file.
  std::unique_ptr<Programa> arrancar() {
    auto programa = lanzar();
    ensayo({{"testigo", rastro_.string()}});
    almacen_.emplace();
    for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube_.fila_de_sesion()}) {
      if (auto r = almacen_->db().execute(orden, argumentos); !r) throw std::runtime_error(r.error());
    }
    const json ajustes = {{"calendar_booking_link", ENLACE_DE_RESERVAS}, {"calendar_name", "Consultorio"}};
    if (auto r = almacen_->db().execute(
            "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision, "
            "updated_at) VALUES ('a1', 'agenda', 1, '', ?, 1, ?)",
            json::array({ajustes.dump(), HORA}));
        !r) {
      throw std::runtime_error(r.error());
    }
    return programa;
  }

  std::vector<json> envios() const { return fs::exists(rastro_) ? testigo(rastro_) : std::vector<json>{}; }
  json agenda() const { return nube_.control("GET", "/agenda"); }
  std::string bitacora() const { return prueba::leer_archivo(tl::data_dir() / "e7c_bitacora.log"); }
  // The fake's requests whose path, query left out, is this one.
  int pedidos_a(const std::string& metodo, const std::string& camino) const {
    int n = 0;
    for (const auto& p : nube_.registro()) {
      const std::string ruta = p["ruta"].get<std::string>();
      n += p["metodo"] == metodo && (ruta == camino || ruta.starts_with(camino + "?"));
    }
    return n;
  }
  tl_db::Filas citas() { return almacen_->leer("SELECT id, conversacion_id, estado FROM dulvo_habilidad_citas"); }

  prueba::HogarTemporal hogar_;
  prueba::NubeFalsa nube_;
  const std::string nube_archivo_ = (hogar_.hogar() / "nube.json").string();
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";
  std::optional<Almacen> almacen_;  // once the program made the store
  std::vector<std::string> mas_argumentos_;
};

// Killed between the booking's claim and its close: the fake calendar makes the booking and holds its answer, and the
// program is SIGKILLed with its row still unconfirmed. Started again, it finds the booking by its reference instead of
// booking again: one booking in the calendar, the row confirmed with one event, and the customer told once.
TEST_F(ReservasEnLaApp, KilledWhileTheCalendarHoldsTheBookingTheRestartFindsItAndConfirmsOnce) {
  nube_.control("POST", "/agenda", {{"after_booking", "hold"}});
  auto programa = arrancar();
  inyectar("r1", texto_de_cliente("3EB0R1", QUIEN_RESERVA, "quiero una cita el miércoles a las 10:30, soy Ana"));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return agenda()["held"] == 1; }, 120s)) << agenda() << bitacora();

  const auto antes = citas();
  ASSERT_EQ(antes.size(), 1u) << json(antes);
  EXPECT_EQ(antes[0]["estado"], "sin_confirmar");
  const std::string clave = antes[0]["id"];
  // The reference the calendar got is the request's key.
  EXPECT_EQ(clave, agenda::clave_de_tipo(antes[0]["conversacion_id"].get<std::string>(), ENLACE_DE_RESERVAS,
                                         "2025-03-05T10:30:00", 30, ""));
  EXPECT_TRUE(agenda()["bookings"].contains(clave)) << agenda();
  EXPECT_EQ(programa->terminar(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(envios().empty()) << json(envios());
  nube_.control("POST", "/agenda", {{"after_booking", nullptr}});

  programa = lanzar();
  ASSERT_TRUE(prueba::esperar_hasta([&] { return !envios().empty(); }, 120s)) << bitacora();
  ASSERT_TRUE(prueba::esperar_hasta([&] { return citas()[0]["estado"] == "confirmada"; }, 120s)) << json(citas());
  EXPECT_EQ(envios()[0]["jid"], QUIEN_RESERVA + "@s.whatsapp.net");
  EXPECT_EQ(envios()[0]["texto"], "Te espero.\n\n" + CITA_CONFIRMADA);
  EXPECT_EQ(agenda()["bookings"].size(), 1u) << agenda();
  EXPECT_EQ(pedidos_a("POST", "/dulvo/v1/agenda/book"), 1) << nube_.registro();
  EXPECT_GE(pedidos_a("GET", "/dulvo/v1/agenda/bookings"), 1) << nube_.registro();
  EXPECT_EQ(json(almacen_->leer("SELECT id FROM dulvo_habilidad_eventos")),
            json({{{"id", clave + ":cita_confirmada"}}}));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 1u) << json(envios());
  EXPECT_EQ(citas().size(), 1u);
}

// The free times of a known week, 08:00 to 14:00 every half hour in Costa Rica (UTC-6), as the calendar's slots.
json semana_libre() {
  json slots = json::object();
  for (int d = 5; d <= 12; ++d) {
    char dia[16];
    std::snprintf(dia, sizeof dia, "2025-03-%02d", d);
    for (int m = 8 * 60; m <= 14 * 60; m += 30) {
      char inicio[32];
      std::snprintf(inicio, sizeof inicio, "%sT%02d:%02d:00Z", dia, m / 60 + 6, m % 60);
      slots[dia].push_back(inicio);
    }
  }
  return slots;
}

// With "now" fixed at 10:00 of Wednesday 2025-03-05 in Costa Rica: the model reads the calendar's real free times,
// its booking mark books once under the request's key and the customer reads the confirmed line; the same mark in the
// next turn asks the calendar nothing, and that turn's day answering 500 leaves the model the no-times text; a booking
// refused with 401 is sent once.
TEST_F(ReservasEnLaApp, TheModelReadsTheFreeWeekAndItsMarkBooksOnceAcrossTurns) {
  mas_argumentos_ = {"--agenda-ahora", "2025-03-05T16:00:00Z"};
  const fs::path prompts = hogar_.hogar() / "prompts_agenda.jsonl";
  prueba::escenario_motor(
      hogar_.hogar(), json{{"modo", "fijo"}, {"respuesta", RESPUESTA_CON_CITA}, {"prompts", prompts.string()}}.dump());
  nube_.control("POST", "/agenda", {{"slots", semana_libre()}});
  auto programa = arrancar();
  const auto vistos = [&] {
    std::vector<std::string> v;
    for (const json& p : testigo(prompts)) v.push_back(p.get<std::string>());
    return v;
  };

  inyectar("r1", texto_de_cliente("3EB0R1", QUIEN_RESERVA, "¿qué horarios tenés esta semana? soy Ana"));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return envios().size() == 1; }, 120s)) << bitacora();
  EXPECT_EQ(envios()[0]["texto"], "Te espero.\n\n" + CITA_CONFIRMADA);
  const std::string doce = "08:00, 08:30, 09:00, 09:30, 10:00, 10:30, 11:00, 11:30, 12:00, 12:30, 13:00, 13:30\n";
  const std::string contexto =
      "Calendario de referencia: Consultorio. Zona horaria del calendario: America/Costa_Rica. Todas las horas de "
      "abajo son de esa zona.\n"
      "Tipo de cita que ofrece: 30 minutos (es el único: no hace falta preguntarlo).\n"
      "Horarios libres de verdad, por tipo (no ofrezcas ningún otro):\n"
      "- 30 minutos:\n"
      "  mié 05/03 (2025-03-05): 10:30, 11:00, 11:30, 12:00, 12:30, 13:00, 13:30, 14:00\n"
      "  jue 06/03 (2025-03-06): " +
      doce + "  vie 07/03 (2025-03-07): " + doce + "  sáb 08/03 (2025-03-08): " + doce +
      "  dom 09/03 (2025-03-09): " + doce + "  lun 10/03 (2025-03-10): " + doce + "  mar 11/03 (2025-03-11): " + doce +
      "Para reservar: confirmá con el cliente el tipo, el día y la hora, y pedí los datos que digan las instrucciones "
      "(como mínimo, su nombre). Cuando el cliente confirme, agregá [HABILIDAD: agenda {\"reservar\": "
      "\"AAAA-MM-DDTHH:MM\", \"duracion\": minutos, \"tipo_id\": \"id del tipo si hay varios\", \"nombre\": \"…\"}] "
      "con un horario EXACTO de la lista. No digas que la cita quedó agendada: el sistema agrega al final de tu "
      "mensaje lo que de verdad quedó registrado.";
  EXPECT_TRUE(std::ranges::any_of(vistos(), [&](const std::string& p) { return p.contains(contexto); }))
      << prueba::leer_archivo(prompts);

  const auto filas = citas();
  ASSERT_EQ(filas.size(), 1u) << json(filas);
  const std::string clave = agenda::clave_de_tipo(filas[0]["conversacion_id"].get<std::string>(), ENLACE_DE_RESERVAS,
                                                  "2025-03-05T10:30:00", 30, "");
  EXPECT_EQ(filas[0]["id"], clave);
  EXPECT_EQ(filas[0]["estado"], "confirmada");
  EXPECT_EQ(agenda()["bookings"][clave]["request"]["reference"], clave) << agenda();
  EXPECT_EQ(pedidos_a("POST", "/dulvo/v1/agenda/book"), 1) << nube_.registro();
  EXPECT_EQ(json(almacen_->leer("SELECT id FROM dulvo_habilidad_eventos")),
            json({{{"id", clave + ":cita_confirmada"}}}));

  nube_.control("POST", "/agenda", {{"failing_day", "2025-03-06"}});
  const int consultas = pedidos_a("GET", "/dulvo/v1/agenda/bookings");
  inyectar("r2", texto_de_cliente("3EB0R2", QUIEN_RESERVA, "entonces quedamos el miércoles a las 10:30"));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return envios().size() == 2; }, 120s)) << bitacora();
  EXPECT_EQ(envios()[1]["texto"], "Te espero.\n\n" + CITA_CONFIRMADA);
  EXPECT_EQ(pedidos_a("POST", "/dulvo/v1/agenda/book"), 1) << nube_.registro();
  EXPECT_EQ(pedidos_a("GET", "/dulvo/v1/agenda/bookings"), consultas) << nube_.registro();
  EXPECT_EQ(almacen_->contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_eventos"), 1);
  EXPECT_TRUE(std::ranges::any_of(vistos(), [&](const std::string& p) { return p.contains(agenda::SIN_HORARIOS); }))
      << prueba::leer_archivo(prompts);
  EXPECT_TRUE(bitacora().contains("agenda_horarios_no_disponibles")) << bitacora();

  // Another time, whose booking the cloud refuses once with 401: the booking is not sent again, the customer hears
  // it could not be checked.
  prueba::escenario_motor(hogar_.hogar(), json{{"modo", "fijo"},
                                               {"respuesta",
                                                "Te espero. [HABILIDAD: agenda {\"reservar\":\"2025-03-05T11:00\","
                                                "\"duracion\":\"30\",\"nombre\":\"Ana\"}]"},
                                               {"prompts", prompts.string()}}
                                              .dump());
  nube_.ruta("api", "POST", "/dulvo/v1/agenda/book", {{"estado", 401}, {"veces", 1}});
  inyectar("r3", texto_de_cliente("3EB0R3", QUIEN_RESERVA, "mejor a las 11:00"));
  ASSERT_TRUE(prueba::esperar_hasta([&] { return envios().size() == 3; }, 120s)) << bitacora();
  EXPECT_EQ(envios()[2]["texto"],
            "Te espero.\n\nNo pude comprobar la reserva en este momento. Antes de intentar otra vez, necesito revisar "
            "si aparece en el calendario.");
  EXPECT_EQ(pedidos_a("POST", "/dulvo/v1/agenda/book"), 2) << nube_.registro();
  EXPECT_EQ(agenda()["bookings"].size(), 1u) << agenda();
  EXPECT_EQ(almacen_->contar("SELECT COUNT(*) AS n FROM dulvo_habilidad_eventos"), 1);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
  EXPECT_EQ(envios().size(), 3u) << json(envios());
}

}  // namespace
