// Outbox rows dispatched per second through the simulated channel child (selection, authorisation, the wire's id
// and send calls, and the outcome), against the child's own raw rate: the same id and send requests written straight
// to its control port. The ratio printed at the end is the outbox's cost over the bare protocol exchanges.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "src/canal/operaciones.h"
#include "src/salida/lote.h"
#include "src/salida/outbox.h"
#include "tests/entrada/hijo.h"

namespace {

using nlohmann::json;
using Reloj = std::chrono::steady_clock;

constexpr std::string_view HORA = "2026-12-16T07:00:00.000Z";
constexpr int LOTE = 5;  // the pump's limit per cycle

// Items per second of each side, for the closing ratio.
double por_segundo_lote = 0;
double por_segundo_crudo = 0;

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
  por_segundo_lote = static_cast<double>(filas) / std::chrono::duration<double>(medido).count();
}
BENCHMARK(BM_DespachoDelOutbox)->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
  por_segundo_crudo = static_cast<double>(envios) / std::chrono::duration<double>(medido).count();
}
BENCHMARK(BM_EnvioCrudoAlHijo)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Printed once both sides ran.
struct Cociente {
  ~Cociente() {
    if (por_segundo_lote > 0 && por_segundo_crudo > 0) {
      std::printf("outbox %.1f filas/s, hijo crudo %.1f envíos/s, cociente outbox/crudo %.3f\n", por_segundo_lote,
                  por_segundo_crudo, por_segundo_lote / por_segundo_crudo);
    }
  }
} cociente;

}  // namespace
