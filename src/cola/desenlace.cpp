/*
 * Turns a finished reply into a Desenlace by running checks in a fixed order, where the first that
 * hands over returns at once: prompt echo, hand-over mark, mark midway, empty review, promise of a
 * person and, last, the optional answer check. The echo and mark checks read the raw reply, the
 * later ones the reviewed text. A result without derivacion means the reply is sent.
 */
#include "src/cola/desenlace.h"

#include "base/utf8.h"
#include "src/cola/pase.h"
#include "src/handoff/marca.h"
#include "src/respuesta/respondio.h"

namespace cola {

Desenlace decidir_desenlace(std::string_view texto_respuesta, bool revisar_respuesta, const derivacion::Motor& oraculo,
                            std::string_view mensaje, const std::vector<presupuesto::Mensaje>& historial,
                            std::string_view agente, const Revisar& revisar, const Eco& eco) {
  Desenlace d;
  // An empty eco function, the default, skips this check.
  if (const auto motivo = eco ? eco(texto_respuesta) : std::nullopt) {
    d.acciones.push_back({std::string(GUARDA_ECO), *motivo, std::string(texto_respuesta)});
    d.derivacion = Derivacion{
        "la respuesta no se mandó (" + std::string(GUARDA_ECO) + ": " + *motivo + "): la atiende una persona", "",
        "validador", true};
    return d;
  }
  if (const auto razon = handoff::pide_humano(texto_respuesta)) {
    d.derivacion = Derivacion{razon->empty() ? std::string(MOTIVO_MARCA) : *razon, "", "agente", true};
    return d;
  }
  if (const auto resto = handoff::marca_a_mitad(texto_respuesta)) {
    if (!utf8::recortar(*resto).empty()) {
      // The remainder is reviewed before it may reach the customer, but the reason below quotes it
      // as the agent wrote it.
      auto r = revisar(*resto);
      d.texto = std::move(r.respuesta);
      d.acciones = std::move(r.acciones);
    } else {
      d.texto = *resto;
    }
    d.derivacion = Derivacion{
        "El agente pidió pasar a una persona a mitad de la respuesta y el sistema hizo el "
        "pase. Lo que escribió: «" +
            *resto + "»",
        d.texto, "agente", true};
    return d;
  }
  auto r = revisar(texto_respuesta);
  d.texto = std::move(r.respuesta);
  d.acciones = std::move(r.acciones);
  if (utf8::recortar(d.texto).empty()) {
    // Only these two guards put their own reason in the hand-over and tell the customer; a reply
    // emptied in another way is handed over with avisar false.
    for (const auto& a : d.acciones) {
      if (a.guard == "sin_nada_util_despues_de_recortar" || a.guard == "retener_lo_interno") {
        d.derivacion =
            Derivacion{"la respuesta no se mandó (" + a.guard + ": " + a.motivo + "): la atiende una persona", "",
                       "validador", true};
        return d;
      }
    }
    d.derivacion = Derivacion{std::string(MOTIVO_VALIDADOR_VACIO), "", "validador", false};
    return d;
  }
  if (pase::promesa_de_pase(d.texto)) {
    d.derivacion = Derivacion{
        "El agente le dijo al cliente que lo pasaba con una persona y el sistema hizo el pase. "
        "Lo que escribió: «" +
            utf8::recortar(d.texto) + "»",
        d.texto, "agente", true};
    return d;
  }
  if (revisar_respuesta) {
    // Without a reason from the engine, derivacion stays absent and the reply goes out. With one,
    // texto_agente is empty, so the reply is not placed before the notice.
    if (auto razon = derivacion::no_pudo_responder(oraculo, mensaje, d.texto, historial, agente)) {
      d.derivacion = Derivacion{std::move(*razon), "", "check_response", true};
    }
  }
  return d;
}

}  // namespace cola
