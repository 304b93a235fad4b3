// The texts by which the reply turn tells the attended turn how it ended: the attended turn routes on them, so each
// is written once, here.
#pragma once

#include <string_view>

namespace cola::textos {

inline constexpr std::string_view RAFAGA_CRECIO = "la ráfaga creció mientras se generaba: se rehace entera";
inline constexpr std::string_view DEJO_DE_SER_AUTOMATICA =
    "handoff: la conversación dejó de ser automática antes de asentar";
// The owner answered the customer from the phone the channel is linked to while the burst was pending: a person is
// talking there, so the agent stays out of that burst.
inline constexpr std::string_view DUENO_CONTESTO = "el dueño contestó desde su teléfono: la ráfaga queda cubierta";
inline constexpr std::string_view SIN_INSTRUCCIONES =
    "el agente no tiene instrucciones cargadas: no contesta en vez de inventar";
inline constexpr std::string_view GENERACION_CANCELADA = "generación cancelada: la conversación dejó de ser automática";

}  // namespace cola::textos
