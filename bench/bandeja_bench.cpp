// The inbox's two heaviest reads at 10,000 conversations and 200,000 messages: a list page with its tab counters
// (one batched read) and a message search, each through the interface's whole command path (dispatcher, argument
// reading, screen guard, lease, rows to JSON) on the encrypted store, against the same statements in the Debian
// sqlite3 CLI on a plain copy of the same data, the CLI timed as a whole child process. The statements are the ones
// the interface builds, kept in bench/bandeja_consultas.json by the data layer's own check. The CLI has no
// tl_sin_tildes, so its copy of the search folds with lower(): a cheaper peer, never a dearer one.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

#include "app/registro.h"
#include "bench/sqlite3_cli.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

constexpr int CONVERSACIONES = 10'000;
constexpr int MENSAJES = 200'000;

json consultas() {
  std::ifstream f(std::filesystem::path(__FILE__).parent_path() / "bandeja_consultas.json");
  if (!f) throw std::runtime_error("bench/bandeja_consultas.json no se pudo leer");
  return json::parse(f);
}

struct Datos {
  Datos() {
    auto& db = store.db();
    const std::string hora = "2026-12-16T07:00:00.000Z";
    banco::escribir(
        db, "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('A', 'A', 'claude', ?, ?)",
        json::array({hora, hora}));
    banco::escribir(db,
                    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                    "INSERT INTO dulvo_contactos (id, jid, name, phone, created_at, updated_at) "
                    "SELECT 'ct' || i, (50600000000 + i) || '@s.whatsapp.net', 'Cliente Núñez ' || i, "
                    "CAST(50600000000 + i AS TEXT), ?, ? FROM n",
                    json::array({CONVERSACIONES - 1, hora, hora}));
    // A fifth of the conversations are automatic, one in twenty archived, one in ten unread.
    banco::escribir(
        db,
        "INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, automatic, seen, last_interaction_at, "
        "created_at, updated_at) "
        "SELECT 'cv' || substr(id, 3), id, 'A', CAST(substr(id, 3) AS INTEGER) % 5 = 0, "
        "CAST(substr(id, 3) AS INTEGER) % 10 <> 0, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (CAST(substr(id, 3) AS INTEGER) / 2) || ' minutes'), "
        "created_at, updated_at FROM dulvo_contactos");
    banco::escribir(db,
                    "INSERT INTO dulvo_conversaciones_archivadas (canal, stable_id, archived_at) "
                    "SELECT 'whatsapp', id, ? FROM dulvo_conversaciones WHERE CAST(substr(id, 3) AS INTEGER) % 20 = 7",
                    json::array({hora}));
    banco::escribir(db,
                    "INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at) "
                    "SELECT id, 2, ? FROM dulvo_conversaciones WHERE seen = 0",
                    json::array({hora}));
    // Twenty messages each, alternating sides; one in a hundred speaks of the order's shipping.
    banco::escribir(
        db,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, content, "
        "orden, created_at, updated_at) "
        "SELECT 'm' || i, 'cv' || (i % ?), 'A', CASE WHEN (i / ?) % 2 = 0 THEN 'inbound' ELSE 'outbound' END, "
        "'sent', 'text', 'Hola, consulta número ' || i || "
        "CASE WHEN i % 100 = 0 THEN ' sobre el envío del pedido' ELSE '' END, "
        "i / ? + 1, strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', '+' || (i / 20) || ' seconds'), ? FROM n",
        json::array({MENSAJES - 1, CONVERSACIONES, CONVERSACIONES, CONVERSACIONES, hora}));
    banco::escribir(db, "ANALYZE");
    plano = store.carpeta() / "plano.db";
    banco::copia_plana(db, plano);

    // The dispatcher reads through the same owner (and so the same connections and page caches) as the direct runs;
    // the store outlives the app, which is declared after it.
    app.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&db, [](tl_db::DbOwner*) {})));
    comandos::registrar(despachador);
  }

  prueba::StoreTemporal store;
  std::filesystem::path plano;
  json sql = consultas();
  despacho::App app;
  despacho::Despachador despachador{app, "tirsa://localhost"};
};

