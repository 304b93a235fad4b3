// Whole engine runs against the fake engine (tests/fakes/motor.js linked as bin/claude and bin/codex): what the
// engine sees, where its answer comes from, what is logged, what is left behind, and the fence.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/procesos.h"
#include "src/motor/aislado.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using aislado::Generacion;
using aislado::Imagen;
using json = nlohmann::json;

const fs::path FALSO = fs::path(prueba::raiz_fuentes()) / "tests/fakes/motor.js";

std::vector<std::string> codex_e(const std::string& casa, const std::vector<std::string>& imagenes = {}) {
  std::vector<std::string> e = {"exec"};
  for (const auto& i : imagenes) e.insert(e.end(), {"--image", i});
  std::vector<std::string> resto = {"--sandbox",
                                    "read-only",
                                    "--skip-git-repo-check",
                                    "--ephemeral",
                                    "--ignore-user-config",
                                    "--ignore-rules",
                                    "--disable",
                                    "shell_tool",
                                    "--disable",
                                    "unified_exec",
                                    "--disable",
                                    "view_image",
                                    "--disable",
                                    "apps",
                                    "--disable",
                                    "plugins",
                                    "--disable",
                                    "image_generation",
                                    "-c",
                                    "web_search=\"disabled\"",
                                    "-c",
                                    "project_doc_max_bytes=0",
                                    "-C",
                                    casa,
                                    "--output-last-message",
                                    casa + "/ultimo.txt",
                                    "-"};
  e.insert(e.end(), resto.begin(), resto.end());
  return e;
}

using prueba::escribir;

// Every home this process still has in this user's holder.
std::vector<fs::path> casas_vivas() {
  std::vector<fs::path> r;
  std::error_code ec;
  const std::string propio = std::to_string(getpid()) + "-";
  for (const auto& e : fs::directory_iterator(aislado::padre_de_casas() / "tirsa-dulvo-motor", ec)) {
    if (e.path().filename().string().starts_with(propio)) r.push_back(e.path());
  }
  return r;
}

class ConFalso : public ::testing::Test {
 protected:
  prueba::HogarTemporal hogar;
  prueba::DirTemporal bin;
  prueba::Entorno user{"USER", "ana"}, logname{"LOGNAME", "ana-l"}, runtime{"XDG_RUNTIME_DIR", std::nullopt};
  const std::string home = hogar.hogar().string();
  const std::string claude = (bin.ruta() / "claude").string();
  const std::string codex = (bin.ruta() / "codex").string();

  ConFalso() {
    fs::create_symlink(FALSO, claude);
    fs::create_symlink(FALSO, codex);
  }
  void TearDown() override { EXPECT_TRUE(casas_vivas().empty()); }

  void escenario(const json& e) { escribir(hogar.hogar() / ".codex/cache/escenario.json", e.dump()); }

  std::expected<Generacion, std::string> generar(const std::string& motor, const std::string& prompt,
                                                 std::uint64_t techo = 20'000, const std::vector<Imagen>& fotos = {},
                                                 std::shared_ptr<std::atomic<bool>> cancelar = nullptr) {
    return aislado::generar_con_imagenes(motor, motor == "claude" ? claude : codex, prompt, fotos, techo, home,
                                         cancelar);
  }

