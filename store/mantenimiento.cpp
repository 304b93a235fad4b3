#include "store/tl_db.h"

namespace tl_db {

std::expected<bool, std::string> DbOwner::mantenimiento() {
  std::unique_lock lk(mu_, std::try_to_lock);
  if (!lk.owns_lock()) return false;
  if (envenenado_) return std::unexpected(std::string("mutex envenenado: poisoned lock: another task failed inside"));
  // A transaction that spans calls is never disturbed, not even between its statements.
  if (titular_ || conn_->en_transaccion()) return false;
  // The vacuum goes first: in WAL mode its truncation reaches the store file only through a checkpoint, so this
  // order gives the pages back and leaves an empty log in one call.
  if (auto v = conn_->ejecutar("PRAGMA incremental_vacuum(4096);"); !v) {
    return std::unexpected("incremental_vacuum: " + v.error());
  }
  sqlite3* db = conn_->bruta();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string("checkpoint: ") + sqlite3_errmsg(db));
  }
  const int rc = sqlite3_step(stmt);
  const bool ocupado = rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(std::string("checkpoint: ") + sqlite3_errmsg(db));
  return !ocupado;
}

}  // namespace tl_db
