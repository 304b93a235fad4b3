/*
 * Wraps an engine run as a plain call from prompt to answer. The returned function hands the
 * prompt to generar, filters the run through usable and gives the text, or logs the cause and
 * gives nothing, so its callers handle a single kind of failure.
 */
#include "src/cola/oraculo.h"

#include "src/nucleo/bitacora.h"
#include "src/respuesta/armado.h"

namespace cola {

Generar generar_aislado() {
  return [](const std::string& bin, const std::string& ruta, const std::string& prompt,
            const std::vector<aislado::Imagen>& imagenes, std::uint64_t techo_ms, const std::string& home,
            std::shared_ptr<const std::atomic<bool>> cancelar) {
    return aislado::generar_con_imagenes(bin, ruta, prompt, imagenes, techo_ms, home, std::move(cancelar));
  };
}

bool usable(const aislado::Generacion& g) {
  const auto& s = g.salida;
  // A run without an exit status is not usable either.
  if (s.abortado || s.agotado || !s.status || *s.status != 0) return false;
  return !presupuesto::desbordo(s.stdout_, s.stderr_);
}

derivacion::Motor oraculo(const Motor& motor, std::string ruta, std::shared_ptr<std::atomic<bool>> cancelada,
                          Generar generar) {
  // The captures are by value, so the returned call stays valid after motor goes away; the flag
  // behind the pointer is still shared, so a cancellation set elsewhere is seen.
  return [motor, ruta = std::move(ruta), cancelada = std::move(cancelada),
          generar = std::move(generar)](const std::string& prompt) -> std::optional<std::string> {
    // A copy for this run, which leaves the captured pointer in place for the next prompt and
    // gives the runner a read-only view.
    std::shared_ptr<const std::atomic<bool>> bandera = cancelada;
    const auto g = generar(motor.programa, ruta, prompt, {}, motor.techo_ms, motor.home, std::move(bandera));
    if (!g) {
      bitacora::evento(bitacora::Nivel::Aviso, "derivacion_clasificador_no_corrio",
                       {{"motivo", bitacora::Texto{g.error()}}});
      return std::nullopt;
    }
    if (!usable(*g)) {
      bitacora::evento(
          bitacora::Nivel::Aviso, "derivacion_clasificador_sin_veredicto",
          {{"abortado", bitacora::Logico{g->salida.abortado}}, {"agotado", bitacora::Logico{g->salida.agotado}}});
      return std::nullopt;
    }
    return g->texto;
  };
}

}  // namespace cola
