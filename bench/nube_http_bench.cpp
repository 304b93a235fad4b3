// Requests per second through the cloud transport against the fake cloud on 127.0.0.1, beside the same request
// made by a plain curl per iteration (what a shell loop of /usr/bin/curl costs): the transport's own overhead is
// the difference, the rest is one process and one TLS handshake per request.
#include <benchmark/benchmark.h>

#include <string>

#include "src/nube/origenes.h"
#include "src/nube/transporte.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

prueba::NubeFalsa& nube() {
  static prueba::NubeFalsa* n = [] {
    auto* f = new prueba::NubeFalsa;
    f->apuntar();
    return f;
  }();
  return *n;
}

std::string portador() { return "Bearer " + nube().sesion("u-1")["access_token"].get<std::string>(); }

void BM_TransporteGet(benchmark::State& state) {
  const std::string token = portador();
  const std::string api = nube().origenes().api;
  for (auto _ : state) {
    auto r = nube::http(api, "/dulvo/v1/store", "GET", {{"Authorization", token}});
    if (!r || r->estado != 200) state.SkipWithError("la petición falló");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransporteGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSueltoGet(benchmark::State& state) {
  const std::string token = portador();
  const std::string url = nube().origenes().api + "/dulvo/v1/store";
  for (auto _ : state) {
    auto r = prueba::correr({"/usr/bin/curl", "-q", "-sS", "--cacert", nube().ca(), "-H", "Accept: application/json",
                             "-H", "Authorization: " + token, "--max-time", "20", url});
    if (r.codigo != 0) state.SkipWithError("curl falló");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlSueltoGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
