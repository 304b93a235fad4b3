// The skills' door to the CRM link: the interest mark and the follow-up permission mark the model writes, and the
// opportunity, purchase and permission records the skills ask for. The interest and the opportunities are the link's
// own, the permission marks are the follow-ups'; recording a permission is not joined yet: until it is, none is
// recorded. The skills reach the link only through here. Pure and thread-safe.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace habilidades {

using Campos = std::vector<std::pair<std::string, std::string>>;

// The reply without its interest marks, and the interest they carried as its three fields ("motivo", "resumen",
// "productos"), or nothing.
std::pair<std::string, std::optional<Campos>> separar_interes(std::string texto);
// The reply without its follow-up permission marks, and the permission (yes or no), or nothing.
std::pair<std::string, std::optional<bool>> separar_permiso(std::string texto);

// What the test bench shows for a CRM request instead of recording it: the opportunity's line in the interface
// language and the interest as JSON; nothing without a usable motive.
struct InteresEnPrueba {
  std::string oportunidad;
  nlohmann::ordered_json interes;
};
std::optional<InteresEnPrueba> interes_en_prueba(tl_db::DbOwner& db, const Campos& campos);

// Records an opportunity from an interest's fields; whether one was recorded.
std::expected<bool, std::string> registrar_interes_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                      std::string_view conversacion_id, std::string_view turno_id,
                                                      const Campos& campos, std::string_view ahora);
// Records a purchase opportunity from an order's summary when the agent's CRM skill is on; whether one was recorded.
std::expected<bool, std::string> registrar_desde_pedido_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                           std::string_view conversacion_id,
                                                           std::string_view referencia, std::string_view resumen,
                                                           std::string_view ahora);
// Records the customer's follow-up permission for the conversation's contact; whether something changed.
std::expected<bool, std::string> anotar_permiso_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                   std::string_view conversacion_id, bool permiso,
                                                   std::string_view canal, std::string_view ahora);

}  // namespace habilidades
