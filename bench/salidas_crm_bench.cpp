// Choosing the follow-up events to send: `salidas_pendientes` (waiting rows, with activity in flight held back) over
// a store holding 100,000 delivered events and 100 waiting ones, against the bare SELECT of the waiting rows on the
// same store. The ratio of the two is the cost of the hold-back condition.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "src/canal/dedup.h"
#include "src/seguimiento/salidas_crm.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int ENTREGADAS = 100'000;
constexpr int EN_ESPERA = 100;

struct Almacen {
  Almacen() {
    // Half of the delivered events are activity notices, spread over 1,000 conversations; every waiting one is.
    auto r = s.db().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_crm_salidas (id, tipo, evento, cuerpo, estado, seq, created_at, updated_at, enviada_at, "
        "entregada_at) SELECT 'sal_' || i, 'seguimiento_respuesta', 'e' || i, "
        "CASE WHEN i % 2 = 0 THEN json_object('actividad', json_object('conversacion_id', 'c' || (i % 1000), "
        "'orden', i)) ELSE json_object('plan_id', 'p' || i) END, "
        "CASE WHEN i <= ? THEN 'entregada' ELSE 'en_espera' END, CASE WHEN i <= ? THEN i END, "
        "printf('2026-01-01T00:00:%06d.000Z', i), '2026-01-01T00:00:00.000Z', NULL, NULL FROM n",
        json::array({ENTREGADAS + EN_ESPERA, ENTREGADAS, ENTREGADAS}));
    if (!r) throw std::runtime_error(r.error());
  }
  prueba::StoreTemporal s;
};

tl_db::DbOwner& almacen() {
  static Almacen a;
  return a.s.db();
}

void BM_salidas_pendientes(benchmark::State& state) {
  auto& db = almacen();
  for (auto _ : state) {
    auto r = dedup::en_transaccion(db, [](tl_db::Conexion& c) { return crm_seguimiento::salidas_pendientes(c); });
    if (!r || r->size() != EN_ESPERA) state.SkipWithError("salidas_pendientes");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_salidas_pendientes)->Unit(benchmark::kMillisecond);

void BM_select_en_espera_crudo(benchmark::State& state) {
  auto& db = almacen();
  for (auto _ : state) {
    auto r = dedup::en_transaccion(db, [](tl_db::Conexion& c) {
      return tl_db::select_on(c,
                              "SELECT id, tipo, evento, cuerpo, seq, enviada_at FROM dulvo_crm_salidas WHERE estado = "
                              "'en_espera' ORDER BY created_at, id",
                              json::array());
    });
    if (!r || r->size() != EN_ESPERA) state.SkipWithError("select");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_select_en_espera_crudo)->Unit(benchmark::kMillisecond);

}  // namespace
