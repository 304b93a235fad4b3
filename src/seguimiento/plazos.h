// The bounds of the agent's own follow-ups of quiet conversations (`dulvo_seguimientos`). With the agent's
// "seguimiento" skill off, any automatic conversation whose contact has not refused may get them, without limits.
// With it on, only contacts that said yes under the business's current number and that the CRM does not handle, at
// most max_messages per conversation, all within max_days of the first one that went out. Also the list of
// conversations that may get one.
//
// Store errors are the statement's text, ": " and the store's, returned unchanged; the caller does not commit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "store/tl_db.h"

namespace crm_seguimiento {

struct Limites {
  std::int64_t max_messages = 3;  // 1 to 20
  std::int64_t max_days = 7;      // 1 to 90
  bool operator==(const Limites&) const = default;
};

// The deadline of a follow-up about to be queued.
struct Plazo {
  enum class Tipo { SinLimite, Rechazado, Indeterminado, Vence };
  Tipo tipo = Tipo::SinLimite;
  std::string valor;  // the refusal's reason ("mensajes", "vencido") or the deadline's UTC text
  bool operator==(const Plazo&) const = default;
};

// A conversation that may get a follow-up.
struct Candidata {
  std::string id;
  std::string contacto;  // the contact's name, else phone, else jid, else empty
  std::string jid;
  std::string ultimo;         // when its last message was written
  std::int64_t enviados = 0;  // its follow-ups already sent
  bool operator==(const Candidata&) const = default;
};

// The skill's settings `max_messages` and `max_days`: a number (a fraction cut toward zero) or a text holding a
// signed decimal integer; 0 or less, anything else, no row or unreadable settings give the defaults; more than the
// bound gives the bound.
std::expected<Limites, std::string> limites_de_la_habilidad_en(tl_db::Conexion& conn, std::string_view agente_id);

// The deadline of the conversation's follow-up `ordinal`, queued at `ahora`: the first sent follow-up's time (or
// now) plus max_days.
std::expected<Plazo, std::string> plazo_local_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                 std::string_view conversacion_id, std::int64_t ordinal,
                                                 std::string_view ahora);

// Gives the agent's pending follow-ups without a deadline theirs, and takes out of the outbox those beyond
// max_messages; the number handled.
std::expected<std::int64_t, std::string> rehacer_plazos_locales_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                                   std::string_view ahora);

// In one transaction of its own: applies the stored denials again, then lists the agent's automatic conversations
// with messages and no open hand-over that may get a follow-up, the quietest first.
std::expected<std::vector<Candidata>, std::string> conversaciones_para_seguimiento_local(tl_db::DbOwner& db,
                                                                                         std::string_view agente_id);

}  // namespace crm_seguimiento
