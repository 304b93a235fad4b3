// Inbox de-duplication and row identifiers. Every received WhatsApp message becomes one row of dulvo_inbox per agent
// and de-duplication key, however often the channel child delivers it: history replays, echoes of the program's own
// sends and messages of the business's own number are recorded as 'discarded' (so that a later copy is still
// recognised), everything else as 'pending' for the landing. Also the random row identifiers of every table, and
// the program's units of work on the store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/canal/inbound.h"
#include "store/tl_db.h"

namespace dedup {

// Runs the work in one store transaction as the calling thread (DbOwner::with_conn under the thread's own holder),
// inside the thread's open transaction when it holds one. The work answers std::expected<T, std::string>.
template <class F>
std::invoke_result_t<F&, tl_db::Conexion&> en_transaccion(tl_db::DbOwner& owner, F&& trabajo) {
  return owner.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, std::forward<F>(trabajo));
}

// What the enqueue did with one received message.
struct Nuevo {  // a row to land was inserted
  std::string id;
  std::string clave;
  bool operator==(const Nuevo&) const = default;
};
struct Duplicado {  // the agent already had a row with this key
  std::string id;
  bool operator==(const Duplicado&) const = default;
};
struct Omitido {               // a row was inserted as 'discarded'
  bool eco = false;            // it echoes one of the program's own sends
  bool numero_propio = false;  // it belongs to the business's own number
  std::string id;
  std::string clave;
  bool operator==(const Omitido&) const = default;
};
using Veredicto = std::variant<Nuevo, Duplicado, Omitido>;

struct Opciones {
  std::optional<std::string> numero_propio;  // the business's own number, when known
  bool historial = false;                    // the message is replayed from the account's history
};

// Writes the inbox row of one received message for `agente_id`, in one transaction of the calling thread (inside
// its open one, if any); `ahora` is the stored timestamp text written into the row. The row's key is the record's
// de-duplication key, except that a record carrying no message (normalised kind "unknown") is keyed by its content
// alone, never by its message id. Any failure rolls the whole enqueue back. Failures: "dulvo_outbox: …",
// "dulvo_inbox: …", "dulvo_inbox (duplicado): …", "conflicto de dedup sin fila previa para clave …: base
// inconsistente", and the store's transaction texts.
std::expected<Veredicto, std::string> encolar(tl_db::DbOwner& db, std::string_view agente_id,
                                              const nlohmann::json& record, std::string_view ahora,
                                              const Opciones& opciones);

// The de-duplication key of a journal record: its trimmed key.id text when that is not blank, else "h_" and the
// SHA-256 (lowercase hex) of the record's canonical form, "|" and the agent id (which may be empty).
std::string clave_dedup(const nlohmann::json& record, std::string_view agente_id);

// Appends the canonical form of a JSON value: object members sorted by name, ", " and ": " as separators, scalars in
// compact JSON. The same value always gives the same text, whatever the order of its members.
void escribir(std::string& buffer, const nlohmann::json& valor);

// 16 bytes from the system's secure random source as 32 lowercase hexadecimal characters; the empty text when the
// source fails (callers that need an identifier check its length). Any thread.
std::string identificador();
// The prefix and the identifier's first 24 characters: the ids of the rows the program writes. Nothing when the
// random source failed.
std::optional<std::string> identificador_con(std::string_view prefijo);

// Whether the message is of the business's own number: same ASCII digits as the own number, never in a group.
bool es_del_numero_propio(const inbound::MensajeInbound& mensaje, const std::optional<std::string>& numero_propio);

// Whether the message id is the provider id of one of the agent's outbox rows; runs inside the caller's
// transaction. An absent or blank id is no echo and reads nothing. Failure: "dulvo_outbox: …".
std::expected<bool, std::string> es_eco(tl_db::Conexion& conn, std::string_view agente_id,
                                        const std::optional<std::string>& id_mensaje);

}  // namespace dedup
