// The shipped WhatsApp side in a child the channel handle starts: over a fake of the library, linked as a phone that
// scans the QR links it; and the shipped child itself on a machine that cannot reach WhatsApp, started from the bundle
// beside the executable as the program starts it and left to try for a minute. TL_CARRIL_CANAL_3: each starts a
// child against its handshake deadline.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <stdexcept>

#include "src/canal/acompanante.h"
#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/canal/operaciones.h"
#include "src/canal/vinculacion.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loaded machine now and then makes a child miss its handshake deadline; the program's pump then starts another,
// and so does this, for that reason only.
canal::DatosHijo arrancado(canal::Canal& c) {
  std::lock_guard l(c.ciclo());
  auto d = c.arrancar_sin_ciclo();
  for (int intento = 1; intento < 3 && !d && d.error().tipo == canal::Motivo::Tipo::SinHandshake; ++intento) {
    d = c.arrancar_sin_ciclo();
  }
  if (!d) throw std::runtime_error(canal::depurar(d.error()));
  return *d;
}

// Asks the child to link until it answers that it waits for the QR or shows it: it answers once its library is
// loaded, which on a loaded machine outlasts an exchange or two, as the interface's asking again covers.
bool pidio_vincular(canal::Canal& c) {
  return prueba::esperar_hasta([&] {
    const auto tipo = c.contra_el_hijo(canal::pedir_vinculacion).tipo;
    return tipo == canal::EstadoQr::Tipo::Ninguno || tipo == canal::EstadoQr::Tipo::Vigente;
  });
}

TEST(HijoWhatsApp, TheLibrarysQrIsShownAndAScanLinksTheAccountWhoseSessionStaysSealedAcrossARestart) {
  prueba::HogarTemporal hogar;
  ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
  const auto carpeta = hogar.datos() / "canal";
  const auto guion = fs::path(prueba::raiz_fuentes()) / "tests/fakes/canal/con_socket_falso.mjs";
  auto c = std::make_unique<canal::Canal>(carpeta, guion, std::string(64, 'c'));
  arrancado(*c);
  EXPECT_FALSE(c->sesion_guardada());

  // Asked to link, the child shows the QR the library gave it.
  ASSERT_TRUE(pidio_vincular(*c));
  const auto vigente = prueba::esperar_hasta([&]() -> std::optional<canal::EstadoQr> {
    auto e = c->contra_el_hijo(canal::consultar_qr);
    return e.tipo == canal::EstadoQr::Tipo::Vigente ? std::optional(e) : std::nullopt;
  });
  ASSERT_TRUE(vigente);
  EXPECT_TRUE(vigente->matriz);
  EXPECT_GE(vigente->n, 1u);

  // The phone scans it: the library pairs, and the account is linked.
  prueba::dejar(carpeta / "socket-falso" / "entrada" / "1.json",
                R"({"accion": "vincular", "numero": "50670000000", "nombre": "Tienda"})");
  ASSERT_TRUE(prueba::esperar_hasta(
      [&] { return c->contra_el_hijo(canal::consultar_qr).tipo == canal::EstadoQr::Tipo::Vinculado; }));
  ASSERT_TRUE(c->sesion_guardada());
  const auto sesion = c->sesion();
  ASSERT_TRUE(sesion);
  EXPECT_EQ(sesion->numero, "50670000000");
  EXPECT_EQ(sesion->clase, "normal");
  // Nothing of the session is in clear on disk.
  for (const auto& e : fs::directory_iterator(carpeta / "sesion")) {
    const std::string contenido = prueba::leer_archivo(e.path());
    EXPECT_FALSE(contenido.contains("50670000000")) << e.path();
    EXPECT_FALSE(contenido.contains("noiseKey")) << e.path();
  }

  // A new child opens the sealed session and is linked without a QR.
  c.reset();
  c = std::make_unique<canal::Canal>(carpeta, guion, std::string(64, 'c'));
  arrancado(*c);
  EXPECT_TRUE(prueba::esperar_hasta([&] { return c->sesion().value_or(canal::Sesion{}).numero == "50670000000"; }));
  EXPECT_TRUE(prueba::esperar_hasta(
      [&] { return c->contra_el_hijo(canal::consultar_qr).tipo == canal::EstadoQr::Tipo::Vinculado; }));
}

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
  const canal::DatosHijo datos = arrancado(c);
  EXPECT_NE(datos.puerto, 0);
  // A linking asked for tries to reach WhatsApp, and says it cannot.
  ASSERT_TRUE(pidio_vincular(c));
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
