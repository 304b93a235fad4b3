#include "tests/apoyo/reloj_almacen.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

namespace prueba {
namespace {

// Milliseconds from the Julian day's origin to the Unix epoch, as SQLite counts time.
constexpr sqlite3_int64 EPOCA_JULIANA_MS = 210866760000000;
// Unix milliseconds of the fixed time; none while it is the system's clock.
constexpr sqlite3_int64 SIN_FIJAR = INT64_MIN;
std::atomic<sqlite3_int64> fijo_ms{SIN_FIJAR};

sqlite3_vfs* original = nullptr;
sqlite3_vfs envoltura;

int hora_int64(sqlite3_vfs*, sqlite3_int64* t) {
  const sqlite3_int64 fijo = fijo_ms.load();
  if (fijo == SIN_FIJAR) return original->xCurrentTimeInt64(original, t);
  *t = fijo + EPOCA_JULIANA_MS;
  return SQLITE_OK;
}

int hora_real(sqlite3_vfs* vfs, double* t) {
  sqlite3_int64 ms = 0;
  const int rc = hora_int64(vfs, &ms);
  *t = static_cast<double>(ms) / 86400000.0;
  return rc;
}

// The system's own file layer, with its clock read through the functions above; made the default before any test
// opens a store, since a connection keeps the layer it was opened with.
bool instalar() {
  if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("sqlite3_initialize");
  original = sqlite3_vfs_find(nullptr);
  if (original == nullptr || original->iVersion < 2 || original->xCurrentTimeInt64 == nullptr) {
    throw std::runtime_error("la capa de archivos de SQLite no da la hora en milisegundos");
  }
  envoltura = *original;
  envoltura.zName = "tl-reloj-de-prueba";
  envoltura.pNext = nullptr;
  envoltura.xCurrentTimeInt64 = hora_int64;
  envoltura.xCurrentTime = hora_real;
  if (sqlite3_vfs_register(&envoltura, 1) != SQLITE_OK) throw std::runtime_error("sqlite3_vfs_register");
  return true;
}

const bool instalada = instalar();

}  // namespace

bool fijar_reloj_almacen(std::string_view instante) {
  (void)instalada;
  std::tm partes{};
  int ms = 0;
  int leidos = 0;
  const std::string texto(instante);
  const bool con_ms = std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &partes.tm_year, &partes.tm_mon,
                                  &partes.tm_mday, &partes.tm_hour, &partes.tm_min, &partes.tm_sec, &ms, &leidos) == 7;
  if (!con_ms) {
    ms = 0;
    leidos = 0;
    if (std::sscanf(texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &partes.tm_year, &partes.tm_mon, &partes.tm_mday,
                    &partes.tm_hour, &partes.tm_min, &partes.tm_sec, &leidos) != 6) {
      return false;
    }
  }
  if (leidos != static_cast<int>(texto.size())) return false;
  partes.tm_year -= 1900;
  partes.tm_mon -= 1;
  const std::time_t segundos = timegm(&partes);
  fijo_ms.store(static_cast<sqlite3_int64>(segundos) * 1000 + ms);
  return true;
}

void soltar_reloj_almacen() { fijo_ms.store(SIN_FIJAR); }

RelojAlmacen::RelojAlmacen(std::string_view instante) {
  if (!fijar_reloj_almacen(instante)) throw std::invalid_argument("hora ilegible: " + std::string(instante));
}

}  // namespace prueba
