// Scheduled reports in the running program: the windowless test program's reports loop asks the fake engine as the
// analyst, delivers through the simulated channel child and a local SMTP server, and is killed in the middle of a run.
// The store is read and written with the program's own keychain key while the program runs. TL_USA_LLAVERO,
// TL_CARRIL_CANAL_2: the program starts the channel child against its handshake deadline, one test of this lane at a
// time.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/correo/cuenta.h"
#include "src/motor/motor.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"
#include "tests/correo/pares.h"
#include "tests/integracion/programa.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using namespace integracion;

// The time in UTC as `formato` (strftime) spells it.
std::string en_utc(std::chrono::system_clock::time_point t, const char* formato) {
  const std::time_t segundos = std::chrono::system_clock::to_time_t(t);
  std::tm partes{};
  gmtime_r(&segundos, &partes);
  char texto[32];
  return std::string(texto, std::strftime(texto, sizeof texto, formato, &partes));
}

std::string instante_iso(std::chrono::system_clock::time_point t) { return en_utc(t, "%FT%T.000Z"); }

class ReportesEnLaApp : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::motor_falso(hogar_.hogar());
    prueba::escenario_motor(
        hogar_.hogar(),
        json{{"modo", "orvia"}, {"plan", {{"consultas", json::array()}}}, {"respuesta", "Resumen: ventas estables."}}
            .dump());
  }

  // Starts the program with agent a1, has the child keep its sends and proves a1's engine, so that background
  // work may use it.
  std::unique_ptr<Programa> arrancar() {
    auto programa = std::make_unique<Programa>(std::vector<std::string>{"--sembrar"});
    if (programa->esperar(es_listo).empty()) throw std::runtime_error("el programa no arrancó");
    ensayo({{"testigo", rastro_.string()}});
    return programa;
  }

  void motor_probado(Almacen& almacen) {
    motor::Fila fila = motor::fila_sin_medicion("claude", HORA);
    fila.estado = motor::Estado::disponible;
    fila.comprobado_at = std::string(HORA);
    ASSERT_TRUE(motor::guardar(almacen.db(), fila));
  }

  // A daily report in UTC whose one occurrence since it was made is a minute or two ago: due at once. Answers that
  // occurrence.
  std::string reporte_debido(Almacen& almacen, const json& correos, const json& numeros) {
    const auto ahora = std::chrono::system_clock::now();
    const auto ocurrencia = std::chrono::floor<std::chrono::minutes>(ahora - 2min);
    ocurrencia_ = ocurrencia;
    const auto hecho = almacen.db().execute(
        "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, regla_rrule, "
        "hora_local, zona_iana, destino_email, destino_whatsapp, created_at, updated_at) VALUES "
        "('r1', 'a1', 'ventas', 'Ventas', 'Totales del día', 'FREQ=DAILY', ?, 'UTC', ?, ?, ?, ?)",
        json::array({en_utc(ocurrencia, "%H:%M"), correos.dump(), numeros.dump(), instante_iso(ahora - 23h),
                     instante_iso(ahora - 23h)}));
    if (!hecho) throw std::runtime_error(hecho.error());
    return instante_iso(ocurrencia);
  }

  json corridas(Almacen& almacen) {
    return almacen.leer("SELECT programado_para, estado, motivo FROM dulvo_orvia_corrida ORDER BY created_at");
  }

  prueba::HogarTemporal hogar_;
  std::chrono::system_clock::time_point ocurrencia_;
  const fs::path rastro_ = hogar_.hogar() / "testigo.jsonl";  // outside the data folder
};

