// The store-aware reply's time before its pipeline against the fake cloud on 127.0.0.1: the store settings, the
// account, the store status, the widget configuration, the conversation and its messages, and the history recorded,
// with the pipeline replaced by an immediate answer. Beside it, the same four cloud requests made by plain curl back
// to back: the difference is the core's own work, the rest is four processes and four TLS handshakes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "src/bandeja_nube/respuesta_nube.h"
#include "src/nube/tienda_nube.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using json = nlohmann::json;

// Started and seeded once, then shared by both benchmarks and not deleted, so the same server
// answers both sides.
prueba::NubeFalsa& nube() {
  static prueba::NubeFalsa* n = [] {
    auto* f = new prueba::NubeFalsa;
    f->apuntar();
    // One automatic conversation, c1, with two messages a minute apart. The later one, B, is the
    // customer's, and it is the message the benchmark asks to have answered.
    f->control("POST", "/bandeja",
               {{"conversaciones", {{"c1", {{"agent_id", "cfg-1"}, {"automatic", true}}}}},
                {"mensajes",
                 {{"c1", json::array({{{"_id", "A"},
                                       {"role", "assistant"},
                                       {"content", "Hola"},
                                       {"type", "text"},
                                       {"status", "read"},
                                       {"date_time", "2026-12-17T10:00:00Z"}},
                                      {{"_id", "B"},
                                       {"role", "user"},
                                       {"content", "Una mesa"},
                                       {"type", "text"},
                                       {"date_time", "2026-12-17T10:01:00Z"}}})}}}});
    return f;
  }();
  return *n;
}

void BM_RespuestaAntesDelPipeline(benchmark::State& state) {
  prueba::StoreTemporal store;
  // The account and session rows go in before the loop; each pair is a statement with its
  // arguments. If either fails, the run is marked as an error, since the reply would have no
  // session to work with.
  for (const auto& [orden, argumentos] : {prueba::NubeFalsa::fila_de_cuenta(), nube().fila_de_sesion()}) {
    if (!store.db().execute(orden, argumentos)) state.SkipWithError("sin sesión");
  }
  (void)store.db().execute(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, ai_enabled, created_at, updated_at) VALUES "
      "('a1','A','claude',1,1,'h','h')",
      json::array());
  (void)store.db().execute(
      "INSERT INTO dulvo_agente_config (agente_id, updated_at, price_source) VALUES ('a1','h','store')", json::array());
  // Takes whatever arguments the pipeline would get and returns an empty reply at once, so nearly
  // all the measured time is spent before this call.
  const tienda_nube::Componer inmediato = [](auto&&...) -> prueba::ResultadoPrueba {
    return prueba::RespuestaPrueba{};
  };
  for (auto _ : state) {
    auto r = tienda_nube::responder_si_comercio(store.db(), {"a1", "i1", "c1", "B", "web"}, inmediato);
    // A result without an error can still hold false. Both cases are rejected, because a round
    // that stopped before the pipeline would look faster than a full one.
    if (!r || !*r) state.SkipWithError("la respuesta no llegó al pipeline");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RespuestaAntesDelPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCuatroPeticiones(benchmark::State& state) {
  const std::string token = "Authorization: Bearer " + nube().sesion("u-1")["access_token"].get<std::string>();
  // The client key is taken from the interface's own source, so this benchmark keeps no second
  // copy that could drift from it.
  const auto clave = tienda_nube::clave_cliente(
      prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "ui/src/nube/bandeja.ts"));
  const auto o = nube().origenes();
  // The flag marks the two requests to the conversation service, which need extra headers; the two
  // to the API need only the bearer token.
  const std::vector<std::pair<std::string, bool>> urls = {{o.api + "/dulvo/v1/store", false},
                                                          {o.api + "/dulvo/v1/widget", false},
                                                          {o.bandeja + "/agents/agent-conversation/c1", true},
                                                          {o.bandeja + "/agents/messages/c1?limit=100&page=0", true}};
  for (auto _ : state) {
    // The requests run one after another, each in a new process that shares no connection with the
    // previous one, so every round pays for four TLS handshakes.
    for (const auto& [url, bandeja] : urls) {
      std::vector<std::string> args = {"/usr/bin/curl", "-q", "-sS", "--cacert", nube().ca(), "-H", token};
      if (bandeja) {
        // The plain literals are wrapped in std::string because a braced list in a range-for needs
        // one element type, and the first element is already a string. The institution is the i1
        // of the other benchmark, sent under both header spellings.
        for (const std::string& h : {"vorpel-api-key: " + clave.value_or(""), std::string("dolvar_institution_id: i1"),
                                     std::string("dolvar-institution-id: i1")}) {
          args.push_back("-H");
          args.push_back(h);
        }
      }
      // The time limit turns a stalled request into a non-zero exit code after 20 seconds, so the
      // benchmark reports it instead of hanging.
      args.insert(args.end(), {"--max-time", "20", url});
      auto r = prueba::correr(args);
      if (r.codigo != 0) state.SkipWithError("curl falló");
      benchmark::DoNotOptimize(r);
    }
  }
  // One item is a full round of four requests, which makes it comparable with one reply on the
  // other side.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlCuatroPeticiones)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
