/*
 * Builds the JSON bodies that tell the CRM about an opportunity or a fact, reading the agent,
 * contact, permission and thread through the caller's connection. The contact has two sources, a
 * local row when the opportunity names one and otherwise the JSON saved with it, and both give the
 * same seven keys. A missing agent, local contact row or opportunity fails the whole body, so the
 * caller stops before marking the row sent.
 */
#include "src/enlace_crm/cuerpos.h"

#include <algorithm>
#include <cctype>

#include "src/crm/claves_crm.h"
#include "src/seguimiento/compuerta.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/permisos.h"

namespace crm_local {

namespace {

using nlohmann::json;

// A column that is absent, NULL or of another type reads as empty text, so callers cannot tell
// these cases apart.
std::string texto_de(const json& fila, const char* clave) {
  const auto it = fila.find(clave);
  return it != fila.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The conversation the CRM knows the opportunity by: the local one, else the cloud one.
std::string conversacion_de(const Oportunidad& o) {
  // A local id that is present wins even when it is an empty string; only an unset one falls
  // through to the cloud id.
  if (o.conversacion_id) return *o.conversacion_id;
  return o.nube_conversacion_id.value_or("");
}

json agente(std::string_view id, std::string nombre) { return json{{"id", id}, {"nombre", std::move(nombre)}}; }

// A stored cloud contact; anything that is not an object of texts reads as nobody.
json contacto_de_nube(std::string_view guardado) {
  json c = {{"correo", ""}, {"facebook_user_id", ""}, {"id", ""},      {"instagram_user_id", ""},
            {"nombre", ""}, {"telefono", ""},         {"whatsapp", ""}};
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so takes the same exit as a JSON array or number.
  const json j = json::parse(guardado, nullptr, false);
  if (!j.is_object()) return c;
  // All fields are checked before the first is copied, so {"nombre": "Ana", "telefono": 5} gives
  // an entirely empty contact rather than a half-filled one. An absent key is accepted and stays
  // empty.
  for (const char* k : {"correo", "facebook_user_id", "instagram_user_id", "nombre", "telefono", "whatsapp"}) {
    if (auto it = j.find(k); it != j.end() && !it->is_string()) return c;
  }
  for (const char* k : {"correo", "facebook_user_id", "instagram_user_id", "nombre", "telefono", "whatsapp"}) {
    c[k] = texto_de(j, k);
  }
  return c;
}

std::expected<json, std::string> contacto_local(tl_db::Conexion& conn, const std::string& id) {
  auto f = filas(conn, "SELECT name, phone, whatsapp, email, jid FROM dulvo_contactos WHERE id = ?", json::array({id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::unexpected("la oportunidad no tiene contacto");
  const json& r = f->front();
  std::string telefono = texto_de(r, "phone");
  // The test also holds for an empty string, so both a missing and a blank phone fall back to the
  // jid. The part before '@' is taken: "5551234@host" gives "5551234", and a jid without '@' is
  // used whole.
  if (std::ranges::all_of(telefono, [](unsigned char ch) { return std::isspace(ch) != 0; })) {
    const std::string jid = texto_de(r, "jid");
    telefono = jid.substr(0, jid.find('@'));
  }
  return json{{"correo", texto_de(r, "email")},
              {"facebook_user_id", ""},
              {"id", id},
              {"instagram_user_id", ""},
              {"nombre", texto_de(r, "name")},
              {"telefono", std::move(telefono)},
              {"whatsapp", texto_de(r, "whatsapp")}};
}

}  // namespace

std::expected<std::string, std::string> nombre_del_agente(tl_db::Conexion& conn, std::string_view agente_id) {
  auto f = filas(conn, "SELECT name FROM dulvo_agentes WHERE id = ?", json::array({agente_id}));
  if (!f) return std::unexpected(f.error());
  if (f->empty()) return std::unexpected("la oportunidad no tiene agente");
  return texto_de(f->front(), "name");
}

std::expected<json, std::string> cuerpo(tl_db::Conexion& conn, const Oportunidad& o) {
  auto nombre = nombre_del_agente(conn, o.agente_id);
  if (!nombre) return std::unexpected(nombre.error());
  // An empty contact id counts as no contact and takes the cloud branch, instead of failing on a
  // row that cannot be found.
  const bool local = o.contacto_id && !o.contacto_id->empty();
  json contacto;
  if (local) {
    auto c = contacto_local(conn, *o.contacto_id);
    if (!c) return std::unexpected(c.error());
    contacto = std::move(*c);
  } else {
    contacto = contacto_de_nube(o.contacto_json);
  }
  // Stays unset, and goes out as JSON null, when there is neither a local contact nor a cloud
  // conversation to ask about.
  std::optional<std::string> permiso;
  if (local) {
    permiso = crm_seguimiento::permiso_del_contacto(conn, *o.contacto_id);
  } else if (o.nube_conversacion_id) {
    permiso = crm_seguimiento::permiso_nube(conn, o.canal, *o.nube_conversacion_id);
  }
  const bool whatsapp = o.canal == "whatsapp";
  std::string emisor;
  // An unset permission compares unequal to "si", so the sender is looked up only for a local
  // WhatsApp contact whose permission was found and granted.
  if (whatsapp && local && permiso == "si") emisor = crm_seguimiento::emisor_del_permiso(conn, *o.contacto_id);
  std::string ultimo;
  std::string hilo;
  if (o.conversacion_id && whatsapp) {
    auto u = crm_seguimiento::ultimo_mensaje_de_la_persona_en(conn, *o.conversacion_id);
    if (!u) return std::unexpected(u.error());
    auto h = crm_seguimiento::numero_del_hilo_en(conn, *o.conversacion_id);
    if (!h) return std::unexpected(h.error());
    ultimo = std::move(*u);
    hilo = std::move(*h);
  }
  // The event id joins id and revision: "op7" at revision 3 gives "op7:3". Sending the same
  // revision again therefore repeats the event id, although the message around it gets a new
  // number.
  return json{{"agente", agente(o.agente_id, std::move(*nombre))},
              {"canal", o.canal},
              {"contacto", std::move(contacto)},
              {"conversacion_id", conversacion_de(o)},
              {"emisor", std::move(emisor)},
              {"emisor_hilo", std::move(hilo)},
              {"evento", o.id + ":" + std::to_string(o.revision)},
              {"moneda", ""},
              {"motivo", o.motivo},
              {"permiso", permiso ? json(*permiso) : json(nullptr)},
              {"productos", o.productos},
              {"referencia", o.id},
              {"registrada_at", o.updated_at},
              {"resumen", o.resumen},
              {"ultimo_mensaje_at", std::move(ultimo)},
              {"valor_texto", ""}};
}

// The agent, channel and conversation come from the opportunity as it stands now, since the fact
// itself supplies only its own id, kind, detail and reference.
std::expected<json, std::string> cuerpo_hecho(tl_db::Conexion& conn, const HechoGuardado& h) {
  auto o = oportunidad(conn, h.oportunidad_id);
  if (!o) return std::unexpected(o.error());
  if (!*o) return std::unexpected("el hecho no tiene oportunidad");
  auto nombre = nombre_del_agente(conn, (*o)->agente_id);
  if (!nombre) return std::unexpected(nombre.error());
  return json{{"agente", agente((*o)->agente_id, std::move(*nombre))},
              {"canal", (*o)->canal},
              {"conversacion_id", conversacion_de(**o)},
              {"detalle", h.detalle},
              {"evento", "hecho:" + h.id},
              {"hecho", h.hecho},
              {"referencia", h.oportunidad_id}};
}

}  // namespace crm_local
