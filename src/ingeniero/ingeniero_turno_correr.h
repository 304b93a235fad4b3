// One engineer turn run to its result: the attachments checked and read, the agent's configuration, a review or a
// diagnosis (with its pass choosing the documents to read) through the agent's engine, and the final answer split
// into the owner's text and validated records. A turn applies nothing. Blocks the calling thread (every engine call
// is a sandboxed child process); one runs at a time in the whole process.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/cola/motor_agente.h"
#include "src/cola/oraculo.h"
#include "src/ingeniero/ingeniero_turno.h"
#include "store/tl_db.h"

namespace ingeniero_turno {

// What a turn reaches outside the store; tests hand in their own runner and engine record.
struct Entorno {
  cola::Generar generar = cola::generar_aislado();
  Extraer extraer = extraer_con_ocr();
  std::function<cola::Motor(const std::string& cli)> motor = cola::Motor::del_agente;
};

// The prepared engine: a prompt in, the answer text out, or nothing when the run failed, timed out, was stopped or
// the request was already cancelled. Every call carries the turn's images.
using Oraculo = std::function<std::optional<std::string>(const std::string& prompt)>;

// "TL_ING_SIN_MOTOR" when the agent's engine program cannot be found; the engine lookup's own failure as it is.
std::expected<Oraculo, std::string> oraculo(tl_db::DbOwner& db, const std::string& agente,
                                            std::vector<aislado::Imagen> imagenes, Bandera bandera,
                                            const Entorno& entorno);

struct Pedido {
  std::string agente;
  std::string reclamo;
  std::vector<TurnoProbado> conversacion;
  std::vector<TurnoIngeniero> historial;
  bool real = false;      // the conversation is a customer's
  bool revision = false;  // a review of the whole agent instead of an answer to the owner's message
  std::vector<AdjuntoIngeniero> adjuntos;
};

// Runs one turn; a cancelled request ends "TL_ING_CANCELADA" whatever it reached.
Resultado turno(tl_db::DbOwner& db, const Pedido& pedido, const Bandera& bandera, const Entorno& entorno = {});

}  // namespace ingeniero_turno
