// The application's hold on the store: the one shared store owner, opened by whoever needs it first and kept for the
// life of the process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/pantalla.h"
#include "store/tl_db.h"

namespace db {

// The shell's managed state: empty until the first successful opening, then the owner until the process ends.
class EstadoDb {
 public:
  EstadoDb() = default;
  // A state that already holds an open owner (an embedding that opened the store itself, or a test's own store).
  explicit EstadoDb(std::shared_ptr<tl_db::DbOwner> abierto) : owner_(std::move(abierto)) {}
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

// One reading of an interface batch: read from a JSON object {"sql", "params"} (params may be left out) or from an
// array [sql] or [sql, params].
struct ConsultaLectura {
  std::string sql;
  std::vector<nlohmann::json> params;
};
void from_json(const nlohmann::json& j, ConsultaLectura& consulta);

// The result of dulvo_db_execute as the interface reads it, its keys in this order.
struct Escritura {
  std::uint64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};
template <class Json>
void to_json(Json& j, const Escritura& e) {
  j = Json{{"rowsAffected", e.rowsAffected}, {"lastInsertId", e.lastInsertId}};
}

// The interface's SQL commands. Each obtains the owner (opening the store on first use) and runs one guarded
// statement, or one batch, on the calling thread, which is a thread of the dispatcher's blocking pool: a statement
// may wait there for the lease without limit. Failures are the owner's texts, unchanged.
std::expected<tl_db::Filas, std::string> dulvo_db_select(EstadoDb& estado, std::string sql,
                                                         std::vector<nlohmann::json> params,
                                                         std::optional<std::string> transaccion);
std::expected<Escritura, std::string> dulvo_db_execute(EstadoDb& estado, std::string sql,
                                                       std::vector<nlohmann::json> params,
                                                       std::optional<std::string> transaccion);
std::expected<std::vector<tl_db::Filas>, std::string> dulvo_db_leer(EstadoDb& estado,
                                                                    std::vector<ConsultaLectura> consultas);

}  // namespace db
