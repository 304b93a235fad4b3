// The skill-mark splitter on a hostile reply: 1 MiB packed with marks whose object never closes, in three shapes
// (each mark's object followed by "]", each object opening a string that runs into the next mark, and objects left
// open at every line end). bench/habilidades_bench.py sets it against `pcre2grep -c` of the mark's pattern over the
// same text, whose inputs `--escribir DIR` writes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/habilidades/separar.h"

namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

std::string hostil(int forma) {
  static const char* const MARCAS[] = {
      "Listo [HABILIDAD: agenda {\"n\": \"x\", \"m\": [1, 2] ] ",
      "Listo [HABILIDAD: agenda {\"n\": \"]",
      "Listo [HABILIDAD: agenda {\"n\": 1,\n",
  };
  std::string t;
  std::size_t en_linea = 0;
  while (t.size() < MIB) {
    t += MARCAS[forma];
    en_linea += std::strlen(MARCAS[forma]);
    if (en_linea > 1000) {
      t += '\n';
      en_linea = 0;
    }
  }
  return t;
}

void Separar(benchmark::State& estado) {
  const std::string t = hostil(static_cast<int>(estado.range(0)));
  for (auto _ : estado) {
    auto r = habilidades::separar(t);
    benchmark::DoNotOptimize(r);
  }
  estado.SetBytesProcessed(static_cast<std::int64_t>(estado.iterations() * t.size()));
}
BENCHMARK(Separar)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--escribir") {
    const std::filesystem::path dir = argv[2];
    for (int forma = 0; forma < 3; ++forma) {
      std::ofstream(dir / ("respuesta" + std::to_string(forma) + ".txt"), std::ios::binary) << hostil(forma);
    }
    std::ofstream(dir / "marca.pcre", std::ios::binary) << "(*UCP)(?i)\\[\\s*HABILIDAD\\b\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
