// Containment over a scripted process table (the rules) and over the real one (what must never be touched).
#include "src/motor/contencion.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "tests/apoyo/apoyo.h"

namespace {

using plataforma::Proceso;

// A process table whose processes die when killed, unless marked as unkillable.
class TablaFalsa : public plataforma::TablaProcesos {
 public:
  struct Fila {
    std::uint32_t padre;
    std::uint64_t inicio;
    std::string area;
    bool vivo = true;
    bool inmortal = false;
    std::uint32_t grupo = 0;
  };
  std::map<std::uint32_t, Fila> filas;
  std::vector<std::string> senales;
  int listados = 0;

  std::vector<Proceso> listar() override {
    ++listados;
    std::vector<Proceso> v;
    for (const auto& [pid, f] : filas) v.push_back({pid, f.padre, f.inicio, f.vivo});
    return v;
  }
  std::optional<std::uint64_t> inicio_si_vivo(std::uint32_t pid) override {
    auto it = filas.find(pid);
    if (it == filas.end() || !it->second.vivo) return std::nullopt;
    return it->second.inicio;
  }
  std::optional<std::string> area(std::uint32_t pid) override {
    auto it = filas.find(pid);
    if (it == filas.end() || it->second.area.empty()) return std::nullopt;
    return it->second.area;
  }
  void matar_grupo(std::uint32_t pgid) override {
    senales.push_back("killpg " + std::to_string(pgid));
    for (auto& [pid, f] : filas) {
      if (f.grupo == pgid && !f.inmortal) f.vivo = false;
    }
  }
  void matar(std::uint32_t pid) override {
    senales.push_back("kill " + std::to_string(pid));
    if (auto it = filas.find(pid); it != filas.end() && !it->second.inmortal) it->second.vivo = false;
  }
};

constexpr std::string_view TAG = "tl-sondeo-1-2-3";

TEST(Contencion, FindsDescendantsByParentAndStrangersByTag) {
  TablaFalsa t;
  t.filas[100] = {1, 10, "", true, false, 100};    // the child, leader of its group
  t.filas[101] = {100, 11, "", true, false, 100};  // still in the group
  t.filas[102] = {101, 12, "", true, false, 102};  // left the group: found by descent
  t.filas[200] = {1,    20,    std::string("env\0TL_CLI_SONDEO=tl-sondeo-1-2-3", 33),
                  true, false, 200};                                          // re-parented, tagged
  t.filas[300] = {1, 30, "TL_CLI_SONDEO=tl-sondeo-9-9-9", true, false, 300};  // another run's process
  t.filas[301] = {100, 31, "", false, false, 100};                            // a zombie child: not alive, not counted
  auto fugados = cli::contencion::contener(100, TAG, true, t);
  EXPECT_TRUE(fugados.empty());
  EXPECT_FALSE(t.filas[102].vivo);
  EXPECT_FALSE(t.filas[200].vivo);
  EXPECT_TRUE(t.filas[300].vivo);
  EXPECT_EQ(t.senales.front(), "killpg 100");
  // A survivor of the group kill gets both kills.
  EXPECT_NE(std::find(t.senales.begin(), t.senales.end(), "killpg 102"), t.senales.end());
  EXPECT_NE(std::find(t.senales.begin(), t.senales.end(), "kill 102"), t.senales.end());
  for (const auto& s : t.senales) EXPECT_EQ(s.find("300"), std::string::npos) << s;
}

TEST(Contencion, AReusedPidIsNeitherKilledNorReported) {
  // 101 survives the first kill; by the next pass it has died and an unrelated process has its pid.
  class Reusada : public TablaFalsa {
   public:
    void matar(std::uint32_t pid) override {
      TablaFalsa::matar(pid);
      if (pid == 101 && filas[101].inicio == 11) filas[101] = {1, 99, "", true, true, 101};
    }
  } t;
  t.filas[100] = {1, 10, "", true, false, 100};
  t.filas[101] = {100, 11, "", true, true, 101};
  auto fugados = cli::contencion::contener(100, TAG, true, t);
  EXPECT_TRUE(fugados.empty());
  EXPECT_TRUE(t.filas[101].vivo);
  EXPECT_EQ(std::count(t.senales.begin(), t.senales.end(), "kill 101"), 1);
}

TEST(Contencion, ReportsWhatWillNotDieAfterTheDeadline) {
  TablaFalsa t;
  t.filas[100] = {1, 10, "", true, false, 100};
  t.filas[101] = {100, 11, "", true, true, 101};
  const auto inicio = std::chrono::steady_clock::now();
  auto fugados = cli::contencion::contener(100, TAG, true, t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  EXPECT_EQ(fugados, std::vector<std::uint32_t>{101});
  // It gives up only once the deadline has passed; how soon after is the scheduler's business, not a test's.
  EXPECT_GE(ms.count(), 400);
}

TEST(Contencion, AReapedChildStillHuntsTheTagButLeavesItsOldPidAndGroupAlone) {
  TablaFalsa t;
  t.filas[500] = {1, 50, "TL_CLI_SONDEO=tl-sondeo-1-2-3", true, false, 500};
  t.filas[100] = {1, 77, "", true, false, 100};  // the reaped child's pid, now someone else's
  auto fugados = cli::contencion::contener(100, TAG, false, t);
  EXPECT_TRUE(fugados.empty());
  EXPECT_FALSE(t.filas[500].vivo);
  EXPECT_TRUE(t.filas[100].vivo);
}

TEST(Contencion, OtherUsersProcessesAreNeverRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  // A process of another user carrying the same tag text: unreadable for the scan, so never killed.
  const std::string tag = "tl-sondeo-ajeno-" + std::to_string(getpid());
  // The write end closes on exec: its reader sees the end of the pipe, with no byte before it, once the child runs
  // the program with its tag. A child that fails first writes a byte.
  int tubo[2];
  ASSERT_EQ(pipe2(tubo, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      std::string var = "TL_CLI_SONDEO=" + tag;
      char* envp[] = {var.data(), nullptr};
      char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
      execve(argv[0], argv, envp);
    }
    const char fallo = 1;
    (void)!write(tubo[1], &fallo, 1);
    _exit(1);
  }
  close(tubo[1]);
  ASSERT_GT(pid, 0);
  char fallo = 0;
  const ssize_t leidos = read(tubo[0], &fallo, 1);
  close(tubo[0]);
  if (leidos != 0) waitpid(pid, nullptr, 0);
  ASSERT_EQ(leidos, 0) << "the child did not run the program";
  auto& tabla = plataforma::tabla_del_sistema();
  ASSERT_TRUE(tabla.inicio_si_vivo(static_cast<std::uint32_t>(pid)).has_value());
  EXPECT_FALSE(tabla.area(static_cast<std::uint32_t>(pid)).has_value());
  cli::contencion::contener(0, tag);
  EXPECT_TRUE(tabla.inicio_si_vivo(static_cast<std::uint32_t>(pid)).has_value());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(Contencion, RealTableSeesThisProcessAndItsChildren) {
  auto& tabla = plataforma::tabla_del_sistema();
  const auto propio = static_cast<std::uint32_t>(getpid());
  const auto lista = tabla.listar();
  auto it = std::find_if(lista.begin(), lista.end(), [&](const Proceso& p) { return p.pid == propio; });
  ASSERT_NE(it, lista.end());
  EXPECT_TRUE(it->vivo);
  EXPECT_EQ(it->padre, static_cast<std::uint32_t>(getppid()));
  EXPECT_EQ(tabla.inicio_si_vivo(propio), it->inicio);

  const pid_t hijo = fork();
  if (hijo == 0) _exit(0);
  // Waits for the end and leaves the child unreaped.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(hijo), &info, WEXITED | WNOWAIT), 0);
  // Ended but unreaped: present, yet not alive.
  EXPECT_FALSE(tabla.inicio_si_vivo(static_cast<std::uint32_t>(hijo)).has_value());
  waitpid(hijo, nullptr, 0);
}

}  // namespace
