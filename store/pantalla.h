// The interface's own SQL: the guard that decides which texts the screen may send at all, the read-only rule of a
// single read, the batch read, and the three guarded statement paths that the interface's commands run. Everything
// here works on the owner's one connection under its lease (DbOwner::sentencia); the program's own SQL never comes
// this way and is not guarded.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace tl_db {

// One reading of a batch: a statement and its parameters (a JSON array; null counts as empty).
struct Lectura {
  std::string sql;
  nlohmann::json params = nlohmann::json::array();
};

// The text the guard looks for words in: comments become one space, quote characters become spaces while what they
// enclose stays, Unicode white space and zero-width characters become spaces, everything else is lower-cased (full
// Unicode lower-casing). A variable token of the engine is copied as it stands, so that a "--" or "/*" inside its
// "(...)" suffix cannot blank out statement text the engine still reads. Pure, any thread.
std::string palabras_del_sql(std::string_view sql);

// Whether the screen may not name a (lower-case) pragma: every pragma but the six the interface's schema runner uses,
// user_version, foreign_keys, schema_version, writable_schema, integrity_check and foreign_key_check.
bool pragma_negado(std::string_view nombre);

// "la pantalla no puede pedir esta operación de la base → " and the quoted statement.
std::string rechazo_de_pantalla(std::string_view sql);

// The screen guard: nothing when the screen may send the text, else its refusal. Refuses a text that does not begin
// with a word starting with a letter; ATTACH, DETACH, VACUUM; the word sqlcipher_export anywhere; a table-valued
// pragma function of a refused pragma anywhere; a refused pragma, also with a schema prefix; and foreign_keys set to
// anything but 1, on, yes or true. A statement under EXPLAIN [QUERY PLAN] is judged as the statement it explains,
// because preparing an explained pragma already applies it. Pure, any thread; runs before any lock is taken.
std::expected<void, std::string> guarda_de_pantalla_sql(std::string_view sql);

// The read-only rule of a single screen read: a PRAGMA passes untested (the interface reads and sets its settings
// through reads); anything else is prepared ("prepare: …") and must be one the engine calls read-only, else the
// screen's refusal. Runs on a connection already held.
std::expected<void, std::string> solo_lee(Conexion& conn, std::string_view sql);

// A batch of reads on a connection already held: every reading is checked before any runs (one statement, the
// screen guard, "una lectura no abre ni cierra transacciones → …", "prepare: …", "una lectura no escribe → …", with
// no exemption for PRAGMA); then they run in order. The first failure fails the batch and no rows come back. A cap,
// when given, counts the rows of every reading together.
std::expected<std::vector<Filas>, std::string> leer_lote_on(Conexion& conn, const std::vector<Lectura>& lecturas,
                                                            TopeRespuesta* tope = nullptr);

// The interface's guarded statements, on the caller's thread (a blocking-pool thread: they may wait for the lease
// without limit). With a transaction id they run as that interface transaction (Ventana), without one as the screen
// (Pantalla). Order of the checks: the screen guard before anything is taken; the lease and the transaction-id rules;
// for reads the read-only rule; then the one-statement rule and the statement itself. Each call (a batch as a whole)
// runs for at most the owner's plazo_pantalla, after which the engine interrupts it ("next: interrupted", "execute:
// interrupted"), and its rows may hold at most tope_respuesta bytes of JSON ("la respuesta de la base supera el tope
// de N bytes → …"). A write while the schema table is writable must leave only stored definitions that the screen
// guard accepts, else it is undone and refused with the screen's refusal.
std::expected<Filas, std::string> select_renderer(DbOwner& db, const std::optional<std::string>& transaccion,
                                                  std::string_view sql, const nlohmann::json& params);
std::expected<ExecResult, std::string> execute_renderer(DbOwner& db, const std::optional<std::string>& transaccion,
                                                        std::string_view sql, const nlohmann::json& params);
// A batch read as the screen: it waits until nobody holds the lease and holds the owner for all its readings.
std::expected<std::vector<Filas>, std::string> leer_lote_renderer(DbOwner& db, const std::vector<Lectura>& lecturas);

}  // namespace tl_db
