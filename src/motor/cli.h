// The restricted runner of external command-line programs, and the interface's narrow door onto it.
//
// A run starts one child with only the environment the caller names plus the probe tag TL_CLI_SONDEO, in a process
// group of its own; feeds its standard input from a side thread; collects both output streams whole; stops waiting
// at the time ceiling or when the caller's cancellation flag is set; and always contains the child's whole process
// tree before it returns the record. Any thread may run any number of runs at once; each call blocks its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cli {

// One run request.
struct PlanCli {
  std::string programa;
  std::vector<std::string> argv;  // without the program name, passed as they are (no shell)
  std::string cwd;
  // The child's whole environment besides the probe tag, applied in order: a later pair replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> entrada;                 // absent: standard input is the null device
  std::uint64_t techo_ms = 0;                         // 0 counts as 1
  std::shared_ptr<const std::atomic<bool>> cancelar;  // owned by the caller; only read here
};

// The record of one run. Its JSON form keeps the fields in this order.
struct SalidaCli {
  std::optional<std::int32_t> status;  // only for a child that exited by itself
  std::string stdout_;                 // "stdout", whole, invalid UTF-8 replaced
  std::string stderr_;                 // "stderr", likewise
  bool agotado = false;                // the time ceiling ended the wait
  bool abortado = false;               // the cancellation flag ended it
  std::optional<std::string> error;    // the runner's own start or wait failure
  std::uint64_t ms = 0;                // from the start of the run to the record, containment and draining included
  std::vector<std::uint32_t> fugados;  // processes still alive after containment
};

nlohmann::ordered_json a_json(const SalidaCli& salida);
inline void to_json(nlohmann::ordered_json& j, const SalidaCli& salida) { j = a_json(salida); }

// An output stream's bytes, shared between its drainer thread and the runner; a drainer may outlive the run.
struct Buffer {
  std::mutex mutex;
  std::string bytes;
  std::atomic<bool> terminado{false};
};

// Runs the plan. The only error is "no es un ejecutable: {}"; every later failure is inside the record.
std::expected<SalidaCli, std::string> ejecutar_plan(const PlanCli& plan);

// Runs a program with those of HOME, PATH, USER, LANG, LC_ALL and TMPDIR that are set to valid UTF-8, in the
// temporary folder, with no standard input and no cancellation.
std::expected<SalidaCli, std::string> ejecutar_con_techo(const std::string& programa,
                                                         const std::vector<std::string>& argv, std::uint64_t techo_ms);

// Whether the path, following symbolic links, is a regular file with at least one execute bit.
bool dulvo_cli_existe(const std::string& ruta);

// The buffer's bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string texto(Buffer& buffer);

// The body of a drainer thread: reads the pipe end into the buffer until the stream ends, then closes the end.
void drenar(int fd, std::shared_ptr<Buffer> buffer);

// The engine-facing view of this process's environment.
struct EntornoCli {
  std::string home;
  std::string path;
  std::string plataforma;
  std::string separador;
};

nlohmann::ordered_json a_json(const EntornoCli& entorno);
inline void to_json(nlohmann::ordered_json& j, const EntornoCli& entorno) { j = a_json(entorno); }

EntornoCli dulvo_cli_entorno();

// The door's checks: nothing when allowed, else the refusal text.
std::optional<std::string> ruta_de_cli_permitida(const std::string& ruta);
std::optional<std::string> argv_permitido(const std::vector<std::string>& argv);

// A status-only run of `claude` or `codex` by absolute path: the run record (see a_json), or the refusal. Blocks for
// the whole run; the caller keeps it off the dispatcher's thread.
std::expected<SalidaCli, std::string> dulvo_cli_ejecutar(const std::string& ruta, const std::vector<std::string>& argv,
                                                         std::uint64_t timeout_ms);

}  // namespace cli
