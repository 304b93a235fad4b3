// One recorded change on a long history: an agent whose sealed history holds 500 applied versions of two 100 KB texts
// each, and one field change applied through it (history read, saved before and after the store write), against two
// bare sealed saves of the same history bytes, as a ratio. A temporary data directory, a real store and a fixed key;
// the history is put back to its 500 versions between rounds, outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/ingeniero/ingeniero_local.h"
#include "src/nucleo/archivos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

constexpr std::size_t TEXTO = 100'000;
const std::string LLAVE(64, '5');
const ingeniero_aplicar::Clave CLAVE = [] { return std::expected<std::string, std::string>(LLAVE); };

double s_aplicar = 0;
double s_guardar = 0;

struct Banco {
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  ingeniero_local::AlmacenReal almacen{CLAVE};
  std::string historial;  // the 500 versions' file text

  Banco() {
    mundo::agente(store.db(), "ag");
    std::vector<ingeniero_local::Version> vs;
    for (int i = 0; i < 500; ++i) {
      ingeniero_local::Version v;
      v.id = "v" + std::to_string(i);
      v.fecha = "2026-12-17T10:00:00.000Z";
      v.campo = "journey";
      v.titulo = "Customer Journey";
      v.antes = std::string(TEXTO, static_cast<char>('a' + i % 26));
      v.despues = std::string(TEXTO, static_cast<char>('b' + i % 24));
      v.origen = "conversacion";
      v.estado = "aplicada";
      vs.push_back(std::move(v));
    }
    if (auto r = ingeniero_local::guardar_historial(almacen, "ag", vs); !r) throw std::runtime_error(r.error());
    historial = **almacen.leer("historial-ag.json");
  }
  void reponer() {
    if (auto r = almacen.guardar("historial-ag.json", historial); !r) throw std::runtime_error(r.error());
  }
};

Banco& banco() {
  static Banco b;
  return b;
}

void BM_AplicarConHistorial(benchmark::State& state) {
  Banco& b = banco();
  std::int64_t rondas = 0;
  double segundos = 0;
  for (auto _ : state) {
    const std::string nuevo(TEXTO, rondas % 2 ? 'x' : 'y');
    const auto inicio = std::chrono::steady_clock::now();
    auto r = ingeniero_local::aplicar(b.almacen, b.store.db(), "ag",
                                      {"journey", "", nuevo, "bench", "conversacion", std::nullopt},
                                      "2026-12-17T10:00:00.000Z", CLAVE);
    segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (!r) state.SkipWithError(r.error().c_str());
    state.PauseTiming();
    b.reponer();
    state.ResumeTiming();
    ++rondas;
  }
  s_aplicar = segundos / static_cast<double>(rondas);
}
BENCHMARK(BM_AplicarConHistorial)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_DosGuardadosSellados(benchmark::State& state) {
  Banco& b = banco();
  std::int64_t rondas = 0;
  double segundos = 0;
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
      if (!archivos::guardar_con("ingeniero", "copia.json", b.historial, LLAVE)) state.SkipWithError("save failed");
    }
    segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    ++rondas;
  }
  s_guardar = segundos / static_cast<double>(rondas);
}
BENCHMARK(BM_DosGuardadosSellados)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Printed once both sides ran.
struct Cociente {
  ~Cociente() {
    if (s_aplicar > 0 && s_guardar > 0)
      std::printf("aplicar %.1f ms, dos guardar_con %.1f ms con 500 versiones de 2 x 100 KB, cociente %.2f\n",
                  s_aplicar * 1e3, s_guardar * 1e3, s_aplicar / s_guardar);
  }
} cociente;

}  // namespace
