// The restricted runner: clean environment, probe tag, own process group, streams, ceiling, cancellation,
// containment of what the child leaves behind, and the drainers' grace.
#include "src/motor/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/procesos.h"
#include "src/motor/contencion.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using cli::PlanCli;
using cli::SalidaCli;

PlanCli con_sh(const std::string& guion, std::uint64_t techo_ms = 10'000) {
  PlanCli p;
  p.programa = "/bin/sh";
  p.argv = {"-c", guion};
  p.cwd = "/";
  p.env = {{"PATH", "/usr/bin:/bin"}};
  p.techo_ms = techo_ms;
  return p;
}

SalidaCli correr_cli(const PlanCli& plan) {
  auto r = cli::ejecutar_plan(plan);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(SalidaCli{});
}

// Whether the process comes to an end.
bool termina(std::uint32_t pid) {
  return prueba::esperar_hasta([&] { return !prueba::vivo(pid); });
}

// Every live process whose arguments or environment hold the text.
std::vector<std::uint32_t> portadores(const std::string& texto) {
  auto& tabla = plataforma::tabla_del_sistema();
  std::vector<std::uint32_t> pids;
  for (const auto& p : tabla.listar()) {
    auto area = tabla.area(p.pid);
    if (p.vivo && area && area->find(texto) != std::string::npos) pids.push_back(p.pid);
  }
  return pids;
}