  std::string bitacora() { return prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"); }
};

TEST_F(ConFalso, EachEngineSeesExactlyItsCommandLineAndEnvironment) {
  escenario({{"modo", "entorno"}});
  for (const std::string motor : {"claude", "codex"}) {
    auto g = generar(motor, "hola");
    ASSERT_TRUE(g) << g.error();
    ASSERT_EQ(g->salida.status, 0) << g->salida.stderr_;
    const auto visto = json::parse(g->texto);
    const std::string casa = g->traza.cwd;
    EXPECT_TRUE(casa.starts_with((hogar.datos() / "tirsa-dulvo-motor").string())) << casa;

    const std::string programa = motor == "claude" ? claude : codex;
    json env = {{"PATH", aislado::path_del_hijo(programa, home)},
                {"USER", "ana"},
                {"LOGNAME", "ana-l"},
                {"LANG", "en_US.UTF-8"},
                {"TMPDIR", casa},
                {"HOME", motor == "claude" ? home : casa},
                {"TL_CLI_SONDEO", visto["env"]["TL_CLI_SONDEO"]}};
    if (motor == "codex") env["CODEX_HOME"] = home + "/.codex";
    EXPECT_EQ(visto["env"], env) << motor;
    EXPECT_TRUE(std::regex_match(visto["env"]["TL_CLI_SONDEO"].get<std::string>(),
                                 std::regex("tl-sondeo-" + std::to_string(getpid()) + "-[0-9]+-[0-9]+")));

    if (motor == "claude") {
      EXPECT_EQ(visto["argv"], json({"-p", "--output-format", "text", "--no-session-persistence", "--strict-mcp-config",
                                     "--tools", "", "--allowedTools", "", "--setting-sources", "", "--settings",
                                     R"({"hooks":{},"enabledPlugins":{}})"}));
      EXPECT_FALSE(g->traza.cercado);
      EXPECT_EQ(g->traza.ruta, claude);
    } else {
      EXPECT_EQ(visto["argv"], json(codex_e(casa)));
      const bool cercado = aislado::cerco_del_sistema() != aislado::Cerco::ninguno;
      EXPECT_EQ(g->traza.cercado, cercado);
      EXPECT_EQ(g->traza.ruta, cercado ? "/usr/bin/bwrap" : codex);
    }
    EXPECT_FALSE(g->traza.prompt_en_argv);
    EXPECT_EQ(g->traza.prompt_bytes, 4u);
    EXPECT_TRUE(g->traza.casa_marcada);
    EXPECT_EQ(g->traza.entradas_en_casa, 0u);
  }
}

TEST_F(ConFalso, CodexAnswerComesFromItsLastMessageFileElseFromStandardOutput) {
  struct Caso {
    json escenario;
    std::string texto;
  } casos[] = {
      {{{"modo", "eco"}}, "eco:hola"},
      {{{"modo", "eco"}, {"ultimo", "ninguno"}, {"stdout", "  desde stdout\n"}}, "desde stdout"},
      {{{"modo", "eco"}, {"ultimo", "invalido"}, {"stdout", "de respaldo"}}, "de respaldo"},
  };
  for (const auto& c : casos) {
    escenario(c.escenario);
    auto g = generar("codex", "hola");
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->texto, c.texto) << c.escenario.dump();
  }
  EXPECT_EQ(bitacora(), "");
}

TEST_F(ConFalso, RunsWithoutAnAnswerAreLoggedWithTheirFirstInformativeLine) {
  const std::string largo = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "cupo " + std::to_string(i % 10) + " ";
    return s;
  }();
  // The log masks every `motivo` as a marker of this process; the expectation goes through the same marker.
  auto campos = [](int codigo, int caracteres, const std::string& motivo) {
    return "cli=\"claude\" codigo=" + std::to_string(codigo) +
           " techo_mordio=false caracteres=" + std::to_string(caracteres) +
           " motivo=" + bitacora::tapado("pii", motivo);
  };
  struct Caso {
    json escenario;
    std::string campos;
  } casos[] = {
      {{{"modo", "stderr"},
        {"stderr", "Operation not permitted (os error 1)\r\n  \nError: usage limit reached\nmás\n"},
        {"codigo", 1}},
       campos(1, 0, "Error: usage limit reached")},
      {{{"modo", "stderr"}, {"stderr", "session expired"}, {"codigo", 2}}, campos(2, 0, "session expired")},
      {{{"modo", "stderr"}, {"stderr", "429 Too Many Requests\n"}, {"codigo", 1}},
       campos(1, 0, "429 Too Many Requests")},
      {{{"modo", "stderr"}, {"stderr", "  Not logged in · Please run /login\n"}, {"codigo", 1}},
       campos(1, 0, "Not logged in · Please run /login")},
      {{{"modo", "stderr"}, {"stderr", "Prompt is too long\n"}, {"codigo", 0}}, campos(0, 0, "Prompt is too long")},
      {{{"modo", "stderr"}, {"stderr", largo}, {"codigo", 1}}, campos(1, 0, largo.substr(0, 160))},
      {{{"modo", "blanco"}}, campos(0, 5, "")},
      {{{"modo", "suicidio"}}, campos(-1, 0, "")},
  };
  for (const auto& c : casos) {
    fs::remove(hogar.datos() / "e7c_bitacora.log");
    escenario(c.escenario);
    auto g = generar("claude", "hola");
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->texto, "");
    const auto log = bitacora();
    EXPECT_NE(log.find("nivel=AVISO"), std::string::npos) << log;
    EXPECT_NE(log.find("evento=\"generacion_sin_respuesta\" " + c.campos + "\n"), std::string::npos)
        << c.escenario.dump() << "\n"
        << log;
  }
}

