// One link pass: one complete exchange with the companion CRM through the mailbox. It marks this side present, then by
// the link's state watches the pairing, finishes an unpairing, or runs the paired protocol: the CRM's numbered
// messages acted on and acknowledged, its acknowledgements applied, what it collected without acknowledging put back
// to waiting, and everything waiting deposited as sealed numbered messages.
//
// Every store step is a transaction of its own and no mailbox file is touched inside one. A message's number, nonce
// and 'enviada' are committed before its file is written, so delivery is at least once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "src/crm/hechos.h"
#include "src/crm/oportunidades.h"
#include "store/tl_db.h"

namespace crm_local {

// The CRM asks the interface to show a conversation.
struct Abrir {
  std::string canal;
  std::string conversacionId;
  bool operator==(const Abrir&) const = default;
};
// {"canal", "conversacionId"} in that order: the payload of the interface's event.
nlohmann::ordered_json a_json(const Abrir& a);

// What one pass changed.
struct Novedades {
  std::vector<Abrir> pedidos_de_abrir;
  std::uint64_t enviados = 0;
  std::uint64_t entregados = 0;
  std::uint64_t recibidos = 0;
  bool saludo_nuevo = false;
  bool estado_cambiado = false;
  bool operator==(const Novedades&) const = default;
};

// Takes RONDA for the whole pass.
std::expected<Novedades, std::string> ronda(tl_db::DbOwner& db, const enlace::Buzon& buzon, Guardallaves& llavero,
                                            std::string_view ahora);
// The pass for a caller that already holds RONDA.
std::expected<Novedades, std::string> ronda_dentro(tl_db::DbOwner& db, const enlace::Buzon& buzon,
                                                   Guardallaves& llavero, std::string_view ahora);

// Whole seconds from `antes` to `despues` as the store counts them; nothing when it cannot tell.
std::optional<std::int64_t> segundos_entre(tl_db::Conexion& conn, std::string_view antes, std::string_view despues);
// Opportunities waiting to be sent, oldest change first.
std::expected<std::vector<Oportunidad>, std::string> pendientes_de_envio(tl_db::Conexion& conn);
// Facts waiting to be sent, oldest first.
std::expected<std::vector<HechoGuardado>, std::string> hechos_pendientes(tl_db::Conexion& conn);

}  // namespace crm_local
