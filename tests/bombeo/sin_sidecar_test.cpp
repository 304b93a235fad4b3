// The pump without its channel script: the state is made for the interface and the exit path, marked
// "sin sidecar", and the thread ends without ever starting a child. The channel handle reads the keychain:
// TL_USA_LLAVERO.
#include <gtest/gtest.h>

#include "src/canal/bombeo.h"
#include "src/canal/comandos_canal.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/apoyo.h"

namespace {

TEST(SinSidecar, ElEstadoQuedaMarcadoYNoHayCanal) {
  prueba::HogarTemporal hogar;
  despacho::App app;
  app.administrar(std::make_shared<db::EstadoDb>());
  ASSERT_EQ(bombeo::BOMBEO(), nullptr);
  bombeo::bombear(app, std::nullopt);  // returns: no loop without a channel

  bombeo::Bombeo* b = bombeo::BOMBEO();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(prueba::leer_archivo(hogar.datos() / "e3j_bombeo.json"),
            R"({"avisos":0,"en_vivo_ms":100,"estado":"sin sidecar","evento":"dulvo://transporte","intervalo_ms":1000,)"
            R"("pid":)" +
                std::to_string(getpid()) + R"(,"recuperaciones":0,"vueltas":0})");
  EXPECT_EQ(b->recibiendo(), false);
  EXPECT_TRUE(b->canal().script().empty());
  EXPECT_FALSE(b->canal().vivo());
  EXPECT_EQ(b->canal().generacion(), 0u);
  EXPECT_EQ(bombeo::dulvo_transporte_estado()["recibiendo"], false);
  bombeo::parar();  // the exit path copes with a state that never had a child
}

}  // namespace
