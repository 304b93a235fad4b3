// The customer's answer to a presented order summary, and what the store makes of it. The program never judges the
// agreement itself: when the customer's messages since the presentation form one clean answer, it claims the
// purchase and hands those messages to the store, which creates the order or accepts the changed total. While an
// order is being created, is uncertain, exists or is paid, each turn asks the store for its status. What the model
// must know is appended, in Spanish, to the turn's store text; nothing here writes to the customer.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "src/nube/tienda_estado.h"
#include "store/tl_db.h"

namespace tienda {

// The pending-purchase step of a store turn, run under the purchase lock its caller holds. `mensajes`: the
// customer's texts of this turn. A failed or refused store call is not a failure: it leaves a note for the model.
std::expected<void, std::string> confirmar_pendiente(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                     const std::vector<std::string>& mensajes,
                                                     const std::function<bool()>& vigente);

// The notes for the model, each beginning with a line feed.
inline constexpr std::string_view NOTA_CONSULTA_FALLIDA =
    "\nLa consulta del pedido no pudo comprobarse. Se conserva su último estado; no deduzcas creación, cierre ni pago "
    "de un error.";
inline constexpr std::string_view NOTA_NO_CREADO =
    "\nLa tienda comprobó que el intento incierto no creó un pedido. Podés preparar un resumen nuevo; no repitas la "
    "creación anterior.";
inline constexpr std::string_view NOTA_CREACION_RECHAZADA =
    "\nLa tienda rechazó la confirmación o la compra necesita revisión; no se acredita un pedido. Revisá el pedido y "
    "presentá el resumen de nuevo.";
inline constexpr std::string_view NOTA_TOTAL_RECHAZADO =
    "\nLa tienda rechazó la aceptación del total. El pedido ya existe: conservá su total real, entregá ese texto otra "
    "vez y esperá un acuerdo humano posterior. No muestres el resumen anterior ni un enlace de pago.";

}  // namespace tienda
