/*
 * Finds the runtime and the scripts by trying fixed relative paths from the executable's folder,
 * and gathers the environment for a sidecar. Searches return the first regular file or nothing.
 * absoluto resolves the folder and hands over to absoluto_en; both report failure through avisar,
 * whose shared, locked set of names keeps repeated searches from filling the log.
 */
#include "src/documentos/guiones.h"

#include <cstdlib>

#include "base/rutas.h"
#include "src/nucleo/bitacora.h"

namespace guiones {

namespace fs = std::filesystem;

std::optional<fs::path> dir_del_ejecutable() {
  const auto exe = tl::ruta_ejecutable();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}

std::optional<fs::path> primero_existente(const fs::path& dir, std::initializer_list<const char*> relativas) {
  for (const char* relativa : relativas) {
    const fs::path candidata = dir / relativa;
    std::error_code ec;
    // With `ec` passed, a missing folder or a denied access counts as not found and does not
    // throw.
    if (fs::is_regular_file(candidata, ec)) return candidata;
  }
  return std::nullopt;
}

std::optional<fs::path> node_junto_a(const fs::path& dir_ejecutable) {
  return primero_existente(dir_ejecutable,
                           {"../Resources/node", "../../binaries/node-universal", "../../binaries/node"});
}

std::optional<fs::path> node_absoluto() {
  const auto dir = dir_del_ejecutable();
  return dir ? node_junto_a(*dir) : std::nullopt;
}

std::vector<std::pair<std::string, std::string>> entorno_del_acompanante() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* nombre : {"HOME", "TMPDIR", "LANG"}) {
    // An unset variable is skipped, while one set to an empty value is passed on as empty.
    if (const char* v = std::getenv(nombre)) env.emplace_back(nombre, v);
  }
  return env;
}

std::vector<fs::path> candidatas(const fs::path& dir, std::string_view nombre) {
  return {dir / "../Resources/sidecar" / nombre, dir / "../../sidecar" / nombre};
}

std::optional<fs::path> absoluto_en(const fs::path& dir, std::string_view nombre) {
  for (const auto& candidata : candidatas(dir, nombre)) {
    std::error_code ec;
    if (fs::is_regular_file(candidata, ec)) return candidata;
  }
  std::string donde;
  // Built from an empty folder, so the log shows the relative places tried and not the full path
  // of this machine.
  for (const auto& relativa : candidatas(fs::path(), nombre)) {
    if (!donde.empty()) donde += " · ";
    donde += relativa.string();
  }
  avisar(nombre, donde);
  return std::nullopt;
}

std::optional<fs::path> absoluto(std::string_view nombre) {
  // Asks for the executable directly, since dir_del_ejecutable returns nothing for both failures
  // and they are reported here with different reasons.
  const auto exe = tl::ruta_ejecutable();
  if (!exe) {
    avisar(nombre, "no pude saber cuál es mi propio ejecutable");
    return std::nullopt;
  }
  if (!exe->has_parent_path()) {
    avisar(nombre, "mi ejecutable no tiene carpeta madre");
    return std::nullopt;
  }
  return absoluto_en(exe->parent_path(), nombre);
}

void avisar(std::string_view nombre, std::string_view motivo) {
  {
    std::lock_guard bloqueo(AVISADOS.mutex);
    if (!AVISADOS.nombres) AVISADOS.nombres.emplace();
    // A name already in the set ends the call, so a later failure with another reason is not
    // logged. The lock is released before the event is written.
    if (!AVISADOS.nombres->emplace(nombre).second) return;
  }
  bitacora::evento(bitacora::Nivel::Error, "guion_del_acompanante_no_esta",
                   {{"guion", bitacora::Texto{std::string(nombre)}},
                    {"empaque_windows", bitacora::Logico{false}},
                    {"busque_en", bitacora::Texto{std::string(motivo)}}});
}

}  // namespace guiones
