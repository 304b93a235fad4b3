// The channel commands in a process whose pump never started: fixed answers, and nothing is started.
#include <gtest/gtest.h>

#include "app/registro.h"
#include "src/canal/bombeo.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

// Registers the real commands on a dispatcher without arming the pump and compares each reply,
// byte for byte, with a fixed text. Queries answer with empty states or nulls, while actions
// answer ok false, some with a reason. Afterwards it checks that the calls left no trace in the
// process or on disk.
TEST(SinBombeo, CadaComandoDaSuRespuestaFija) {
  prueba::HogarTemporal hogar;
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // As the bridge serialises them: keys in ascending order.
  const std::string sin_transporte = R"({"motivo":"no hay transporte en este proceso","ok":false})";
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"dulvo_canal_qr", R"({"estado":"ninguno","motivo":null})"},
      {"dulvo_canal_vincular", R"({"estado":"ninguno","motivo":null})"},
      {"dulvo_canal_recuperar", R"({"ok":false})"},
      {"dulvo_canal_desvincular", sin_transporte},
      {"dulvo_canal_pedir_codigo", sin_transporte},
      {"dulvo_canal_cancelar_vinculacion", sin_transporte},
      {"dulvo_canal_perfil_propio", "null"},
      {"dulvo_canal_foto_perfil", "null"},
      {"dulvo_transporte_estado",
       R"({"credencialMuerta":null,"mensajesPropios":null,"recibiendo":null,"sesionGuardada":null,"vinculado":null})"},
  };
  for (const auto& [nombre, esperado] : casos) {
    // Two commands take an argument and get a well-formed one, so that the reply comes from the
    // command's body and not from the argument check.
    const json args = nombre == "dulvo_canal_pedir_codigo"  ? json{{"numero", "+506 8888 7777"}}
                      : nombre == "dulvo_canal_foto_perfil" ? json{{"jid", "506@s.whatsapp.net"}}
                                                            : json::object();
    const auto r = prueba::llamar(d, nombre, args);
    ASSERT_TRUE(r) << nombre << ": " << r.error();
    EXPECT_EQ(std::get<0>(*r).dump(), esperado) << nombre;
  }
  // Checked after the loop, so a command that armed the pump on demand would show up here.
  EXPECT_EQ(bombeo::BOMBEO(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(hogar.datos() / "canal"));
}

}  // namespace
