// Starting a child process with piped output. The child gets this process's environment and working folder unless
// told otherwise, its standard output and error as pipes (standard output may go to the null device), its standard
// input as a pipe, a socket or the null device, default signal handling, and no other descriptor of this process.
// Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

struct Lanzamiento {
  std::string programa;                                  // path of the program; not searched in PATH
  std::vector<std::string> argv;                         // without the program name, passed as they are (no shell)
  bool entrada = false;                                  // a pipe for standard input; otherwise the null device
  bool grupo_propio = false;                             // the child leads a new process group whose id is its pid
  std::optional<std::vector<std::string>> entorno = {};  // "NAME=value" entries instead of this process's
  std::string carpeta = {};                              // working folder; empty keeps this process's
  bool entrada_socket = false;  // with `entrada`: one end of a Unix stream socket pair instead of a pipe
  bool salida_nula = false;     // standard output on the null device; `Hijo::salida` is then -1
};

// This side's pipe (or socket) ends (close-on-exec, owned by the caller) and the child's pid, which the caller
// must reap.
struct Hijo {
  pid_t pid = -1;
  int entrada = -1;  // -1 unless asked for
  int salida = -1;   // -1 with `salida_nula`
  int errores = -1;
};

// The system's error number when the child cannot be started.
std::expected<Hijo, int> lanzar(const Lanzamiento& pedido);

// A descriptor that turns readable when the child `pid` ends (a pidfd), owned by the caller; -1 when the system gives
// none, and the waits below then simply sleep.
int aviso_de_fin(pid_t pid);
// Sleeps up to `ms`, waking at once when `aviso` (from aviso_de_fin, or -1) reports that its child has ended.
void esperar_fin(int aviso, int ms);

// Reads a child's standard output and standard error at once until both end, so that a child writing much to one
// never waits on the other; closes both. What each gives is appended to `salida` and `errores`; a null one is thrown
// away.
void leer_hasta_el_fin(int fd_salida, int fd_errores, std::string* salida, std::string* errores);

// How a child run by `correr` ended: its exit code (none when a signal ended it, or when the run was cut) and its
// standard error, up to the size asked.
struct Fin {
  std::optional<int> codigo;
  std::string errores;
};

// Runs one plain child (its own process group, this process's environment) to its end, handing each block of its
// standard output to `salida`, which may cut the run by returning false. With `limite_ms` >= 0 the run is cut when
// that time has passed. A cut run's group is killed. The system's error number when the child cannot be started.
std::expected<Fin, int> correr(const std::string& programa, const std::vector<std::string>& args,
                               const std::function<bool(std::string_view)>& salida, int limite_ms = -1,
                               std::size_t maximo_errores = std::numeric_limits<std::size_t>::max());

// Replaces this process with `programa`, given this process's own arguments; returns only when it cannot start.
void ejecutar_en_su_lugar(const std::filesystem::path& programa);

}  // namespace plataforma
