// The booking context's wait for free times: three durations against the fake cloud's calendar with 100 ms of
// latency on every slot request, beside `curl --parallel` fetching the same slot URLs at once. Since each duration
// has a thread of its own, the context's wall time should track one duration's lookups (7 days in a row), not the
// three durations' sum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "src/nube/agenda.h"
#include "src/nube/tirsa_sesion.h"
#include "src/reservas/contexto.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using json = nlohmann::json;

const std::string ENLACE = "https://tirsa.example/reservar/ana";
const std::vector<int> DURACIONES = {30, 60, 90};

// Both benchmarks talk to this one fake cloud. The store holds a single session row for user u-1,
// which the context side reads, while curl is given the same access token through `token`.
struct Banco {
  prueba::NubeFalsa nube;
  prueba::StoreTemporal store;
  std::string token;

  Banco() {
    nube.apuntar();
    const json s = nube.sesion("u-1");
    token = s["access_token"].get<std::string>();
    // The expiry comes from the real clock, two hours ahead, although the calendar under test runs
    // on the fixed AHORA.
    store.db().execute(
        "INSERT OR REPLACE INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) "
        "VALUES ('local', ?, ?, ?, 'c', 'u')",
        json::array({s["access_token"], s["refresh_token"],
                     tirsa_sesion::rfc3339(std::chrono::system_clock::now() + std::chrono::hours(2))}));
    json slots;
    // Seven days from the date of AHORA, zero-padded by hand: 5 gives "2025-03-05" and 10 gives
    // "2025-03-10". Both times of the first day, 17:00Z and 18:00Z, lie after AHORA's 16:00Z.
    for (int d = 5; d <= 11; ++d) {
      const std::string dia = "2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
      slots[dia] = {dia + "T17:00:00Z", dia + "T18:00:00Z"};
    }
    nube.control("POST", "/agenda", {{"slots", slots}, {"calendar", {{"durations", DURACIONES}}}});
    // With 100 ms per request, 7 lookups in a row take at least 700 ms, and all 21 in a row would
    // take at least 2100 ms.
    nube.ruta("api", "GET", "/dulvo/v1/agenda/slots", {{"demora_ms", 100}});
  }
};

Banco& banco() {
  // Built on first use and not deleted, so its destructors do not run at process exit.
  static Banco* b = new Banco;
  return *b;
}

const auto AHORA = std::chrono::system_clock::time_point(*tl_db::instante_rfc3339("2025-03-05T16:00:00Z"));

void BM_ContextoTresDuraciones(benchmark::State& state) {
  // Made before the loop, so its construction, and the first call of banco() with all its seeding,
  // stay out of the measured time. The injected clock keeps the search on the seeded days.
  auto nube = agenda::calendario(banco().store.db(), [] { return AHORA; });
  const agenda::Elegido elegido{ENLACE, "", "", ""};
  for (auto _ : state) {
    auto vista = agenda::mirar(nube, elegido, AHORA);
    // One entry per duration is required, three here; a view with fewer would count as a fast
    // round though it did less work.
    if (!vista || vista->horarios.size() != DURACIONES.size()) state.SkipWithError("la vista falló");
    benchmark::DoNotOptimize(vista);
  }
}
// Real time is what matters here, since the work is mostly waiting on the network and CPU time
// would hardly show it.
BENCHMARK(BM_ContextoTresDuraciones)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlParaleloMismosHorarios(benchmark::State& state) {
  // curl honours -q only as its first argument, and it keeps a user's curlrc out of the run. The
  // limit of 50 is above the 21 URLs (3 durations by 7 days), so none has to queue.
  std::vector<std::string> args = {"/usr/bin/curl",
                                   "-q",
                                   "-sS",
                                   "--parallel",
                                   "--parallel-max",
                                   "50",
                                   "--cacert",
                                   banco().nube.ca(),
                                   "-H",
                                   "Authorization: Bearer " + banco().token};
  for (const int d : DURACIONES) {
    for (int dia = 5; dia <= 11; ++dia) {
      args.push_back(banco().nube.origenes().api + "/dulvo/v1/agenda/slots?date=2025-03-" + (dia < 10 ? "0" : "") +
                     std::to_string(dia) + "&duration=" + std::to_string(d) + "&viewer_timezone=America%2FCosta_Rica");
      // curl pairs each -o with one URL, so it is repeated for every URL; otherwise the remaining
      // bodies would go to standard output.
      args.push_back("-o");
      args.push_back("/dev/null");
    }
  }
  for (auto _ : state) {
    auto r = prueba::correr(args);
    if (r.codigo != 0) state.SkipWithError("curl falló");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CurlParaleloMismosHorarios)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
