// The purchase records of the store flow: one row per order summary the store prepared for a conversation, and the
// state each one is in. Every operation is one or two short statements (guardar_resumen one transaction) and answers
// with its result or its own Spanish failure text, leaving the tables as they were. Nothing here talks to the store:
// callers bring its answers as JSON, and hold the conversation's purchase lock (tienda::candado_conversacion)
// between reading a purchase and writing its next state. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/nube/tienda.h"
#include "store/tl_db.h"

namespace tienda::estado {

// The current purchase of a conversation, as ultimo reads it. A text column of another type reads as "".
struct Compra {
  std::string summary_ref;
  std::string estado;
  std::string resumen_text;
  std::string total_text;
  nlohmann::json resultado;                      // null when the column is not JSON
  std::optional<std::int64_t> presentado_orden;  // only when the column holds an integer
  std::string created_at;
};

// The conversation's reference for the store, creating its row when needed; a stored reference always wins. Failure:
// "No se pudo guardar la referencia de la conversación", or those of conversacion_existente.
std::expected<std::string, std::string> conversacion(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                     std::string_view cuenta_ref);
// Failures: "No se pudo leer la conversación de la tienda", "No hay una compra de esta cuenta en la conversación".
std::expected<std::string, std::string> conversacion_existente(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                               std::string_view cuenta_ref);
// The newest purchase that is not superseded. Failure: "No se pudo leer el seguimiento de la compra".
std::expected<std::optional<Compra>, std::string> ultimo(tl_db::DbOwner& db, std::string_view conversation_ref,
                                                         std::string_view cuenta_ref);
// Whether a purchase of the conversation is being created or uncertain. Failure: "No se pudo comprobar la compra
// anterior".
std::expected<bool, std::string> hay_incierto(tl_db::DbOwner& db, std::string_view conversation_ref,
                                              std::string_view cuenta_ref);
// Stores a new summary for the turn's conversation and account, superseding the earlier ones not yet agreed; the
// same summary twice is harmless; a reference stored for another conversation is refused. Failure: "No se pudo
// guardar el resumen de la tienda".
std::expected<void, std::string> guardar_resumen(tl_db::DbOwner& db, const Turno& turno, std::string_view summary_ref,
                                                 std::string_view resumen_text, const nlohmann::json& resultado);
// The summary reached the customer in message `orden`. Failure: "No se pudo guardar la presentación del resumen".
std::expected<void, std::string> presentar(tl_db::DbOwner& db, std::string_view summary_ref, std::int64_t orden,
                                           bool total_pendiente);
// Compare-and-set to 'creando': true only for the one call that moved it. Failure: "No se pudo conservar el intento de
// compra".
std::expected<bool, std::string> reclamar(tl_db::DbOwner& db, std::string_view summary_ref,
                                          std::string_view estado_esperado);
// Failure: "No se pudo conservar la compra incierta".
std::expected<void, std::string> incierto(tl_db::DbOwner& db, std::string_view summary_ref);
// Whether the store's answer is a failure.
bool es_error(const nlohmann::json& respuesta);
// Applies the store's answer about the order. Failures: the read's own text, "No se pudo guardar el estado de la
// compra".
std::expected<void, std::string> guardar_resultado(tl_db::DbOwner& db, std::string_view summary_ref,
                                                   const nlohmann::json& respuesta);
// Failure: "No se pudo conservar la comprobación del pedido no creado".
std::expected<void, std::string> liberar_no_creado(tl_db::DbOwner& db, std::string_view summary_ref);
// Failures: the read's own text, "No se pudo conservar el resumen por revisar".
std::expected<void, std::string> volver_a_presentar(tl_db::DbOwner& db, std::string_view summary_ref,
                                                    std::string_view estado_actual,
                                                    std::optional<std::int64_t> tras_orden);

}  // namespace tienda::estado
