// Change notices to the window and the WhatsApp counters of the event log.
#include <gtest/gtest.h>

#include <sstream>

#include "src/canal/bombeo.h"
#include "src/canal/registro_wa.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/aviso.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

// Checks two paths: a change notice that goes from the counting wrapper through the notifier to
// the window registered in an App, and a counter whose sums become event log lines by the time its
// scope has ended. The window double keeps the events it receives, or throws once it is set to
// closing, so a test can look at either outcome. The log tests prepare the log in a temporary home
// first and read the file back only after the counter is gone.
struct Ventana : escritorio::Anfitrion {
  std::vector<std::pair<std::string, json>> emitidos;
  bool cerrando = false;
  void mostrar() override {}
  void esconder() override {}
  void emitir(std::string_view evento, const json& carga) override {
    if (cerrando) throw std::runtime_error("la ventana ya no está");
    emitidos.emplace_back(std::string(evento), carga);
  }
  void salir(int) override {}
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }
};

TEST(Avisos, NewAndChangedMessagesReachTheWindowAndAreCounted) {
  despacho::App app;
  auto ventana = std::make_shared<Ventana>();
  app.administrar<escritorio::Anfitrion>(ventana);
  app.administrar<aviso::Emisor>(ventana);
  // Both wrappers below add to this one counter, so the last check sees 4: two notices delivered,
  // one to the closing window and one with no window at all.
  std::atomic<std::uint64_t> avisos{0};
  bombeo::Contado contado(aviso::AvisadorVentana(app), avisos);

  contado.nuevo({"cv_1", "msg_1"});
  contado.actualizado({"cv_1", "msg_2"});
  ASSERT_EQ(ventana->emitidos.size(), 2u);
  EXPECT_EQ(ventana->emitidos[0].first, "dulvo://transporte");
  EXPECT_EQ(ventana->emitidos[0].second, json({{"conversacionId", "cv_1"}, {"mensajeId", "msg_1"}}));
  EXPECT_EQ(ventana->emitidos[1].first, "dulvo://transporte");
  EXPECT_EQ(ventana->emitidos[1].second,
            json({{"conversacionId", "cv_1"}, {"mensajeId", "msg_2"}, {"clase", "actualizado"}}));
  EXPECT_EQ(avisos.load(), 2u);

  // A window that is closing, or none at all: the writer goes on and the notice still counts.
  ventana->cerrando = true;
  // `emitir` throws here; if that reached the caller, the test would end at this call.
  contado.actualizado({"cv_1", "msg_3"});
  despacho::App sin_ventana;
  bombeo::Contado sin_nadie(aviso::AvisadorVentana(sin_ventana), avisos);
  sin_nadie.nuevo({"cv_1", "msg_4"});
  EXPECT_EQ(avisos.load(), 4u);
}

class Contadores : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar.datos())); }
  std::vector<std::string> lineas() {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      // Cuts off whatever the log puts before the event name, so that whole lines can be compared
      // exactly.
      if (l.find("evento=\"wa_") != std::string::npos) v.push_back(l.substr(l.find("evento=")));
    }
    return v;
  }
  prueba::HogarTemporal hogar;
};

TEST_F(Contadores, OneLinePerKindAndOutcomeInFirstSeenOrder) {
  {
    registro_wa::Cuenta cuenta("wa_recibido");
    for (int i = 0; i < 3; ++i) cuenta.sumar("texto", "nuevo");
    cuenta.sumar("imagen", "nuevo");
    cuenta.sumar("texto", "duplicado");
    // Joins the first line although other pairs came in between: 3 + 1 gives `cantidad=4`.
    cuenta.sumar("texto", "nuevo");
  }
  { registro_wa::Cuenta vacia("wa_recibido"); }
  // The counter that summed nothing adds no line.
  EXPECT_EQ(lineas(), (std::vector<std::string>{
                          "evento=\"wa_recibido\" canal=\"whatsapp\" tipo=\"texto\" resultado=\"nuevo\" cantidad=4",
                          "evento=\"wa_recibido\" canal=\"whatsapp\" tipo=\"imagen\" resultado=\"nuevo\" cantidad=1",
                          "evento=\"wa_recibido\" canal=\"whatsapp\" tipo=\"texto\" resultado=\"duplicado\" cantidad=1",
                      }));
}

TEST_F(Contadores, APassThatFailsStillWritesWhatItCounted) {
  // The exception destroys `cuenta` while it leaves the lambda, so the line has to be written even
  // during unwinding.
  const auto pasada = [] {
    registro_wa::Cuenta cuenta("wa_enviado");
    cuenta.sumar("acuse", "confirmado");
    throw std::runtime_error("el canal se cayó");
  };
  EXPECT_THROW(pasada(), std::runtime_error);
  EXPECT_EQ(lineas(),
            (std::vector<std::string>{
                "evento=\"wa_enviado\" canal=\"whatsapp\" tipo=\"acuse\" resultado=\"confirmado\" cantidad=1"}));
}

}  // namespace
