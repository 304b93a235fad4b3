// The program's own deletion of the channel's stored session, for when the child cannot log the account out: the
// session's files are overwritten with random bytes before they are removed. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace canal {

struct Borrado {
  std::uint64_t borrados = 0;
  std::uint64_t errores = 0;
  std::uint64_t restantes = 0;
};

// Overwrites and removes the regular files of <carpeta>/sesion; folders and links stay, uncounted. Files above
// 1 MiB are removed without the overwrite. A missing folder is an empty one.
std::expected<Borrado, std::string> borrado_propio(const std::filesystem::path& carpeta);

}  // namespace canal
