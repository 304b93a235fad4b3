// A created store order told to the business's CRM once: the conversation's current purchase, when the store made its
// order and it was not registered yet, is handed to a registrar, and the purchase is marked registered in the same
// transaction as whatever the registrar wrote. Until the mark is set every store turn tries again.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/conexion.h"

namespace tienda {

// (transaction, summary_ref, resumen_text, stored result, expected text) → true registered (now or before), false
// nothing to register, or a failure text. Runs inside the caller's transaction.
using RegistradorCrm = std::function<std::expected<bool, std::string>(
    tl_db::Conexion& tx, std::string_view summary_ref, std::string_view resumen_text, const nlohmann::json& resultado,
    std::string_view esperado)>;

// Reads and writes only through `tx`, which the caller commits on success and rolls back on failure. Failures: the
// store's text, "No se pudo leer el resultado durable para CRM", "Compra sin referencia para CRM", the registrar's.
std::expected<void, std::string> registrar_pedido_crm_con(tl_db::Conexion& tx, std::string_view conversacion_id,
                                                          std::string_view cuenta_ref,
                                                          const RegistradorCrm& registrador);

// The registrar of a conversation held in this program: an opportunity of the conversation and agent changed after
// the order's confirmation counts as the order being known; otherwise a "compra" opportunity is recorded (false when
// the agent's CRM skill is off). `ahora`: the current time, RFC 3339.
RegistradorCrm registrador_local(std::string agente_id, std::string conversacion_id, std::string ahora);

}  // namespace tienda
