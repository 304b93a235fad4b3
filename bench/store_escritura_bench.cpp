// Single-row writes per second: units of work through the store owner against the same statements through the bare
// SQLCipher C API, on the same kind of file (encrypted, WAL, synchronous FULL).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "src/canal/dedup.h"
#include "store/tl_db.h"

namespace {

using nlohmann::json;

// Given to both sides as the same 64 characters of text.
const std::string CLAVE(64, 'b');

// A directory of its own for each run, deleted with everything in it when the object goes out of
// scope.
struct Carpeta {
  Carpeta() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "tl-banco-XXXXXX").string();
    // mkdtemp overwrites the X's in the string's own buffer, so `ruta` can only be taken from it
    // afterwards.
    if (mkdtemp(plantilla.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ruta = plantilla;
  }
  ~Carpeta() { std::filesystem::remove_all(ruta); }
  std::filesystem::path ruta;
};

void BM_WithConnInsert(benchmark::State& state) {
  // Declared before `db` so that it is destroyed after it: the store is released before its
  // directory is removed.
  Carpeta dir;
  auto db = tl_db::DbOwner::open({.ruta = dir.ruta / "dulvo.db", .clave = CLAVE, .espera_ms = 5000, .reloj = {}});
  if (!db || !(*db)->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, n INTEGER)", json::array())) {
    state.SkipWithError("no abre");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    // Each row gets a transaction of its own, so every iteration pays for a full commit.
    auto r = dedup::en_transaccion(**db, [&](tl_db::Conexion& c) {
      return tl_db::exec_on(c, "INSERT INTO t (v, n) VALUES (?1, ?2)", json::array({"fila de prueba", ++i}));
    });
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time, because waiting for the disk at a commit uses hardly any CPU time.
BENCHMARK(BM_WithConnInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CApiInsert(benchmark::State& state) {
  Carpeta dir;
  sqlite3* db = nullptr;
  sqlite3_open_v2((dir.ruta / "dulvo.db").c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The key has to be set before the first statement that touches the file; otherwise SQLCipher
  // would create it unencrypted.
  sqlite3_key(db, CLAVE.data(), static_cast<int>(CLAVE.size()));
  // auto_vacuum comes before CREATE TABLE because turning it on once tables exist takes a VACUUM.
  sqlite3_exec(db,
               "PRAGMA temp_store = MEMORY; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;"
               "PRAGMA synchronous = FULL; PRAGMA journal_size_limit = 67108864; PRAGMA foreign_keys = ON;"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, n INTEGER);",
               nullptr, nullptr, nullptr);
  // Compiled once and reused, so parsing the SQL stays out of the measured time.
  sqlite3_stmt *begin = nullptr, *insert = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO t (v, n) VALUES (?1, ?2)", -1, &insert, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    sqlite3_step(begin);
    sqlite3_reset(begin);
    // SQLITE_STATIC spares a copy of the text, which is valid because a literal outlives the
    // statement.
    sqlite3_bind_text(insert, 1, "fila de prueba", -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, ++i);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    // Without the reset, the next iteration's binds would be refused with SQLITE_MISUSE.
    sqlite3_reset(insert);
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  state.SetItemsProcessed(state.iterations());
  // The statements go first: sqlite3_close returns SQLITE_BUSY and leaves the connection open
  // while any of them remains.
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}
BENCHMARK(BM_CApiInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