TEST_F(ReportesEnLaApp, ADueReportsWhatsappNoticeLeavesThroughTheChildOnceInTheReportsThread) {
  auto programa = arrancar();
  Almacen almacen;
  motor_probado(almacen);
  const std::string programado = reporte_debido(almacen, json::array(), json::array({"+506 8800-0009"}));

  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox WHERE estado = 'sent'") == 1 &&
               almacen.contar("SELECT COUNT(*) AS n FROM dulvo_orvia_skill WHERE ultimo_disparo IS NOT NULL") == 1;
      },
      120s))
      << corridas(almacen).dump();
  EXPECT_EQ(corridas(almacen),
            (json::array({{{"programado_para", programado}, {"estado", "ok"}, {"motivo", nullptr}}})));
  const auto skill = almacen.leer("SELECT ultimo_disparo, proxima_utc FROM dulvo_orvia_skill")[0];
  EXPECT_EQ(skill["ultimo_disparo"], programado);
  EXPECT_EQ(skill["proxima_utc"], instante_iso(ocurrencia_ + 24h));

  const auto envios = testigo(rastro_);
  ASSERT_EQ(envios.size(), 1u) << prueba::leer_archivo(rastro_);
  EXPECT_EQ(envios[0]["jid"], "50688000009@s.whatsapp.net");
  const std::string texto = envios[0]["texto"];
  EXPECT_TRUE(texto.starts_with("📊 *Ventas* · ") && texto.contains("Resumen: ventas estables.")) << texto;
  EXPECT_EQ(almacen.leer("SELECT ct.name AS n, cv.status AS s FROM dulvo_outbox o JOIN dulvo_conversaciones cv ON "
                         "cv.id = o.conversacion_id JOIN dulvo_contactos ct ON ct.id = cv.contacto_id")[0],
            (json{{"n", "Reportes de Orvia"}, {"s", "aviso"}}));
  // The loop has its one named thread.
  EXPECT_EQ(hilos_de(programa->pid()).count("tl-reportes"), 1u);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// Runs are at most once: the run record is reserved before anything leaves, so a run cut off by a crash stays
// interrupted and the next start only moves the schedule on, with every destination reachable this time.
TEST_F(ReportesEnLaApp, AProgramKilledBetweenAReportsReservationAndItsCloseNeverRunsItAgain) {
  const prueba_correo::Certificados certs;
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs.cert().string());  // the program inherits it
  prueba::DirTemporal dir;
  auto programa = arrancar();
  Almacen almacen;
  motor_probado(almacen);
  const auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  const json interrumpida = {{"programado_para", ""},
                             {"estado", "fallo"},
                             {"motivo", "la corrida se interrumpió: no se sabe qué alcanzó a salir"}};
  std::string programado;
  {
    // A server that takes the connection and never answers holds the e-mail, the first delivery, after the
    // reservation.
    prueba_correo::Par mudo(prueba_correo::argumentos_crudo("silencio", certs, dir.ruta() / "registro"));
    ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(mudo.puerto(), correo::Seguridad::ninguna),
                                "clave-smtp", maestra->texto));
    programado = reporte_debido(almacen, json::array({"dueno@negocio.cr"}), json::array({"50688000009"}));
    ASSERT_TRUE(prueba::esperar_hasta(
        [&] {
          return !corridas(almacen).empty() && prueba::leer_archivo(dir.ruta() / "registro").contains("conectado");
        },
        120s));
    EXPECT_EQ(programa->terminar(SIGKILL), 128 + SIGKILL);
  }  // the silent peer ends once the killed program's connection is gone
  json esperada = interrumpida;
  esperada["programado_para"] = programado;
  EXPECT_EQ(corridas(almacen), json::array({esperada}));

  prueba::DirTemporal buzon;
  prueba_correo::Par smtp(prueba_correo::argumentos_aiosmtpd("smtps", certs, buzon.ruta(), "dueno", "clave-smtp"));
  ASSERT_TRUE(correo::guardar(almacen.db(), prueba_correo::config_para(smtp.puerto(), correo::Seguridad::tls),
                              "clave-smtp", maestra->texto));
  programa = arrancar();
  // The schedule moves past the occurrence in the same step that would otherwise have delivered it again.
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar("SELECT COUNT(*) AS n FROM dulvo_orvia_skill WHERE ultimo_disparo IS NOT NULL") == 1;
      },
      120s));
  const auto skill = almacen.leer("SELECT ultimo_disparo, proxima_utc FROM dulvo_orvia_skill")[0];
  EXPECT_EQ(skill["ultimo_disparo"], programado);
  EXPECT_EQ(skill["proxima_utc"], instante_iso(ocurrencia_ + 24h));
  EXPECT_EQ(corridas(almacen), json::array({esperada}));
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 0);
  EXPECT_TRUE(prueba_correo::mensajes_guardados(buzon.ruta()).empty());
  EXPECT_FALSE(fs::exists(rastro_));
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

