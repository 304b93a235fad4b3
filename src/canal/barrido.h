// The inbox maintenance sweep: rows that a landing pass claimed but never finished go back to 'pending' (or to
// 'failed' once their attempts are spent), old finished rows without media are pruned, and warnings are spaced.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace barrido {

struct Informe {
  std::uint64_t rescatados = 0;
  std::uint64_t abandonados = 0;
  std::uint64_t podados = 0;
  std::uint64_t medios_conservados = 0;
  std::uint64_t fallidos = 0;
  bool operator==(const Informe&) const = default;
};

// Without `con_edad` the cut-off is `ahora`; with it, `segundos` before. `podar` deletes finished rows without media
// older than `dias`.
std::expected<Informe, std::string> barrer(tl_db::DbOwner& db, std::string_view agente_id, std::string_view ahora,
                                           bool con_edad, std::uint64_t segundos, bool podar, std::uint64_t dias);

// `ahora` moved by `segundos`, computed by the store in the stored time form.
std::expected<std::string, std::string> corrido(tl_db::DbOwner& db, std::string_view ahora, std::int64_t segundos);

// The agent's rows in 'failed'.
std::expected<std::uint64_t, std::string> fallidos(tl_db::DbOwner& db, std::string_view agente_id);

// Lets one warning key fire at most once per spacing.
class Alertas {
 public:
  std::expected<bool, std::string> toca(tl_db::DbOwner& db, const std::string& clave, std::string_view ahora,
                                        std::uint64_t espacio);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> ultimas_;
};

}  // namespace barrido
