/*
 * Spreads a do-not-contact wish over the local contacts and records permissions for cloud
 * conversations. A CRM wish, an owner's no for a cloud conversation and a re-run of the stored
 * keys each become an Identidad and end in the same routine. It loads the contacts once, grows the
 * identity in memory until a pass adds no identifier, then writes the new keys and a no for the
 * marked contacts' conversations. Cloud decisions then go to a table of their own, tiktok apart
 * from the rest. Nothing is committed here, so errors must reach whoever opened the transaction.
 */
#include "src/seguimiento/negativas.h"

#include <unordered_map>
#include <unordered_set>

#include "base/filas.h"
#include "base/utf8.h"
#include "src/crm/claves_crm.h"
#include "src/seguimiento/crm_seguimiento.h"
#include "src/seguimiento/permisos.h"
#include "src/seguimiento/salidas_crm.h"

namespace crm_seguimiento {

namespace {

using nlohmann::json;

// Length of the shared tail used as index key. It must not exceed the shortest number accepted
// into an Identidad (8 digits), or valid numbers would be skipped by both sumar and coincide.
constexpr std::size_t COLA = 8;

// The growing identity of a denial, indexed so that each contact is compared in constant time: two numbers of at
// least 8 digits of which one ends with the other share their last 8 digits, so only those are compared.
class Objetivo {
 public:
  void sumar(const Identidad& otra) {
    for (const auto& n : otra.numeros) {
      // The insert result keeps a repeated number out of por_cola_, so the set and the tail index
      // hold the same numbers.
      if (n.size() < COLA || !numeros_.insert(n).second) continue;
      por_cola_[n.substr(n.size() - COLA)].push_back(n);
    }
    for (const auto& c : otra.correos) correos_.insert(c);
    for (const auto& j : otra.jids) jids_.insert(j);
  }
  // Grows only when a new identifier arrives, since the sets ignore repeats; the spreading loop
  // uses it to know when to stop.
  std::size_t claves() const { return numeros_.size() + correos_.size() + jids_.size(); }
  bool coincide(const Identidad& fila) const {
    for (const auto& x : fila.numeros) {
      if (x.size() < COLA) continue;
      const auto it = por_cola_.find(x.substr(x.size() - COLA));
      if (it == por_cola_.end()) continue;
      // An equal tail only makes a candidate. 5491122334455 and 1122334455 share 22334455 and the
      // first ends with the second, so they match; 3322334455 has the same tail, but neither
      // number ends with the other.
      for (const auto& y : it->second) {
        if (x.ends_with(y) || y.ends_with(x)) return true;
      }
    }
    for (const auto& c : fila.correos) {
      if (correos_.contains(c)) return true;
    }
    for (const auto& j : fila.jids) {
      if (jids_.contains(j)) return true;
    }
    return false;
  }
  Identidad identidad() const {
    // The sets have no fixed order; normal() sorts the lists, so the keys are later written in a
    // repeatable order.
    Identidad i{{numeros_.begin(), numeros_.end()}, {correos_.begin(), correos_.end()}, {jids_.begin(), jids_.end()}};
    return i.normal();
  }