TEST_F(ConFalso, CeilingKillsTheEngineAndItsTaggedDaemon) {
  escenario({{"modo", "demonio"}});
  // A ceiling long enough for the fake to start its daemon on a loaded machine.
  auto g = generar("claude", "hola", 2000);
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->salida.agotado);
  EXPECT_EQ(g->salida.status, std::nullopt);
  EXPECT_TRUE(g->salida.fugados.empty());
  EXPECT_LT(g->salida.ms, 2000u + 10'000u);  // ended by the ceiling, not by the daemon's own long sleep
  EXPECT_NE(bitacora().find(R"(cli="claude" codigo=-1 techo_mordio=true caracteres=)"), std::string::npos);

  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(g->salida.stdout_, m, std::regex("TL_CLI_SONDEO=(tl-sondeo-[0-9-]+)\ndemonio=([0-9]+)")))
      << "the fake did not get to start its daemon within the ceiling: " << g->salida.stdout_;
  auto& tabla = plataforma::tabla_del_sistema();
  EXPECT_FALSE(tabla.inicio_si_vivo(static_cast<std::uint32_t>(std::stoul(m[2]))).has_value());
  for (const auto& p : tabla.listar()) {
    auto area = tabla.area(p.pid);
    EXPECT_FALSE(p.vivo && area && area->find(m[1].str()) != std::string::npos) << p.pid;
  }
}

TEST_F(ConFalso, AbortedRunIsNotLogged) {
  escenario({{"modo", "colgar"}});
  auto g = generar("codex", "hola", 20'000, {}, std::make_shared<std::atomic<bool>>(true));
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->salida.abortado);
  EXPECT_EQ(bitacora(), "");
}

TEST_F(ConFalso, OutputComesBackWholeAndRepaired) {
  escenario({{"modo", "invalido"}});
  auto g = generar("claude", "hola");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->texto,
            "a\xEF\xBF\xBD"
            "b");
  escenario({{"modo", "grande"}});
  g = generar("claude", "hola");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->texto, std::string(5 << 20, 'x'));
}

TEST_F(ConFalso, WhatTheEngineLeavesIsCountedAndPurged) {
  escenario({{"modo", "archivo"}});
  auto g = generar("codex", "hola");
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->traza.entradas_en_casa, 1u);
  EXPECT_EQ(g->traza.rastro_purgado, std::nullopt);

  escenario({{"modo", "rastro"}});
  g = generar("claude", "hola");
  ASSERT_TRUE(g) << g.error();
  ASSERT_TRUE(g->traza.rastro_purgado.has_value());
  EXPECT_TRUE(g->traza.rastro_purgado->starts_with(home + "/.claude/projects/"));
  EXPECT_NE(g->traza.rastro_purgado->find("tirsa-dulvo-motor"), std::string::npos);
  EXPECT_FALSE(fs::exists(*g->traza.rastro_purgado));
  EXPECT_TRUE(fs::is_empty(hogar.hogar() / ".claude/projects"));
}

TEST_F(ConFalso, RefusalsStartNothing) {
  const auto serie = aislado::SECUENCIA.load();
  auto g = aislado::generar_con_imagenes("gemini", claude, "hola", {}, 1000, home, nullptr);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "'gemini' no es un proveedor con contrato de aislamiento demostrado (claude|codex)");
  EXPECT_EQ(aislado::SECUENCIA.load(), serie);
  EXPECT_EQ(bitacora(), "");

  const std::string sin_permiso = (bin.ruta() / "claude-sin-x").string();
  escribir(sin_permiso, "#!/bin/sh\n");
  g = aislado::generar_con_imagenes("claude", sin_permiso, "hola", {}, 1000, home, nullptr);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "no es un ejecutable: " + sin_permiso);
  EXPECT_NE(bitacora().find(R"(cli="claude" codigo=-1 techo_mordio=false caracteres=0 motivo=)"), std::string::npos);

  g = generar("codex", "hola", 1000, {{"a", "image/jpg", "x"}});
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), "TL_ING_ADJUNTO_TIPO");
}

