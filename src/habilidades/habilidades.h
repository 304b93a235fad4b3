// The skills every agent has (bookings, payment-link orders, CRM opportunities, follow-ups): the fixed catalogue,
// the turn's skill list read from the agent's skill rows and the conversation's collected data, the turn texts of
// the CRM interest and follow-up permission marks, and the check whether one skill is on. The persona renders the
// list (src/respuesta/habilidades.h). Thread-safe; nothing shared.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/respuesta/habilidades.h"
#include "store/tl_db.h"

namespace habilidades {

// One skill of the catalogue.
struct Definicion {
  std::string_view clave;
  std::string_view nombre;
  std::string_view cuando;  // what the customer wants when the skill applies
};

// The four skills, in the order of every turn's list.
inline constexpr Definicion CATALOGO[] = {
    {"agenda", "Agenda", "pedir, cambiar o consultar una cita"},
    {"ecommerce", "E-commerce", "comprar, hacer un pedido o preguntar por una compra"},
    {"crm", "Oportunidades en Tirsa CRM",
     "comprar, preguntar precio o disponibilidad, pedir una cotización o una cita"},
    {"seguimiento", "Seguimiento", "que le escriban después para seguir con su pedido, su cotización o su cita"},
};

// The catalogue entry of the key, matched exactly.
std::optional<Definicion> definicion(std::string_view clave);

// The turn's skill list: every skill that is on, and every switched-off one that holds data collected in the
// conversation (none without a conversation). A failed read is logged ("habilidades_ilegibles") and gives an empty
// list.
std::vector<EnTurno> leer(tl_db::DbOwner& db, std::string_view agente_id,
                          const std::optional<std::string>& conversacion_id);
// The list from the rows as the store returns them: skill rows (clave, enabled, instructions, settings) and data
// rows (clave, datos). A skill is on only when its `enabled` is the integer 1.
std::vector<EnTurno> armar(const std::vector<nlohmann::json>& filas_habilidades,
                           const std::vector<nlohmann::json>& filas_datos);

// The turn texts that teach the CRM interest mark and the follow-up permission mark, set on the skill's entry when
// it is on.
void preparar_crm(std::vector<EnTurno>& habilidades);
void preparar_seguimiento(std::vector<EnTurno>& habilidades);

// Whether the agent's skill is on, read inside the caller's transaction. Error: "habilidad {clave}: {cause}".
std::expected<bool, std::string> activa_en(tl_db::Conexion& tx, std::string_view agente_id, std::string_view clave);

// Logs the refusal of a skill request ("habilidad_pedido_rechazado").
void rechazar(std::string_view clave, std::string_view motivo);

}  // namespace habilidades
