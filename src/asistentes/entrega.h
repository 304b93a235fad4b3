// A report's text taken to the destinations stored with it: an HTML e-mail with the Markdown as its plain
// alternative, one SMTP delivery per address, and a WhatsApp notice queued to each number in one store transaction,
// keyed by the run so that a repeated delivery adopts the queued notice instead of sending again. Never fails as a
// whole: what was reached and what went wrong come back side by side. Blocks for the SMTP exchanges: run it on the
// reports thread or a blocking task.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "src/asistentes/generacion.h"
#include "src/asistentes/horario.h"
#include "src/correo/aviso_correo.h"
#include "store/tl_db.h"

namespace reportes {

struct Entrega {
  std::vector<std::string> entregado_a;  // "correo:{address}", "whatsapp:{number}:encolado"
  std::vector<std::string> fallos;
};

// "{period} · {zone label}", or "… · hora local del negocio" when the zone or its offsets are unknown.
std::string detalle_de(const Skill& skill, const Fecha& desde, const Fecha& hasta);

Entrega entregar(tl_db::DbOwner& db, const std::string& agente_id, const Skill& skill, const Reporte& generado,
                 const Fecha& desde, const Fecha& hasta, const std::string& clave, const std::string& ahora);

// The same with the e-mail envelope from `preparar` (the stored account and the keychain in `entregar`).
using PrepararSobre = std::function<std::expected<correo::Sobre, correo::Desenlace>()>;
Entrega entregar_con(const PrepararSobre& preparar, tl_db::DbOwner& db, const std::string& agente_id,
                     const Skill& skill, const Reporte& generado, const Fecha& desde, const Fecha& hasta,
                     const std::string& clave, const std::string& ahora);

}  // namespace reportes
