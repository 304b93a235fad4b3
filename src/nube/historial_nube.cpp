/*
 * Checks a conversation's transport history message by message and upserts it into
 * dulvo_tienda_mensajes. registrar_historial_nube_con takes the conversation's lock, then tests
 * the alias, the account, the agent and the list before it touches a row. Every element then goes
 * through validar, is compared with the row stored under the same id, passes through retirar if
 * that row changed or failed, and ends in GUARDAR. An error comes back as a string and stops the
 * pass at that element.
 */
#include "src/nube/historial_nube.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/filas.h"
#include "src/nube/tienda_estado.h"
#include "store/funciones.h"

namespace tienda {

namespace {

using json = nlohmann::json;

// One message of the transport history, as validated.
struct Mensaje {
  std::string id;
  std::string direction;
  std::string status;
  std::string created_at;
  std::string content;
  // Kept as 0 or 1 rather than bool, so that it can be compared with the integer column and bound
  // to the statement as it is.
  std::int64_t automatic = 0;
  std::string message_type;
};

// Counted in bytes, since it is compared with std::string::size; an id of exactly 200 bytes still
// passes.
constexpr std::size_t LARGO_ID = 200;

bool una_de(const std::string& t, std::initializer_list<std::string_view> permitidas) {
  for (const auto p : permitidas) {
    if (t == p) return true;
  }
  return false;
}

// The message by the history's rules, or nothing when it breaks one.
std::optional<Mensaje> validar(const json& m) {
  if (!m.is_object()) return std::nullopt;
  // A missing member and one that is not a string both give nothing, so the checks below need not
  // tell them apart.
  const auto texto = [&](const char* clave) -> std::optional<std::string> {
    const auto it = m.find(clave);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Mensaje r;
  const auto id = texto("id");
  const auto direccion = texto("direction");
  const auto estado = texto("status");
  const auto creado = texto("created_at");
  const auto contenido = texto("content");
  if (!id || id->empty() || id->size() > LARGO_ID) return std::nullopt;
  if (!direccion || !una_de(*direccion, {"inbound", "outbound"})) return std::nullopt;
  if (!estado || !una_de(*estado, {"sent", "delivered", "read", "failed", "pending", "unknown"})) return std::nullopt;
  // A time without its offset is no instant at all: it cannot be ordered against the purchase's.
  if (!creado || !tl_db::instante_rfc3339(*creado)) return std::nullopt;
  if (!contenido) return std::nullopt;
  // Unlike message_type, this member has no default: a missing or non-boolean value rejects the
  // message.
  const auto automatico = m.find("automatic");
  if (automatico == m.end() || !automatico->is_boolean()) return std::nullopt;
  r.id = *id;
  r.direction = *direccion;
  r.status = *estado;
  r.created_at = *creado;
  r.content = *contenido;
  r.automatic = automatico->get<bool>() ? 1 : 0;
  // The one optional member: absent or not a string, it counts as "text".
  r.message_type = texto("message_type").value_or("text");
  return r;
}

// A null or non-text column counts as different, so a damaged row is treated as changed and not as
// equal.
bool igual_texto(const json& fila, const char* columna, const std::string& valor) {
  const json& v = fila.value(columna, json());
  return v.is_string() && v.get_ref<const std::string&>() == valor;
}

// The stored status never moves backwards while the message stays the same: stored 'read' with
// incoming 'sent' stays 'read', and 'delivered' with 'pending' stays 'delivered'. 'failed' on
// either side wins and is final. When content, direction, automatic or message_type differ, the
// incoming status is taken as it comes, because the old one described another message. SQLite
// evaluates every right-hand side against the row before the update, so these comparisons still
// see the old content. The statement never writes orden, so an updated row keeps its place.
constexpr std::string_view GUARDAR =
    "INSERT INTO dulvo_tienda_mensajes (id,conversacion_id,cuenta_ref,direction,automatic,status,content,created_at,"
    "message_type) VALUES (?,?,?,?,?,?,?,?,?) ON CONFLICT(conversacion_id,cuenta_ref,id) DO UPDATE SET status=CASE"
    "\n            WHEN dulvo_tienda_mensajes.status='failed' OR excluded.status='failed' THEN 'failed'"
    "\n            WHEN dulvo_tienda_mensajes.content<>excluded.content OR "
    "dulvo_tienda_mensajes.direction<>excluded.direction"
    "\n                OR dulvo_tienda_mensajes.automatic<>excluded.automatic OR "
    "dulvo_tienda_mensajes.message_type<>excluded.message_type THEN excluded.status"
    "\n            WHEN dulvo_tienda_mensajes.status IN ('sent','delivered','read') AND excluded.status IN "
    "('unknown','pending') THEN dulvo_tienda_mensajes.status"
    "\n            WHEN dulvo_tienda_mensajes.status='read' AND excluded.status IN ('sent','delivered') THEN 'read'"
    "\n            WHEN dulvo_tienda_mensajes.status='delivered' AND excluded.status='sent' THEN 'delivered'"
    "\n            ELSE excluded.status END, "
    "content=excluded.content,direction=excluded.direction,automatic=excluded.automatic,"
    "\n            message_type=excluded.message_type,created_at=excluded.created_at";

// Withdraws the presentations that may rest on a recorded message that changed (all of the conversation's) or failed
// (the one it presented), so that only a message registered later can present the summary again.
std::expected<void, std::string> retirar(tl_db::DbOwner& db, const std::string& conversacion,
                                         const std::string& cuenta_ref, bool cambiado, std::int64_t orden) {
  const auto maximo = db.select(
      "SELECT MAX(orden) AS orden FROM dulvo_tienda_mensajes WHERE conversacion_id=? AND "
      "cuenta_ref=?",
      json::array({conversacion, cuenta_ref}));
  if (!maximo) return std::unexpected(maximo.error());
  const std::int64_t orden_maximo = maximo->empty() ? 0 : filas::entero_de(maximo->front(), "orden");
  // With the flag at 1 the last condition holds for every purchase of the conversation in these
  // three states; at 0 only those whose presentado_orden is this message's match. A failed message
  // with orden 7 thus withdraws just the purchases presented at 7. Purchases in other states are
  // left alone.
  const auto compras = db.select(
      "SELECT summary_ref,estado FROM dulvo_tienda_compras WHERE conversation_ref IN\n                    (SELECT "
      "conversation_ref FROM dulvo_tienda_conversaciones WHERE conversacion_id=? AND cuenta_ref=?)\n               "
      "     AND estado IN ('por_presentar','presentado','total_pendiente') AND (?=1 OR presentado_orden=?)",
      json::array({conversacion, cuenta_ref, cambiado ? 1 : 0, orden}));
  if (!compras) return std::unexpected(compras.error());
  for (const json& c : *compras) {
    const json& ref = c.value("summary_ref", json());
    const json& estado = c.value("estado", json());
    if (!ref.is_string() || !estado.is_string()) continue;
    // Each purchase goes back with the highest orden recorded so far, the mark that a new
    // presentation has to come after. An error ends the loop, and the purchases already handled
    // stay withdrawn.
    if (auto r = estado::volver_a_presentar(db, ref.get_ref<const std::string&>(), estado.get_ref<const std::string&>(),
                                            orden_maximo);
        !r) {
      return r;
    }
  }
  return {};
}

}  // namespace

// The 41 bytes are the 5 of "nube:" plus the 36 of the reference that substr(5) leaves.
bool alias_de_nube(std::string_view conversacion_id) {
  return conversacion_id.size() == 41 && conversacion_id.starts_with("nube:") &&
         forma_de_referencia(conversacion_id.substr(5));
}

std::expected<void, std::string> registrar_historial_nube(tl_db::DbOwner& db, std::string_view conversacion_id,
                                                          std::string_view agente_id, const json& historial) {
  TirsaNube nube = TirsaNube::nueva(db);
  return registrar_historial_nube_con(db, nube, conversacion_id, agente_id, historial);
}

std::expected<void, std::string> registrar_historial_nube_con(tl_db::DbOwner& db, Servicio& servicio,
                                                              std::string_view conversacion_id,
                                                              std::string_view agente_id, const json& historial) {
  // The shared_ptr must outlive the guard, because the map of locks holds only a weak reference.
  // Declared first, it is destroyed last, after the mutex has been released. The mutex is not
  // recursive, so nothing called from here may take the same conversation's lock again.
  const auto candado = candado_conversacion(db, conversacion_id);
  if (!candado) return std::unexpected(candado.error());
  const std::lock_guard guarda(**candado);
  if (!alias_de_nube(conversacion_id)) return std::unexpected("La conversación remota no es válida");
  const auto cuenta = servicio.cuenta();
  if (!cuenta) return std::unexpected(cuenta.error());
  const auto agente =
      db.select("SELECT id FROM dulvo_agentes WHERE id=? AND ai_enabled=1 AND is_active=1 AND deleted_at IS NULL",
                json::array({std::string(agente_id)}));
  if (!agente) return std::unexpected(agente.error());
  if (agente->empty()) return std::unexpected("El agente de esta conversación no está disponible");
  // The size is tested before the loop, so a list that is too long stores nothing at all.
  if (!historial.is_array() || historial.size() > MENSAJES_DE_HISTORIAL) {
    return std::unexpected("El historial de transporte no es válido");
  }
  const std::string conversacion(conversacion_id);
  for (const json& elemento : historial) {
    const auto m = validar(elemento);
    if (!m) return std::unexpected("El historial no contiene mensajes comprobados del transporte");
    const auto guardada = db.select(
        "SELECT content,direction,orden,status,automatic,message_type FROM dulvo_tienda_mensajes WHERE "
        "conversacion_id=? AND cuenta_ref=? AND id=?",
        json::array({conversacion, *cuenta, m->id}));
    if (!guardada) return std::unexpected(guardada.error());
    if (!guardada->empty()) {
      const json& f = guardada->front();
      const json& automatico = f.value("automatic", json());
      // Status and created_at stay out of this comparison: a message going from sent to read is
      // still the same message and must not withdraw a summary.
      const bool cambiado = !(igual_texto(f, "content", m->content) && igual_texto(f, "direction", m->direction) &&
                              igual_texto(f, "message_type", m->message_type) && automatico.is_number_integer() &&
                              filas::entero_si(automatico) == m->automatic);
      // The withdrawal comes before the upsert on purpose. If it fails, the old row is still
      // there, so the next pass finds the same difference and tries again; with the row
      // overwritten first, a change would no longer be noticed. A message seen for the first time
      // skips this block even when it arrives as failed.
      if (cambiado || m->status == "failed" || igual_texto(f, "status", "failed")) {
        if (auto r = retirar(db, conversacion, *cuenta, cambiado, filas::entero_de(f, "orden")); !r) return r;
      }
    }
    if (auto r = db.execute(GUARDAR, json::array({m->id, conversacion, *cuenta, m->direction, m->automatic, m->status,
                                                  m->content, m->created_at, m->message_type}));
        !r) {
      return std::unexpected(r.error());
    }
  }
  return {};
}

}  // namespace tienda
