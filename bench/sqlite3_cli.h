// The peer of the store benchmarks: Debian's sqlite3 CLI run as a child process on a plain copy of a store, its whole
// JSON output read through a pipe, as a caller of the CLI would read it; and the plain copy itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/salida_de_programa.h"
#include "store/tl_db.h"

namespace banco {

// Runs a seeding statement; a failure ends the benchmark with the statement and the store's text.
inline void escribir(tl_db::DbOwner& db, std::string_view sql, const nlohmann::json& params = nlohmann::json::array()) {
  if (auto r = db.execute(sql, params); !r) throw std::runtime_error(std::string(sql) + ": " + r.error());
}

// Exports the encrypted store's data into a plain file at `ruta`, for the CLI.
inline void copia_plana(tl_db::DbOwner& db, const std::filesystem::path& ruta) {
  escribir(db, "ATTACH DATABASE ? AS plano KEY ''", nlohmann::json::array({ruta.string()}));
  if (auto r = db.select("SELECT sqlcipher_export('plano')", nlohmann::json::array()); !r) {
    throw std::runtime_error(r.error());
  }
  escribir(db, "DETACH DATABASE plano");
}

// The bytes the CLI wrote for `sql` on the store at `ruta`, or nothing when it could not be started or failed.
inline std::optional<std::size_t> sqlite3_json(const std::string& ruta, const std::string& sql) {
  const char* argv[] = {"sqlite3", "-json", ruta.c_str(), sql.c_str(), nullptr};
  return bytes_de_la_salida(argv);
}

}  // namespace banco
