// The store context of one reply turn: whether the store takes part, whether the signed-in account really has a
// connected store, the conversation's store reference, the pending steps of its latest purchase, and the first page
// of the catalogue, all written into one tienda::Turno for the planning loop, the prompt and the review. Runs on the
// caller's thread under the conversation's purchase lock, blocking on each store request.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/nube/tienda.h"
#include "store/tl_db.h"

namespace tienda {

// `mensajes`: the customer's texts of this turn; `prueba`: the test bench, which sends no purchase to the store.
// Failures: "No se pudo preparar la compra", the lost-control text, "Tirsa no confirmó el tipo de tienda",
// "Catálogo inválido", and those of the purchase steps, unchanged. A store that cannot be checked is no failure: the
// turn comes back marked unchecked.
std::expected<Turno, std::string> preparar_turno_con(tl_db::DbOwner& db, Servicio& servicio, std::string_view agente_id,
                                                     std::string_view conversacion_id, std::string_view turno_id,
                                                     const std::vector<std::string>& mensajes, bool prueba,
                                                     const std::function<bool()>& vigente);

// Marks the turn unchecked and replaces its store text with the warning that keeps the model from selling.
void conexion_no_comprobada(Turno& turno);

inline constexpr std::string_view NO_COMPROBADA =
    "No se pudo comprobar la tienda ahora. No creés pedidos ni mandés el enlace fijo de pago: no se comprobó que la "
    "cuenta esté sin tienda. Explicá que hace falta volver a comprobar la conexión antes de comprar.";
inline constexpr std::string_view NO_COMPROBADA_TIENDA =
    " No usés los documentos para afirmar precios, existencias, códigos ni enlaces de productos anteriores.";
inline constexpr std::string_view NO_COMPROBADA_DOCUMENTOS =
    " Conservá los documentos como fuente de precios elegida y para las demás respuestas del negocio.";

}  // namespace tienda
