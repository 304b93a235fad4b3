// The payment-link skill ("ecommerce"): the agent takes an order in the chat and sends the customer to the business's
// own payment page. The turn text that teaches it, the check of the configured link, the sentence that carries the
// link to the customer, and the order rows waiting for payment with their skill event. A payment is never marked
// from the chat. Thread-safe; nothing shared.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/habilidades/pedido.h"
#include "src/respuesta/habilidades.h"
#include "store/tl_db.h"

namespace ecommerce {

using Campos = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t MAX_PEDIDOS_DEL_TURNO = 5;
inline constexpr std::size_t MAX_ENLACE = 2048;  // bytes

// Fills the turn texts of the active "ecommerce" entry: with a good link, the instructions with the link and the
// orders already sent to payment (oldest first); without one, the text that says there is none.
void preparar(std::vector<habilidades::EnTurno>& habilidades, const std::vector<std::string>& resumenes);
// The summaries of the conversation's newest orders, oldest first, at most five; empty on any failure.
std::vector<std::string> pedidos_de(tl_db::DbOwner& db, std::string_view conversacion_id);
// The turn text with the link.
std::string contexto_con(std::string_view enlace, const std::vector<std::string>& resumenes);

// Inside the settlement's transaction: records the request's order as waiting for payment (once per conversation and
// summary) with its "pedido_creado" event. Answers the request's fields without "pedido" and without payment fields,
// and whether an order was recorded. Errors: "e-commerce: …", "pedido: …" and the event's.
std::expected<std::pair<Campos, bool>, std::string> registrar_en(tl_db::Conexion& tx, std::string_view agente_id,
                                                                 std::string_view conversacion_id,
                                                                 std::string_view turno_id, const Campos& campos,
                                                                 std::string_view ahora);

// The trimmed summary of the first confirmed order among the requests, or nothing.
std::optional<std::string> pedido_confirmado(const std::vector<habilidades::Pedido>& pedidos);
// The agent's usable payment link: the skill is on and its `payment_url` passes the check. Nothing on any failure.
std::optional<std::string> enlace_vigente(tl_db::DbOwner& db, std::string_view agente_id);
// The reply with the payment sentence, unless it already shows the link.
std::string con_enlace(std::string_view texto, std::string_view enlace);
// An https link with no user part, a numeric port if any, a host of letters, digits and "-._:[]", and no white space
// or control character, of at most MAX_ENLACE bytes.
bool enlace_valido(std::string_view texto);
// A field name that tries to state a payment.
bool es_de_pago(std::string_view nombre);
// "ped_" and 32 hexadecimal digits of the conversation and the summary with its spacing and letter case folded.
std::string id_de(std::string_view conversacion_id, std::string_view resumen);

}  // namespace ecommerce
