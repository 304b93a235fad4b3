// The peer of the store benchmarks: Debian's sqlite3 CLI run as a child process on a plain copy of a store, its whole
// JSON output read through a pipe, as a caller of the CLI would read it; and the plain copy itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/tl_db.h"

extern char** environ;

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

// The bytes the CLI wrote for `sql` on the store at `ruta`, or nothing when it could not be started.
inline std::optional<std::size_t> sqlite3_json(const std::string& ruta, const std::string& sql) {
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, tubo[1], STDOUT_FILENO);
  const char* argv[] = {"sqlite3", "-json", ruta.c_str(), sql.c_str(), nullptr};
  pid_t pid = 0;
  const bool lanzado = posix_spawnp(&pid, "sqlite3", &acciones, nullptr, const_cast<char**>(argv), environ) == 0;
  posix_spawn_file_actions_destroy(&acciones);
  close(tubo[1]);
  std::size_t bytes = 0;
  char buf[65536];
  for (ssize_t n; (n = read(tubo[0], buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
  close(tubo[0]);
  if (!lanzado) return std::nullopt;
  int estado = 0;
  waitpid(pid, &estado, 0);
  return bytes;
}

}  // namespace banco
