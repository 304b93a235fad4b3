// The process table: what the containment of external children needs to see and to signal. The system's table is
// read from /proc; tests may substitute their own. Every call may run on any thread and never fails outward: a
// process that vanishes between two calls simply stops being reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plataforma {

// One process as the table saw it at one moment.
struct Proceso {
  std::uint32_t pid = 0;
  std::uint32_t padre = 0;
  // The start time as the table reports it; with the pid it names one process across pid reuse.
  std::uint64_t inicio = 0;
  // False for a zombie (ended, not yet reaped) or a process that is going away.
  bool vivo = false;
};

class TablaProcesos {
 public:
  virtual ~TablaProcesos() = default;

  // Every process visible at this moment, in no particular order.
  virtual std::vector<Proceso> listar() = 0;
  // The start time of the process when it exists and is not a zombie.
  virtual std::optional<std::uint64_t> inicio_si_vivo(std::uint32_t pid) = 0;
  // The process's argument and environment area (its command line and its environment strings), or nothing when
  // it is unreadable, empty, or the process belongs to another user: those are never read.
  virtual std::optional<std::string> area(std::uint32_t pid) = 0;
  // The children of `pid` as the table shows them now, alive or not. By default picked out of listar().
  virtual std::vector<Proceso> hijos(std::uint32_t pid);
  // The ids of every process visible now, in no particular order. By default those of listar().
  virtual std::vector<std::uint32_t> ids();
  // The process's environment strings alone, under the same rule as `area`. By default the whole area.
  virtual std::optional<std::string> entorno(std::uint32_t pid) { return area(pid); }
  // SIGKILL to the process group whose id is `pgid`, and to one process. Failures are ignored.
  virtual void matar_grupo(std::uint32_t pgid) = 0;
  virtual void matar(std::uint32_t pid) = 0;
};

// The system's table over /proc; one shared instance for the whole process.
TablaProcesos& tabla_del_sistema();

}  // namespace plataforma
