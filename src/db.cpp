#include "src/db.h"

#include <exception>

#include "src/lib.h"
#include "src/llavero.h"
#include "src/reposo.h"

namespace db {

std::expected<std::unique_ptr<tl_db::DbOwner>, std::string> abrir_en(const std::filesystem::path& dir,
                                                                     std::string_view clave) {
  if (auto d = reposo::asegurar_dir(dir); !d) return std::unexpected(d.error());
  const std::filesystem::path ruta = dir / "dulvo.db";
  if (auto c = tl_db::cifrar_en_sitio(ruta, clave); !c) return std::unexpected(c.error());
  auto abierto = tl_db::DbOwner::open({.ruta = ruta, .clave = std::string(clave), .espera_ms = 5000, .reloj = {}});
  if (!abierto) return std::unexpected(abierto.error());
  for (const char* sufijo : {"", "-wal", "-shm"}) {
    if (auto a = reposo::asegurar_archivo(ruta.string() + sufijo); !a) return std::unexpected(a.error());
  }
  return abierto;
}

std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> owner(EstadoDb& estado) {
  std::lock_guard g(estado.mu_);
  if (estado.owner_) return estado.owner_;
  try {
    auto clave = llavero::clave_tras_compuerta();
    if (!clave) return std::unexpected(clave.error());
    auto abierto = abrir_en(tl::data_dir(), *clave);
    reposo::limpiar(*clave);
    if (!abierto) return std::unexpected(abierto.error());
    estado.owner_ = std::move(*abierto);
    return estado.owner_;
  } catch (const std::exception& e) {
    // An opening that ends by an exception is a failure like any other: nothing is kept and the next call tries again.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace db
