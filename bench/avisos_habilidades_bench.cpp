// A skill-notice planning pass holds the store's lease while reply settlements wait, so its cost over a backlog
// matters: 10,000 e-mail notices waiting in "fallo" (a mail server down for a day), each of its own event. The pass
// is set against the bare select of its keeping phase on the same store; the ratio pass/select is what the planning
// adds to reading the rows (destination parsing per row), printed as the counter "ratio" of the pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "src/canal/dedup.h"
#include "src/habilidades/avisos_plan.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int AVISOS = 10000;
constexpr std::string_view HORA_BANCO = "2026-12-17T10:00:00.000Z";

// The ratio means something only while this text matches the select inside the planning pass, so a
// change there has to be copied here. The LEFT JOIN keeps notices whose agent has no configuration
// row, and COALESCE gives an empty fallback address when there is no mail row. Every seeded notice
// is in 'fallo' with a destination, so all 10,000 match.
constexpr std::string_view SELECT_FASE_2 =
    "SELECT v.evento_id AS evento_id, v.canal AS canal, v.destino AS destino, e.agente_id AS agente_id, e.cuerpo AS "
    "cuerpo, cfg.send_to_human_email AS correos, cfg.send_to_human_whatsapp_number AS numeros, COALESCE((SELECT "
    "aviso_a FROM dulvo_correo WHERE id = 'local'), '') AS respaldo FROM dulvo_habilidad_avisos v JOIN "
    "dulvo_habilidad_eventos e ON e.id = v.evento_id JOIN dulvo_agentes a ON a.id = e.agente_id AND a.deleted_at IS "
    "NULL LEFT JOIN dulvo_agente_config cfg ON cfg.agente_id = e.agente_id WHERE v.estado IN ('pendiente', 'fallo') "
    "AND v.destino <> ''";

// Both benchmarks share this store, which is seeded on first use and not deleted. A seeding error
// throws, since timings over a partial backlog would mean nothing.
prueba::StoreTemporal& almacen() {
  static auto* const s = [] {
    auto* st = new prueba::StoreTemporal();
    // A single transaction covers all 20,004 inserts (4 fixed rows, then 2 per notice), which
    // avoids paying for a commit on each row.
    auto r = dedup::en_transaccion(st->db(), [](tl_db::Conexion& tx) -> std::expected<void, std::string> {
      const auto h = json(HORA_BANCO);
      // Order matters: the conversation names the contact and the agent, and the configuration
      // names the agent. std::pair deduces each literal as a plain pointer, so statements of
      // different lengths still form a list of one type.
      for (const auto& [sql, p] : {
               std::pair{"INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('A', "
                         "'Agente', 'claude', 1, ?, ?)",
                         json::array({h, h})},
               std::pair{"INSERT INTO dulvo_contactos (id, jid, created_at, updated_at) VALUES ('ct', "
                         "'50688887777@s.whatsapp.net', ?, ?)",
                         json::array({h, h})},
               std::pair{"INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, created_at, updated_at) "
                         "VALUES ('c1', 'ct', 'A', ?, ?)",
                         json::array({h, h})},
               std::pair{"INSERT INTO dulvo_agente_config (agente_id, send_to_human_email, updated_at) VALUES ('A', "
                         "'[\"Dueno@Negocio.CR \", \"ventas@negocio.cr\"]', ?)",
                         json::array({h})},
           }) {
        if (auto e = tl_db::exec_on(tx, sql, p); !e) return std::unexpected(e.error());
      }
      for (int i = 0; i < AVISOS; ++i) {
        // The number makes each id distinct, from ped0:pedido_creado to ped9999:pedido_creado, so
        // every notice belongs to an event of its own.
        const std::string id = "ped" + std::to_string(i) + ":pedido_creado";
        auto e = tl_db::exec_on(tx,
                                "INSERT INTO dulvo_habilidad_eventos (id, conversacion_id, agente_id, tipo, detalle, "
                                "cuerpo, created_at) VALUES (?, 'c1', 'A', 'pedido_creado', 'd', 'cuerpo', ?)",
                                json::array({id, h}));
        if (!e) return std::unexpected(e.error());
        e = tl_db::exec_on(tx,
                           "INSERT INTO dulvo_habilidad_avisos (evento_id, canal, destino, estado, intentos, "
                           "updated_at) VALUES (?, 'correo', 'dueno@negocio.cr', 'fallo', 3, ?)",
                           json::array({id, h}));
        if (!e) return std::unexpected(e.error());
      }
      return {};
    });
    if (!r) throw std::runtime_error(r.error());
    return st;
  }();
  return *s;
}

// Carries the select's mean to the planning benchmark. Benchmarks run in the order they are
// registered, so SelectFase2 has to stay above PasadaDePlan.
double segundos_del_select = 0;

void SelectFase2(benchmark::State& estado) {
  auto& db = almacen().db();
  double total = 0;
  for (auto _ : estado) {
    // Timed by hand because a benchmark function cannot read the library's own measurement, and
    // the other benchmark needs the number. The row check and the release of the result fall
    // outside this total.
    const auto inicio = std::chrono::steady_clock::now();
    auto r = db.select(SELECT_FASE_2, json::array());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (!r || r->size() != AVISOS) estado.SkipWithError("select");
    benchmark::DoNotOptimize(r);
  }
  // The library may call the function several times while it settles the iteration count; each
  // call overwrites the mean, so the last one remains.
  segundos_del_select = total / static_cast<double>(estado.iterations());
}
BENCHMARK(SelectFase2)->Unit(benchmark::kMillisecond)->UseRealTime();

void PasadaDePlan(benchmark::State& estado) {
  auto& db = almacen().db();
  double total = 0;
  for (auto _ : estado) {
    const auto inicio = std::chrono::steady_clock::now();
    // The transaction around the pass is part of the measured time, whereas the select is timed as
    // a direct call on the store.
    auto r = dedup::en_transaccion(db, [](tl_db::Conexion& tx) { return avisos_habilidades::plan_en(tx, HORA_BANCO); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    if (!r) estado.SkipWithError(r.error().c_str());
  }
  // The mean stays 0 when the select was filtered out of the run, and then no ratio is given.
  // Otherwise it is mean over mean: 30 ms per pass against 20 ms per select gives 1.5.
  if (segundos_del_select > 0) {
    estado.counters["ratio"] = total / static_cast<double>(estado.iterations()) / segundos_del_select;
  }
}
BENCHMARK(PasadaDePlan)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
