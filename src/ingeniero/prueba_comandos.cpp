/*
 * Carries one test request from raw payload to JSON answer on the calling thread. The payload is
 * parsed, the store resolved and the id registered before the reply is produced, and a failing
 * step returns its own text at once. The command wrapper passes that text through registrar_fallo,
 * so the inner steps never deal with event logging themselves.
 */
#include "src/ingeniero/prueba_comandos.h"

#include <exception>
#include <memory>

#include "src/cola/del_programa.h"
#include "src/ingeniero/prueba.h"
#include "src/ingeniero/prueba_registro.h"
#include "src/nucleo/db.h"

namespace prueba {

namespace {

std::expected<std::string, std::string> probar_en_banco(despacho::App& app, const despacho::Carga& carga) {
  auto solicitud = solicitud_desde_cuerpo(carga);
  if (!solicitud) return std::unexpected(solicitud.error());
  auto* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("la prueba no encontró el estado de datos"));
  const auto db = db::owner(*estado);
  if (!db) return std::unexpected(db.error());
  const std::string canal = solicitud->canal.value_or("web");
  auto registro = registrar_prueba(solicitud->solicitud_id);
  // Must stay alive until the reply is done: its destructor takes the id out of the registry,
  // after which a cancel would find nothing to flag.
  if (!registro) return std::unexpected(registro.error());

  // The program's own surroundings of a reply (skills, retrieval, payment links), as the reply workers use them,
  // over this store.
  cola::DelPrograma complementos(*db);
  // Keeps the address of complementos, which therefore has to be declared first and outlive the
  // call below.
  const Piezas piezas{cola::generar_aislado(), &complementos};
  ResultadoPrueba r;
  // An exception becomes an ordinary failure text here, so it is logged and coded like the others.
  try {
    r = responder_con(**db, solicitud->agente_id, solicitud->mensaje, solicitud->historial, canal, registro->bandera(),
                      std::nullopt, piezas);
  } catch (const std::exception& e) {
    return std::unexpected("la prueba no terminó: " + std::string(e.what()));
  }
  if (!r) return std::unexpected(r.error());
  return r->a_json().dump();
}

}  // namespace

std::expected<SolicitudPrueba, std::string> solicitud_desde_cuerpo(const despacho::Carga& carga) {
  const auto* json = std::get_if<nlohmann::json>(&carga);
  if (json == nullptr) return std::unexpected(std::string("la solicitud de prueba no llegó como datos legibles"));
  auto leida = registros::leer<SolicitudPrueba>(*json);
  if (!leida) return std::unexpected("la solicitud de prueba no tiene la forma esperada: " + leida.error());
  return std::move(*leida);
}

std::expected<std::string, std::string> dulvo_probar_agente(despacho::App& app, const despacho::Carga& carga) {
  auto r = probar_en_banco(app, carga);
  if (!r) return std::unexpected(registrar_fallo(r.error()));
  return r;
}

}  // namespace prueba
