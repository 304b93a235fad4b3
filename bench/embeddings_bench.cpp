// Vectors per second through the embeddings sidecar (the program's own path: turn gate, protocol, checks) against a
// bare node script running the same ONNX Runtime session on the same texts in-process, as a ratio. The model is
// the tests' tiny one, so the figure is the cost of the path, not of a real model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/documentos/embeddings_sidecar.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> TEXTOS = {"hola",    "precio", "envio",       "horario",
                                         "gracias", "tienda", "hola precio", "envio tienda"};

void BM_VectoresPorElSidecar(benchmark::State& state) {
  prueba::HogarTemporal hogar;
  const fs::path raiz(prueba::raiz_fuentes());
  const fs::path carpeta = embeddings::carpeta_modelo();
  if (prueba::correr({"/usr/bin/python3", (raiz / "tests/fakes/modelo_diminuto.py").string(), carpeta.string()})
          .codigo != 0) {
    state.SkipWithError("no model");
    return;
  }
  if (!embeddings::vectores_por_turnos(TEXTOS, true)) {  // starts the sidecar
    state.SkipWithError("no sidecar");
    return;
  }
  std::int64_t rondas = 0;
  const auto inicio = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(embeddings::vectores_por_turnos(TEXTOS, true));
    ++rondas;
  }
  const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  embeddings::matar_al_salir();
  const double por_sidecar = static_cast<double>(rondas * static_cast<std::int64_t>(TEXTOS.size())) / segundos;
  std::vector<std::string> args = {"/usr/bin/node", (raiz / "bench/embeddings_directo.mjs").string(), carpeta.string(),
                                   std::to_string(rondas)};
  args.insert(args.end(), TEXTOS.begin(), TEXTOS.end());
  const auto directo = prueba::correr(args);
  const double por_node = directo.codigo == 0 ? std::stod(directo.salida) : 0.0;
  state.SetItemsProcessed(rondas * static_cast<std::int64_t>(TEXTOS.size()));
  state.counters["vectores_s_sidecar"] = por_sidecar;
  state.counters["vectores_s_node"] = por_node;
  state.counters["razon"] = por_node > 0 ? por_sidecar / por_node : 0.0;
}
BENCHMARK(BM_VectoresPorElSidecar)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
