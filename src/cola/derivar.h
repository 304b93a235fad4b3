// The hand-over of one reply turn: the customer is told a person will answer, and in one transaction the barriers
// are checked again, the hand-over record opens, the conversation turns manual, the business's WhatsApp notices are
// queued and the customer's message is settled; the e-mail notice leaves after the commit. Reply worker threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cola/cola.h"
#include "src/handoff/abrir.h"
#include "src/respuesta/cerebro.h"
#include "store/tl_db.h"

namespace cola {

// What the customer reads: both parts trimmed, the other one when either is empty, otherwise the two joined by a
// blank line.
std::string componer_aviso(std::string_view texto_agente, std::string_view mensaje);

// Answers `turno` once the hand-over holds, whether it settled the customer's message or told them nothing (a live
// record already, or nothing to say): the hand-over answers the burst either way.
std::expected<std::string, std::string> derivar(tl_db::DbOwner& db, const Tarea& tarea, std::string_view turno,
                                                const std::vector<std::string>& filas, std::int64_t seq,
                                                std::string_view ahora, std::string_view origen,
                                                std::string_view motivo, const handoff::Atribucion& atribucion,
                                                bool avisar, std::string_view texto_agente,
                                                const std::optional<agente_nuevo::Cerebro>& cerebro);

}  // namespace cola