Datos& datos() {
  static Datos d;
  return d;
}

// The statement with its parameters written in, for the CLI; search folding becomes lower(), as the CLI lacks it.
std::string para_la_cli(const json& consulta) {
  std::string sql = consulta["sql"];
  std::size_t desde = 0;
  for (const auto& p : consulta["params"]) {
    const auto donde = sql.find('?', desde);
    std::string valor;
    if (p.is_string()) {
      valor = "'";
      for (char c : p.get<std::string>()) valor += c == '\'' ? std::string("''") : std::string(1, c);
      valor += "'";
    } else {
      valor = p.dump();
    }
    sql.replace(donde, 1, valor);
    desde = donde + valor.size();
  }
  for (std::size_t i; (i = sql.find("tl_sin_tildes(")) != std::string::npos;) sql.replace(i, 14, "lower(");
  return sql;
}

despacho::Respuesta pedir(const std::string& comando, const json& args) {
  std::promise<despacho::Respuesta> p;
  datos().despachador.entregar(
      {comando, args, {"main", "tirsa://localhost", true}, [&p](despacho::Respuesta r) { p.set_value(std::move(r)); }});
  return p.get_future().get();
}

// Whether the store's plan for the statement names the index; a plan that lost it would time something else.
bool usa_indice(const json& consulta, std::string_view indice) {
  auto plan = datos().store.db().select("EXPLAIN QUERY PLAN " + consulta["sql"].get<std::string>(), consulta["params"]);
  return plan && json(*plan).dump().find(indice) != std::string::npos;
}

void por_la_cli(benchmark::State& state, const std::string& sql) {
  const std::string ruta = datos().plano.string();
  for (auto _ : state) {
    if (!banco::sqlite3_json(ruta, sql)) {
      state.SkipWithError("sqlite3 CLI no encontrado");
      break;
    }
  }
}

void BM_PaginaConContadores(benchmark::State& state) {
  const json args = {{"consultas", datos().sql["pagina"]}};
  if (!usa_indice(datos().sql["pagina"][0], "dulvo_conversaciones_bandeja")) state.SkipWithError("plan sin índice");
  for (auto _ : state) {
    auto r = pedir("dulvo_db_leer", args);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PaginaConContadores)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two statements on the store owner directly: what the command path adds, apart from the cipher.
void BM_PaginaConContadoresEnElDueno(benchmark::State& state) {
  auto& db = datos().store.db();
  const auto& pagina = datos().sql["pagina"];
  for (auto _ : state) {
    auto filas = db.select(pagina[0]["sql"].get<std::string>(), pagina[0]["params"]);
    auto contadores = db.select(pagina[1]["sql"].get<std::string>(), pagina[1]["params"]);
    if (!filas || !contadores) state.SkipWithError("select");
    benchmark::DoNotOptimize(contadores);
  }
}
BENCHMARK(BM_PaginaConContadoresEnElDueno)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaginaConContadoresSqlite3Cli(benchmark::State& state) {
  const auto& pagina = datos().sql["pagina"];
  por_la_cli(state, para_la_cli(pagina[0]) + ";\n" + para_la_cli(pagina[1]) + ";");
}
BENCHMARK(BM_PaginaConContadoresSqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BusquedaDeMensajes(benchmark::State& state) {
  const json& b = datos().sql["busqueda"];
  const json args = {{"sql", b["sql"]}, {"params", b["params"]}};
  if (!usa_indice(b, "dulvo_mensajes_recientes")) state.SkipWithError("plan sin índice");
  for (auto _ : state) {
    auto r = pedir("dulvo_db_select", args);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BusquedaDeMensajes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BusquedaDeMensajesSqlite3Cli(benchmark::State& state) {
  por_la_cli(state, para_la_cli(datos().sql["busqueda"]) + ";");
}
BENCHMARK(BM_BusquedaDeMensajesSqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
