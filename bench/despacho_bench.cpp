// Round trip of a trivial command through the dispatcher: delivery, argument extraction, the hop to the dispatcher
// thread or a pool thread, and the reply back to the delivering thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "src/nucleo/despacho.h"

namespace {

void ida_y_vuelta(benchmark::State& state, despacho::Modo modo) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  d.registrar("eco", modo, std::nullopt,
              despacho::manejador([](std::string texto) { return texto; }, despacho::arg<std::string>("texto")));
  const nlohmann::json carga = {{"texto", "hola"}};
  std::atomic<int> respuestas{0};
  int esperadas = 0;
  for (auto _ : state) {
    d.entregar({"eco", carga, {"main", "tirsa://localhost", true}, [&](despacho::Respuesta r) {
                  benchmark::DoNotOptimize(r);
                  respuestas.fetch_add(1, std::memory_order_release);
                  respuestas.notify_one();
                }});
    ++esperadas;
    for (int vistas = respuestas.load(std::memory_order_acquire); vistas < esperadas;
         vistas = respuestas.load(std::memory_order_acquire)) {
      respuestas.wait(vistas);
    }
  }
}

void BM_ida_y_vuelta_sincrona(benchmark::State& state) { ida_y_vuelta(state, despacho::Modo::Sincrono); }
void BM_ida_y_vuelta_asincrona(benchmark::State& state) { ida_y_vuelta(state, despacho::Modo::Asincrono); }

BENCHMARK(BM_ida_y_vuelta_sincrona)->UseRealTime();
BENCHMARK(BM_ida_y_vuelta_asincrona)->UseRealTime();

}  // namespace
