// The business material of one reply turn, against which the final review checks a reply's prices, links, sites,
// e-mail addresses and phone numbers. Owned by the caller; the review only reads it, and one value may be reviewed
// against many texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/respuesta/persona.h"

namespace revision_final {

struct Fuente {
  // Every passage of business material of the turn: document passages, persona block contents, skill texts, and
  // in a store turn the store text too.
  std::vector<std::string> textos;
  // The persona's context, a line break and its customer journey: the only source of valid discounts, and a source
  // of links and phone numbers (never of prices).
  std::string configuracion;
  // The store's data text of a store turn: then the only price material, and the turn has material even when it is
  // empty. A Fuente with it also carries it in `textos`.
  std::optional<std::string> tienda;
};

// The material of a turn from the agent's persona and the document passages the caller chose (their texts, in
// order): `textos` holds every passage (blank ones too), every persona block's content, and each skill's
// instructions with the conversation's turn text of the skill after a line break (trimmed; a skill with neither
// adds nothing); `configuracion` is the persona's context, a line break and its customer journey, untrimmed;
// `tienda` is absent. The result holds copies.
Fuente fuente_de(const persona::Persona& persona, const std::vector<std::string>& pasajes);

}  // namespace revision_final
