// Booking from the chat in the running program: the windowless test program aimed at the fake maker's cloud (its
// calendar), the fake engine answering every prompt with a booking mark, and the simulated channel child carrying the
// customer's text in and the program's reply out. The waits are on the fake's state, on rows and on the child's
// witness file, never on the time the reply worker lets pass before it answers. TL_USA_LLAVERO, TL_A_SOLAS: the
// channel child must start within its handshake deadline.
#include <signal.h>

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
    auto programa =
        std::make_unique<Programa>(std::vector<std::string>{"--sembrar", "--responder", "--nube", nube_archivo_});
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

}  // namespace
