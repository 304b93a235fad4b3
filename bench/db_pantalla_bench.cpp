// A small interface read through the whole command path (dispatcher, argument reading, blocking pool, screen guard,
// lease, read-only test, rows to JSON) against the same statement run on the store owner directly. The ratio of the
// two is the price of the interface's road.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <future>

#include "app/registro.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"

namespace {

using nlohmann::json;

const char* const CONSULTA = "SELECT id, v FROM t WHERE id = ?1";

struct Banco {
  Banco() {
    dir = std::filesystem::temp_directory_path() / ("tl_bench_pantalla_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto o =
        tl_db::DbOwner::open({.ruta = dir / "dulvo.db", .clave = std::string(64, 'b'), .espera_ms = 5000, .reloj = {}});
    if (!o) throw std::runtime_error(o.error());
    owner = std::shared_ptr<tl_db::DbOwner>(std::move(*o));
    (void)owner->execute("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, v TEXT)", json::array());
    (void)owner->execute("INSERT OR REPLACE INTO t VALUES (7, 'siete')", json::array());
    app.administrar(std::make_shared<db::EstadoDb>(owner));
    comandos::registrar(despachador);
  }
  ~Banco() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  std::shared_ptr<tl_db::DbOwner> owner;
  despacho::App app;
  despacho::Despachador despachador{app, "tirsa://localhost"};
};

Banco& banco() {
  static Banco b;
  return b;
}

void PorElDespachador(benchmark::State& state) {
  Banco& b = banco();
  const json args = {{"sql", CONSULTA}, {"params", {7}}};
  for (auto _ : state) {
    std::promise<despacho::Respuesta> p;
    b.despachador.entregar({"dulvo_db_select", args, {"main", "tirsa://localhost", true}, [&p](despacho::Respuesta r) {
                              p.set_value(std::move(r));
                            }});
    auto r = p.get_future().get();
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(PorElDespachador)->UseRealTime();

void DirectoEnElDueno(benchmark::State& state) {
  Banco& b = banco();
  const json params = json::array({7});
  for (auto _ : state) {
    auto r = b.owner->select(CONSULTA, params);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(DirectoEnElDueno)->UseRealTime();

}  // namespace
