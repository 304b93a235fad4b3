// The engine call of a reply turn: one prompt in, the engine's answer or nothing out. The hand-over classifier, the
// store planner, the reading passes and the answer check all run the agent's engine through it, so they run it the
// same way and stop together when the turn is cancelled. It never touches the engine's health row: only the turn's
// own generation does. Used by the one thread of the turn that built it.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/cola/motor_agente.h"
#include "src/motor/aislado.h"
#include "src/respuesta/derivacion.h"

namespace cola {

// One sandboxed run: engine kind, program path, prompt, images, ceiling, home and the cancellation flag.
using Generar = std::function<std::expected<aislado::Generacion, std::string>(
    const std::string& bin, const std::string& ruta, const std::string& prompt,
    const std::vector<aislado::Imagen>& imagenes, std::uint64_t techo_ms, const std::string& home,
    std::shared_ptr<const std::atomic<bool>> cancelar)>;

// The real runner, aislado::generar_con_imagenes.
Generar generar_aislado();

// Whether a finished run's answer may be used by a callee: not aborted, not timed out, exited by itself with 0 and
// no context overflow in its output.
bool usable(const aislado::Generacion& g);

// The engine call over `motor` and its resolved program `ruta`. A run that cannot be made logs
// "derivacion_clasificador_no_corrio"; one that is not usable logs "derivacion_clasificador_sin_veredicto" with
// `abortado` and `agotado`; both give nothing.
derivacion::Motor oraculo(const Motor& motor, std::string ruta, std::shared_ptr<std::atomic<bool>> cancelada,
                          Generar generar = generar_aislado());

}  // namespace cola
