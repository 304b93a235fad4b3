// The two watchers that keep the CRM's follow-ups in step with the conversations: every new customer message is read
// once (a wish not to be written to is recorded, an answer after a step is reported and drops the steps not yet on
// their way, activity is reported), and the outbox rows of queued follow-up sends settle their requests.
//
// Both run inside the caller's open transaction, so the watermark moves only together with the work it covers; a
// failure is returned and the caller rolls everything back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace crm_seguimiento {

// At most this many customer messages are read per call, oldest first.
inline constexpr std::int64_t LOTE_ENTRANTES = 200;

// Reads the customer messages after the watermark; the number of customer-answer events newly queued. A store
// without its watermark row gets one at the newest message and reads nothing.
std::expected<std::int64_t, std::string> vigilar_entrantes(tl_db::Conexion& conn, std::string_view ahora);

// Settles the queued follow-up sends by their outbox rows; the number settled as sent.
std::expected<std::int64_t, std::string> vigilar_encolados(tl_db::Conexion& conn, std::string_view ahora);

}  // namespace crm_seguimiento
