// What the bundle ships beside the executable: the Node.js runtime and the sidecar scripts ("embed.mjs",
// "ocr.mjs", the channel's "canal.mjs"), found relative to the running executable's folder and never to the working
// directory, and the environment a sidecar inherits. A missing document script is logged once per name and run.
// Any thread.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace guiones {

// The folder of the running executable, or nothing.
std::optional<std::filesystem::path> dir_del_ejecutable();
// The first of the relative paths under `dir` that is a regular file (links followed); the path is not normalised.
std::optional<std::filesystem::path> primero_existente(const std::filesystem::path& dir,
                                                       std::initializer_list<const char*> relativas);
// The Node.js runtime beside the executable, or nothing.
std::optional<std::filesystem::path> node_absoluto();
// The same search from a given executable folder.
std::optional<std::filesystem::path> node_junto_a(const std::filesystem::path& dir_ejecutable);
// HOME, TMPDIR and LANG of this process, each when set: the whole inherited environment of a sidecar.
std::vector<std::pair<std::string, std::string>> entorno_del_acompanante();

// The two places a script may lie under a folder, in the order they are tried: "../Resources/sidecar/<nombre>"
// (the bundle's resources beside the executable's folder), then "../../sidecar/<nombre>".
std::vector<std::filesystem::path> candidatas(const std::filesystem::path& dir, std::string_view nombre);

// The script's path under the executable's folder (".." kept as written), or nothing; a missing script is reported
// through avisar.
std::optional<std::filesystem::path> absoluto(std::string_view nombre);
// The same search under a given folder, reporting a missing script alike.
std::optional<std::filesystem::path> absoluto_en(const std::filesystem::path& dir, std::string_view nombre);

// Logs ERROR "guion_del_acompanante_no_esta" for the script, with where it was looked for, once per name in this
// run.
void avisar(std::string_view nombre, std::string_view motivo);

// The names already reported in this run; made at its first use.
struct Avisados {
  std::mutex mutex;
  std::optional<std::set<std::string, std::less<>>> nombres;
};
inline Avisados AVISADOS;

}  // namespace guiones
