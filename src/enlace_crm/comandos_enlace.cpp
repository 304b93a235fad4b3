/*
 * Carries the interface's requests to the CRM link and to the records of the cloud inbox. Each
 * command first obtains the store and, where the operation needs it, one reading of the store's
 * clock, which then serves the whole command. Link commands pass the operation's view back as
 * JSON. Cloud commands hand a piece of work to a shared recorder, which runs it in a transaction
 * and only afterwards, if something was recorded, runs a link pass and notifies the interface.
 */
#include "src/enlace_crm/comandos_enlace.h"

#include <memory>

#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/crm/claves_crm.h"
#include "src/crm/emparejamiento.h"
#include "src/crm/hechos.h"
#include "src/enlace_crm/crm_local_app.h"
#include "src/enlace_crm/hilo.h"
#include "src/enlace_crm/ronda.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/negativas.h"

namespace crm_local {

// The interface sends the members it knows (a cloud contact has no WhatsApp number): an absent one reads as empty.
void from_json(const nlohmann::json& j, Contacto& c) {
  using despacho::campo_con_defecto;
  despacho::registro(j, "struct Contacto", campo_con_defecto("nombre", c.nombre),
                     campo_con_defecto("telefono", c.telefono), campo_con_defecto("whatsapp", c.whatsapp),
                     campo_con_defecto("correo", c.correo), campo_con_defecto("facebook_user_id", c.facebook_user_id),
                     campo_con_defecto("instagram_user_id", c.instagram_user_id));
}

// Reads its members with `campo`, not the defaulting form used for Contacto. Both overloads must
// stay in crm_local, because nlohmann/json finds from_json through the namespace of its argument
// type.
void from_json(const nlohmann::json& j, Interes& i) {
  despacho::registro(j, "struct Interes", despacho::campo("motivo", i.motivo), despacho::campo("resumen", i.resumen),
                     despacho::campo("productos", i.productos));
}

}  // namespace crm_local

namespace crm_local_app {

namespace {

using nlohmann::json;

// `db` shares ownership of the store, keeping it alive while the command runs. `ahora` is empty
// when the clock was not asked for.
struct Base {
  std::shared_ptr<tl_db::DbOwner> db;
  std::string ahora;
};

// The common start: the store, then (unless only reading) the store's clock.
std::expected<Base, std::string> base(despacho::App& app, bool con_hora = true) {
  db::EstadoDb* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("base no lista"));
  auto owner = db::owner(*estado);
  if (!owner) return std::unexpected(owner.error());
  Base b{std::move(*owner), {}};
  if (con_hora) {
    auto ahora = salida::reloj_mas(*b.db, "now", 0);
    if (!ahora) return std::unexpected(ahora.error());
    b.ahora = std::move(*ahora);
  }
  return b;
}

// Asks for the default root at each use; nothing is kept between commands.
enlace::Buzon buzon() { return {enlace::raiz_por_omision(), false}; }

std::expected<VistaJson, std::string> como_json(const std::expected<crm_local::Vista, std::string>& v) {
  if (!v) return std::unexpected(v.error());
  return v->a_json();
}

// One recording in its own transaction; when it recorded something, the link takes it at once and the interface
// hears of it. The pass's own outcome is the link thread's business.
template <class F>
std::expected<bool, std::string> grabar(despacho::App& app, const Base& b, F&& trabajo) {
  auto r = dedup::en_transaccion(*b.db, std::forward<F>(trabajo));
  if (!r || !*r) return r;
  LlaveroDelSistema llavero;
  (void)crm_local::ronda(*b.db, buzon(), llavero, b.ahora);
  // Sent after the pass, so an interface that reads again on hearing it finds the pass already
  // run.
  avisar(app, "movimiento");
  return true;
}

// Trims ASCII blanks only; text made of nothing else gives an empty string. For "  Sí \n" the
// bounds are 2 and 4, the last byte of the two-byte "í", so three bytes are kept and lowered to
// "sí".
std::string minusculas_recortado(std::string_view texto) {
  const auto inicio = texto.find_first_not_of(" \t\r\n\f\v");
  if (inicio == std::string_view::npos) return {};
  const auto fin = texto.find_last_not_of(" \t\r\n\f\v");
  return utf8::minusculas(texto.substr(inicio, fin - inicio + 1));
}

}  // namespace

std::expected<VistaJson, std::string> dulvo_crm_enlace_estado(despacho::App& app) {
  // The view takes no time, so the clock is not read and its failure cannot keep the state from
  // being shown.
  auto b = base(app, false);
  if (!b) return std::unexpected(b.error());
  return como_json(crm_local::vista(*b->db, buzon()));
}

// Starting a pairing takes no keychain, unlike cancelling, approving or unpairing.
std::expected<VistaJson, std::string> dulvo_crm_enlace_generar_codigo(despacho::App& app) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  return como_json(crm_local::empezar_emparejamiento(*b->db, buzon(), b->ahora));
}

