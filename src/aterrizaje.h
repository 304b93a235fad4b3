// Landing: the pending inbox rows of one agent become contacts, conversations, messages and reactions, one store
// transaction per row, and the interface hears of each new or changed message after its commit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "src/aviso.h"
#include "store/tl_db.h"

namespace aterrizaje {

struct Resumen {
  std::uint64_t nuevos = 0;        // landed as a new message
  std::uint64_t omitidos = 0;      // discarded, or found already landed
  std::uint64_t medios = 0;        // late media copies written into message rows
  std::uint64_t actualizados = 0;  // landed as a reaction on an existing message
  std::uint64_t fallidos = 0;      // handed back with persistencia::fallo
  bool operator==(const Resumen&) const = default;
};

// One landing pass over at most 50 pending rows and 50 late media copies of `agente_id`; `ahora` is the stored
// timestamp text of every write.
std::expected<Resumen, std::string> pasada(tl_db::DbOwner& store, std::string_view agente_id, std::string_view ahora,
                                           aviso::Avisador& avisador);

}  // namespace aterrizaje
