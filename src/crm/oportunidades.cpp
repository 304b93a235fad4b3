/*
 * Writes what a customer wants as an opportunity row, one per conversation, and reads such rows
 * back. WhatsApp interests, whether from skill fields, orders or appointments, meet in
 * registrar_interes_local, which also updates the contact's record; cloud channels go through
 * registrar_nube_en, which keeps the contact as JSON in the row itself. Each new interest puts the
 * row back in waiting state under a higher revision. Appointments also record a fact, and always
 * after the opportunity it hangs on. The writing functions open no transaction, so undoing a
 * half-finished registration is up to the caller.
 */
#include "src/crm/oportunidades.h"

#include "base/filas.h"
#include "base/utf8.h"
#include "src/canal/dedup.h"
#include "src/crm/claves_crm.h"
#include "src/crm/crm_local.h"
#include "src/crm/hechos.h"
#include "src/nucleo/bitacora.h"

namespace crm_local {

namespace {

using ::filas::texto_de;
using nlohmann::json;

constexpr std::size_t MAX_ID_NUBE = 120;
constexpr std::size_t MAX_TURNO = 80;

// The replace handler matters: by default dump throws on invalid UTF-8, while here a bad byte
// becomes U+FFFD.
std::string productos_json(const std::vector<std::string>& productos) {
  return json(productos).dump(-1, ' ', false, json::error_handler_t::replace);
}

// An empty text and a column that is not text both read as no value, so the optional fields of
// Oportunidad never hold an empty string.
std::optional<std::string> texto_si(const json& fila, std::string_view clave) {
  std::string t = texto_de(fila, clave);
  if (t.empty()) return std::nullopt;
  return t;
}

// Shared path for interests that come from an order or an appointment instead of a mark. An
// inactive skill gives false with nothing written. The cleaned text becomes the summary and the
// product list stays empty, so registrar_interes_local puts that summary in the contact's
// interests.
std::expected<bool, std::string> con_motivo(tl_db::Conexion& conn, std::string_view agente_id,
                                            std::string_view conversacion_id, std::string_view turno_id,
                                            std::string_view motivo, std::string_view texto, std::string_view ahora) {
  auto activa = habilidad_activa(conn, agente_id);
  if (!activa) return std::unexpected(activa.error());
  if (!*activa) return false;
  const Interes interes{std::string(motivo), limpio(texto, MAX_RESUMEN), {}};
  return registrar_interes_local(conn, agente_id, conversacion_id, turno_id, interes, ahora);
}

}  // namespace

std::string contacto_json(const Contacto& c) {
  // Written in the declared order, which is not the byte order of the names.
  std::string s = "{";
  // All six keys are written even when their value is empty. The address is lower-cased after
  // cleaning, so the same address in another case is stored alike.
  const std::pair<std::string_view, std::string> campos[] = {
      {"nombre", limpio(c.nombre, 160)},
      {"telefono", limpio(c.telefono, 40)},
      {"whatsapp", limpio(c.whatsapp, 40)},
      {"correo", utf8::minusculas(limpio(c.correo, 160))},
      {"facebook_user_id", limpio(c.facebook_user_id, 80)},
      {"instagram_user_id", limpio(c.instagram_user_id, 80)},
  };
  for (const auto& [nombre, valor] : campos) {
    // Only the opening brace is there before the first field, so a size above 1 means a comma is
    // due.
    if (s.size() > 1) s += ",";
    s += json(nombre).dump() + ":" + json(valor).dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return s + "}";
}

Oportunidad oportunidad_de(const json& fila) {
  Oportunidad o;
  o.id = texto_de(fila, "id");
  o.canal = texto_de(fila, "canal");
  o.conversacion_id = texto_si(fila, "conversacion_id");
  o.nube_conversacion_id = texto_si(fila, "nube_conversacion_id");
  o.contacto_id = texto_si(fila, "contacto_id");
  o.contacto_json = texto_de(fila, "contacto_json");
  o.agente_id = texto_de(fila, "agente_id");
  o.motivo = texto_de(fila, "motivo");
  o.resumen = texto_de(fila, "resumen");
  // Parsing without exceptions turns an empty or broken column into a discarded value, which is
  // not an array, and productos stays empty.
  const json productos = json::parse(texto_de(fila, "productos"), nullptr, false);
  if (productos.is_array()) {
    std::vector<std::string> leidos;
    bool todos_texto = true;
    for (const auto& p : productos) {
      if (!p.is_string()) todos_texto = false;
      if (p.is_string()) leidos.push_back(p.get<std::string>());
    }
    // One element that is not a string discards the whole list: ["mesa", 3] reads as no products,
    // not as "mesa".
    if (todos_texto) o.productos = std::move(leidos);
  }
  o.estado = texto_de(fila, "estado");
  if (const auto it = fila.find("seq"); it != fila.end()) o.seq = ::filas::entero_si(*it);
  // A missing, null or non-positive revision reads as 1, the lowest value a record can carry.
  if (const auto it = fila.find("revision"); it != fila.end()) o.revision = ::filas::entero_si(*it).value_or(1);
  if (o.revision < 1) o.revision = 1;
  o.created_at = texto_de(fila, "created_at");
  o.updated_at = texto_de(fila, "updated_at");
  o.enviada_at = texto_si(fila, "enviada_at");
  return o;
}

std::expected<std::optional<Oportunidad>, std::string> oportunidad(tl_db::Conexion& conn, std::string_view id) {
  auto f = filas(conn, std::string(SELECCION_OPORTUNIDADES) + " WHERE id = ?", json::array({id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::optional<Oportunidad>();
  return oportunidad_de(f->front());
}

// A failed read of the settings falls back to Spanish instead of failing the registration that
// asked for the language.
std::string idioma_en(tl_db::Conexion& conn) {
  auto e = estado_en(conn);
  return e ? e->idioma_ui : std::string("es");
}

std::expected<bool, std::string> registrar_interes_local(tl_db::Conexion& conn, std::string_view agente_id,
                                                         std::string_view conversacion_id, std::string_view turno_id,
                                                         const Interes& interes, std::string_view ahora) {
  // The agent is part of the condition, so another agent's conversation finds no row. A row
  // without a contact ends in the same failure, because the contact is updated below.
  auto conv = filas(conn, "SELECT contacto_id FROM dulvo_conversaciones WHERE id = ? AND agente_id = ?",
                    json::array({conversacion_id, agente_id}));
  if (!conv) return std::unexpected(conv.error());
  const std::string contacto_id = conv->empty() ? std::string() : texto_de(conv->front(), "contacto_id");
  if (contacto_id.empty()) {
    return std::unexpected("la conversación " + std::string(conversacion_id) + " no es del agente " +
                           std::string(agente_id));
  }
  // The id comes from the conversation alone, so a second interest updates the same row: motive,
  // summary, products and turn are replaced, and a row at revision 1 goes to 2. Clearing seq and
  // enviada_at with estado back to 'en_espera' removes the marks of an earlier delivery.
  // created_at, contacto_id and agente_id keep their first values, since the update does not name
  // them.
  auto escrita = exec(
      conn,
      "INSERT INTO dulvo_crm_oportunidades (id, canal, conversacion_id, contacto_id, agente_id, motivo, resumen, "
      "productos, estado, turno_id, created_at, updated_at) VALUES (?, 'whatsapp', ?, ?, ?, ?, ?, ?, 'en_espera', ?, "
      "?, ?) ON CONFLICT (id) DO UPDATE SET motivo = excluded.motivo, resumen = excluded.resumen, "
      "productos = excluded.productos, turno_id = excluded.turno_id, updated_at = excluded.updated_at, "
      "estado = 'en_espera', seq = NULL, enviada_at = NULL, revision = dulvo_crm_oportunidades.revision + 1",
      json::array({id_de(conversacion_id), conversacion_id, contacto_id, agente_id, interes.motivo, interes.resumen,
                   productos_json(interes.productos), turno_id, ahora, ahora}));
  if (!escrita) return std::unexpected(escrita.error());

  // The contact shows the products as "mesa, silla"; when there are none, the summary takes their
  // place.
  std::string intereses;
  for (const auto& p : interes.productos) intereses += (intereses.empty() ? "" : ", ") + p;
  if (interes.productos.empty()) intereses = interes.resumen;
  // This second write can fail after the opportunity was already stored; only the caller's
  // rollback takes both back.
  auto ficha = exec(conn,
                    "UPDATE dulvo_contactos SET purchase_interests = ?, process_closing_status = ?, updated_at = ? "
                    "WHERE id = ?",
                    json::array({intereses, motivo_legible(interes.motivo, idioma_en(conn)), ahora, contacto_id}));
  if (!ficha) return std::unexpected(ficha.error());
  return true;
}

std::expected<bool, std::string> registrar_en(tl_db::Conexion& conn, std::string_view agente_id,
                                              std::string_view conversacion_id, std::string_view turno_id,
                                              const Campos& campos, std::string_view ahora) {
  const auto interes = Interes::de_datos(campos);
  // Fields without a usable motive give false before the store is touched. Unlike con_motivo, this
  // path does not look at whether the skill is active.
  if (!interes) return false;
  return registrar_interes_local(conn, agente_id, conversacion_id, turno_id, *interes, ahora);
}

std::expected<bool, std::string> registrar_desde_pedido_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                           std::string_view conversacion_id, std::string_view turno_id,
                                                           std::string_view texto, std::string_view ahora) {
  return con_motivo(conn, agente_id, conversacion_id, turno_id, "compra", texto, ahora);
}

std::expected<bool, std::string> registrar_desde_cita_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                         std::string_view conversacion_id, std::string_view turno_id,
                                                         std::string_view texto, std::string_view ahora) {
  // The order counts: registrar_hecho_por_id writes nothing without an opportunity row, and this
  // call creates or renews it. A failure or a false is returned as it is, with no fact recorded.
  auto r = con_motivo(conn, agente_id, conversacion_id, turno_id, "cita", texto, ahora);
  if (!r || !*r) return r;
  return registrar_hecho_por_id(conn, id_de(conversacion_id), "cita", texto, ahora);
}

std::expected<bool, std::string> registrar_cita_confirmada_en(tl_db::Conexion& conn, std::string_view conversacion_id,
                                                              std::string_view turno_id, std::string_view texto,
                                                              std::string_view ahora) {
  auto conv = filas(conn, "SELECT agente_id FROM dulvo_conversaciones WHERE id = ?", json::array({conversacion_id}));
  if (!conv) return std::unexpected(conv.error());
  const std::string agente_id = conv->empty() ? std::string() : texto_de(conv->front(), "agente_id");
  // An unknown conversation, or one without an agent, gives false and not a failure.
  if (agente_id.empty()) return false;
  auto activa = habilidad_activa(conn, agente_id);
  if (!activa) return std::unexpected(activa.error());
  if (!*activa) return false;
  auto existe =
      filas(conn, "SELECT id FROM dulvo_crm_oportunidades WHERE id = ?", json::array({id_de(conversacion_id)}));
  if (!existe) return std::unexpected(existe.error());
  // With no opportunity yet, the full appointment path creates one and adds the fact. An existing
  // one gets only the fact, so its motive, summary and revision stay as they were and a
  // confirmation does not overwrite an earlier "compra".
  if (existe->empty()) return registrar_desde_cita_en(conn, agente_id, conversacion_id, turno_id, texto, ahora);
  return registrar_hecho_en(conn, conversacion_id, "cita", texto, ahora);
}

std::expected<bool, std::string> registrar_nube_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                   std::string_view canal, std::string_view conversacion_id,
                                                   const Contacto& contacto, const Interes& interes,
                                                   std::string_view turno_id, std::string_view ahora) {
  const auto normal = canal_normal(canal);
  if (!normal || *normal == "whatsapp") return std::unexpected("canal de nube desconocido: " + std::string(canal));
  // TikTok is turned away before the identifier, the skill and the agent are checked, as in
  // registrar_hecho_nube_en.
  if (*normal == "tiktok") return false;
  // The cleaned identifier feeds both the row's id and its column. A change to this cleaning or
  // its limit must also be made in registrar_hecho_nube_en, or facts would look for another id.
  const std::string id_nube = limpio(conversacion_id, MAX_ID_NUBE);
  if (id_nube.empty()) return std::unexpected(std::string("conversación de nube sin identificador"));
  auto activa = habilidad_activa(conn, agente_id);
  if (!activa) return std::unexpected(activa.error());
  if (!*activa) {
    bitacora::evento(bitacora::Nivel::Aviso, "habilidad_pedido_rechazado",
                     {{"habilidad", bitacora::Texto{"crm"}}, {"motivo", bitacora::Texto{"apagada (nube)"}}});
    return false;
  }
  // The WhatsApp path proves the agent through the conversation's row; there is no such row to
  // consult here, so the agent is looked up directly.
  auto agente = filas(conn, "SELECT id FROM dulvo_agentes WHERE id = ?", json::array({agente_id}));
  if (!agente) return std::unexpected(agente.error());
  if (agente->empty()) return std::unexpected("el agente " + std::string(agente_id) + " no existe");
  // The same renewal as for WhatsApp, except that contacto_json is replaced too, so the row holds
  // the contact as last reported. No row in dulvo_contactos is touched.
  auto escrita = exec(
      conn,
      "INSERT INTO dulvo_crm_oportunidades (id, canal, nube_conversacion_id, contacto_json, agente_id, motivo, "
      "resumen, productos, estado, turno_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'en_espera', ?, "
      "?, ?) ON CONFLICT (id) DO UPDATE SET motivo = excluded.motivo, resumen = excluded.resumen, "
      "productos = excluded.productos, contacto_json = excluded.contacto_json, turno_id = excluded.turno_id, "
      "updated_at = excluded.updated_at, estado = 'en_espera', seq = NULL, enviada_at = NULL, "
      "revision = dulvo_crm_oportunidades.revision + 1",
      json::array({id_de(clave_nube(*normal, id_nube)), *normal, id_nube, contacto_json(contacto), agente_id,
                   interes.motivo, interes.resumen, productos_json(interes.productos), limpio(turno_id, MAX_TURNO),
                   ahora, ahora}));
  if (!escrita) return std::unexpected(escrita.error());
  return true;
}

// Builds the text a trial run shows, such as "Quiere comprar: dos mesas", and stores no
// opportunity. The database is used only to read the interface language, with Spanish when even
// that fails.
std::string oportunidad_en_prueba(tl_db::DbOwner& db, const Interes& interes) {
  auto idioma = dedup::en_transaccion(
      db, [](tl_db::Conexion& conn) -> std::expected<std::string, std::string> { return idioma_en(conn); });
  return motivo_legible(interes.motivo, idioma.value_or("es")) + ": " + interes.resumen;
}

}  // namespace crm_local
