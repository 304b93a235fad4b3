// The shipped WhatsApp child on a machine that cannot reach WhatsApp: started by the channel handle from the bundle
// beside the executable, as the program starts it, and left to try for a minute. TL_CARRIL_CANAL_3: it starts a child
// against its handshake deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include "src/canal/acompanante.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/operaciones.h"
#include "src/canal/vinculacion.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HijoWhatsApp, WithoutWhatsAppItHandsOverItsPortSaysItCannotConnectAndStaysUpUntilTheProgramStopsIt) {
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  const auto dir = canal::dir_del_ejecutable();
  ASSERT_TRUE(dir);
  // The shipped child, whatever the tests' support put in its place for the pump.
  const auto script = bombeo::sidecar_junto_a(*dir);
  ASSERT_TRUE(script);
  ASSERT_EQ(script->filename(), "canal.mjs");
  ASSERT_EQ(script->parent_path().filename(), "sidecar");

  canal::Canal c(hogar.datos() / "canal", *script, std::string(64, 'c'));
  canal::DatosHijo datos;
  {
    std::lock_guard l(c.ciclo());
    auto d = c.arrancar_sin_ciclo();
    ASSERT_TRUE(d) << canal::depurar(d.error());
    datos = *d;
  }
  EXPECT_NE(datos.puerto, 0);
  EXPECT_EQ(c.salud(), canal::Salud::Sana);

  // A linking asked for tries to reach WhatsApp, and says it cannot.
  EXPECT_NE(c.contra_el_hijo(canal::pedir_vinculacion).tipo, canal::EstadoQr::Tipo::SinCanal);
  EXPECT_TRUE(prueba::esperar_hasta(
      [&] { return c.contra_el_hijo(canal::consultar_qr).tipo == canal::EstadoQr::Tipo::NoConecta; }, 60s));

  // It keeps trying, without ending, for a minute: the same child answers at its end.
  EXPECT_FALSE(prueba::esperar_hasta([&] { return !c.vivo(); }, 60s)) << "the child ended while it retried";
  const auto vivo = c.vivo();
  ASSERT_TRUE(vivo);
  EXPECT_EQ(vivo->pid, datos.pid);
  EXPECT_EQ(c.salud(), canal::Salud::Sana);
  EXPECT_EQ(c.contra_el_hijo(canal::consultar_qr).tipo, canal::EstadoQr::Tipo::NoConecta);
  // Its own log holds a line per request, not one per try.
  EXPECT_LT(fs::file_size(hogar.datos() / "canal" / "canal-registro.jsonl"), 4096u);

  // The program's polite stop ends it within its grace period.
  {
    std::lock_guard l(c.ciclo());
    EXPECT_TRUE(c.parar_con_sin_ciclo());
  }
  EXPECT_NE(::kill(static_cast<pid_t>(datos.pid), 0), 0);
  const std::string log = prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log");
  EXPECT_TRUE(log.contains("evento=\"canal_parada\"")) << log;
  EXPECT_FALSE(log.contains("forzado=true")) << log;
}

}  // namespace