std::expected<VistaJson, std::string> dulvo_crm_enlace_cancelar_codigo(despacho::App& app) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  LlaveroDelSistema llavero;
  return como_json(crm_local::cancelar_emparejamiento(*b->db, buzon(), llavero, b->ahora));
}

std::expected<VistaJson, std::string> dulvo_crm_enlace_aprobar(despacho::App& app, bool aceptar) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  LlaveroDelSistema llavero;
  auto v = crm_local::aprobar(*b->db, buzon(), llavero, aceptar, b->ahora);
  if (!v) return std::unexpected(v.error());
  // Only an accepted approval that succeeded gets here. The pass's result is dropped, so the
  // answer remains the approval's even if the pass fails.
  if (aceptar) (void)crm_local::ronda(*b->db, buzon(), llavero, b->ahora);
  return v->a_json();
}

std::expected<VistaJson, std::string> dulvo_crm_enlace_desemparejar(despacho::App& app) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  LlaveroDelSistema llavero;
  return como_json(crm_local::desemparejar(*b->db, buzon(), llavero, b->ahora));
}

std::expected<bool, std::string> dulvo_crm_registrar_nube(despacho::App& app, const std::string& agente_id,
                                                          const std::string& canal, const std::string& conversacion_id,
                                                          const crm_local::Contacto& contacto,
                                                          const crm_local::Interes& interes,
                                                          const std::string& turno_id) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  // The interest goes through the domain's own reader again, and it is that reading, not the
  // argument, that gets recorded. One it does not accept answers false rather than an error, and
  // no transaction is opened.
  const auto leido = crm_local::Interes::de_json(
      json{{"motivo", interes.motivo}, {"resumen", interes.resumen}, {"productos", interes.productos}});
  if (!leido) return false;
  return grabar(app, *b, [&](tl_db::Conexion& conn) {
    return crm_local::registrar_nube_en(conn, agente_id, canal, conversacion_id, contacto, *leido, turno_id, b->ahora);
  });
}

// Identifies the conversation by channel and id alone, without agent or contact. `hecho` and
// `detalle` are handed on as received.
std::expected<bool, std::string> dulvo_crm_hecho_nube(despacho::App& app, const std::string& canal,
                                                      const std::string& conversacion_id, const std::string& hecho,
                                                      const std::string& detalle) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  return grabar(app, *b, [&](tl_db::Conexion& conn) {
    return crm_local::registrar_hecho_nube_en(conn, canal, conversacion_id, hecho, detalle, b->ahora);
  });
}

std::expected<bool, std::string> dulvo_crm_permiso_nube(despacho::App& app, const std::string& agente_id,
                                                        const std::string& canal, const std::string& conversacion_id,
                                                        const crm_local::Contacto& contacto,
                                                        const std::string& permiso) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  // Read after the store is obtained, so a store failure is reported ahead of a wrong word. " Tal
  // vez " answers "permiso inválido: tal vez", and nothing is recorded.
  const std::string palabra = minusculas_recortado(permiso);
  bool si = false;
  if (palabra == "si" || palabra == "sí" || palabra == "yes") {
    si = true;
  } else if (palabra != "no") {
    return std::unexpected("permiso inválido: " + palabra);
  }
  return grabar(app, *b, [&](tl_db::Conexion& conn) {
    return crm_seguimiento::anotar_permiso_nube_en(conn, agente_id, canal, conversacion_id, contacto, si, b->ahora);
  });
}

std::expected<bool, std::string> dulvo_crm_negativa_nube(despacho::App& app, const std::string& canal,
                                                         const std::string& conversacion_id,
                                                         const crm_local::Contacto& contacto,
                                                         const std::string& mensaje) {
  auto b = base(app);
  if (!b) return std::unexpected(b.error());
  // The return type is spelled out because the branches return an unexpected, a plain bool and an
  // expected, from which the lambda could not deduce a single type.
  return grabar(app, *b, [&](tl_db::Conexion& conn) -> std::expected<bool, std::string> {
    // Looked up on the transaction's own connection, together with the write that uses it. The
    // cloud message names no agent, so the refusal needs one chosen here.
    auto agentes = crm_local::filas(
        conn, "SELECT id FROM dulvo_agentes WHERE deleted_at IS NULL AND is_active = 1 ORDER BY created_at LIMIT 1",
        json::array());
    if (!agentes) return std::unexpected(agentes.error());
    // Without an active agent there is nobody to record the refusal under: the answer is false,
    // not an error, whatever the message says.
    if (agentes->empty() || !agentes->front()["id"].is_string()) return false;
    // An ordinary message ends here with false, so it causes no link pass and no notice.
    if (!crm_seguimiento::es_pedido_de_no_escribir(mensaje)) return false;
    // Recorded through the same function as an explicit permission, with the answer fixed to no.
    return crm_seguimiento::anotar_permiso_nube_en(conn, agentes->front()["id"].get<std::string>(), canal,
                                                   conversacion_id, contacto, false, b->ahora);
  });
}

}  // namespace crm_local_app
