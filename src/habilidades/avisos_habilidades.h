// Skill events: the record, written once inside the skill's own transaction, that a skill did something the business
// must hear about (an order waiting for payment, a booking confirmed, pending, approved or rejected), with the
// finished notice body that the notice worker later sends. Thread-safe; every statement runs in the caller's
// transaction.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace avisos_habilidades {

// Records the event "{referencia}:{tipo}" once: a repeat keeps the first body and time. The referenced order or
// booking must be in the state the kind names, in that conversation, and the conversation's agent not deleted.
// `contacto` holds the customer's data as the skill collected it ("cliente", "correo", "telefono"), used where the
// contact's own record is blank. Errors: "evento de habilidad no comprobado", "sin operación comprobada para
// avisar", "sin conversación del aviso", or the store's text.
std::expected<void, std::string> registrar_con_contacto_en(
    tl_db::Conexion& tx, std::string_view referencia, std::string_view conversacion_id, std::string_view tipo,
    std::string_view detalle, std::string_view fecha, const std::vector<std::pair<std::string, std::string>>& contacto);

// A caller's value fit for a notice: words holding "://" or "=" dropped, the rest joined by single spaces, and
// secret-looking words masked.
std::string limpio(std::string_view texto);

// One query, or one write, inside the open transaction.
std::expected<tl_db::Filas, std::string> filas(tl_db::Conexion& tx, std::string_view sql, const nlohmann::json& params);
std::expected<void, std::string> exec(tl_db::Conexion& tx, std::string_view sql, const nlohmann::json& params);

}  // namespace avisos_habilidades
