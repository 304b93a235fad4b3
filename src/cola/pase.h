// Whether a reply tells the customer that the agent is passing them on to a person ("Te paso con un asesor."), read
// sentence by sentence so that an offer, a question, a condition or a negation is not taken for a promise. Pure
// text analysis; the patterns are compiled once, on first use, and shared read-only by every thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/patron.h"

namespace pase {

// Lower case (full mapping), accents off à á â ä, è é ê ë, ì í î ï, ò ó ô ö, ù ú û ü, and ñ to n.
std::string plegar(std::string_view texto);

// The sentences of the text, trimmed, without empty ones: a line feed ends one; "¡" and "¿" start one; ".", "!",
// "?", "…" or an arrow, symbol or pictograph ends one when white space and then an upper-case letter, "¡" or "¿"
// follow.
std::vector<std::string> oraciones(std::string_view texto);

// True when some sentence promises to pass the customer on to a person.
bool promesa_de_pase(std::string_view texto);

// The patterns; all but `si_con_tilde_re` and `a_un_nombre_re` are matched against folded text.
const patron::Patron& si_con_tilde_re();
const patron::Patron& condicional_re();
const patron::Patron& no_es_condicion_re();
const patron::Patron& no_solo_re();
const patron::Patron& negacion_re();
const patron::Patron& oferta_re();
const patron::Patron& pedido_al_cliente_re();
const patron::Patron& pase_re();
const patron::Patron& persona_re();
const patron::Patron& a_un_nombre_re();

}  // namespace pase