 private:
  std::unordered_set<std::string> numeros_;
  std::unordered_set<std::string> correos_;
  std::unordered_set<std::string> jids_;
  std::unordered_map<std::string, std::vector<std::string>> por_cola_;
};

// One conversation at most is joined to each contact: the latest updated, with the lowest id on a
// tie. The LEFT JOIN keeps contacts without any, because their identifiers still help the denial
// to spread.
constexpr std::string_view CONTACTOS_CON_SU_CONVERSACION =
    "SELECT ct.id, ct.phone, ct.whatsapp, ct.jid, ct.email, ct.follow_up, cv.id AS cv, cv.agente_id FROM "
    "dulvo_contactos ct\n"
    "           LEFT JOIN dulvo_conversaciones cv ON cv.id = (SELECT x.id FROM dulvo_conversaciones x WHERE "
    "x.contacto_id = ct.id ORDER BY x.updated_at DESC, x.id LIMIT 1)";

constexpr std::string_view JID_DEL_NUMERO =
    "SELECT lower(jid) AS jid FROM dulvo_contactos\n"
    "                  WHERE lower(jid) LIKE ? || '@%' AND lower(jid) NOT LIKE '%@s.whatsapp.net' AND lower(jid) NOT "
    "LIKE '%@c.us' LIMIT 1";

constexpr std::string_view GUARDAR_NUBE =
    "INSERT INTO dulvo_crm_permisos_nube (canal, nube_conversacion_id, permiso, updated_at) VALUES (?, ?, ?, ?)\n"
    "         ON CONFLICT (canal, nube_conversacion_id) DO UPDATE SET permiso = excluded.permiso, updated_at = "
    "excluded.updated_at";

// Takes three parameters, not four as GUARDAR_NUBE does: the channel is fixed in the text.
constexpr std::string_view GUARDAR_TIKTOK =
    "INSERT INTO dulvo_crm_permisos_tiktok (canal,nube_conversacion_id,permiso,updated_at) VALUES ('tiktok',?,?,?)\n"
    "             ON CONFLICT (canal,nube_conversacion_id) DO UPDATE SET "
    "permiso=excluded.permiso,updated_at=excluded.updated_at";

// A member of a CRM object as cleaned text; empty when missing or not text.
std::string miembro(const json& objeto, std::string_view nombre, std::size_t maximo) {
  if (!objeto.is_object()) return {};
  return limpio(t(objeto, nombre), maximo);
}

// The second ability is asked for only when the first is on; a failure of either is returned as a
// failure, not as "off".
std::expected<bool, std::string> ambas_habilidades(tl_db::Conexion& conn, std::string_view agente_id) {
  const auto seguimiento = habilidad_en(conn, agente_id, "seguimiento");
  if (!seguimiento) return std::unexpected(seguimiento.error());
  if (!*seguimiento) return false;
  return crm_local::habilidad_activa(conn, agente_id);
}

}  // namespace

std::expected<std::uint64_t, std::string> aplicar_negativa_en(tl_db::Conexion& conn, const Identidad& identidad,
                                                              const std::vector<std::string>& contacto_ids,
                                                              std::string_view canal, std::string_view ahora) {
  if (identidad.vacia() && contacto_ids.empty()) return 0;
  const auto guardadas = negativas_guardadas_en(conn);
  if (!guardadas) return std::unexpected(guardadas.error());
  const auto claves_previas = guardadas->claves();
  // Taken before spreading, so that only identifiers not yet stored are inserted, and a re-run
  // that reaches nobody new writes no key.
  const std::unordered_set<std::string> previas(claves_previas.begin(), claves_previas.end());

  auto contactos = filas(conn, CONTACTOS_CON_SU_CONVERSACION, json::array());
  if (!contactos) return std::unexpected(contactos.error());
  std::vector<Identidad> identidades;
  identidades.reserve(contactos->size());
  // identidades, marcado and contactos are matched by index; none of them may be reordered or
  // filtered alone.
  for (const json& fila : *contactos) identidades.push_back(Identidad::de_contacto(fila));
  const std::unordered_set<std::string> explicitos(contacto_ids.begin(), contacto_ids.end());

  Objetivo objetivo;
  objetivo.sumar(identidad.normal());
  std::vector<bool> marcado(contactos->size(), false);
  // Repeats because a row can become reachable through one listed after it. Say the wish has
  // number A, row 1 only e-mail B, and row 2 both A and B. The first pass skips row 1, marks row 2
  // and adds B (1 key to 2); the second marks row 1 through B, adds nothing and ends the loop. It
  // must end, as each further pass needs a new key and the contacts are finite.
  while (true) {
    const std::size_t antes = objetivo.claves();
    for (std::size_t i = 0; i < contactos->size(); ++i) {
      if (marcado[i]) continue;
      if (!explicitos.contains(t((*contactos)[i], "id")) && !objetivo.coincide(identidades[i])) continue;
      marcado[i] = true;
      objetivo.sumar(identidades[i]);
    }
    if (objetivo.claves() <= antes) break;
  }

  // Keys are stored for everything reached, including contacts that have no conversation, so the
  // denial is kept even where no permission row can be written.
  for (const auto& clave : objetivo.identidad().claves()) {
    if (previas.contains(clave)) continue;
    auto r = exec(conn,
                  "INSERT INTO dulvo_crm_negativas (clave, canal, created_at) VALUES (?, ?, ?) ON CONFLICT (clave) DO "
                  "NOTHING",
                  json::array({clave, canal, ahora}));
    if (!r) return std::unexpected(r.error());
  }

  std::uint64_t cuantos = 0;
  for (std::size_t i = 0; i < contactos->size(); ++i) {
    if (!marcado[i]) continue;
    const json& fila = (*contactos)[i];
    const auto fu = fila.find("follow_up");
    // A contact whose follow_up is already 0 is not written or counted again. A missing or
    // non-integer value does not count as a no and goes on.
    if (fu != fila.end() && ::filas::entero_si(*fu) == 0) continue;
    const std::string cv = t(fila, "cv");
    if (cv.empty()) continue;
    // The permission is always noted for "whatsapp", whatever `canal` says; `canal` only labels
    // the stored keys.
    auto anotado = anotar_permiso_en(conn, t(fila, "agente_id"), cv, false, "whatsapp", ahora);
    if (!anotado) return std::unexpected(anotado.error());
    if (*anotado) ++cuantos;
  }
  return cuantos;
}

std::expected<std::uint64_t, std::string> atender_negativa_en(tl_db::Conexion& conn, const json& mensaje,
                                                              std::string_view ahora) {
  const json vacio = json::object();
  const json& contacto = mensaje.is_object() && mensaje.contains("contacto") ? mensaje["contacto"] : vacio;
  Identidad identidad;
  // Both members go through the same steps, since either may hold a plain number or an id.
  for (const std::string_view campo : {"telefono", "whatsapp"}) {
    const std::string texto = miembro(contacto, campo, 120);
    const std::string d = digitos(texto);
    // Text with an @ or with fewer than 8 digits cannot be looked up as a number; sumar_numero
    // decides whether to keep it as an id or drop it.
    if (texto.find('@') != std::string::npos || d.size() < 8) {
      identidad.sumar_numero(texto);
      continue;
    }
    // A number the CRM only knows as a WhatsApp id of another domain ("lid"): the id stands for the number.
    auto jid = filas(conn, JID_DEL_NUMERO, json::array({d}));
    if (!jid) return std::unexpected(jid.error());
    identidad.sumar_numero(jid->empty() ? texto : t(jid->front(), "jid"));
  }
  identidad.sumar_correo(miembro(contacto, "correo", 320));

  // The contact may be named directly or through its conversation; the query returns only ids that
  // exist locally, so an unknown id adds nothing.
  auto explicitos = filas(conn,
                          "SELECT id FROM dulvo_contactos WHERE id = ? OR id = (SELECT contacto_id FROM "
                          "dulvo_conversaciones WHERE id = ?)",
                          json::array({miembro(contacto, "id", 120), miembro(mensaje, "conversacion_id", 120)}));
  if (!explicitos) return std::unexpected(explicitos.error());
  std::vector<std::string> ids;
  for (const json& f : *explicitos) ids.push_back(t(f, "id"));
  if (identidad.vacia() && ids.empty()) return std::unexpected(std::string("negativa sin identidad"));

  std::string canal = miembro(mensaje, "canal", 20);
  if (canal.empty()) canal = "crm";
  return aplicar_negativa_en(conn, identidad, ids, canal, ahora);
}

std::expected<std::uint64_t, std::string> reaplicar_negativas_en(tl_db::Conexion& conn, std::string_view ahora) {
  const auto guardadas = negativas_guardadas_en(conn);
  if (!guardadas) return std::unexpected(guardadas.error());
  // No contact is listed: rows are reached by the stored identifiers alone.
  return aplicar_negativa_en(conn, *guardadas, {}, "contacto", ahora);
}

std::expected<bool, std::string> anotar_permiso_nube_en(tl_db::Conexion& conn, std::string_view agente_id,
                                                        std::string_view canal, std::string_view nube_conversacion_id,
                                                        const crm_local::Contacto& contacto, bool permiso,
                                                        std::string_view ahora) {
  const auto normal = crm_local::canal_normal(canal);
  // WhatsApp is refused along with unknown channels, because this operation keeps permissions of
  // cloud conversations only.
  if (!normal || *normal == "whatsapp") {
    return std::unexpected("canal de nube desconocido: " + std::string(canal));
  }
  const std::string id = limpio(nube_conversacion_id, 120);
  if (id.empty()) return std::unexpected(std::string("conversación de nube sin identificador"));

  bool aplicado = false;
  // Comes before the abilities are looked at, so the owner's no reaches matching local contacts
  // even when the agent has them switched off.
  if (!permiso) {
    Identidad identidad;
    identidad.sumar_numero(contacto.telefono);
    identidad.sumar_numero(contacto.whatsapp);
    identidad.sumar_correo(contacto.correo);
    auto n = aplicar_negativa_en(conn, identidad, {}, *normal, ahora);
    if (!n) return std::unexpected(n.error());
    aplicado = *n != 0;
  }
  const std::string pedido = permiso ? "si" : "no";
  const auto guardado = permiso_nube(conn, *normal, id);

  if (*normal == "tiktok") {
    // A stored no is final: a later yes leaves it as it is. Repeating the stored answer writes
    // nothing either.
    if (guardado == "no" || guardado == pedido) return aplicado;
    // Only a yes needs both abilities here; a tiktok no is stored without them.
    if (permiso) {
      const auto activas = ambas_habilidades(conn, agente_id);
      if (!activas) return std::unexpected(activas.error());
      if (!*activas) return false;
    }
    auto r = exec(conn, GUARDAR_TIKTOK, json::array({id, permiso ? 1 : 0, ahora}));
    if (!r) return std::unexpected(r.error());
    return true;
  }

  const auto activas = ambas_habilidades(conn, agente_id);
  if (!activas) return std::unexpected(activas.error());
  // On the other channels neither answer is stored or sent without both abilities, but a denial
  // already applied to local contacts stands.
  if (!*activas) return aplicado;
  if ((guardado == "no" && permiso) || guardado == pedido) return false;
  auto r = exec(conn, GUARDAR_NUBE, json::array({*normal, id, permiso ? 1 : 0, ahora}));
  if (!r) return std::unexpected(r.error());
  // The time and the answer are part of the event key, so a later change of mind gets a key of its
  // own. A no on web for conversation c7 gives "permiso:web:c7:", the time, then ":no".
  const std::string evento = "permiso:" + *normal + ":" + id + ":" + std::string(ahora) + ":" + pedido;
  const json cuerpo{{"referencia", crm_local::id_de(crm_local::clave_nube(*normal, id))},
                    {"conversacion_id", id},
                    {"permiso", pedido},
                    {"canal", *normal},
                    {"at", ahora},
                    {"contacto",
                     {{"id", ""},
                      {"nombre", contacto.nombre},
                      {"telefono", contacto.telefono},
                      {"whatsapp", contacto.whatsapp},
                      {"correo", utf8::minusculas(utf8::recortar(contacto.correo))},
                      {"facebook_user_id", contacto.facebook_user_id},
                      {"instagram_user_id", contacto.instagram_user_id}}},
                    {"emisor", ""}};
  // Queued in the same transaction as the permission row, so the CRM is not told of a decision
  // that was rolled back.
  auto e = encolar_salida_en(conn, "seguimiento_permiso", evento, cuerpo, ahora);
  if (!e) return std::unexpected(e.error());
  return true;
}

}  // namespace crm_seguimiento
