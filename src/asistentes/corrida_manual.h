// The owner's "send now" of one report: the period that ends today, generated, delivered and recorded as a run
// without a scheduled time, never moving the report's schedule. Waits for a running cycle of the reports loop; fails
// at once when the analyst is busy with the owner's question. Blocks for the engine and the e-mails: run it on the
// blocking pool.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "src/asistentes/corridas.h"
#include "src/nucleo/db.h"
#include "store/tl_db.h"

namespace reportes {

std::expected<ResumenCorrida, std::string> correr_manual(tl_db::DbOwner& db, const std::string& agente_id,
                                                         const std::string& skill_id);
// The same at the given store time text.
std::expected<ResumenCorrida, std::string> correr_manual_en(tl_db::DbOwner& db, const std::string& agente_id,
                                                            const std::string& skill_id, const std::string& ahora);

// The interface's command: {"estado", "motivo", "entregadoA"} or an error text.
std::expected<nlohmann::ordered_json, std::string> dulvo_reporte_correr(db::EstadoDb& estado,
                                                                        const std::string& agente_id,
                                                                        const std::string& skill_id);

}  // namespace reportes
