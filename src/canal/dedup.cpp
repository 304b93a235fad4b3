/*
 * Files an incoming message record in dulvo_inbox, at most one row per agent and key. encolar
 * normalises the record, picks its key, and then in one transaction looks for an echo, inserts the
 * row and, on a conflict, finds the row already there. Messages not meant for processing are
 * stored as "discarded" rather than dropped, so their key stays taken and a second delivery is
 * recognised. The key is the message id or, failing that, a hash over the canonical text written
 * by escribir.
 */
#include "src/canal/dedup.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"

namespace dedup {

using nlohmann::json;

namespace {

constexpr std::string_view JID_DESCONOCIDO = "desconocido@invalid";

// A conflict changes no row and raises no error; encolar tells new from duplicate by the affected
// row count. The eleven placeholders are bound in the order of the array built there, and attempts
// starts at the literal 0.
constexpr std::string_view INSERTAR =
    "INSERT INTO dulvo_inbox\n"
    "                 (id, agente_id, provider_event_id, remote_jid, from_me, payload, estado,\n"
    "                  attempts, provider_timestamp, received_at, created_at, updated_at)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)\n"
    "             ON CONFLICT (agente_id, provider_event_id) DO NOTHING";

// With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
// would throw and the record could not be stored.
std::string compacto(const json& valor) { return valor.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string digitos(std::string_view texto) {
  std::string d;
  for (char c : texto) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

}  // namespace

// Writes a canonical text: names sorted bytewise at every depth, ", " between items and ": " after
// names. {"b":1,"a":[2,3]} becomes {"a": [2, 3], "b": 1}. huella hashes these bytes, so a change
// of order or spacing would give a known record a new key and let it in again.
void escribir(std::string& buffer, const json& valor) {
  if (valor.is_array()) {
    buffer += '[';
    bool primero = true;
    for (const json& e : valor) {
      if (!primero) buffer += ", ";
      escribir(buffer, e);
      primero = false;
    }
    buffer += ']';
  } else if (valor.is_object()) {
    std::vector<const std::string*> nombres;
    for (auto it = valor.begin(); it != valor.end(); ++it) nombres.push_back(&it.key());
    std::sort(nombres.begin(), nombres.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    buffer += '{';
    bool primero = true;
    for (const std::string* nombre : nombres) {
      if (!primero) buffer += ", ";
      buffer += compacto(json(*nombre));
      buffer += ": ";
      escribir(buffer, valor.at(*nombre));
      primero = false;
    }
    buffer += '}';
  } else {
    buffer += compacto(valor);
  }
}

namespace {

// "h_" and the SHA-256 of the record's canonical form, "|" and the agent id.
std::string huella(const json& record, std::string_view agente_id) {
  std::string canonico;
  escribir(canonico, record);
  canonico += '|';
  canonico += agente_id;
  return "h_" + hex::sha256(canonico);
}

}  // namespace

// The message id is returned without the agent, since the table's conflict rule already pairs the
// key with agente_id. A missing, non-text or empty id falls through to the hash.
std::string clave_dedup(const json& record, std::string_view agente_id) {
  if (record.is_object()) {
    const auto key = record.find("key");
    if (key != record.end() && key->is_object()) {
      const auto id = key->find("id");
      if (id != key->end() && id->is_string()) {
        std::string limpio = utf8::recortar(id->get_ref<const std::string&>());
        if (!limpio.empty()) return limpio;
      }
    }
  }
  return huella(record, agente_id);
}

std::string identificador() { return hex::aleatorio(16); }

std::optional<std::string> identificador_con(std::string_view prefijo) {
  const std::string ident = identificador();
  // Checked before the cut, because substr accepts a shorter text and would return an id with
  // fewer random characters.
  if (ident.size() < 24) return std::nullopt;
  return std::string(prefijo) + ident.substr(0, 24);
}

bool es_del_numero_propio(const inbound::MensajeInbound& mensaje, const std::optional<std::string>& numero_propio) {
  if (!numero_propio) return false;
  const std::string propio = digitos(*numero_propio);
  // An own number without digits must stop here, or it would equal a sender whose number has no
  // digits either. Only digits are compared, so "+1 23" matches "1-23".
  if (propio.empty() || mensaje.es_grupo || !mensaje.telefono) return false;
  return digitos(*mensaje.telefono) == propio;
}

// A message is an echo when this agent's outbox already holds its provider id. The id gets the
// same trimming as in clave_dedup, and without one the answer is false.
std::expected<bool, std::string> es_eco(tl_db::Conexion& conn, std::string_view agente_id,
                                        const std::optional<std::string>& id_mensaje) {
  if (!id_mensaje) return false;
  const std::string id = utf8::recortar(*id_mensaje);
  if (id.empty()) return false;
  auto filas = tl_db::select_on(conn, "SELECT 1 FROM dulvo_outbox WHERE agente_id = ? AND provider_message_id = ?",
                                json::array({agente_id, id}));
  // A failed lookup is an error, not "no echo"; otherwise encolar could file the program's own
  // message as pending.
  if (!filas) return std::unexpected("dulvo_outbox: " + filas.error());
  return !filas->empty();
}

std::expected<Veredicto, std::string> encolar(tl_db::DbOwner& db, std::string_view agente_id, const json& record,
                                              std::string_view ahora, const Opciones& opciones) {
  const inbound::MensajeInbound m = inbound::normalizar(record);
  // A record without a message (a "waiting for this message" stub, a protocol notice) is landed as nothing: keyed by
  // its message id it would take the key of the real message that the phone may still deliver under that id.
  const std::string clave = m.tipo == "unknown" ? huella(record, agente_id) : clave_dedup(record, agente_id);
  const std::string jid = m.remote_jid.value_or(std::string(JID_DESCONOCIDO));

  return en_transaccion(db, [&](tl_db::Conexion& conn) -> std::expected<Veredicto, std::string> {
    bool eco = false;
    if (m.from_me) {
      auto e = es_eco(conn, agente_id, m.id);
      if (!e) return std::unexpected(std::move(e.error()));
      eco = *e;
    }
    const bool propio = es_del_numero_propio(m, opciones.numero_propio);
    // Any one of the three reasons is enough, and the row is still inserted below.
    const bool descartar = eco || opciones.historial || propio;

    const std::string id = identificador();
    const json marca = m.timestamp ? json(std::to_string(*m.timestamp)) : json(nullptr);
    auto insertado = tl_db::exec_on(conn, INSERTAR,
                                    json::array({id, agente_id, clave, jid, m.from_me ? 1 : 0, compacto(record),
                                                 descartar ? "discarded" : "pending", marca, ahora, ahora, ahora}));
    if (!insertado) return std::unexpected("dulvo_inbox: " + insertado.error());
    if (insertado->rowsAffected > 0) {
      // When history is the sole reason, both flags in Omitido are false.
      if (descartar) return Omitido{eco, propio, id, clave};
      return Nuevo{id, clave};
    }

    // No row was inserted, so the key was taken and the new id is dropped in favour of the stored
    // one. The earlier row keeps its estado: a message first filed as "discarded" from history
    // stays so when it arrives again.
    auto previa = tl_db::select_on(conn, "SELECT id FROM dulvo_inbox WHERE agente_id = ? AND provider_event_id = ?",
                                   json::array({agente_id, clave}));
    if (!previa) return std::unexpected("dulvo_inbox (duplicado): " + previa.error());
    // The conflict proves that a row exists, so finding none, or one without a text id, is
    // reported as an inconsistent database instead of a duplicate.
    if (previa->empty() || !previa->front().contains("id") || !previa->front()["id"].is_string()) {
      return std::unexpected("conflicto de dedup sin fila previa para clave " + clave + ": base inconsistente");
    }
    return Duplicado{previa->front()["id"].get<std::string>()};
  });
}

}  // namespace dedup
