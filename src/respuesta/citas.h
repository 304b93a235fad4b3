// The sources block of a reply in the new composition mode: the delivery instructions that ask the model to quote
// the material behind every business datum, the split of its answer into the customer's text and its quotations,
// the check of those quotations against the turn material, and the removal of every sentence whose numbers, phone
// numbers, links or e-mail addresses no valid quotation of that sentence backs. Pure and thread-safe, apart from
// the general review's own log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/respuesta/fuente.h"
#include "src/respuesta/material.h"
#include "src/respuesta/pase_final.h"
#include "src/respuesta/revision.h"

namespace agente_nuevo {

inline constexpr std::string_view MARCA_FUENTES = "<<<FUENTES>>>";

// The answer split at its sources block.
struct Entrega {
  std::string texto;
  std::vector<Cita> citas;
  bool operator==(const Entrega&) const = default;
};

// The instructions followed, in the new mode, by how to deliver the answer and its sources.
std::string prompt_final(bool nuevo, std::string_view instrucciones);

// The customer's text and the quotations of the block that follows the marker (any case, spaces allowed inside the
// brackets) or of a bare JSON block, fenced or not. A block that does not read as JSON gives no quotations.
Entrega separar(bool nuevo, std::string_view respuesta);

// The quotations whose canonical form is longer than 5 characters and is a piece of some entry's canonical text,
// each re-homed to the entry that holds it (the named one first, else the first that does).
std::vector<Cita> citas_validas(const std::vector<Cita>& citas, const Material& material);

// The text without the sentences whose data no valid quotation of the same sentence backs, and why each went.
// The text is absent when fewer than 2 letters are left.
std::pair<std::optional<std::string>, std::vector<std::string>> recortar_sin_cita(std::string_view texto,
                                                                                  const std::vector<Cita>& citas);

// The general review, then (new mode) the trim of uncited data, reported as one more action.
revision_final::Revisada revisar(bool nuevo, std::string_view texto, const revision_final::Fuente& fuente,
                                 const std::vector<Cita>& citas, const Material& material);

}  // namespace agente_nuevo
