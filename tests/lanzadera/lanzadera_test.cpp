// The test launcher and a test program's server: a test run through them gets what a test started directly gets,
// ends the same way, and does not outlive a launcher that is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

// Reads from `d` until a newline or its end; nothing when it stays silent for the whole wait.
std::optional<std::string> linea_de(int d) {
  std::string linea;
  char c;
  while (linea.empty() || linea.back() != '\n') {
    pollfd espera{d, POLLIN, 0};
    if (::poll(&espera, 1, static_cast<int>(std::chrono::milliseconds(prueba::PLAZO).count())) != 1) {
      return std::nullopt;
    }
    if (::read(d, &c, 1) != 1) break;
    linea += c;
  }
  return linea;
}

// A started program with its standard output on a pipe.
struct Lanzado {
  pid_t pid = -1;
  int salida = -1;
};

Lanzado lanzar_con_salida(const std::vector<std::string>& argv, const std::map<std::string, std::string>& cambios) {
  int tubo[2];
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe falló");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
  // The given variables replace the run's own: a test run through the launcher has TL_LANZADERA already.
  std::vector<std::string> args = argv, env = prueba::entorno_con(cambios);
  std::vector<char*> argp, envp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Lanzado p;
  const int r = ::posix_spawn(&p.pid, argp[0], &acciones, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  ::close(tubo[1]);
  if (r != 0) throw std::runtime_error("no se pudo lanzar " + argv.at(0));
  p.salida = tubo[0];
  return p;
}

class Lanzadera : public ::testing::Test {
 protected:
  void SetUp() override {
    servidor_ = lanzar_con_salida({prueba::lanzadera_muestra(), "--tl-servir", enchufe()}, {});
    ASSERT_EQ(linea_de(servidor_.salida), "listo\n");
  }
  void TearDown() override {
    ::kill(servidor_.pid, SIGTERM);
    ::waitpid(servidor_.pid, nullptr, 0);
    ::close(servidor_.salida);
  }
  std::string enchufe() const { return (carpeta_.ruta() / "lanzadera_muestra").string(); }
  // A run of the sample program through the launcher: served by the fixture's server unless `carpeta` is empty.
  prueba::Resultado lanzar(const std::vector<std::string>& argumentos, const std::string& carpeta,
                           const std::string& programa = prueba::lanzadera_muestra()) const {
    std::vector<std::string> argv{prueba::lanzar(), programa};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    return prueba::correr(argv, {{"TL_LANZADERA", carpeta}, {"TL_MUESTRA", "un valor"}});
  }
  std::string servidas() const { return carpeta_.ruta().string(); }
  std::string padre_servido() const { return "parent=" + std::to_string(servidor_.pid) + "\n"; }

  prueba::DirTemporal carpeta_;
  Lanzado servidor_;
};

TEST_F(Lanzadera, AServedTestGetsTheLaunchersArgumentsEnvironmentAndFolderAndNoOtherDescriptor) {
  const std::string esperado = "TL_MUESTRA=un valor\nfolder=" + std::filesystem::current_path().string() +
                               "\ndescriptors=0\nargument=uno dos\nargument=\nargument=tres\n";
  const auto r = lanzar({"contar", "uno dos", "", "tres"}, servidas());
  EXPECT_EQ(r.codigo, 0) << r.errores;
  EXPECT_EQ(r.salida, esperado + padre_servido());
}

TEST_F(Lanzadera, ATestEndsWithTheSameStatusOrSignalServedOrNot) {
  const struct {
    std::vector<std::string> argumentos;
    int codigo;
  } casos[] = {
      {{"salir", "0"}, 0},
      {{"salir", "3"}, 3},
      {{"senal", "15"}, 128 + SIGTERM},
      {{"senal", "9"}, 128 + SIGKILL},
      {{"senal", "6"}, 128 + SIGABRT},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(lanzar(caso.argumentos, servidas()).codigo, caso.codigo) << caso.argumentos[1];
    EXPECT_EQ(lanzar(caso.argumentos, "").codigo, caso.codigo) << caso.argumentos[1];
  }
}

TEST_F(Lanzadera, AKilledLauncherTakesItsTestWithIt) {
  Lanzado lanzador =
      lanzar_con_salida({prueba::lanzar(), prueba::lanzadera_muestra(), "esperar"}, {{"TL_LANZADERA", servidas()}});
  const auto pid = linea_de(lanzador.salida);
  ::kill(lanzador.pid, SIGKILL);
  ::waitpid(lanzador.pid, nullptr, 0);
  ASSERT_TRUE(pid.has_value());
  ASSERT_NE(std::stoi(*pid), lanzador.pid) << "the test was not served";
  // The pipe ends when its last writer, the test, is going; the server then reaps it.
  EXPECT_EQ(linea_de(lanzador.salida), "");
  EXPECT_TRUE(prueba::esperar_hasta([&] { return !prueba::vivo(static_cast<std::uint32_t>(std::stoi(*pid))); }));
  ::close(lanzador.salida);
}

TEST_F(Lanzadera, WithoutItsProgramsServerTheLauncherRunsTheProgramItself) {
  const std::string propio = "parent=" + std::to_string(::getpid()) + "\n";
  // Another file of the same name, which the fixture's server refuses.
  prueba::DirTemporal otra;
  const auto copia = otra.ruta() / "lanzadera_muestra";
  std::filesystem::copy_file(prueba::lanzadera_muestra(), copia);
  std::filesystem::permissions(copia, std::filesystem::perms::owner_all);
  const struct {
    const char* que;
    std::string carpeta, programa;
  } casos[] = {
      {"no folder of servers", "", prueba::lanzadera_muestra()},
      {"nothing listens", otra.ruta().string(), prueba::lanzadera_muestra()},
      {"another program", servidas(), copia.string()},
  };
  for (const auto& caso : casos) {
    const auto r = lanzar({"contar"}, caso.carpeta, caso.programa);
    EXPECT_EQ(r.codigo, 0) << caso.que << ": " << r.errores;
    EXPECT_TRUE(r.salida.ends_with(propio)) << caso.que << ": " << r.salida;
  }
  // The refusal left the server serving.
  EXPECT_TRUE(lanzar({"contar"}, servidas()).salida.ends_with(padre_servido()));
}

}  // namespace
