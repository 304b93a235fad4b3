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

void BM_RunnerTrue(benchmark::State& state) {
  cli::PlanCli plan;
  plan.programa = "/bin/true";
  plan.cwd = "/";
  plan.env = {{"PATH", "/usr/bin:/bin"}};
  plan.techo_ms = 10'000;
  for (auto _ : state) {
    auto r = cli::ejecutar_plan(plan);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunnerTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BarePosixSpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = lanzar({"/bin/true"});
    int estado = 0;
    waitpid(pid, &estado, 0);
    benchmark::DoNotOptimize(estado);
  }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

// One pass of the tag hunt (listing plus reading every readable environment) with at least
// `state.range(0)` extra processes of this user alive.
void BM_TagScan(benchmark::State& state) {
  std::vector<pid_t> hijos;
  for (int64_t i = 0; i < state.range(0); ++i) hijos.push_back(lanzar({"/bin/sleep", "120"}));
  auto& tabla = plataforma::tabla_del_sistema();
  size_t procesos = 0;
  for (auto _ : state) {
    const auto ids = tabla.ids();
    cli::contencion::Censo censo;
    cli::contencion::buscar_etiqueta(censo, "tl-sondeo-0-0-0", ids, tabla);
    procesos = ids.size();
    benchmark::DoNotOptimize(censo);
  }
  state.counters["procesos"] = static_cast<double>(procesos);
  for (pid_t pid : hijos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(BM_TagScan)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
