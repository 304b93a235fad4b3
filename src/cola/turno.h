// The identity and the text of one burst: the turn reference that anchors the reply's idempotency and covers the
// answered events, and the customer's words the turn answers. Pure.
#pragma once

#include <string>
#include <vector>

#include "src/cola/rafaga.h"

namespace cola {

// "t_" and the first 24 lowercase hexadecimal digits of SHA-256 of the conversation id followed, for each event id
// in order, by "|" and the id. The same burst always gives the same reference.
std::string turno_de(const std::string& conversacion_id, const std::vector<std::string>& ids);

// What covers a burst that the owner answered from the linked phone: "dueno:" and the burst's turn reference, so
// that no reply's reference is ever mistaken for it.
std::string cobertura_del_dueno(const std::string& conversacion_id, const std::vector<std::string>& ids);

// The ids of the burst's events, in burst order.
std::vector<std::string> filas_de(const std::vector<orden::Turno>& rafaga);

// The texts of the events that have one, in order, joined with "\n".
std::string mensaje_de(const std::vector<orden::Turno>& rafaga);

}  // namespace cola