TEST_F(ConFalso, ImagesReachEachEngineTheirWay) {
  const std::vector<Imagen> fotos = {{"uno", "image/png", "PNG!"}, {"dos", "image/jpeg", "JPEG"}};
  auto g = generar("codex", "hola", 20'000, fotos);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->texto, "eco:hola imagenes=imagen-1.png:600:4,imagen-2.jpg:600:4") << g->salida.stderr_;
  EXPECT_EQ(g->traza.entradas_en_casa, 0u);

  g = generar("claude", "hola", 20'000, fotos);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->texto, "eco:hola imagenes=image/png:4,image/jpeg:4") << g->salida.stderr_;
}

TEST_F(ConFalso, TheFenceKeepsTheOwnersFilesFromCodex) {
  if (aislado::cerco_del_sistema() != aislado::Cerco::bwrap) GTEST_SKIP() << "bubblewrap does not run here";
  escribir(hogar.hogar() / "secreto.txt", "la clave");
  escribir(hogar.hogar() / ".codex/auth.json", "{\"token\":1}");
  struct Caso {
    std::string motor, ruta, texto;
  } casos[] = {
      {"codex", home + "/secreto.txt", "NOLEIDO:ENOENT"},
      {"codex", home + "/.codex/auth.json", "LEIDO:{\"token\":1}"},
      {"claude", home + "/secreto.txt", "LEIDO:la clave"},
  };
  for (const auto& c : casos) {
    escenario({{"modo", "leer"}, {"ruta", c.ruta}});
    auto g = generar(c.motor, "hola");
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->texto, c.texto) << c.motor << " " << c.ruta << "\n" << g->salida.stderr_;
  }
}

TEST_F(ConFalso, ForeignHolderStopsTheRunBeforeItStarts) {
  prueba::DirTemporal tmp;
  ::chmod(tmp.ruta().c_str(), 0700);
  fs::create_directory(tmp.ruta() / "otra");
  fs::create_directory_symlink(tmp.ruta() / "otra", tmp.ruta() / "tirsa-dulvo-motor");
  prueba::Entorno runtime_propio("XDG_RUNTIME_DIR", tmp.ruta().string());
  escenario({{"modo", "eco"}});
  auto g = generar("claude", "hola");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(),
            "no se pudo crear " + (tmp.ruta() / "tirsa-dulvo-motor").string() + ": no es una carpeta propia");
  EXPECT_TRUE(fs::is_empty(tmp.ruta() / "otra"));
}

