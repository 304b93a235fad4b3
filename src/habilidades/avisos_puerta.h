// The outbox's first send gate: a queued WhatsApp skill notice leaves only while it is still wanted (its notice still
// queued, its agent not deleted, its number still in the hand-over settings); otherwise the outbox row is failed and
// the notice retired. Runs on the thread that dispatches the outbox, inside its transaction.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace avisos_habilidades {

inline constexpr std::string_view DESTINO_RETIRADO = "Destino retirado de Traspaso";
inline constexpr std::string_view SIN_HECHO = "Aviso de Habilidades sin hecho vigente";

// True when the outbox row may be sent (every row that is not a pending skill notice passes); false once the row was
// refused (its failure written when it was still pending). A store without the notice table lets every row through.
std::expected<bool, std::string> autorizar_whatsapp_en(tl_db::Conexion& tx, std::string_view outbox_id,
                                                       std::string_view ahora);

// Makes it the outbox's skill-notice gate, keeping the other gates as installed.
void instalar_puerta();

}  // namespace avisos_habilidades
