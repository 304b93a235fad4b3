#include "store/conexion.h"

#include <cmath>
#include <limits>
#include <optional>

#include "base/texto.h"
#include "base/utf8.h"
#include "store/guarda.h"

namespace tl_db {
namespace {

using nlohmann::json;

// Leaves a statement borrowed from the cache ready for its next user whatever way the call ends: reset, so that it
// holds no read transaction open, and unbound, so that it keeps no pointer into the caller's parameters.
class Devolucion {
 public:
  explicit Devolucion(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Devolucion() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Devolucion(const Devolucion&) = delete;
  Devolucion& operator=(const Devolucion&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

std::string error_de(sqlite3_stmt* stmt) { return sqlite3_errmsg(sqlite3_db_handle(stmt)); }

bool es_lista_de_bytes(const json& v) {
  for (const json& e : v) {
    if (e.is_number_unsigned() ? e.get<std::uint64_t>() > 255
                               : !e.is_number_integer() || e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255) {
      return false;
    }
  }
  return true;
}

int vincular_uno(sqlite3_stmt* stmt, int i, const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return sqlite3_bind_null(stmt, i);
    case json::value_t::boolean:
      return sqlite3_bind_int64(stmt, i, v.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, i, v.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return sqlite3_bind_int64(stmt, i, static_cast<std::int64_t>(u));
      }
      return sqlite3_bind_double(stmt, i, static_cast<double>(u));
    }
    case json::value_t::number_float:
      return sqlite3_bind_double(stmt, i, v.get<double>());
    case json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The parameters outlive the statement's use: Devolucion unbinds them before the call returns.
      return sqlite3_bind_text64(stmt, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    case json::value_t::binary: {
      const auto& b = v.get_binary();
      return sqlite3_bind_blob64(stmt, i, b.data(), b.size(), SQLITE_STATIC);
    }
    case json::value_t::array:
      if (es_lista_de_bytes(v)) {
        std::vector<unsigned char> bytes;
        bytes.reserve(v.size());
        for (const json& e : v) bytes.push_back(static_cast<unsigned char>(e.get<std::uint64_t>()));
        // A zero-length blob, not NULL, for the empty array.
        return bytes.empty() ? sqlite3_bind_zeroblob(stmt, i, 0)
                             : sqlite3_bind_blob64(stmt, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      }
      [[fallthrough]];
    default: {
      const std::string texto = v.dump(-1, ' ', false, json::error_handler_t::replace);
      return sqlite3_bind_text64(stmt, i, texto.data(), texto.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

// Binds the JSON array by position; the failure is the engine's text.
std::expected<void, std::string> vincular(sqlite3_stmt* stmt, const json& params) {
  static const json VACIA = json::array();
  const json& lista = params.is_null() ? VACIA : params;
  if (!lista.is_array()) return std::unexpected(std::string("los parámetros no son una lista JSON"));
  const int pedidos = sqlite3_bind_parameter_count(stmt);
  if (lista.size() != static_cast<std::size_t>(pedidos)) {
    return std::unexpected(std::string(sqlite3_errstr(SQLITE_RANGE)) + " (" + std::to_string(lista.size()) +
                           " valores para " + std::to_string(pedidos) + " parámetros)");
  }
  int i = 1;
  for (const json& v : lista) {
    if (vincular_uno(stmt, i++, v) != SQLITE_OK) return std::unexpected(error_de(stmt));
  }
  return {};
}

json valor(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, i);
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return utf8::reparar(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      const int n = sqlite3_column_bytes(stmt, i);
      json bytes = json::array();
      for (int k = 0; k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

std::size_t cifras(std::uint64_t n) {
  std::size_t c = 1;
  for (; n >= 10; n /= 10) ++c;
  return c;
}

// The length of the JSON text that column i of the current row becomes (a text without its escapes, a real at its
// longest), or nothing when it is more than `libre`. A blob or a text that cannot fit is refused on its length alone,
// before its bytes are read or converted.
std::optional<std::size_t> largo_en_json(sqlite3_stmt* stmt, int i, std::size_t libre) {
  std::size_t largo = 4;  // null
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt, i);
      largo = v < 0 ? 1 + cifras(0 - static_cast<std::uint64_t>(v)) : cifras(static_cast<std::uint64_t>(v));
      break;
    }
    case SQLITE_FLOAT:
      largo = 24;
      break;
    case SQLITE_TEXT:
      largo = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + 2;
      break;
    case SQLITE_BLOB: {
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      if (n == 0) {
        largo = 2;
        break;
      }
      // Every byte is at least one digit, and a separator or a bracket follows it.
      if (2 * n + 1 > libre) return std::nullopt;
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      largo = n + 1;
      for (std::size_t k = 0; k < n; ++k) largo += cifras(p[k]);
      break;
    }
    default:
      break;
  }
  if (largo > libre) return std::nullopt;
  return largo;
}

}  // namespace

Conexion::~Conexion() {
  for (Entrada& e : recientes_) sqlite3_finalize(e.stmt);
  sqlite3_close(db_);
}

std::expected<sqlite3_stmt*, std::string> Conexion::preparar(std::string_view sql) {
  if (auto it = por_texto_.find(sql); it != por_texto_.end()) {
    recientes_.splice(recientes_.begin(), recientes_, it->second);
    sqlite3_stmt* stmt = it->second->stmt;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(error());
  }
  if (stmt == nullptr) return std::unexpected(std::string("la sentencia está vacía"));
  recientes_.push_front({std::string(sql), stmt});
  por_texto_.emplace(recientes_.front().sql, recientes_.begin());
  if (recientes_.size() > CAPACIDAD_CACHE) {
    por_texto_.erase(recientes_.back().sql);
    sqlite3_finalize(recientes_.back().stmt);
    recientes_.pop_back();
  }
  return stmt;
}

std::expected<void, std::string> Conexion::ejecutar(const char* sql) {
  char* mensaje = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &mensaje) == SQLITE_OK) return {};
  std::string texto = mensaje != nullptr ? mensaje : error();
  sqlite3_free(mensaje);
  return std::unexpected(std::move(texto));
}

std::expected<Filas, std::string> filas_de(sqlite3_stmt* stmt, const json& params, TopeRespuesta* tope) {
  Devolucion devolucion(stmt);
  if (auto v = vincular(stmt, params); !v) return std::unexpected("query: " + v.error());
  const int columnas = sqlite3_column_count(stmt);
  std::vector<std::string> nombres;
  nombres.reserve(static_cast<std::size_t>(columnas));
  std::size_t por_fila = 3;  // braces and the separator between rows
  for (int i = 0; i < columnas; ++i) {
    const char* nombre = sqlite3_column_name(stmt, i);
    nombres.push_back(utf8::reparar(nombre != nullptr ? nombre : ""));
    por_fila += nombres.back().size() + 4;  // quotes, colon, separator
  }
  const auto excedida = [&] {
    const char* sql = sqlite3_sql(stmt);
    return std::unexpected("la respuesta de la base supera el tope de " + std::to_string(tope->bytes) + " bytes → " +
                           texto::citar(sql != nullptr ? sql : ""));
  };
  Filas filas;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return filas;
    if (rc != SQLITE_ROW) return std::unexpected("next: " + error_de(stmt));
    if (tope != nullptr) {
      if (por_fila > tope->bytes - tope->usados) return excedida();
      tope->usados += por_fila;
    }
    json fila = json::object();
    for (int i = 0; i < columnas; ++i) {
      if (tope != nullptr) {
        const auto largo = largo_en_json(stmt, i, tope->bytes - tope->usados);
        if (!largo) return excedida();
        tope->usados += *largo;
      }
      fila[nombres[static_cast<std::size_t>(i)]] = valor(stmt, i);
    }
    filas.push_back(std::move(fila));
  }
}

std::expected<Filas, std::string> select_on(Conexion& conn, std::string_view sql, const json& params,
                                            TopeRespuesta* tope) {
  if (auto g = guarda(sql); !g) return std::unexpected(g.error());
  auto stmt = conn.preparar(sql);
  if (!stmt) return std::unexpected("prepare: " + stmt.error());
  return filas_de(*stmt, params, tope);
}

std::expected<ExecResult, std::string> exec_on(Conexion& conn, std::string_view sql, const json& params) {
  if (auto g = guarda(sql); !g) return std::unexpected(g.error());
  auto stmt = conn.preparar(sql);
  if (!stmt) return std::unexpected("prepare: " + stmt.error());
  Devolucion devolucion(*stmt);
  if (auto v = vincular(*stmt, params); !v) return std::unexpected("execute: " + v.error());
  switch (sqlite3_step(*stmt)) {
    case SQLITE_DONE:
      return ExecResult{sqlite3_changes64(conn.bruta()), sqlite3_last_insert_rowid(conn.bruta())};
    case SQLITE_ROW:
      return std::unexpected(std::string("execute: Execute returned results - did you mean to call query?"));
    default:
      return std::unexpected("execute: " + error_de(*stmt));
  }
}

}  // namespace tl_db
