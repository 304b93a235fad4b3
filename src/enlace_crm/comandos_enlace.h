// The interface's commands of the CRM link: the five that manage the link answer its view; the four of the cloud
// inbox answer whether they recorded something, and a recording is followed by one link pass and the notice
// "movimiento". Synchronous, run by the dispatcher with the application handle. Failures: "base no lista" without
// the store's managed state; the store's, the clock's or the operation's own text.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "src/crm/interes.h"
#include "src/crm/oportunidades.h"
#include "src/nucleo/despacho.h"

namespace crm_local {

// The commands' records: an object by key or an array of the fields in order, every field required.
void from_json(const nlohmann::json& j, Contacto& c);
void from_json(const nlohmann::json& j, Interes& i);

}  // namespace crm_local

namespace crm_local_app {

using VistaJson = nlohmann::ordered_json;

std::expected<VistaJson, std::string> dulvo_crm_enlace_estado(despacho::App& app);
std::expected<VistaJson, std::string> dulvo_crm_enlace_generar_codigo(despacho::App& app);
std::expected<VistaJson, std::string> dulvo_crm_enlace_cancelar_codigo(despacho::App& app);
// With `aceptar`, one link pass follows; the answer is the view from before it.
std::expected<VistaJson, std::string> dulvo_crm_enlace_aprobar(despacho::App& app, bool aceptar);
std::expected<VistaJson, std::string> dulvo_crm_enlace_desemparejar(despacho::App& app);

std::expected<bool, std::string> dulvo_crm_registrar_nube(despacho::App& app, const std::string& agente_id,
                                                          const std::string& canal, const std::string& conversacion_id,
                                                          const crm_local::Contacto& contacto,
                                                          const crm_local::Interes& interes,
                                                          const std::string& turno_id);
std::expected<bool, std::string> dulvo_crm_hecho_nube(despacho::App& app, const std::string& canal,
                                                      const std::string& conversacion_id, const std::string& hecho,
                                                      const std::string& detalle);
// `permiso`: trimmed and lower-cased, "si", "sí" or "yes" for yes and "no" for no; anything else answers
// "permiso inválido: " and that word.
std::expected<bool, std::string> dulvo_crm_permiso_nube(despacho::App& app, const std::string& agente_id,
                                                        const std::string& canal, const std::string& conversacion_id,
                                                        const crm_local::Contacto& contacto,
                                                        const std::string& permiso);
// A customer's message: a request not to be written to is recorded as a no under the oldest active agent.
std::expected<bool, std::string> dulvo_crm_negativa_nube(despacho::App& app, const std::string& canal,
                                                         const std::string& conversacion_id,
                                                         const crm_local::Contacto& contacto,
                                                         const std::string& mensaje);

}  // namespace crm_local_app
