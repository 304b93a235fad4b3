// The self-update: asks the maker's site whether a newer version is published, downloads this platform's package,
// checks both signatures, stages the new executable beside the running one, makes sure it starts, and replaces the
// running executable in one rename, keeping the old one until the restart has worked. Every call blocks; run them
// off the main thread, one at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/actualizador/manifiesto.h"

namespace actualizador {

struct Ajustes {
  std::string endpoint;  // the manifest's HTTPS address; its signature is at the same address plus ".minisig"
  std::string clave;     // the trusted public key (any text minisign::leer_clave reads)
  std::filesystem::path ejecutable;  // the running executable, as read when the program started
  std::string version_actual;
  std::string plataforma = "linux-x86_64";
};

// The settings of this build: the shell's endpoint, key and version, whatever the environment says. A test points a
// program at its own server and key by changing the returned settings in test-only code.
Ajustes ajustes_del_programa(std::filesystem::path ejecutable);

// The published update when it is strictly newer than the running version; nothing when there is none. A failure
// (no network, a bad signature, an unreadable manifest) is an error, told apart from "nothing newer".
std::expected<std::optional<manifiesto::Manifiesto>, std::string> comprobar(const Ajustes& ajustes,
                                                                            std::chrono::milliseconds limite);

// Download progress: `Empezo` with the announced length (0 when unknown), `Avance` with each chunk's length,
// `Termino` once the package is downloaded and checked, before the executable is replaced.
struct Evento {
  enum class Tipo { Empezo, Avance, Termino } tipo;
  std::uint64_t largo = 0;
};

// Downloads, checks and installs `actualizacion`. On success the executable on disk is the new one and the old one
// sits beside it as "<name>.anterior"; the running process is unchanged until it restarts. On failure nothing
// on disk has changed.
std::expected<void, std::string> instalar(const Ajustes& ajustes, const manifiesto::Manifiesto& actualizacion,
                                          const std::function<void(const Evento&)>& progreso);

// The name the old executable keeps after an installation.
std::filesystem::path anterior(const std::filesystem::path& ejecutable);

// Starts `ejecutable` again in place of this process with the same arguments. When the new executable cannot be
// started, the old one is put back and started instead. Never returns.
[[noreturn]] void reiniciar(const std::filesystem::path& ejecutable);

}  // namespace actualizador
