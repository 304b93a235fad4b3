// The candidate list of the agent's automatic follow-ups runs on every pump cycle of an agent with them on: at 10,000
// conversations and 200,000 messages it is timed against the bare latest-message-per-conversation grouping it is
// built on, on the same encrypted store. "veces" is the list's time over the grouping's, per run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/sqlite3_cli.h"
#include "src/seguimiento/plazos.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int CONVERSACIONES = 10'000;
constexpr int MENSAJES = 200'000;
constexpr std::string_view AGRUPADO =
    "SELECT conversacion_id, MAX(created_at) FROM dulvo_mensajes GROUP BY conversacion_id";

struct Datos {
  Datos() {
    auto& db = store.db();
    const std::string hora = "2026-12-16T07:00:00.000Z";
    banco::escribir(
        db, "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('A', 'A', 'claude', ?, ?)",
        json::array({hora, hora}));
    // One contact in three said yes, one in ten said no; the rest never answered.
    banco::escribir(db,
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO dulvo_contactos (id, jid, name, phone, follow_up, created_at, updated_at) "
                    "SELECT 'ct' || i, (50600000000 + i) || '@s.whatsapp.net', 'Cliente ' || i, "
                    "CAST(50600000000 + i AS TEXT), CASE WHEN i % 10 = 0 THEN 0 WHEN i % 3 = 0 THEN 1 END, ?, ? "
                    "FROM n",
                    json::array({CONVERSACIONES - 1, hora, hora}));
    // Four in five conversations are automatic.
    banco::escribir(db,
                    "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, automatic, created_at, updated_at) "
                    "SELECT 'cv' || substr(id, 3), id, 'A', CAST(substr(id, 3) AS INTEGER) % 5 <> 0, created_at, "
                    "updated_at FROM dulvo_contactos");
    banco::escribir(db,
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
                    "content, orden, created_at, updated_at) "
                    "SELECT 'm' || i, 'cv' || (i % ?), 'A', CASE WHEN (i / ?) % 2 = 0 THEN 'inbound' ELSE "
                    "'outbound' END, 'sent', 'text', 'Hola ' || i, i / ? + 1, "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i / 20) || ' seconds'), ? FROM n",
                    json::array({MENSAJES - 1, CONVERSACIONES, CONVERSACIONES, CONVERSACIONES, hora}));
    banco::escribir(db, "ANALYZE");
  }
  prueba::StoreTemporal store;
};

Datos& datos() {
  static Datos d;
  return d;
}

void BM_CandidatasContraAgrupado(benchmark::State& state) {
  auto& db = datos().store.db();
  using Reloj = std::chrono::steady_clock;
  Reloj::duration lista{};
  Reloj::duration agrupado{};
  for (auto _ : state) {
    const auto t0 = Reloj::now();
    auto c = crm_seguimiento::conversaciones_para_seguimiento_local(db, "A");
    const auto t1 = Reloj::now();
    auto g = db.select(AGRUPADO, json::array());
    const auto t2 = Reloj::now();
    if (!c || !g) {
      state.SkipWithError(!c ? c.error().c_str() : g.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(c->size() + g->size());
    lista += t1 - t0;
    agrupado += t2 - t1;
  }
  if (agrupado.count() > 0) {
    state.counters["veces"] = static_cast<double>(lista.count()) / static_cast<double>(agrupado.count());
  }
}
BENCHMARK(BM_CandidatasContraAgrupado)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
