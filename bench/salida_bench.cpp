// Outbox rows dispatched per second through the simulated channel child (selection, authorisation, the wire's id
// and send calls, and the outcome), against the child's own raw rate: the same id and send requests written straight
// to its control port. Each side runs five repetitions; at the end every repetition is printed
// with its peer's and their ratio, the outbox's cost over the bare protocol exchanges.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "src/canal/operaciones.h"
#include "src/salida/lote.h"
#include "src/salida/outbox.h"
#include "tests/entrada/hijo.h"

namespace {

using nlohmann::json;
using Reloj = std::chrono::steady_clock;

constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";
constexpr int LOTE = 5;  // the pump's limit per cycle

struct Mundo {
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal store;
  hijo::Hijo hijo{hogar.datos() / "canal"};
  hijo::SinAvisos avisos;
  int siguiente = 0;

  Mundo() {
    if (!bitacora::preparar_en(hogar.datos()) || !hijo.arrancar()) throw std::runtime_error("sin hijo");
    mundo::agente(store.db(), "A");
    mundo::conversacion(store.db(), "cv1", "A");
  }

  void encolar(int n) {
    auto hecho = store.db().with_conn(
        tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& tx) -> std::expected<void, std::string> {
          for (int i = 0; i < n; ++i) {
            const std::string id = "m" + std::to_string(++siguiente);
            auto r =
                tl_db::exec_on(tx,
                               "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, message_type, "
                               "content, orden, created_at, updated_at) VALUES (?, 'cv1', 'A', 'outbound', 'text', "
                               "'respuesta de prueba', ?, ?, ?)",
                               json::array({id, siguiente, HORA, HORA}));
            if (!r) return std::unexpected(r.error());
            auto e = salida::encolar_en(tx, "A", "cv1", id, "t_" + id, HORA);
            if (!e) return std::unexpected(e.error());
          }
          return {};
        });
    if (!hecho) throw std::runtime_error(hecho.error());
  }

  // Drops what the child journaled, so that its journal stays small.
  void vaciar_diario() {
    auto diario = hijo.diario();
    auto eventos = diario.pendientes();
    if (eventos && !eventos->empty()) (void)diario.confirmar(eventos->back().seq);
  }
};

void BM_DespachoDelOutbox(benchmark::State& state) {
  Mundo m;
  auto alambre = m.hijo.diario();
  std::int64_t filas = 0;
  Reloj::duration medido{};
  for (auto _ : state) {
    state.PauseTiming();
    m.encolar(LOTE);
    if (filas % 200 == 0) m.vaciar_diario();
    state.ResumeTiming();
    const auto inicio = Reloj::now();
    auto r = salida::despachar_lote(m.store.db(), "A", HORA, alambre, std::nullopt, LOTE, m.avisos);
    medido += Reloj::now() - inicio;
    if (!r || r->aceptadas != LOTE) state.SkipWithError("the dispatch did not send its batch");
    filas += LOTE;
  }
  state.SetItemsProcessed(filas);
  state.counters["por_segundo"] = static_cast<double>(filas) / std::chrono::duration<double>(medido).count();
}
BENCHMARK(BM_DespachoDelOutbox)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

void BM_EnvioCrudoAlHijo(benchmark::State& state) {
  Mundo m;
  const canal::Identidad hijo = *m.hijo.canal().diario();
  std::int64_t envios = 0;
  Reloj::duration medido{};
  for (auto _ : state) {
    if (envios % 1000 == 0) {
      state.PauseTiming();
      m.vaciar_diario();
      state.ResumeTiming();
    }
    const auto inicio = Reloj::now();
    auto id = canal::id_de_envio(hijo);
    if (!id) state.SkipWithError("no id");
    auto r = canal::enviar_con_medio(hijo, "cv1@s.whatsapp.net", "respuesta de prueba", id.value_or("x"), std::nullopt,
                                     0, 0);
    medido += Reloj::now() - inicio;
    if (r.tipo != canal::ResultadoDeEnvio::Tipo::Aceptado) state.SkipWithError("the child did not accept");
    ++envios;
  }
  state.SetItemsProcessed(envios);
  state.counters["por_segundo"] = static_cast<double>(envios) / std::chrono::duration<double>(medido).count();
}
BENCHMARK(BM_EnvioCrudoAlHijo)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5);

// Keeps the rate of every counted repetition of both sides (the runs that only size a repetition are not reported
// to it), in the order they ran.
class Pares : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& corridas) override {
    ConsoleReporter::ReportRuns(corridas);
    for (const Run& r : corridas) {
      const auto it = r.counters.find("por_segundo");
      if (r.run_type != Run::RT_Iteration || r.error_occurred || it == r.counters.end()) continue;
      (r.run_name.function_name == "BM_DespachoDelOutbox" ? lote : crudo).push_back(it->second.value);
    }
  }
  std::vector<double> lote, crudo;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Pares pares;
  benchmark::RunSpecifiedBenchmarks(&pares);
  benchmark::Shutdown();
  for (std::size_t k = 0; k < pares.lote.size() && k < pares.crudo.size(); ++k) {
    std::printf("repetición %zu: outbox %.1f filas/s, hijo crudo %.1f envíos/s, cociente outbox/crudo %.3f\n", k + 1,
                pares.lote[k], pares.crudo[k], pares.lote[k] / pares.crudo[k]);
  }
  return 0;
}