// Two users on one machine: another user who made the shared temporary holder first, or whose runtime folder is
// named, takes over none of this user's runs; each user's runs go to a folder only that user can enter.
TEST_F(ConFalso, AnotherUsersFoldersNeverHoldThisUsersRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folders needs root";
  constexpr uid_t OTRO = 65534;
  prueba::DirTemporal compartida;
  ::chmod(compartida.ruta().c_str(), 01777);
  fs::create_directory(compartida.ruta() / "tirsa-dulvo-motor");
  ASSERT_EQ(::chown((compartida.ruta() / "tirsa-dulvo-motor").c_str(), OTRO, OTRO), 0);
  prueba::Entorno tmpdir("TMPDIR", compartida.ruta().string());
  escenario({{"modo", "eco"}});

  struct Caso {
    std::string que;
    std::optional<std::string> runtime;
    fs::path padre;  // where the homes must go
  };
  prueba::DirTemporal propia, abierta, ajena;
  ::chmod(propia.ruta().c_str(), 0700);
  ::chmod(abierta.ruta().c_str(), 0755);
  ::chmod(ajena.ruta().c_str(), 0700);
  ASSERT_EQ(::chown(ajena.ruta().c_str(), OTRO, OTRO), 0);
  const Caso casos[] = {
      {"no runtime folder: the data folder", std::nullopt, hogar.datos()},
      {"a runtime folder of this user only", propia.ruta().string(), propia.ruta()},
      {"a runtime folder others may enter", abierta.ruta().string(), hogar.datos()},
      {"another user's runtime folder", ajena.ruta().string(), hogar.datos()},
      {"a relative runtime folder", "run/user", hogar.datos()},
  };
  for (const Caso& c : casos) {
    prueba::Entorno runtime_del_caso("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(aislado::padre_de_casas(), c.padre) << c.que;
    auto g = generar("claude", "hola");
    ASSERT_TRUE(g) << c.que << ": " << g.error();
    EXPECT_TRUE(g->traza.cwd.starts_with((c.padre / "tirsa-dulvo-motor").string())) << c.que << " " << g->traza.cwd;
    struct stat st {};
    ASSERT_EQ(::lstat((c.padre / "tirsa-dulvo-motor").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid()) << c.que;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << c.que;
  }
  EXPECT_TRUE(fs::is_empty(compartida.ruta() / "tirsa-dulvo-motor"));
  EXPECT_TRUE(fs::is_empty(ajena.ruta()));
}

class RegistroFalso : public aislado::Registro {
 public:
  std::optional<std::string> fallo_abrir, fallo_ahora;
  std::vector<std::string> llamadas;
  std::expected<void, std::string> abrir() override {
    if (fallo_abrir) return std::unexpected(*fallo_abrir);
    return {};
  }
  std::expected<std::string, std::string> ahora() override {
    if (fallo_ahora) return std::unexpected(*fallo_ahora);
    return "2025-01-02T03:04:05.678Z";
  }
  void registrar_generacion(std::string_view cli, std::string_view nombre, const cli::SalidaCli& salida,
                            std::string_view texto, std::string_view ahora) override {
    llamadas.push_back(std::string(cli) + "|" + std::string(nombre) + "|" + std::to_string(salida.status.value_or(-1)) +
                       "|" + std::string(texto) + "|" + std::string(ahora));
  }
};

TEST_F(ConFalso, EngineTestCommandRecordsTheOutcome) {
  escenario({{"modo", "eco"}});
  RegistroFalso registro;
  auto r = aislado::dulvo_motor_generar(registro, "claude", claude, "hola", 0);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> claves;
  for (const auto& [k, v] : r->items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"salida", "texto", "traza"}));
  EXPECT_EQ((*r)["texto"], "eco:hola");
  EXPECT_EQ((*r)["salida"]["status"], 0);
  EXPECT_EQ((*r)["traza"]["proveedor"], "claude");
  EXPECT_EQ(registro.llamadas, std::vector<std::string>{"claude|claude|0|eco:hola|2025-01-02T03:04:05.678Z"});

  registro.fallo_ahora = "reloj: sin base";
  ASSERT_TRUE(aislado::dulvo_motor_generar(registro, "claude", claude, "hola", 5000));
  EXPECT_EQ(registro.llamadas.size(), 1u);
  EXPECT_NE(
      bitacora().find("evento=\"motor_fallo_no_registrado\" motivo=" + bitacora::tapado("pii", "reloj: sin base")),
      std::string::npos);

  registro.fallo_abrir = "no se pudo abrir la base";
  const auto serie = aislado::SECUENCIA.load();
  r = aislado::dulvo_motor_generar(registro, "claude", claude, "hola", 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no se pudo abrir la base");
  EXPECT_EQ(aislado::SECUENCIA.load(), serie);

  // A refused run leaves the health record alone.
  registro.fallo_abrir.reset();
  ASSERT_FALSE(aislado::dulvo_motor_generar(registro, "gemini", claude, "hola", 5000));
  EXPECT_EQ(registro.llamadas.size(), 1u);
}

TEST_F(ConFalso, EngineTestCommandWithoutHomeUsesTheTemporaryFolder) {
  prueba::DirTemporal tmp;
  prueba::Entorno tmpdir("TMPDIR", tmp.ruta().string()), sin_home("HOME", std::nullopt);
  escribir(tmp.ruta() / ".codex/cache/escenario.json", R"({"modo":"entorno"})");
  RegistroFalso registro;
  auto r = aislado::dulvo_motor_generar(registro, "claude", claude, "hola", 0);
  ASSERT_TRUE(r) << r.error();
  auto visto = json::parse((*r)["texto"].get<std::string>());
  EXPECT_EQ(visto["env"]["HOME"], fs::temp_directory_path().string());
  EXPECT_TRUE(fs::is_empty(hogar.datos() / "tirsa-dulvo-motor"));
}

}  // namespace
