// Opportunities: what one customer of one conversation wants, one row of `dulvo_crm_oportunidades` until the link
// delivers it to the companion CRM. A repeated registration of the same conversation updates the row, raises its
// `revision` and puts it back to waiting, so the link sends the new revision. Every registration runs in the
// caller's open transaction, takes the caller's time text last and answers whether a row was written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/crm/interes.h"
#include "store/tl_db.h"

namespace crm_local {

// A cloud-channel opportunity's contact. Read strictly from JSON by the command that receives it; cleaned here before
// it is stored.
struct Contacto {
  std::string nombre;
  std::string telefono;
  std::string whatsapp;
  std::string correo;
  std::string facebook_user_id;
  std::string instagram_user_id;
  bool operator==(const Contacto&) const = default;
};
// Each field cleaned to its limit (the e-mail then lower-cased), as the compact JSON object of all six keys in order.
std::string contacto_json(const Contacto& c);

// One row as read back.
struct Oportunidad {
  std::string id;
  std::string canal;
  std::optional<std::string> conversacion_id;
  std::optional<std::string> nube_conversacion_id;
  std::optional<std::string> contacto_id;
  std::string contacto_json;
  std::string agente_id;
  std::string motivo;
  std::string resumen;
  std::vector<std::string> productos;
  std::string estado;
  std::optional<std::int64_t> seq;
  std::int64_t revision = 1;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> enviada_at;
  bool operator==(const Oportunidad&) const = default;
};

// The shared column list; the link appends its own conditions.
inline constexpr std::string_view SELECCION_OPORTUNIDADES =
    "SELECT id, canal, conversacion_id, nube_conversacion_id, contacto_id, contacto_json, agente_id, motivo, resumen, "
    "productos, estado, seq, revision, created_at, updated_at, enviada_at FROM dulvo_crm_oportunidades";

Oportunidad oportunidad_de(const nlohmann::json& fila);
std::expected<std::optional<Oportunidad>, std::string> oportunidad(tl_db::Conexion& conn, std::string_view id);

// The interface language of the link's row, Spanish when it cannot be read.
std::string idioma_en(tl_db::Conexion& conn);

// The WhatsApp registration; it also writes the contact's purchase interests and closing state (in the interface
// language). Failure: "la conversación <id> no es del agente <agent>" when the conversation is not the agent's or
// has no contact; the store's text.
std::expected<bool, std::string> registrar_interes_local(tl_db::Conexion& conn, std::string_view agente_id,
                                                         std::string_view conversacion_id, std::string_view turno_id,
                                                         const Interes& interes, std::string_view ahora);
// From a CRM skill request's fields: false without a usable motive. Checks no skill state.
std::expected<bool, std::string> registrar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                              std::string_view conversacion_id, std::string_view turno_id,
                                              const Campos& campos, std::string_view ahora);
// A purchase from an order's text; false when the agent's CRM skill is off.
std::expected<bool, std::string> registrar_desde_pedido_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view turno_id,
                                                           std::string_view texto, std::string_view ahora);
// An appointment from a booking's text, followed by the fact "cita"; false when the CRM skill is off.
std::expected<bool, std::string> registrar_desde_cita_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                         std::string_view conversacion_id, std::string_view turno_id,
                                                         std::string_view texto, std::string_view ahora);
// A confirmed booking: the appointment when the conversation has no opportunity yet, else only the fact "cita".
std::expected<bool, std::string> registrar_cita_confirmada_en(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                              std::string_view turno_id, std::string_view texto,
                                                              std::string_view ahora);
// A cloud-channel opportunity. TikTok, or the skill off (logged), gives false. Failures: "canal de nube desconocido:
// " + the channel as given (also "whatsapp"); "conversación de nube sin identificador"; "el agente <id> no existe".
std::expected<bool, std::string> registrar_nube_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                   std::string_view canal, std::string_view conversacion_id,
                                                   const Contacto& contacto, const Interes& interes,
                                                   std::string_view turno_id, std::string_view ahora);

// What the test bench shows instead of registering: the readable motive in the interface language, ": " and the
// summary. Nothing is stored.
std::string oportunidad_en_prueba(tl_db::DbOwner& db, const Interes& interes);

}  // namespace crm_local
