// The store schema for tests: reads the interface's migration files and applies them to a store the way the
// interface's runner does (same checks, same bookkeeping, same refusal texts), so every test runs on the real schema.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/tl_db.h"
#include "tests/apoyo/apoyo.h"

namespace prueba {

// One migration as its file holds it. `id` is what the name's leading digits give (an integer), or the text before
// the first "_" when that is not a number, so the list check can refuse it. A section whose marker line is missing
// stays absent.
struct Migracion {
  nlohmann::json id;
  std::string name;
  std::optional<std::vector<std::string>> up;
  std::optional<std::vector<std::string>> down;
};

// The runner's one kind of failure ("MigrationError"): the text, and the migration it concerns when there is one.
struct ErrorMigracion {
  std::string mensaje;
  std::optional<std::string> migracion;
};

// What a run did: the version found, the version reached, "none", "up" or "down", and the names run in order.
struct Informe {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string direction;
  std::vector<std::string> applied;
};

// The folder of the migration files in the source tree.
std::filesystem::path carpeta_de_migraciones();

// Splits one file's text: "-- up" and "-- down" lines open the sections (lines before "-- up" are a header);
// statements are separated by blank lines, trimmed, with one trailing ";" removed; a chunk of only "--" comment
// lines is dropped.
Migracion migracion_de_texto(std::string_view nombre_de_archivo, std::string_view texto);

// Every "*.sql" file of `carpeta`, in file-name order. Failure: the folder or a file cannot be read.
std::expected<std::vector<Migracion>, std::string> leer_migraciones(const std::filesystem::path& carpeta);

// The files of the source tree, read once per process (any thread).
const std::expected<std::vector<Migracion>, std::string>& migraciones();

// Brings the store to `objetivo` (default: the newest version of `lista`), up or down, one migration per
// transaction, run as the calling thread. Migrations finished before a failure stay applied. The caller must not hold
// a transaction on the owner.
std::expected<Informe, ErrorMigracion> migrar(tl_db::DbOwner& db, const std::vector<Migracion>& lista,
                                              std::optional<std::int64_t> objetivo = std::nullopt);
// The same with the migration files of the source tree.
std::expected<Informe, ErrorMigracion> migrar(tl_db::DbOwner& db, std::optional<std::int64_t> objetivo = std::nullopt);

// The key of every test store. Written as a raw key (x'…'), so SQLCipher skips its passphrase derivation and a store
// opens in milliseconds; the program itself passes a passphrase.
inline constexpr std::string_view CLAVE_DE_PRUEBA =
    "x'7465737474657374746573747465737474657374746573747465737474657374'";

// A fresh encrypted store file "dulvo.db" in a temporary folder, keyed with CLAVE_DE_PRUEBA and at the newest schema
// version; folder and file go away with the object. It is a copy of a store migrated once per build of the test
// program (kept beside it), so making one costs a file copy and an open. Throws std::runtime_error when the store
// cannot be made (the test then fails with that text).
class StoreTemporal {
 public:
  StoreTemporal();
  StoreTemporal(const StoreTemporal&) = delete;
  StoreTemporal& operator=(const StoreTemporal&) = delete;

  tl_db::DbOwner& db() { return *db_; }
  const std::filesystem::path& carpeta() const { return dir_.ruta(); }
  std::filesystem::path ruta() const { return dir_.ruta() / "dulvo.db"; }

 private:
  DirTemporal dir_;
  std::unique_ptr<tl_db::DbOwner> db_;
};

}  // namespace prueba
