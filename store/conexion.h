// The store's one engine connection with its cache of prepared statements, and the statement functions that run on a
// connection already held (inside DbOwner::with_conn, or by the owner's statement paths). A Conexion is used by one
// thread at a time: the owner's lock serialises every use.
#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

namespace tl_db {

// One row: column name to value, keys in ascending byte order; a repeated name keeps the later column's value.
using Fila = nlohmann::json;
using Filas = std::vector<Fila>;

// The result of a write: the engine's change count of the latest INSERT, UPDATE or DELETE on the connection, and the
// connection's latest inserted row id.
struct ExecResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ExecResult, rowsAffected, lastInsertId)

// Closes an engine handle that no Conexion owns yet (while it is being opened and keyed).
struct Cierre {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// The step's label and the engine's latest error text on the handle.
inline std::unexpected<std::string> fallo(std::string_view etiqueta, sqlite3* db) {
  return std::unexpected(std::string(etiqueta) + ": " + sqlite3_errmsg(db));
}

class Conexion {
 public:
  static constexpr std::size_t CAPACIDAD_CACHE = 64;

  // Takes over an open engine handle; closes it on destruction.
  explicit Conexion(sqlite3* db) : db_(db) {}
  ~Conexion();
  Conexion(const Conexion&) = delete;
  Conexion& operator=(const Conexion&) = delete;

  sqlite3* bruta() const { return db_; }
  // A prepared statement for the text, from the cache when the same text ran before. The statement is reset and its
  // bindings cleared; it stays valid until 64 other texts have been prepared. Failure: the engine's text.
  std::expected<sqlite3_stmt*, std::string> preparar(std::string_view sql);
  // Runs fixed SQL of the owner (no parameters, no rows wanted). Failure: the engine's text.
  std::expected<void, std::string> ejecutar(const char* sql);
  // Whether a transaction is open (the connection is not in autocommit mode).
  bool en_transaccion() const { return sqlite3_get_autocommit(db_) == 0; }
  // Rows inserted, updated or deleted since the connection opened.
  std::int64_t cambios_totales() const { return sqlite3_total_changes64(db_); }
  std::string error() const { return sqlite3_errmsg(db_); }

 private:
  struct Entrada {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_;
  std::list<Entrada> recientes_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entrada>::iterator> por_texto_;
};

// A cap on the size of one reply to the interface, counted as the JSON text of its rows while they are read and shared
// by every read of that reply. The program's own reads carry none.
struct TopeRespuesta {
  std::size_t bytes;       // the most the reply may hold
  std::size_t usados = 0;  // counted so far
};

// One statement that returns rows. Failures: the one-statement rule's text, "prepare: …", "query: …", "next: …", and
// with a cap "la respuesta de la base supera el tope de N bytes → " and the quoted statement.
std::expected<Filas, std::string> select_on(Conexion& conn, std::string_view sql, const nlohmann::json& params,
                                            TopeRespuesta* tope = nullptr);
// One statement that returns no rows. Failures: the one-statement rule's text, "prepare: …", "execute: …" (a statement
// that yields a row fails with "execute: Execute returned results - did you mean to call query?").
std::expected<ExecResult, std::string> exec_on(Conexion& conn, std::string_view sql, const nlohmann::json& params);
// Binds the parameters (a JSON array, by position) and steps the prepared statement to its end; resets it afterwards.
// Failures: "query: …" (binding), "next: …" (a step; the rows read so far are dropped), and with a cap the reply's
// text of select_on, given before a value that would pass the cap is converted.
std::expected<Filas, std::string> filas_de(sqlite3_stmt* stmt, const nlohmann::json& params,
                                           TopeRespuesta* tope = nullptr);

}  // namespace tl_db
