// Engine sign-in as the interface drives it, through the real dispatcher, against a fake sign-in program
// (tests/fakes/sesion.sh linked as bin/claude and bin/codex) that prints its link, refuses wrong codes and keeps a
// helper process in its group.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/registro.h"
#include "src/motor/motor.h"
#include "src/motor/motor_login.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using prueba::esperar_hasta;

const fs::path SESION_FALSA = fs::path(prueba::raiz_fuentes()) / "tests/fakes/sesion.sh";

class Login : public ::testing::Test {
 protected:
  prueba::HogarTemporal hogar;
  prueba::DirTemporal bin, falso;
  prueba::Entorno path{"PATH", bin.ruta().string() + ":/usr/bin:/bin"};
  prueba::Entorno dir{"TL_FALSO_SESION", falso.ruta().string()};
  despacho::App app;
  despacho::Despachador d{app, "tirsa://localhost"};

  Login() {
    fs::create_symlink(SESION_FALSA, bin.ruta() / "claude");
    fs::create_symlink(SESION_FALSA, bin.ruta() / "codex");
    std::ofstream(falso.ruta() / "codigo") << "BUENO-123\n";
    comandos::registrar(d);
  }
  ~Login() override { motor::abortar_login(); }

  despacho::Respuesta llamar(const std::string& nombre, json args = json::object()) {
    return prueba::llamar(d, nombre, std::move(args));
  }
  nlohmann::ordered_json vista() {
    auto r = llamar("dulvo_motor_login_estado");
    EXPECT_TRUE(r) << r.error();
    return r ? std::get<nlohmann::ordered_json>(*r) : nlohmann::ordered_json();
  }
  std::string error(const std::string& nombre, json args = json::object()) {
    auto r = llamar(nombre, std::move(args));
    return r ? "(sin error)" : r.error();
  }

  // The fake's own pid and its helper's, once it has started and written them.
  std::pair<std::uint32_t, std::uint32_t> pids() {
    const auto archivo = falso.ruta() / "pids";
    EXPECT_TRUE(esperar_hasta([&] { return fs::exists(archivo); }));
    std::uint32_t hijo = 0, ayudante = 0;
    std::ifstream(archivo) >> hijo >> ayudante;
    fs::remove(archivo);
    return {hijo, ayudante};
  }
  std::string recibidos() { return prueba::leer_archivo(falso.ruta() / "recibidos"); }
};

TEST(LoginArgv, TheStatusQuestionFollowsTheEngineName) {
  using V = std::vector<std::string>;
  EXPECT_EQ(motor::argv_sesion("Claude"), (V{"auth", "status"}));
  EXPECT_EQ(motor::argv_sesion("CODEX"), (V{"login", "status"}));
  EXPECT_EQ(motor::argv_sesion("/opt/bin/codex-claude"), (V{"auth", "status"}));
  EXPECT_EQ(motor::argv_sesion("gemini"), (V{"auth", "status"}));
}

TEST_F(Login, ACodeGoesInAfterARefusalAndTheEndedSignInIsReportedOnce) {
  ASSERT_TRUE(llamar("dulvo_motor_iniciar_sesion", {{"cli", "claude"}}));
  pids();
  // The later link replaces the first; the blanks after it are not part of it.
  ASSERT_TRUE(esperar_hasta([&] { return vista()["url"] == "https://falso.invalid/oauth?code=true&state=x1"; }));
  EXPECT_EQ(vista().dump(),
            R"({"activo":true,"cli":"claude","pideCodigo":true,"url":"https://falso.invalid/oauth?code=true&state=x1",)"
            R"("codigoRechazado":false})");

  ASSERT_TRUE(llamar("dulvo_motor_login_codigo", {{"codigo", " \tMALO-9 \n"}}));
  ASSERT_TRUE(esperar_hasta([&] { return vista()["codigoRechazado"] == true; }));
  EXPECT_EQ(recibidos(), "MALO-9\n");
  EXPECT_TRUE(vista()["activo"]);

  ASSERT_TRUE(llamar("dulvo_motor_login_codigo", {{"codigo", "BUENO-123"}}));
  nlohmann::ordered_json fin;
  ASSERT_TRUE(esperar_hasta([&] { return (fin = vista())["activo"] == false; }));
  EXPECT_EQ(recibidos(), "MALO-9\nBUENO-123\n");
  EXPECT_EQ(fin.dump(), R"({"activo":false,"cli":"claude","pideCodigo":false,"url":"","codigoRechazado":false})");
  EXPECT_EQ(vista().dump(), R"({"activo":false,"cli":"","pideCodigo":false,"url":"","codigoRechazado":false})");
  EXPECT_EQ(error("dulvo_motor_login_codigo", {{"codigo", "BUENO-123"}}),
            "No hay un inicio de sesión esperando un código");
}

