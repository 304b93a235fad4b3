/*
 * Runs the reply workers. encender starts detached threads once; each enters servir, which wires
 * the process queue, the cancellation flags, a clock and the turn's surroundings, and then loops
 * in servir_con. In each round servir_una blocks for a task, resolves its engine, passes it to
 * atender_tarea and records the outcome in the process-wide retry register before giving the task
 * back. The workers share the store owner, queue, flags and complementos, while the clock and the
 * pieces belong to one worker.
 */
#include "src/cola/obreros.h"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "src/canal/fila_canal.h"
#include "src/canal/sello.h"
#include "src/cola/del_programa.h"
#include "src/cola/reintentos.h"
#include "src/cola/textos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"

namespace cola {

std::expected<orden::Atencion, std::string> atender_tarea(tl_db::DbOwner& db, const Motor& motor,
                                                          orden::Cancelaciones& cancel, orden::Reloj& reloj,
                                                          const std::string& sello, const Tarea& tarea,
                                                          const Responder& responder) {
  const auto ahora = salida::reloj_mas(db, "now", 0);
  // Without the store's time the task fails here, before the conversation is attended.
  if (!ahora) return std::unexpected(ahora.error());
  // Entorno holds references only, so db, motor and tarea must outlive the call to orden::atender.
  const Entorno entorno{db, motor, tarea};
  const orden::Conversacion c{tarea.pedido.agente_id, tarea.pedido.conversacion_id, tarea.pedido.remote_jid};
  return orden::atender(db, reloj, cancel, c, sello, *ahora, entorno, responder);
}

std::expected<orden::Atencion, std::string> servir_una(tl_db::DbOwner& db, Cola& cola, orden::Cancelaciones& cancel,
                                                       const std::string& sello, orden::Reloj& reloj,
                                                       const MotorDe& motor_de, const Responder& responder) {
  const Tarea tarea = cola.tomar();
  std::expected<orden::Atencion, std::string> resultado = std::unexpected(std::string());
  bool motor_no_usable = false;
  try {
    const auto motor = motor_de(tarea.pedido.agente_id);
    // Noted apart from the error text, because a resolver's message need not contain
    // MOTOR_NO_USABLE.
    motor_no_usable = !motor;
    resultado =
        motor ? atender_tarea(db, *motor, cancel, reloj, sello, tarea, responder) : std::unexpected(motor.error());
  } catch (const std::exception& e) {
    // A worker must outlive any one task: the conversation is freed and seeded again.
    resultado = std::unexpected(std::string("tarea interrumpida: ") + e.what());
  }
  // Without a usable engine every automatic conversation fails each cycle: one line per conversation and cause, and
  // a line with the count once that cause stops, keep the log's other events from being rotated away.
  const auto cese = [](const Reintentos::Cese& c) {
    bitacora::evento(
        bitacora::Nivel::Info, "cola_turno_falla_cesa",
        {{"motivo", bitacora::Texto{c.motivo}}, {"veces", bitacora::Entero{static_cast<std::int64_t>(c.veces)}}});
  };
  Reintentos& reintentos = reintentos_de_proceso();
  if (resultado) {
    if (const auto c = reintentos.exito(tarea.pedido.conversacion_id)) cese(*c);
  } else {
    // An engine can also turn out unusable later, inside the turn; then only the error text tells,
    // so it is searched for MOTOR_NO_USABLE.
    motor_no_usable = motor_no_usable || resultado.error().find(MOTOR_NO_USABLE) != std::string::npos;
    const auto f = reintentos.fallo(tarea.pedido.conversacion_id, resultado.error(), motor_no_usable);
    // If both are set, the count of the cause that ended is logged before the new failure.
    if (f.cesa) cese(*f.cesa);
    if (f.nueva) {
      bitacora::evento(bitacora::Nivel::Aviso, "cola_turno_falla", {{"motivo", bitacora::Texto{resultado.error()}}});
    }
  }
  // Runs after success, error and caught exception alike, and after the bookkeeping, so the
  // conversation is released only once its outcome is recorded.
  cola.terminar(tarea);
  return resultado;
}

void servir_con(tl_db::DbOwner& db, Cola& cola, orden::Cancelaciones& cancel, const std::string& sello,
                orden::Reloj& reloj, const MotorDe& motor_de, const Responder& responder) {
  for (;;) (void)servir_una(db, cola, cancel, sello, reloj, motor_de, responder);
}

void servir(std::shared_ptr<tl_db::DbOwner> db, std::string sello, Complementos& complementos) {
  Cola& cola = de_proceso();
  orden::Cancelaciones& cancel = orden::cancelaciones_de_proceso();
  orden::RelojReal reloj;
  // Called again for each task, so the engine record is built afresh and not kept for the worker's
  // life. Holding db by reference works because servir never returns.
  const MotorDe motor_de = [&db](const std::string& agente) -> std::expected<Motor, std::string> {
    const auto cli = bombeo::cli_del_agente(*db, agente);
    if (!cli) return std::unexpected(cli.error());
    return Motor::del_agente(*cli);
  };
  Piezas piezas;
  piezas.complementos = &complementos;
  const Responder responder_del_programa = [&piezas](const Entorno& e, const std::vector<orden::Turno>& r) {
    return responder_con(e, r, piezas);
  };
  servir_con(*db, cola, cancel, sello, reloj, motor_de, responder_del_programa);
}

void encender(std::shared_ptr<tl_db::DbOwner> db, const std::string& agente_id) {
  // Only the first call starts anything, so the agente_id in the log event is that of the first
  // caller.
  static std::once_flag encendidos;
  std::call_once(encendidos, [&] {
    // Lives as long as the process: the workers never return.
    static DelPrograma complementos(db);
    for (std::size_t i = 0; i < OBREROS; ++i) {
      const std::string nombre = "tl-cola-" + std::to_string(i);
      try {
        // The thread is detached and outlives this call, so it takes its own copies of db, the
        // seal and the name; complementos is static and needs no capture.
        std::thread([db, sello = bombeo::sello(), nombre] {
          pthread_setname_np(pthread_self(), nombre.c_str());
          servir(db, sello, complementos);
        }).detach();
      } catch (const std::system_error&) {
        // A worker the system refuses is neither reported nor retried; the others serve the queue.
      }
    }
    bitacora::evento(bitacora::Nivel::Info, "cola_obreros",
                     {{"obreros", bitacora::Entero{static_cast<std::int64_t>(OBREROS)}},
                      {"capacidad", bitacora::Entero{static_cast<std::int64_t>(de_proceso().capacidad())}},
                      {"agente", bitacora::Texto{agente_id}}});
  });
}

}  // namespace cola
