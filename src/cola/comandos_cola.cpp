/*
 * Joins the queue to its two callers: a cancel request reaches the process-wide cancellation set
 * and then the queue, and the pump receives its steps as lambdas that add the process queue where
 * a step needs it.
 */
#include "src/cola/comandos_cola.h"

#include "src/canal/bombeo.h"
#include "src/cola/cancelaciones.h"
#include "src/cola/cola.h"
#include "src/cola/obreros.h"
#include "src/cola/reclamo.h"
#include "src/cola/siembra.h"

namespace cola {

bool dulvo_motor_cancelar(const std::string& conversacion_id) {
  orden::cancelaciones_de_proceso().senalar(conversacion_id);
  return de_proceso().cancelar(conversacion_id);
}

void instalar_en_el_bombeo() {
  bombeo::Conversaciones& c = bombeo::conversaciones();
  c.rescatar = [](tl_db::DbOwner& db, const std::string& sello) { return orden::rescatar(db, sello); };
  c.obreros = [](std::shared_ptr<tl_db::DbOwner> db, const std::string& agente) { encender(std::move(db), agente); };
  c.sembrar = [](tl_db::DbOwner& db, const std::string& agente) -> std::expected<void, std::string> {
    const auto s = sembrar(db, agente, de_proceso());
    // The pump's signature carries only success or an error, so a seeding result is reduced to
    // that.
    if (!s) return std::unexpected(s.error());
    return {};
  };
}

}  // namespace cola
