// The contact quota: at most 12 reply turns per agent and customer address in any 60 seconds, so that a customer
// (or a loop between two bots) cannot keep an engine busy without pause. One process-wide table of at most 4,096
// pairs, kept in memory only; its one mutex is held for the purge and the admission. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cola {

inline constexpr std::size_t TURNOS_POR_VENTANA = 12;
inline constexpr std::int64_t VENTANA_S = 60;
inline constexpr std::size_t PAREJAS_MAX = 4'096;

class Cupo {
 public:
  // `ahora_s`: whole seconds on a monotonic clock. True admits one more turn and records it.
  bool admitir(const std::string& agente_id, const std::string& remote_jid, std::int64_t ahora_s);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> turnos_;
};

// The process's table, with seconds counted from its first use.
bool admitir_contacto(const std::string& agente_id, const std::string& remote_jid);

}  // namespace cola