TEST_F(Login, CancelKillsTheWholeGroupOfTheSignIn) {
  ASSERT_TRUE(llamar("dulvo_motor_iniciar_sesion", {{"cli", "codex"}}));
  const auto [hijo, ayudante] = pids();
  // A link in the middle of a line keeps the rest of the line; this engine asks for no code.
  ASSERT_TRUE(esperar_hasta([&] { return vista()["url"] == "https://falso.invalid/codex (abrilo a mano)"; }));
  EXPECT_EQ(vista()["pideCodigo"], false);
  EXPECT_EQ(error("dulvo_motor_login_codigo", {{"codigo", "BUENO-123"}}), "Este proveedor no pide código");

  ASSERT_TRUE(llamar("dulvo_motor_login_cancelar"));
  EXPECT_FALSE(prueba::vivo(hijo));
  EXPECT_TRUE(esperar_hasta([&, ayudante = ayudante] { return !prueba::vivo(ayudante); }));
  EXPECT_EQ(vista()["cli"], "");
  EXPECT_TRUE(llamar("dulvo_motor_login_cancelar"));  // nothing left to cancel
}

TEST_F(Login, ASecondSignInKillsTheFirstBeforeItTakesTheSlot) {
  ASSERT_TRUE(llamar("dulvo_motor_iniciar_sesion", {{"cli", "codex"}}));
  const auto [hijo, ayudante] = pids();
  ASSERT_TRUE(llamar("dulvo_motor_iniciar_sesion", {{"cli", "claude"}}));
  EXPECT_FALSE(prueba::vivo(hijo));
  EXPECT_TRUE(esperar_hasta([&, ayudante = ayudante] { return !prueba::vivo(ayudante); }));
  EXPECT_EQ(vista()["cli"], "claude");

  // The exit path takes the running sign-in down the same way.
  const auto [segundo, su_ayudante] = pids();
  motor::abortar_login();
  EXPECT_FALSE(prueba::vivo(segundo));
  EXPECT_TRUE(esperar_hasta([&, su_ayudante = su_ayudante] { return !prueba::vivo(su_ayudante); }));
}

TEST_F(Login, RefusalsLeaveTheSlotAsItWas) {
  for (const char* cli : {"Claude", "gemini", ""}) {
    EXPECT_EQ(error("dulvo_motor_iniciar_sesion", {{"cli", cli}}), "Ese proveedor no está disponible") << cli;
  }
  {
    prueba::Entorno sin_motores{"PATH", "/usr/bin:/bin"};
    EXPECT_EQ(error("dulvo_motor_iniciar_sesion", {{"cli", "claude"}}), "Primero instalá la aplicación del proveedor");
  }

  const std::string forma = "Ese código no tiene la forma esperada";
  for (const std::string& codigo :
       std::vector<std::string>{"", "   ", "AB CD", "código", std::string(513, 'x'), std::string("a\x01")}) {
    EXPECT_EQ(error("dulvo_motor_login_codigo", {{"codigo", codigo}}), forma) << codigo.size();
  }
  // 512 bytes of printable ASCII have the right shape: the refusal is then that nobody waits for a code.
  EXPECT_EQ(error("dulvo_motor_login_codigo", {{"codigo", std::string(512, '~')}}),
            "No hay un inicio de sesión esperando un código");
  EXPECT_EQ(vista()["cli"], "");
  EXPECT_FALSE(fs::exists(falso.ruta() / "pids"));
}

}  // namespace
