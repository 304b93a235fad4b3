// The two reads of the conversation engine that run most often, at 100,000 inbox rows: the seeding query (every pump
// cycle) and the burst read (every pause of a wait), through the store owner on the encrypted store, against the same
// statements in the Debian sqlite3 CLI on a plain copy of the same data, the CLI timed as a whole child process.
// 2,000 customers with 50 events each; the last event of every tenth customer is still unanswered.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/sqlite3_cli.h"
#include "src/cola/rafaga.h"
#include "src/cola/siembra.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int CLIENTES = 2'000;
constexpr int POR_CLIENTE = 50;
const std::string JID = "50600000770@s.whatsapp.net";

struct Datos {
  Datos() {
    auto& db = store.db();
    const std::string hora = "2026-12-16T07:00:00.000Z";
    banco::escribir(
        db, "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('A', 'A', 'claude', ?, ?)",
        json::array({hora, hora}));
    banco::escribir(db,
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) "
                    "SELECT 'ct' || i, (50600000000 + i) || '@s.whatsapp.net', ?, ? FROM n",
                    json::array({CLIENTES - 1, hora, hora}));
    banco::escribir(db,
                    "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
                    "SELECT 'cv' || substr(id, 3), id, 'A', created_at, updated_at FROM dulvo_contactos",
                    json::array());
    banco::escribir(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_inbox (id, agente_id, provider_event_id, remote_jid, payload, estado, "
        "provider_timestamp, received_at, created_at, updated_at, covered_by) "
        "SELECT 'in' || i, 'A', 'ev' || i, (50600000000 + i % ?) || '@s.whatsapp.net', "
        "'{\"key\":{\"id\":\"ev' || i || '\"},\"message\":{\"conversation\":\"hola ' || i || '\"}}', 'pending', "
        "CAST(1765868400 + i AS TEXT), ?, ?, ?, "
        "CASE WHEN i >= ? AND (i % ?) % 10 = 0 THEN NULL ELSE 't_' || i END FROM n",
        json::array({CLIENTES * POR_CLIENTE - 1, CLIENTES, hora, hora, hora, CLIENTES * (POR_CLIENTE - 1), CLIENTES}));
    plano = store.carpeta() / "plano.db";
    banco::copia_plana(db, plano);
  }
  prueba::StoreTemporal store;
  std::filesystem::path plano;
};

Datos& datos() {
  static Datos d;
  return d;
}

// The statement with its parameters written in, for the CLI.
std::string con_valores(std::string sql, const json& params) {
  for (const auto& p : params) {
    const auto donde = sql.find('?');
    sql.replace(donde, 1, "'" + p.get<std::string>() + "'");
  }
  return sql;
}

void por_la_cli(benchmark::State& state, const std::string& sql) {
  const std::string ruta = datos().plano.string();
  for (auto _ : state) {
    const auto n = banco::sqlite3_json(ruta, sql);
    if (!n) {
      state.SkipWithError("sqlite3 CLI no encontrado");
      break;
    }
  }
}

void BM_Siembra(benchmark::State& state) {
  auto& d = datos();
  for (auto _ : state) {
    const auto p = cola::pendientes(d.store.db(), "A");
    if (!p || p->size() != CLIENTES / 10) state.SkipWithError("pendientes");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Siembra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SiembraSqlite3Cli(benchmark::State& state) {
  por_la_cli(state, con_valores(std::string(cola::SQL_PENDIENTES), json::array({"A", "discarded", "failed"})));
}
BENCHMARK(BM_SiembraSqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rafaga(benchmark::State& state) {
  auto& d = datos();
  for (auto _ : state) {
    const auto r = orden::rafaga(d.store.db(), "A", JID);
    if (!r || r->size() != 1) state.SkipWithError("rafaga");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Rafaga)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RafagaSqlite3Cli(benchmark::State& state) {
  por_la_cli(state, con_valores(orden::sql_rafaga(), orden::parametros_rafaga("A", JID)));
}
BENCHMARK(BM_RafagaSqlite3Cli)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
