// Outbox rows: every outgoing WhatsApp message leaves as one row of dulvo_outbox, keyed so that a repeated turn adopts
// the earlier row instead of sending twice. Rows move pending → sending → sent, or to ambiguous or failed; every write
// of this module is conditioned on the state it leaves.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace salida {

// The provider tag of every agent-side key.
inline constexpr std::string_view PROVEEDOR = "baileys";

// The longest cause this module stores in last_error, in characters.
inline constexpr std::size_t LARGO_CAUSA = 500;

// SHA-256, as 64 lowercase hex digits, of "<proveedor>|<conversacion>|turn:<turno trimmed>".
std::string clave_intento(std::string_view proveedor, std::string_view conversacion, std::string_view turno);

// The result of queueing: the row's id, its state as read, and whether an earlier row of the same key was adopted.
struct Encolado {
  std::string id;
  std::string estado;
  bool adoptado = false;
  bool operator==(const Encolado&) const = default;
};

// Queues the agent-side row of `turno` inside the caller's open transaction, so that the message row (already
// written) and its outbox row commit together. An existing key is adopted; while that row is still pending it is
// pointed at the new message.
std::expected<Encolado, std::string> encolar_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                std::string_view conversacion_id, std::string_view mensaje_id,
                                                std::string_view turno, std::string_view ahora);

// The causal order of a conversation's next message: its highest order plus one, 1 for the first (or when the
// store gives no integer). Inside the caller's transaction; the store's text on failure.
std::expected<std::int64_t, std::string> orden_siguiente_en(tl_db::Conexion& tx, std::string_view conversacion_id);

// Whether a store error says that the schema lacks the control columns (control_seq, automatic, automatic_seq), so
// that the writer can run its statement without them.
bool falta_control_seq(std::string_view error);

}  // namespace salida
