// Hand-over notices to the business's own people: one WhatsApp message per configured number, queued in a notice
// conversation of that number inside the caller's transaction; and one e-mail per configured address, sent after the
// commit on a small pool of our own so the reply worker never waits for the SMTP exchange.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/correo/aviso_correo.h"
#include "src/handoff/pase.h"
#include "store/tl_db.h"

namespace handoff {

inline constexpr std::string_view SUFIJO_WHATSAPP = "@s.whatsapp.net";
inline constexpr std::string_view ASUNTO_CORREO = "Tirsa Dulvo: una conversación pasó a una persona";
inline constexpr std::size_t TECHO_CORREOS = 10;

// The recipients actually used.
struct Reparto {
  std::vector<std::string> destinos;  // at most 10
  std::size_t descartados = 0;
  std::size_t recortados = 0;
  bool al_respaldo = false;
  bool operator==(const Reparto&) const = default;
};

// The configured numbers, digits only, without duplicates; invalid JSON or another shape gives none.
std::vector<std::string> numeros_de(const std::optional<std::string>& texto);
// The configured addresses that look like one, trimmed and lower-cased, without duplicates.
std::vector<std::string> correos_de(const std::optional<std::string>& texto);

// Queues one notice to `numero` in its notice conversation; false when a notice with the same key was queued before.
std::expected<bool, std::string> encolar_aviso_numero(tl_db::Conexion& tx, std::string_view agente_id,
                                                      std::string_view numero, std::string_view texto,
                                                      std::string_view clave, std::string_view titulo,
                                                      std::string_view ahora);

// The agent's e-mail notice, when it has a text.
std::expected<std::optional<PlanDeCorreo>, std::string> plan_de_correo(tl_db::Conexion& tx, std::string_view agente_id);

Reparto repartir(const PlanDeCorreo& plan, std::string_view respaldo);

// Prepares the envelope on the calling thread and sends in the background; sets `destinos_correo`. Never fails the
// hand-over: its failures end as log lines.
void despachar_correo(tl_db::DbOwner& db, Abierto& abierto, std::optional<PlanDeCorreo> plan);

// The background job: one e-mail per recipient, in order; a failure goes on with the next.
void avisar_por_correo(std::vector<std::string> destinos, correo::Sobre sobre, std::string mensaje);

// Blocks until every e-mail job started so far has ended. For tests and an orderly shutdown.
void esperar_correos();

}  // namespace handoff
