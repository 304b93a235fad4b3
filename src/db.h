// The application's hold on the store: the one shared store owner, opened by whoever needs it first and kept for the
// life of the process.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace db {

// The shell's managed state: empty until the first successful opening, then the owner until the process ends.
class EstadoDb {
 public:
  EstadoDb() = default;
  EstadoDb(const EstadoDb&) = delete;
  EstadoDb& operator=(const EstadoDb&) = delete;

 private:
  friend std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> owner(EstadoDb& estado);
  std::mutex mu_;
  std::shared_ptr<tl_db::DbOwner> owner_;
};

// The owner, opening the store on first use with the key behind the keychain's start-up gate and the data directory.
// A failed opening keeps nothing, so the next call tries again; at most one opening runs at a time, and callers that
// arrive meanwhile wait for it. Any thread.
std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> owner(EstadoDb& estado);

// One opening in `dir` with a key that has passed the gate: the owner-only directory, the one-time conversion of a
// plain "dulvo.db", the opening (busy timeout 5000 ms), then the store file and its "-wal" and "-shm" owner-only.
std::expected<std::unique_ptr<tl_db::DbOwner>, std::string> abrir_en(const std::filesystem::path& dir,
                                                                     std::string_view clave);

}  // namespace db
