// A companion script: a Node.js program of the bundle (the channel child, and any other sidecar) run as a child of
// this process. The runtime and the scripts are found relative to the executable; the child gets a cleared
// environment, its secrets on standard input and a collector for its standard error. Any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/procesos.h"
#include "src/documentos/guiones.h"

namespace canal {

// The runtime and the scripts beside the executable are found by the documents' sidecar lookup, below this module.
using guiones::dir_del_ejecutable;
using guiones::entorno_del_acompanante;
using guiones::node_absoluto;
using guiones::node_junto_a;
using guiones::primero_existente;

// Keeps the first 2,048 bytes that a child writes to its standard error; one collector thread per child keeps the
// pipe drained for the child's whole life.
class Queja {
 public:
  static std::shared_ptr<Queja> nueva();
  // Starts the collector thread, which owns `fd` and closes it when the stream ends.
  static void drenar(const std::shared_ptr<Queja>& queja, int fd);
  // Waits at most 300 ms for the stream to end, then gives what was kept, as UTF-8 (invalid sequences replaced),
  // trimmed.
  std::string leer_tras_cierre() const;

 private:
  mutable std::mutex mutex_;
  std::string texto_;
  std::atomic<bool> cerrada_{false};
};

// What to start: `node script argumentos…`.
struct Acompanante {
  std::filesystem::path node;
  std::filesystem::path script;
  std::vector<std::string> argumentos;
  // Added to entorno_del_acompanante(); nothing else of this process's environment reaches the child.
  std::vector<std::pair<std::string, std::string>> entorno;
};

// A started companion: its pid, which the caller must reap, and the collector of its standard error.
struct Lanzado {
  pid_t pid = -1;
  std::shared_ptr<Queja> queja;
};

// Starts the companion with standard output on the null device and standard error drained into a new Queja, writes
// `secretos` on its standard input (one end of a socket pair) and closes it; a child already gone makes that write
// fail quietly, never a SIGPIPE. `secretos` is wiped. The system's error text when it cannot start.
std::expected<Lanzado, std::string> lanzar_acompanante(const Acompanante& pedido, std::string& secretos);

// Whether a process with this pid exists (one ended and not yet reaped counts).
bool proceso_existe(std::uint32_t pid);
// Whether the process's command line names `script`: a leftover companion of an earlier run is told from a reused
// pid this way. Another user's processes never match.
bool ejecuta_script(std::uint32_t pid, const std::filesystem::path& script,
                    plataforma::TablaProcesos& tabla = plataforma::tabla_del_sistema());

}  // namespace canal
