// The program's own cart provider: for a store whose provider is "local" the program runs the purchase itself. It
// checks the model's cart request, has the store quote it under a reference of its own, records the quote's summary
// as the purchase to present, and once the customer plainly says yes to the delivered summary it sends the very same
// cart back confirmed. Both operations run under the conversation's purchase lock their caller holds, and block on
// each store request.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "src/nube/tienda_estado.h"
#include "store/tl_db.h"

namespace tienda::local {

// The model's "cart" operation: the citable data of the stored quote, or a failure text (nothing is stored unless the
// quote was accepted and recorded).
std::expected<nlohmann::json, std::string> preparar(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                                    const nlohmann::json& pedido, const std::function<bool()>& vigente);
// The pending step of a local purchase: the follow-up check of an order in the making or made, or the confirmation
// of a presented summary. `textos`: the customer's texts this turn answers, in order.
std::expected<void, std::string> confirmar(tl_db::DbOwner& db, Servicio& servicio, Turno& turno,
                                           const estado::Compra& compra, const std::vector<std::string>& textos,
                                           const std::function<bool()>& vigente);

inline constexpr std::string_view RUTA_CANASTA = "/dulvo/v1/store/cart";
inline constexpr std::string_view NOTA_A =
    "\nLa compra anterior necesita comprobarse antes de continuar; no se crea otro pedido.";
inline constexpr std::string_view NOTA_B =
    "\nLa tienda no pudo comprobar la propuesta anterior; no se repite la creación.";
inline constexpr std::string_view NOTA_C =
    "\nNo se pudo comprobar la propuesta en la tienda. Se conserva la referencia y no se crea ningún pedido hasta "
    "verificar su estado.";

}  // namespace tienda::local
