#include "src/bandeja_nube/comandos_nube.h"

#include <exception>

#include "src/bandeja_nube/presentacion_nube.h"
#include "src/cola/del_programa.h"
#include "src/nucleo/db.h"

namespace tienda_nube {

namespace {

// The store's handle, or the failure the command answers: the code without the shell's store state, the store's own
// opening text otherwise.
std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> almacen(despacho::App& app) {
  auto* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return codigo();
  return db::owner(*estado);
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> dulvo_tienda_nube_responder(despacho::App& app,
                                                                               const nlohmann::json& solicitud,
                                                                               const Componer& componer) {
  const auto leida = solicitud_de(solicitud);
  if (!leida) return codigo();
  const auto db = almacen(app);
  if (!db) return std::unexpected(db.error());
  try {
    const auto r = responder_si_comercio(**db, *leida, componer);
    if (!r) return codigo();
    if (!*r) return nlohmann::ordered_json{{"usarPrueba", true}};
    return (*r)->a_json();
  } catch (const std::exception&) {
    return codigo();
  }
}

std::expected<nlohmann::ordered_json, std::string> dulvo_tienda_nube_responder(despacho::App& app,
                                                                               const nlohmann::json& solicitud) {
  return dulvo_tienda_nube_responder(
      app, solicitud,
      [&app](tl_db::DbOwner& db, const cola::Motor& motor, const std::string& agente, const std::string& mensaje,
             const std::vector<prueba::TurnoPrueba>& historial, const std::string& canal,
             const Conversacion& contexto) -> prueba::ResultadoPrueba {
        const auto dueno = almacen(app);
        if (!dueno) return std::unexpected(dueno.error());
        cola::DelPrograma complementos(*dueno);
        const prueba::Piezas piezas{cola::generar_aislado(), &complementos};
        return prueba::responder_con_motor_y_tienda_varios(db, motor, agente, mensaje, historial, canal, nullptr, {},
                                                           contexto, piezas);
      });
}

std::expected<void, std::string> dulvo_tienda_nube_presentado(despacho::App& app, const nlohmann::json& solicitud) {
  const auto leida = solicitud_de(solicitud);
  if (!leida) return codigo();
  const auto db = almacen(app);
  if (!db) return std::unexpected(db.error());
  try {
    SesionNube lectura(**db);
    tienda::TirsaNube servicio = tienda::TirsaNube::nueva(**db);
    if (!presentar_comprobado(**db, *leida, lectura, servicio)) return codigo();
    return {};
  } catch (const std::exception&) {
    return codigo();
  }
}

}  // namespace tienda_nube