// The whole program under Debian's libfaketime, its wall clock on Monday 10 March 2025 at noon in New York: the
// store's clock is the program's, and the loop's first cycle after a daily 02:30 report's last run on 6 March
// crosses the spring change of the 9th.
TEST_F(ReportesEnLaApp, UnderAMovedSystemClockTheLoopCatchesUpAcrossTheSpringChange) {
  const fs::path biblioteca = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  ASSERT_TRUE(fs::exists(biblioteca)) << "scripts/setup.sh installs faketime";
  std::unique_ptr<Programa> programa;
  {
    // 2025-03-10T16:00:00Z
    const auto destino = std::chrono::system_clock::from_time_t(1741622400);
    const auto desfase =
        std::chrono::duration_cast<std::chrono::seconds>(destino - std::chrono::system_clock::now()).count();
    // Only the program and its children see the moved clock; their waits keep the real monotonic one.
    const prueba::Entorno precarga("LD_PRELOAD", biblioteca.string());
    const prueba::Entorno hora("FAKETIME", std::to_string(desfase));
    const prueba::Entorno monotono("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    // In the sanitizer build the preloaded clock comes before the sanitizer's runtime, which refuses to start unless
    // told that this order is meant.
    const char* sanitizador = std::getenv("ASAN_OPTIONS");
    const std::string opciones = sanitizador != nullptr && *sanitizador != '\0' ? std::string(sanitizador) + ":" : "";
    const prueba::Entorno orden("ASAN_OPTIONS", opciones + "verify_asan_link_order=0");
    programa = arrancar();
  }
  Almacen almacen;
  motor_probado(almacen);
  const auto hecho = almacen.db().execute(
      "INSERT INTO dulvo_orvia_skill (id, agente_id, atajo, nombre, contenido, regla_rrule, hora_local, zona_iana, "
      "destino_whatsapp, ultimo_disparo, created_at, updated_at) VALUES ('ny', 'a1', 'ventas', 'Ventas', "
      "'Totales del día', 'FREQ=DAILY', '02:30', 'America/New_York', '[\"50688000009\"]', "
      "'2025-03-06T07:30:00.000Z', '2025-03-01T00:00:00.000Z', '2025-03-01T00:00:00.000Z')",
      json::array());
  ASSERT_TRUE(hecho) << hecho.error();

  ASSERT_TRUE(prueba::esperar_hasta(
      [&] {
        return almacen.contar(
                   "SELECT COUNT(*) AS n FROM dulvo_orvia_skill WHERE ultimo_disparo <> "
                   "'2025-03-06T07:30:00.000Z'") == 1;
      },
      120s))
      << corridas(almacen).dump();
  const auto filas =
      almacen.leer("SELECT programado_para, estado, corrido_en FROM dulvo_orvia_corrida ORDER BY programado_para");
  json vistas = json::array();
  for (const auto& f : filas) vistas.push_back(json::array({f["programado_para"], f["estado"]}));
  EXPECT_EQ(vistas, json::parse(R"([["2025-03-07T07:30:00.000Z", "saltado"],
                                    ["2025-03-08T07:30:00.000Z", "saltado"],
                                    ["2025-03-09T07:30:00.000Z", "saltado"],
                                    ["2025-03-10T06:30:00.000Z", "ok"]])"));
  ASSERT_EQ(filas.size(), 4u);
  const std::string corrido = filas[3]["corrido_en"];
  EXPECT_TRUE(corrido.starts_with("2025-03-10T16:")) << corrido;
  EXPECT_EQ(almacen.leer("SELECT ultimo_disparo, proxima_utc FROM dulvo_orvia_skill")[0],
            (json{{"ultimo_disparo", "2025-03-10T06:30:00.000Z"}, {"proxima_utc", "2025-03-11T06:30:00.000Z"}}));
  EXPECT_EQ(almacen.contar("SELECT COUNT(*) AS n FROM dulvo_outbox"), 1);
  EXPECT_EQ(programa->terminar(SIGTERM), 0);
}

}  // namespace
