// The follow-ups' gate over the outbox: right before a row leaves, it recognises a CRM follow-up send or a local
// automatic follow-up (linking either to its message by its send key when it does not know it yet) and re-checks
// what may have changed since it was queued: a cancellation, a do-not-contact wish, the permission, the agent and
// skill switches, a person in the conversation, the business number, the deadline, an answer from the customer, the
// quiet time after the customer's last message and whether the CRM application is open. Every other row passes
// untouched. Also the checks that run before a follow-up is queued, and a contact's permission for the CRM link.
//
// Every operation runs in the caller's open transaction (the gate on the pump's thread, in the row's own
// transaction) and keeps no state; a failure is returned unchanged and the caller does not commit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace crm_seguimiento {

struct Veredicto {
  enum class Tipo { Enviar, Retener, Rechazar };
  Tipo tipo = Tipo::Enviar;
  // The reason of a refusal; the row has then already been failed with it.
  std::string motivo;
  bool operator==(const Veredicto&) const = default;
};

// Whether the outbox row may leave now: send; hold (its next attempt moved 30 s on, attempts untouched); or refuse
// (the row failed with "seguimiento: no salió porque ya no estaba autorizado (<motivo>)", a CRM request omitted with
// that reason and the CRM told). `raiz_buzon` is the CRM mailbox, for the application's presence.
std::expected<Veredicto, std::string> autorizar_despacho_en(tl_db::Conexion& conn, std::string_view outbox_id,
                                                            const std::filesystem::path& raiz_buzon,
                                                            std::string_view ahora);

// The first reason that keeps a request (a row of `dulvo_crm_seguimientos`, stored or not) from going out, or
// nothing. `exigir` also asks for the deadline and the numbers a send needs.
std::expected<std::optional<std::string>, std::string> impedimento_en(tl_db::Conexion& conn, const nlohmann::json& fila,
                                                                      bool exigir, std::string_view ahora);
// Step 1 of a WhatsApp plan, other than a verification.
bool es_primer_seguimiento(const nlohmann::json& fila);
// Whether a first follow-up would come less than 23 hours after the customer's last message.
std::expected<bool, std::string> aun_no_en(tl_db::Conexion& conn, const nlohmann::json& fila, std::string_view ahora);
// Applies the stored denials again and answers whether the conversation's contact matches one.
std::expected<bool, std::string> negativa_al_despachar_en(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                          std::string_view ahora);
// The agent's "seguimiento" skill; a store without the skills table has it off.
std::expected<bool, std::string> seguimiento_encendido_en(tl_db::Conexion& conn, std::string_view agente_id);
// "si" or "no" as the contact answered; nothing otherwise, a failing read included.
std::optional<std::string> permiso_del_contacto(tl_db::Conexion& conn, std::string_view contacto_id);

// Installs the gate as the outbox's follow-up gate, with the CRM mailbox at `raiz_buzon`.
void instalar_compuerta(std::filesystem::path raiz_buzon);

}  // namespace crm_seguimiento
