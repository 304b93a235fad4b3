/*
 * Works out the program's directories from the environment and writes the start-up markers into
 * the data directory. `data_dir` yields a path in valid UTF-8, while `home_dir` and `temporal_dir`
 * pass on the bytes the system gives. The three markers differ only in file name and share
 * `escribir_marca`.
 */
#include "base/rutas.h"

#include <cstdlib>

#include "base/escritura.h"
#include "base/utf8.h"

namespace tl {
namespace {

constexpr std::string_view RELATIVA_DATOS = ".local/share";

}  // namespace

std::filesystem::path temporal_dir() {
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : t;
}

std::filesystem::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg != nullptr && xdg[0] == '/' && utf8::valido(xdg)) return std::filesystem::path(xdg) / IDENTIFICADOR;
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (home != nullptr && utf8::valido(home)) {
    base = home;
  } else {
    // The temporary path may hold any bytes, so it is repaired to keep the result valid UTF-8.
    base = utf8::reparar(temporal_dir().string());
  }
  return base / RELATIVA_DATOS / IDENTIFICADOR;
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : temporal_dir();
}

std::expected<std::filesystem::path, std::error_code> ruta_ejecutable() {
  std::error_code ec;
  auto ruta = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return ruta;
}

void escribir_marca(std::string_view archivo, const nlohmann::json& valor) {
  auto dir = data_dir();
  std::error_code ec;
  // A directory that already exists is not an error here.
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  (void)escritura::escribir_atomico(dir / archivo, valor.dump());
}

void marca_llavero(const nlohmann::json& valor) { escribir_marca("e7a_llavero.json", valor); }
void marca_reposo(const nlohmann::json& valor) { escribir_marca("e7b_reposo.json", valor); }
void marca_prestamo(const nlohmann::json& valor) { escribir_marca("e3k_prestamo.json", valor); }

}  // namespace tl
