// What follows the channel's echo of one of the program's own sends. Once the drain has committed the outbox row as
// 'sent', the installed follower learns which message it carried (the store flow checks whether that message
// presented an order summary). The follower is installed by the application at start, so this layer needs nothing
// above it; without one nothing is read.
#pragma once

#include <functional>
#include <string_view>

#include "src/nucleo/aviso.h"
#include "store/tl_db.h"

namespace salida {

// Runs on the drain's thread, after the row's write is committed and with no transaction open: it must hand its work
// elsewhere and return at once, so that neither the inbound road nor other conversations wait on it.
using TrasEco = std::function<void(tl_db::DbOwner& db, const aviso::Novedad& mensaje)>;

// Replaces the follower (an empty function removes it). Any thread.
void instalar_tras_eco(TrasEco seguidor);

// The message behind the agent's row with this provider id, handed to the follower. Nothing without a follower, a
// blank id or a row that cannot be read.
void tras_eco(tl_db::DbOwner& db, std::string_view agente_id, std::string_view provider_id);

}  // namespace salida
