#include "src/crm/crm_local_app.h"

#include "src/crm/crm_local.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"

namespace crm_local_app {

std::expected<void, std::string> dulvo_idioma_ui(despacho::App& app, const std::string& idioma) {
  db::EstadoDb* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("base no lista"));
  auto owner = db::owner(*estado);
  if (!owner) return std::unexpected(owner.error());
  // The store's own clock, so every stored time has one origin.
  auto ahora = salida::reloj_mas(**owner, "now", 0);
  if (!ahora) return std::unexpected(ahora.error());
  return crm_local::poner_idioma(**owner, idioma, *ahora);
}

}  // namespace crm_local_app
