// The background refresh of the bookings that wait for the calendar ('pendiente': the owner's approval;
// 'sin_confirmar': an answer never known): asks the cloud a page of 50 at a time, moves each row on by a
// compare-and-set on its old state, and records the skill event and CRM appointment of the change.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/nube/agenda.h"
#include "store/tl_db.h"

namespace agenda {

// One pass over every open booking. The calendar's English words count as their Spanish equivalents, as they do
// when booking.
std::expected<void, std::string> actualizar_pendientes(tl_db::DbOwner& db, std::string_view ahora);
// The same pass through the given client (a test's, or one with its own clock).
std::expected<void, std::string> actualizar_pendientes(tl_db::DbOwner& db, TirsaNube& nube, std::string_view ahora);

// One row's change inside its own transaction: nothing when another writer moved the row first.
std::expected<void, std::string> actualizar_pendientes_con(tl_db::Conexion& tx, std::string_view nuevo,
                                                           std::string_view ahora, std::string_view id,
                                                           std::string_view viejo, std::string_view conversacion_id,
                                                           std::string_view tipo, std::string_view detalle);

}  // namespace agenda
