// The restricted runner's overhead over a bare spawn and wait, and the cost of one tag scan of the process table.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <vector>

#include "platform/procesos.h"
#include "src/motor/cli.h"
#include "src/motor/contencion.h"

namespace {

pid_t lanzar(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) == 0 ? pid : -1;
}

// Sleeping processes of this user, enough for the machine to hold at least `total` processes while they live: the
// runner's containment reads every process's environment, so its cost follows the size of the table.
class Relleno {
 public:
  explicit Relleno(std::size_t total) {
    const std::size_t ahora = plataforma::tabla_del_sistema().ids().size();
    for (std::size_t i = ahora; i < total; ++i) hijos_.push_back(lanzar({"/bin/sleep", "120"}));
  }
  ~Relleno() {
    for (pid_t pid : hijos_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  Relleno(const Relleno&) = delete;
  Relleno& operator=(const Relleno&) = delete;

 private:
  std::vector<pid_t> hijos_;
};

void contar_procesos(benchmark::State& state) {
  state.counters["procesos"] = static_cast<double>(plataforma::tabla_del_sistema().ids().size());
}

// Both sides run with the same table: range(0) is the number of processes the machine holds at least.
void BM_RunnerTrue(benchmark::State& state) {
  Relleno relleno(static_cast<std::size_t>(state.range(0)));
  cli::PlanCli plan;
  plan.programa = "/bin/true";
  plan.cwd = "/";
  plan.env = {{"PATH", "/usr/bin:/bin"}};
  plan.techo_ms = 10'000;
  contar_procesos(state);
  for (auto _ : state) {
    auto r = cli::ejecutar_plan(plan);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunnerTrue)->Arg(0)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePosixSpawnTrue(benchmark::State& state) {
  Relleno relleno(static_cast<std::size_t>(state.range(0)));
  contar_procesos(state);
  for (auto _ : state) {
    const pid_t pid = lanzar({"/bin/true"});
    int estado = 0;
    waitpid(pid, &estado, 0);
    benchmark::DoNotOptimize(estado);
  }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Arg(0)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the tag hunt (listing plus reading every readable environment) with at least `state.range(0)`
// processes alive.
void BM_TagScan(benchmark::State& state) {
  Relleno relleno(static_cast<std::size_t>(state.range(0)));
  auto& tabla = plataforma::tabla_del_sistema();
  contar_procesos(state);
  for (auto _ : state) {
    const auto ids = tabla.ids();
    cli::contencion::Censo censo;
    cli::contencion::buscar_etiqueta(censo, "tl-sondeo-0-0-0", ids, tabla);
    benchmark::DoNotOptimize(censo);
  }
}
BENCHMARK(BM_TagScan)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