size_t descriptores_abiertos() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(Runner, RecordsHowTheChildEnded) {
  struct Caso {
    std::string nombre, guion;
    std::uint64_t techo;
    std::optional<int> status;
    std::string salida;
    bool agotado;
  } casos[] = {
      {"exit code and output", "echo hola; exit 3", 10'000, 3, "hola\n", false},
      {"killed by its own signal", "kill -9 $$", 10'000, std::nullopt, "", false},
      {"ceiling 0 is 1 ms", "sleep 5", 0, std::nullopt, "", true},
      {"still running at the ceiling", "echo antes; sleep 5", 300, std::nullopt, "antes\n", true},
  };
  for (const auto& c : casos) {
    auto s = correr_cli(con_sh(c.guion, c.techo));
    EXPECT_EQ(s.status, c.status) << c.nombre;
    EXPECT_EQ(s.stdout_, c.salida) << c.nombre;
    EXPECT_EQ(s.agotado, c.agotado) << c.nombre;
    EXPECT_FALSE(s.abortado) << c.nombre;
    EXPECT_EQ(s.error, std::nullopt) << c.nombre;
    EXPECT_TRUE(s.fugados.empty()) << c.nombre;
    // Ended by the ceiling, not by sitting out the child's own five-second sleep.
    if (c.agotado) {
      EXPECT_LT(s.ms, 5000u) << c.nombre;
    }
  }
}

TEST(Runner, CancellationEndsTheWaitAndWinsOverTheCeiling) {
  auto bandera = std::make_shared<std::atomic<bool>>(true);
  auto plan = con_sh("sleep 5", 0);
  plan.cancelar = bandera;
  auto s = correr_cli(plan);
  EXPECT_TRUE(s.abortado);
  EXPECT_FALSE(s.agotado);
  EXPECT_EQ(s.status, std::nullopt);

  // Cancelled once the child is running: it leaves a mark before its long sleep.
  bandera->store(false);
  prueba::DirTemporal dir;
  const auto marca = dir.ruta() / "empezo";
  plan = con_sh(": > '" + marca.string() + "'; sleep 5", 10'000);
  plan.cancelar = bandera;
  std::thread cancelador([&] {
    EXPECT_TRUE(prueba::esperar_hasta([&] { return fs::exists(marca); }));
    bandera->store(true);
  });
  s = correr_cli(plan);
  cancelador.join();
  EXPECT_TRUE(s.abortado);
  EXPECT_LT(s.ms, 5000u);  // the child's sleep was cut short, not waited out
}

TEST(Runner, RefusesWhatIsNotAnExecutableWithoutStartingAnything) {
  prueba::DirTemporal dir;
  const auto sin_permiso = dir.ruta() / "guion";
  std::ofstream(sin_permiso) << "#!/bin/sh\n";
  chmod(sin_permiso.c_str(), 0644);
  const auto serie = cli::contencion::SERIE.load();
  for (const std::string& ruta : {dir.ruta().string(), (dir.ruta() / "falta").string(), sin_permiso.string()}) {
    PlanCli plan = con_sh("");
    plan.programa = ruta;
    auto r = cli::ejecutar_plan(plan);
    ASSERT_FALSE(r.has_value()) << ruta;
    EXPECT_EQ(r.error(), "no es un ejecutable: " + ruta);
  }
  EXPECT_EQ(cli::contencion::SERIE.load(), serie);
}

TEST(Runner, StartFailureIsReportedInTheRecord) {
  auto plan = con_sh("true");
  plan.cwd = "/no/existe/aqui";
  auto s = correr_cli(plan);
  EXPECT_EQ(s.error, "No such file or directory");
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_FALSE(s.agotado || s.abortado);
}

TEST(Runner, ChildSeesOnlyTheNamedEnvironmentAndTheProbeTag) {
  PlanCli plan;
  plan.programa = "/usr/bin/env";
  plan.cwd = "/";
  plan.env = {{"A", "1"}, {"B", "2"}, {"TL_CLI_SONDEO", "falso"}, {"A", "3"}};
  plan.techo_ms = 10'000;
  auto primera = correr_cli(plan);
  auto segunda = correr_cli(plan);
  const std::regex forma("A=3\nB=2\nTL_CLI_SONDEO=tl-sondeo-" + std::to_string(getpid()) + "-[0-9]+-([0-9]+)\n");
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(primera.stdout_, m1, forma)) << primera.stdout_;
  ASSERT_TRUE(std::regex_match(segunda.stdout_, m2, forma)) << segunda.stdout_;
  EXPECT_NE(m1[1].str(), m2[1].str());
}

TEST(Runner, ChildLeadsItsOwnProcessGroupInTheGivenFolder) {
  auto plan = con_sh("ps -o pid=,pgid= -p $$; pwd");
  plan.cwd = "/usr";
  auto s = correr_cli(plan);
  std::istringstream lineas(s.stdout_);
  long pid = 0, grupo = 0;
  std::string carpeta;
  lineas >> pid >> grupo >> carpeta;
  EXPECT_EQ(pid, grupo) << s.stdout_;
  EXPECT_NE(grupo, static_cast<long>(getpgrp()));
  EXPECT_EQ(carpeta, "/usr");
}

TEST(Runner, FeedsStandardInputAndCollectsEverythingWhole) {
  const std::string mega(1 << 20, 'e');
  auto plan = con_sh("cat");
  plan.entrada = mega;
  EXPECT_EQ(correr_cli(plan).stdout_, mega);

  // Without input text the child reads the null device.
  EXPECT_EQ(correr_cli(con_sh("cat; echo fin")).stdout_, "fin\n");

  // A child that never reads its input must not hurt this process (no SIGPIPE).
  plan = con_sh("exec 0<&-; echo cerrado");
  plan.entrada = mega;
  EXPECT_EQ(correr_cli(plan).stdout_, "cerrado\n");

  auto s = correr_cli(con_sh("head -c 5242880 /dev/zero | tr '\\0' x; printf 'a\\377b' >&2"));
  EXPECT_EQ(s.stdout_, std::string(5 << 20, 'x'));
  EXPECT_EQ(s.stderr_,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Runner, RecordJsonKeepsItsKeyOrder) {
  auto s = correr_cli(con_sh("sleep 5", 50));
  auto j = cli::a_json(s);
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  EXPECT_EQ(claves,
            (std::vector<std::string>{"status", "stdout", "stderr", "agotado", "abortado", "error", "ms", "fugados"}));
  EXPECT_TRUE(j["status"].is_null());
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_EQ(j["agotado"], true);
  EXPECT_EQ(j["fugados"], nlohmann::ordered_json::array());
}

TEST(Runner, KillsATaggedProcessThatLeftTheGroupAndLostItsParent) {
  auto s = correr_cli(con_sh("setsid sleep 30 </dev/null >/dev/null 2>&1 & echo $!; echo $TL_CLI_SONDEO"));
  std::istringstream lineas(s.stdout_);
  std::uint32_t demonio = 0;
  std::string etiqueta;
  lineas >> demonio >> etiqueta;
  ASSERT_GT(demonio, 1u) << s.stdout_;
  EXPECT_EQ(s.status, 0);
  EXPECT_TRUE(s.fugados.empty());
  // The kill was sent; the process's end, and its reaping by whoever adopted it, take a moment to land.
  EXPECT_TRUE(termina(demonio));
  EXPECT_TRUE(portadores(etiqueta).empty());
}

TEST(Runner, KillsAnUntaggedDescendantThatLeftTheGroupWhileItsParentLives) {
  // Found only by descent: no tag, another session, and a parent still running when the ceiling cuts the run.
  auto s =
      correr_cli(con_sh("env -i setsid /bin/sleep 30 </dev/null >/dev/null 2>&1 & echo $!; exec /bin/sleep 30", 500));
  std::istringstream lineas(s.stdout_);
  std::uint32_t nieto = 0;
  lineas >> nieto;
  ASSERT_GT(nieto, 1u) << s.stdout_;
  EXPECT_TRUE(s.agotado);
  EXPECT_TRUE(s.fugados.empty());
  EXPECT_TRUE(termina(nieto));
}

TEST(Runner, UntaggedHolderOfTheOutputCostsOnlyTheGrace) {
  // The holder sheds the tag and the group, and only then opens the pipe the child waits on, so the child ends
  // after it got there.
  prueba::DirTemporal dir;
  const auto tubo = dir.ruta() / "tubo";
  ASSERT_EQ(mkfifo(tubo.c_str(), 0600), 0);
  const std::string t = "'" + tubo.string() + "'";
  auto s = correr_cli(
      con_sh("env -i setsid /bin/sh -c ': > \"$0\"; exec /bin/sleep 6' " + t + " & read _ < " + t + "; echo listo"));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.stdout_, "listo\n");
  EXPECT_GE(s.ms, 1000u);
  EXPECT_LT(s.ms, 6000u);  // the holder's own sleep was not waited out
}

TEST(Runner, ConcurrentRunsShareNoPipeEndsAndLeakNoDescriptors) {
  // The process table holds /proc open for the life of the process, from its first use on.
  (void)plataforma::tabla_del_sistema().ids();
  const size_t antes = descriptores_abiertos();
  struct Fin {
    SalidaCli s;
    std::uint64_t techo;
  };
  std::vector<Fin> fines(20);
  std::vector<std::thread> hilos;
  for (size_t i = 0; i < fines.size(); ++i) {
    hilos.emplace_back([&, i] {
      // Half hang until their ceiling while the others start, list their descriptors and end.
      const bool colgado = i % 2 == 0;
      PlanCli plan;
      plan.programa = colgado ? "/bin/sleep" : "/bin/ls";
      plan.argv = {colgado ? "30" : "/proc/self/fd"};
      plan.cwd = "/";
      plan.techo_ms = fines[i].techo = colgado ? 400 + 50 * i : 10'000;
      fines[i].s = correr_cli(plan);
    });
  }
  for (auto& h : hilos) h.join();
  for (size_t i = 0; i < fines.size(); ++i) {
    EXPECT_EQ(fines[i].s.stdout_, i % 2 == 0 ? "" : "0\n1\n2\n3\n") << i;
    EXPECT_EQ(fines[i].s.agotado, i % 2 == 0) << i;
    EXPECT_LT(fines[i].s.ms, 30'000u) << i;  // the hung ones were ended, not waited out
    EXPECT_TRUE(fines[i].s.fugados.empty()) << i;
  }
  EXPECT_EQ(descriptores_abiertos(), antes);
}

TEST(Runner, NeverTouchesAnUnrelatedProcess) {
  // An untagged process of this test, outside the runs' trees, survives runs that end in every way.
  auto ajeno = prueba::correr({"/bin/sh", "-c", "setsid sleep 30 >/dev/null 2>&1 </dev/null & echo $!"});
  const auto pid = static_cast<std::uint32_t>(std::stoul(ajeno.salida));
  ASSERT_TRUE(prueba::vivo(pid));
  correr_cli(con_sh("sleep 5", 100));
  correr_cli(con_sh("setsid sleep 30 </dev/null >/dev/null 2>&1 & exit 0"));
  correr_cli(con_sh("kill -9 $$"));
  EXPECT_TRUE(prueba::vivo(pid));
  kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST(Door, ExistsOnlyForRegularFilesWithAnExecuteBit) {
  prueba::DirTemporal dir;
  const auto archivo = dir.ruta() / "x";
  std::ofstream(archivo) << "#!/bin/sh\n";
  const auto enlace = dir.ruta() / "enlace";
  fs::create_symlink(archivo, enlace);
  struct Caso {
    mode_t modo;
    std::string ruta;
    bool existe;
  } casos[] = {
      {0755, archivo.string(), true}, {0701, archivo.string(), true},     {0644, archivo.string(), false},
      {0755, enlace.string(), true},  {0755, dir.ruta().string(), false}, {0755, "/no/existe", false},
  };
  for (const auto& c : casos) {
    chmod(archivo.c_str(), c.modo);
    EXPECT_EQ(cli::dulvo_cli_existe(c.ruta), c.existe) << c.ruta << " " << std::oct << c.modo;
  }
}

TEST(Door, RefusesEverythingButTheProductProgramsAndTheirStatusQueries) {
  prueba::DirTemporal dir;
  for (const char* nombre : {"Claude", "codex.exe", "codex.EXE", "ls", "claude"}) {
    const auto p = dir.ruta() / nombre;
    std::ofstream(p) << "#!/bin/sh\necho ok\n";
    chmod(p.c_str(), 0755);
  }
  const std::string base = dir.ruta().string() + "/";
  const std::string PUERTA = "esta puerta solo consulta el estado del CLI del producto, no le pasa otras órdenes";
  struct Caso {
    std::string ruta;
    std::vector<std::string> argv;
    std::optional<std::string> error;
  } casos[] = {
      {base + "Claude", {"--version"}, std::nullopt},
      {base + "codex.exe", {"login", "status"}, std::nullopt},
      {base + "claude", {}, std::nullopt},
      {base + "claude", {"auth", "status"}, std::nullopt},
      {base + "codex.EXE", {}, "esta puerta solo ejecuta los CLI del producto (claude/codex), no `codex.EXE`"},
      {base + "ls", {}, "esta puerta solo ejecuta los CLI del producto (claude/codex), no `ls`"},
      {"/bin/ls", {"--version"}, "esta puerta solo ejecuta los CLI del producto (claude/codex), no `ls`"},
      {"claude", {"--version"}, "la ruta del CLI no es un archivo absoluto: claude"},
      {base + "codex", {}, "la ruta del CLI no es un archivo absoluto: " + base + "codex"},
      // The path is checked first, so a refused path hides a refused argument list.
      {"claude", {"rm"}, "la ruta del CLI no es un archivo absoluto: claude"},
      {base + "claude", {"auth", "status", "--json"}, PUERTA},
      {base + "claude", {"-p", "hola"}, PUERTA},
      {base + "claude", {"--VERSION"}, PUERTA},
      {base + "claude", {"status", "auth"}, PUERTA},
  };
  for (const auto& c : casos) {
    auto r = cli::dulvo_cli_ejecutar(c.ruta, c.argv, 5000);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.ruta;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value()) << c.ruta << ": " << r.error();
      EXPECT_EQ(r->stdout_, "ok\n");
      EXPECT_EQ(r->status, 0);
    }
  }
}

TEST(Door, AcceptedPathWithoutExecuteBitsGetsTheRunnersRefusal) {
  prueba::DirTemporal dir;
  const auto p = dir.ruta() / "codex";
  std::ofstream(p) << "#!/bin/sh\n";
  chmod(p.c_str(), 0644);
  auto r = cli::dulvo_cli_ejecutar(p.string(), {"--version"}, 5000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no es un ejecutable: " + p.string());
}

TEST(Door, StatusRunUsesTheCleanedEnvironmentAndTheTemporaryFolder) {
  prueba::DirTemporal dir;
  const auto p = dir.ruta() / "claude";
  std::ofstream(p) << "#!/bin/sh\npwd\n/usr/bin/env | grep -v '^PWD=' | sort\n";
  chmod(p.c_str(), 0755);
  prueba::Entorno home("HOME", "/casa/ana"), path("PATH", "/usr/bin:/bin"), user("USER", std::nullopt),
      lang("LANG", "es_AR.UTF-8"), lc("LC_ALL", ""), tmp("TMPDIR", std::nullopt), otra("SECRETO", "no"),
      malo("USER", "\xff");
  auto r = cli::dulvo_cli_ejecutar(p.string(), {}, 5000);
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::regex forma(
      fs::temp_directory_path().string() +
      "\nHOME=/casa/ana\nLANG=es_AR.UTF-8\nLC_ALL=\nPATH=/usr/bin:/bin\nTL_CLI_SONDEO=tl-sondeo-[0-9-]+\n");
  EXPECT_TRUE(std::regex_match(r->stdout_, forma)) << r->stdout_;

  auto corta = cli::dulvo_cli_ejecutar(p.string(), {"--version"}, 0);
  ASSERT_TRUE(corta.has_value());
}

TEST(Door, EnvironmentViewFallsBackForUnsetVariables) {
  {
    prueba::Entorno home("HOME", "/casa/\xff"), path("PATH", "/a:/b");
    auto j = cli::a_json(cli::dulvo_cli_entorno());
    EXPECT_EQ(j.dump(),
              "{\"home\":\"/casa/\xEF\xBF\xBD\",\"path\":\"/a:/b\",\"plataforma\":\"macos\",\"separador\":\":\"}");
  }
  prueba::Entorno home("HOME", std::nullopt), path("PATH", std::nullopt);
  auto e = cli::dulvo_cli_entorno();
  EXPECT_EQ(e.home, fs::temp_directory_path().string());
  EXPECT_EQ(e.path, "");
}

}  // namespace
