// The command-line commands as the interface calls them, through the real dispatcher.
#include <gtest/gtest.h>

#include <future>

#include "app/registro.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;

class CliComandos : public ::testing::Test {
 protected:
  void SetUp() override { comandos::registrar(d_); }

  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(d_, nombre, std::move(args));
  }

  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(CliComandos, TheDoorRefusesBeforeAnythingRuns) {
  prueba::DirTemporal dir;
  const auto testigo = dir.ruta() / "corrio";
  struct Caso {
    json args;
    std::string error;
  } casos[] = {
      {{{"ruta", "/bin/ls"}, {"argv", json::array()}, {"timeoutMs", 1000}},
       "esta puerta solo ejecuta los CLI del producto (claude/codex), no `ls`"},
      {{{"ruta", "/bin/touch"}, {"argv", {testigo.string()}}, {"timeoutMs", 1000}},
       "esta puerta solo ejecuta los CLI del producto (claude/codex), no `touch`"},
      {{{"ruta", "/usr/bin/claude"}, {"argv", {"--version"}}, {"timeoutMs", "1000"}},
       "invalid args `timeoutMs` for command `dulvo_cli_ejecutar`: "},
      {{{"ruta", "/usr/bin/claude"}, {"argv", {"--version"}}},
       "invalid args `timeoutMs` for command `dulvo_cli_ejecutar`: command dulvo_cli_ejecutar missing required key "
       "timeoutMs"},
  };
  for (const auto& c : casos) {
    auto r = llamar("dulvo_cli_ejecutar", c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(testigo));
}

TEST_F(CliComandos, ExistenceAndEnvironmentAnswerAsJson) {
  auto existe = llamar("dulvo_cli_existe", {{"ruta", "/bin/sh"}});
  ASSERT_TRUE(existe);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*existe), true);
  auto no_existe = llamar("dulvo_cli_existe", {{"ruta", "/no/existe"}});
  ASSERT_TRUE(no_existe);
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*no_existe), false);

  auto entorno = llamar("dulvo_cli_entorno", json::object());
  ASSERT_TRUE(entorno);
  std::vector<std::string> claves;
  for (const auto& [k, v] : std::get<nlohmann::ordered_json>(*entorno).items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"home", "path", "plataforma", "separador"}));
}

}  // namespace
