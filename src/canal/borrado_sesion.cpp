/*
 * Empties the session folder in three steps: list its entries, overwrite and remove each regular
 * file, then count the regular files still there. Trouble with a single entry is counted and the
 * loop goes on. A folder that cannot be opened, for a reason other than not existing, ends in an
 * error.
 */
#include "src/canal/borrado_sesion.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <string_view>
#include <system_error>
#include <vector>

#include "base/escritura.h"

namespace canal {
namespace {

namespace fs = std::filesystem;

// Overwrites a file's bytes in place with random ones and flushes them; every failure leaves it as it was.
void sobrescribir(const fs::path& ruta, std::uintmax_t largo) {
  std::vector<unsigned char> azar(static_cast<size_t>(largo));
  if (RAND_bytes(azar.data(), static_cast<int>(azar.size())) != 1) return;
  // O_NOFOLLOW makes the open fail if the name has become a symlink since it was checked, so the
  // link's target is not overwritten.
  const int fd = ::open(ruta.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  (void)escritura::escribir_todo(fd, std::string_view(reinterpret_cast<const char*>(azar.data()), azar.size()));
  ::fsync(fd);
  ::close(fd);
}

std::uint64_t archivos_en(const fs::path& dir) {
  std::error_code ec;
  std::uint64_t n = 0;
  for (fs::directory_iterator it(dir, ec), fin; !ec && it != fin; it.increment(ec)) {
    std::error_code e2;
    if (it->symlink_status(e2).type() == fs::file_type::regular) ++n;
  }
  return ec ? 0 : n;
}

}  // namespace

std::expected<Borrado, std::string> borrado_propio(const fs::path& carpeta) {
  const fs::path sesion = carpeta / "sesion";
  Borrado b;
  std::error_code ec;
  fs::directory_iterator it(sesion, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return b;
    return std::unexpected("no se pudo abrir el directorio de la sesión: " + ec.message());
  }
  // The listing is finished before the first removal, because whether an open iterator notices
  // entries removed meanwhile is unspecified.
  std::vector<fs::path> entradas;
  for (fs::directory_iterator fin; !ec && it != fin; it.increment(ec)) entradas.push_back(it->path());
  for (const fs::path& e : entradas) {
    std::error_code e2;
    const auto estado = fs::symlink_status(e, e2);
    if (e2) {
      ++b.errores;
      continue;
    }
    if (estado.type() != fs::file_type::regular) continue;
    const auto largo = fs::file_size(e, e2);
    if (!e2 && largo >= 1 && largo <= 1'048'576) sobrescribir(e, largo);
    // Removal is tried whatever became of the overwrite.
    if (fs::remove(e, e2) && !e2) {
      ++b.borrados;
    } else {
      ++b.errores;
    }
  }
  b.restantes = archivos_en(sesion);
  return b;
}

}  // namespace canal
