// The next firing of 1,000 daily reports spread over 20 zones, as the reports loop computes them for every report
// without a cached next run on each 15 s cycle. bench/reportes_bench.py computes the same next instants with Python's
// zoneinfo over the same tzdata, from the reports that `--escribir FILE` writes (with our answers, which it checks).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "src/asistentes/horario.h"

namespace {

struct Reporte {
  std::string hora, zona, ancla;
};

const std::vector<Reporte>& reportes_de_prueba() {
  static const std::vector<Reporte> lista = [] {
    const char* const zonas[] = {
        "America/New_York",   "America/Costa_Rica",  "America/Santiago", "America/Sao_Paulo", "America/St_Johns",
        "America/Havana",     "America/Mexico_City", "Europe/Madrid",    "Europe/London",     "Europe/Moscow",
        "Africa/Casablanca",  "Africa/Cairo",        "Asia/Kolkata",     "Asia/Kathmandu",    "Asia/Tehran",
        "Australia/Adelaide", "Australia/Lord_Howe", "Pacific/Chatham",  "Pacific/Auckland",  "Pacific/Apia"};
    std::vector<Reporte> r;
    for (int i = 0; i < 1000; ++i) {
      char hora[8], ancla[32];
      std::snprintf(hora, sizeof hora, "%02d:%02d", (i * 7) % 24, (i * 13) % 60);
      // Anchors spread over a year, through every zone's clock changes.
      std::snprintf(ancla, sizeof ancla, "2025-%02d-%02dT%02d:%02d:00.000Z", 1 + i % 12, 1 + (i * 3) % 28, i % 24,
                    (i * 17) % 60);
      r.push_back({hora, zonas[i % 20], ancla});
    }
    return r;
  }();
  return lista;
}

void Siguiente1000(benchmark::State& state) {
  const auto& lista = reportes_de_prueba();
  for (auto _ : state) {
    for (const Reporte& r : lista) {
      auto proxima = reportes::siguiente("FREQ=DAILY", r.hora, r.zona, r.ancla);
      if (!proxima || !*proxima) {
        state.SkipWithError("a daily report had no next firing");
        return;
      }
      benchmark::DoNotOptimize(proxima);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lista.size()));
}
BENCHMARK(Siguiente1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--escribir") {
    std::ofstream f(argv[2], std::ios::binary);
    for (const Reporte& r : reportes_de_prueba()) {
      const auto proxima = reportes::siguiente("FREQ=DAILY", r.hora, r.zona, r.ancla);
      f << r.hora << ' ' << r.zona << ' ' << r.ancla << ' ' << (proxima && *proxima ? **proxima : "-") << '\n';
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
