// The reply workers: three threads "tl-cola-0" to "tl-cola-2", started once per process, each taking one task at a
// time from the process queue, resolving the agent's engine, attending the conversation and always giving the task
// back; a failed task is logged and its conversation is seeded again by the pump while its events stay uncovered.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/cola/atencion.h"
#include "src/cola/cancelaciones.h"
#include "src/cola/cola.h"
#include "src/cola/entorno.h"
#include "src/cola/motor_agente.h"
#include "src/cola/responder.h"
#include "store/tl_db.h"

namespace cola {

inline constexpr std::size_t OBREROS = 3;

using MotorDe = std::function<std::expected<Motor, std::string>(const std::string& agente_id)>;

// One task: reads the store's time once for it, then attends the conversation with `sello` as the claim's owner.
std::expected<orden::Atencion, std::string> atender_tarea(tl_db::DbOwner& db, const Motor& motor,
                                                          orden::Cancelaciones& cancel, orden::Reloj& reloj,
                                                          const std::string& sello, const Tarea& tarea,
                                                          const Responder& responder);

// One round of a worker: takes a task (blocking), runs it, finishes it whatever came of it, and logs
// "cola_turno_falla" when it failed. Answers the task's outcome.
std::expected<orden::Atencion, std::string> servir_una(tl_db::DbOwner& db, Cola& cola, orden::Cancelaciones& cancel,
                                                       const std::string& sello, orden::Reloj& reloj,
                                                       const MotorDe& motor_de, const Responder& responder);
// The worker loop; never returns.
[[noreturn]] void servir_con(tl_db::DbOwner& db, Cola& cola, orden::Cancelaciones& cancel, const std::string& sello,
                             orden::Reloj& reloj, const MotorDe& motor_de, const Responder& responder);
// A live worker's body over the process queue and flags, with the agent's configured engine and the program's
// surroundings of a turn.
[[noreturn]] void servir(std::shared_ptr<tl_db::DbOwner> db, std::string sello, Complementos& complementos);

// Starts the three workers the first time in the process, handing them the program's surroundings of a turn
// (DelPrograma), and logs "cola_obreros"; later calls do nothing.
void encender(std::shared_ptr<tl_db::DbOwner> db, const std::string& agente_id);

}  // namespace cola
