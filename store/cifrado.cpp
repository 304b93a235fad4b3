#include "store/cifrado.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include <sqlite3.h>

#include "store/conexion.h"

namespace tl_db {
namespace {

constexpr std::array<char, 16> CABECERA_EN_CLARO{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

using Base = std::unique_ptr<sqlite3, Cierre>;

bool en_claro(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::array<char, 16> cabecera{};
  return f && f.read(cabecera.data(), cabecera.size()) && cabecera == CABECERA_EN_CLARO;
}

std::expected<Base, std::string> abrir(const std::filesystem::path& ruta, std::string_view etiqueta) {
  sqlite3* crudo = nullptr;
  const int rc =
      sqlite3_open_v2(ruta.c_str(), &crudo, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Base db(crudo);
  if (rc != SQLITE_OK) {
    return std::unexpected(std::string(etiqueta) + ": " +
                           (crudo != nullptr ? sqlite3_errmsg(crudo) : sqlite3_errstr(rc)));
  }
  return db;
}

std::expected<std::int64_t, std::string> entero(sqlite3* db, const char* sql, std::string_view etiqueta) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return fallo(etiqueta, db);
  const int rc = sqlite3_step(stmt);
  const std::int64_t v = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return fallo(etiqueta, db);
  return v;
}

constexpr const char* CONTAR_TABLAS = "SELECT count(*) FROM sqlite_schema WHERE type = 'table'";

void borrar(const std::filesystem::path& ruta) {
  std::error_code ec;
  std::filesystem::remove(ruta, ec);
}

std::filesystem::path con_sufijo(const std::filesystem::path& ruta, std::string_view sufijo) {
  std::filesystem::path p = ruta;
  p += sufijo;
  return p;
}

// A crashed attempt may leave the copy and the rollback journal of its export; a journal left beside a fresh copy
// would be played back into it, so both go.
void borrar_copia(const std::filesystem::path& copia) {
  borrar(copia);
  for (const char* lado : {"-journal", "-wal", "-shm"}) borrar(con_sufijo(copia, lado));
}

std::expected<void, std::string> sincronizar(const std::filesystem::path& ruta, int banderas) {
  const int fd = ::open(ruta.c_str(), banderas | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(error)));
  return {};
}

// Exports the plain store into the copy, keyed with the key. The key and the path travel as bound values, not as
// SQL text.
std::expected<void, std::string> exportar(sqlite3* plano, const std::filesystem::path& copia, std::string_view clave,
                                          std::int64_t user_version) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(plano, "ATTACH DATABASE ?1 AS cifrada KEY ?2", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(plano)));
  }
  const std::string ruta = copia.string();
  sqlite3_bind_text64(stmt, 1, ruta.data(), ruta.size(), SQLITE_STATIC, SQLITE_UTF8);
  sqlite3_bind_text64(stmt, 2, clave.data(), clave.size(), SQLITE_STATIC, SQLITE_UTF8);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errmsg(plano)));
  const std::string resto =
      "SELECT sqlcipher_export('cifrada');\nPRAGMA cifrada.user_version = " + std::to_string(user_version) +
      ";\nDETACH DATABASE cifrada;";
  char* mensaje = nullptr;
  if (sqlite3_exec(plano, resto.c_str(), nullptr, nullptr, &mensaje) != SQLITE_OK) {
    std::string texto = mensaje != nullptr ? mensaje : sqlite3_errmsg(plano);
    sqlite3_free(mensaje);
    return std::unexpected(std::move(texto));
  }
  return {};
}

std::expected<Conversion, std::string> releer(const std::filesystem::path& copia, std::string_view clave) {
  auto db = abrir(copia, "migración: releer la cifrada");
  if (!db) return std::unexpected(db.error());
  if (sqlite3_key(db->get(), clave.data(), static_cast<int>(clave.size())) != SQLITE_OK) {
    return fallo("migración: clave de la cifrada", db->get());
  }
  auto version = entero(db->get(), "PRAGMA user_version", "migración: user_version de la cifrada");
  if (!version) return std::unexpected(version.error());
  auto tablas = entero(db->get(), CONTAR_TABLAS, "migración: tablas de la cifrada");
  if (!tablas) return std::unexpected(tablas.error());
  return Conversion{*version, *tablas};
}

}  // namespace

std::expected<std::optional<Conversion>, std::string> cifrar_en_sitio(const std::filesystem::path& ruta,
                                                                      std::string_view clave) {
  if (!en_claro(ruta)) return std::nullopt;

  Conversion plana;
  std::filesystem::path copia = ruta;
  copia.replace_extension(".db.cifrando");
  {
    auto plano = abrir(ruta, "migración: abrir la base en claro");
    if (!plano) return std::unexpected(plano.error());
    // Leaving WAL mode folds any committed pages of the log into the main file first.
    if (sqlite3_exec(plano->get(), "PRAGMA journal_mode = DELETE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return fallo("migración: disolver el WAL", plano->get());
    }
    auto version = entero(plano->get(), "PRAGMA user_version", "migración: user_version");
    if (!version) return std::unexpected(version.error());
    auto tablas = entero(plano->get(), CONTAR_TABLAS, "migración: contar tablas");
    if (!tablas) return std::unexpected(tablas.error());
    plana = {*version, *tablas};

    borrar_copia(copia);
    if (auto e = exportar(plano->get(), copia, clave, plana.user_version); !e) {
      plano.value().reset();
      borrar_copia(copia);
      return std::unexpected("migración: sqlcipher_export falló: " + e.error());
    }
  }

  auto cifrada = releer(copia, clave);
  if (!cifrada) {
    borrar_copia(copia);
    return std::unexpected("migración: " + cifrada.error() + "; no se movió nada");
  }
  if (cifrada->user_version != plana.user_version || cifrada->tablas != plana.tablas) {
    borrar_copia(copia);
    return std::unexpected("migración: la copia cifrada no coincide (user_version " +
                           std::to_string(cifrada->user_version) + " vs " + std::to_string(plana.user_version) +
                           ", tablas " + std::to_string(cifrada->tablas) + " vs " + std::to_string(plana.tablas) +
                           "); no se movió nada");
  }
  // The copy must be on disk before it replaces the only other copy of the data, and the rename itself must be.
  if (auto s = sincronizar(copia, O_RDONLY); !s) {
    borrar_copia(copia);
    return std::unexpected("migración: fsync: " + s.error());
  }
  std::error_code ec;
  std::filesystem::rename(copia, ruta, ec);
  if (ec) return std::unexpected("migración: rename: " + ec.message());
  const std::filesystem::path dir = ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
  (void)sincronizar(dir, O_RDONLY | O_DIRECTORY);
  for (const char* lado : {"-wal", "-shm", "-journal"}) borrar(con_sufijo(ruta, lado));
  return plana;
}

}  // namespace tl_db
