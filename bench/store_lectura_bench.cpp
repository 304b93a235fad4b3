// Reading 10,000 rows as JSON text: select through the store owner (encrypted file) against the Debian sqlite3 CLI's
// -json mode on a plain copy of the same data, the CLI timed as a whole child process.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "bench/sqlite3_cli.h"
#include "store/tl_db.h"

namespace {

using nlohmann::json;

constexpr int FILAS = 10'000;
constexpr const char* CONSULTA = "SELECT id, nombre, correo, saldo, nota, creado FROM t";

struct Datos {
  Datos() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "tl-banco-XXXXXX").string();
    if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = plantilla;
    plano = dir / "plano.db";
    sqlite3* db = nullptr;
    sqlite3_open(plano.c_str(), &db);
    sqlite3_exec(
        db,
        "CREATE TABLE t (id INTEGER PRIMARY KEY, nombre TEXT, correo TEXT, saldo REAL, nota TEXT, creado TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
        " INSERT INTO t SELECT i, 'Cliente número ' || i, 'cliente' || i || '@ejemplo.com', i * 1.25,"
        " CASE WHEN i % 3 = 0 THEN NULL ELSE 'nota con tildes: árbol ñandú ' || i END,"
        " '2024-03-01T03:30:00.000Z' FROM n;",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::filesystem::copy_file(plano, dir / "dulvo.db");
    if (!tl_db::cifrar_en_sitio(dir / "dulvo.db", std::string(64, 'b'))) throw std::runtime_error("cifrar");
    auto o =
        tl_db::DbOwner::open({.ruta = dir / "dulvo.db", .clave = std::string(64, 'b'), .espera_ms = 5000, .reloj = {}});
    if (!o) throw std::runtime_error(o.error());
    owner = std::move(*o);
  }
  ~Datos() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir, plano;
  std::unique_ptr<tl_db::DbOwner> owner;
};

Datos& datos() {
  static Datos d;
  return d;
}

void BM_SelectJson(benchmark::State& state) {
  auto& d = datos();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto filas = d.owner->select(CONSULTA, json::array());
    if (!filas || filas->size() != FILAS) state.SkipWithError("select");
    const std::string texto = json(*filas).dump();
    bytes = texto.size();
    benchmark::DoNotOptimize(texto.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * FILAS);
}
BENCHMARK(BM_SelectJson)->Unit(benchmark::kMillisecond)->UseRealTime();

// The CLI as a child process, its whole output read through a pipe.
void BM_Sqlite3CliJson(benchmark::State& state) {
  auto& d = datos();
  const std::string ruta = d.plano.string();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto n = banco::sqlite3_json(ruta, CONSULTA);
    if (!n) {
      state.SkipWithError("sqlite3 CLI no encontrado");
      break;
    }
    bytes = *n;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * FILAS);
}
BENCHMARK(BM_Sqlite3CliJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
