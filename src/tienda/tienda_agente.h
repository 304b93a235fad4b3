// The store's share of one reply turn, at the fixed points where the reply is composed: the history the store
// planner reads, the turn's store side prepared and planned with the agent's engine and written into the agent's
// prompt, the store's citable text in the prompt material and the review's sources, and the store's last word on the
// text that is sent. Synchronous, on the caller's thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/nube/tienda.h"
#include "src/respuesta/fuente.h"
#include "src/respuesta/material.h"
#include "src/respuesta/persona.h"
#include "src/respuesta/presupuesto.h"
#include "src/tienda/tienda_turno.h"
#include "store/tl_db.h"

namespace tienda_agente {

inline constexpr std::size_t HISTORIAL_MAXIMO = 30;
inline constexpr std::string_view PIEZA = "Tienda de este turno";
inline constexpr std::string_view LIMITE =
    "\nSe alcanzó el límite de consultas de este turno. No prometás datos que no se pudieron comprobar.";
inline constexpr std::string_view CIERRE =
    "\nLa fuente comercial citable se llama «Tienda de este turno». No reescribás resúmenes, importes ni enlaces de "
    "pago: la aplicación agrega el texto exacto de la tienda. No generés marcas HABILIDAD ecommerce para pedidos de "
    "tienda.";

// The last 30 messages, oldest first, as [{"del_negocio": …, "texto": …}] in compact JSON.
std::string historial(const std::vector<presupuesto::Mensaje>& mensajes);

// Whether any of the turn's store flags is set: the store takes part in the reply.
bool en_juego(const tienda::Turno& turno);

// Prepares the turn's store side, plans it with `motor` when the store is linked, and writes the store block into
// the persona (its active "ecommerce" skill entry and its closing text). `turno_ref`: the reply turn's reference;
// `prueba`: the test bench. Fails only with the store side's own text, leaving the persona untouched.
std::expected<tienda::Turno, std::string> preparar_con(
    tl_db::DbOwner& db, tienda::Servicio& servicio, std::string_view agente_id, std::string_view conversacion_id,
    std::string_view turno_ref, const std::vector<std::string>& mensajes, std::string_view historial, bool prueba,
    const std::function<bool()>& vigente, const tienda_turno::Motor& motor, persona::Persona& persona);
// The same with the client of the maker's cloud.
std::expected<tienda::Turno, std::string> preparar(tl_db::DbOwner& db, std::string_view agente_id,
                                                   std::string_view conversacion_id, std::string_view turno_ref,
                                                   const std::vector<std::string>& mensajes, std::string_view historial,
                                                   bool prueba, const std::function<bool()>& vigente,
                                                   const tienda_turno::Motor& motor, persona::Persona& persona);

// The material's store piece: the citable store text, not one of the business's documents.
void sumar_material(agente_nuevo::Material& material, const tienda::Turno& turno);

// The review's sources, with the store's citable text when prices come from the store.
revision_final::Fuente fuente(const persona::Persona& persona, const std::vector<std::string>& documentos,
                              const tienda::Turno& turno);

// The text to send: the reply, or the store's status text instead, or a made order's valid payment link alone.
std::string texto_final(std::string texto, const tienda::Turno& turno);

}  // namespace tienda_agente
