/*
 * Opens a sealed media file, checks its plain size and leaves a readable copy whose life is tied
 * to a Prestamo. The destructor removes the copy, so the caller must hold the loan until the child
 * has finished reading. barrer_prestamos clears what a run that ended without its destructors left
 * behind.
 */
#include "src/salida/prestamo.h"

#include <system_error>

#include "base/escritura.h"
#include "base/hex.h"
#include "base/rutas.h"
#include "src/nucleo/archivos.h"

namespace medio {

namespace fs = std::filesystem;

std::string huella_hex(std::string_view bytes) { return hex::sha256(bytes); }

std::string huella(std::string_view bytes) { return huella_hex(bytes).substr(0, 32); }

Prestamo::~Prestamo() {
  // An empty path marks a loan that was moved from; the new holder deletes the file. The
  // error_code form is used because a destructor must not throw.
  if (ruta_.empty()) return;
  std::error_code ec;
  fs::remove(ruta_, ec);
}

fs::path dir_prestamos() { return tl::data_dir() / "prestamo"; }

std::expected<Prestamo, std::string> prestar_hasta(std::string_view ruta, std::string_view clave, std::uint64_t techo) {
  auto plano = archivos::leer_con("medios", ruta, clave);
  if (!plano) return std::unexpected(plano.error());
  if (plano->empty()) return std::unexpected("el medio " + std::string(ruta) + " está vacío");
  // The ceiling applies to the opened content and is inclusive: with 5242880, a file of exactly
  // that size passes and one byte more is refused.
  if (plano->size() > techo) return std::unexpected("el medio " + std::string(ruta) + " pesa más que el techo");
  const auto dir = dir_prestamos();
  if (auto hecho = escritura::asegurar_dir(dir); !hecho) return std::unexpected(hecho.error());
  const std::string_view bytes(reinterpret_cast<const char*>(plano->data()), plano->size());
  const auto copia = dir / (huella(bytes) + ".bin");
  if (auto hecho = escritura::escribir_atomico(copia, bytes); !hecho) return std::unexpected(hecho.error());
  if (auto hecho = escritura::asegurar_archivo(copia); !hecho) return std::unexpected(hecho.error());
  return Prestamo(copia);
}

std::expected<std::uint64_t, std::string> barrer_prestamos() {
  const auto dir = dir_prestamos();
  std::error_code ec;
  // No metadata is the usual case of a first run: nothing was ever lent.
  if (const auto estado = fs::status(dir, ec); ec || !fs::exists(estado)) return 0;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected("prestamo: " + ec.message());
  std::uint64_t barridos = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("prestamo: " + ec.message());
    const bool regular = it->is_regular_file(ec);
    if (ec) return std::unexpected("prestamo: " + ec.message());
    // Deletion has its own error code, so a file that will not go does not end the sweep.
    std::error_code al_borrar;
    if (regular && fs::remove(it->path(), al_borrar)) ++barridos;
  }
  return barridos;
}

}  // namespace medio
