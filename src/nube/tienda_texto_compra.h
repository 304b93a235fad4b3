// What a purchase means to the customer and to the model: the facts worth announcing when they change, the customer's
// text for its state in the purchase's language, and the turn's view of the latest purchase. Pure except
// refrescar_turno, which reads the purchase.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "src/nube/tienda_estado.h"
#include "store/tl_db.h"

namespace tienda {

// The facts of a purchase that, once changed, are worth telling the customer: its state, its real reference, the
// order and payment members of its result as they are, and `total` written plainly.
nlohmann::json hechos_anunciables(const estado::Compra& compra);

// The customer's text for the purchase in its language (`_language` "en", "fr", "it" or "zh"; Spanish otherwise).
// Empty when there is nothing to tell; order and payment news only when `hechos_nuevos`.
std::string texto_de_compra(std::string_view estado, const nlohmann::json& resultado, std::string_view resumen_text,
                            std::string_view total_text, bool hechos_nuevos);

// What the customer is finally sent for a purchase whose data (`compra`: the stored result's members with
// "estado_local") gave `texto_compra`: an order the store made and whose payment is not verified goes out as its
// payment link alone; anything else as `texto_compra`.
std::string texto_al_cliente(const nlohmann::json& compra, std::string texto_compra);

// The turn sees the conversation's latest purchase: its reference, its citable state and its customer text, and the
// verified state in the store text. No purchase leaves the turn as it is. Failure: that of estado::ultimo.
std::expected<void, std::string> refrescar_turno(tl_db::DbOwner& db, Turno& turno);

}  // namespace tienda
