// The engineer's answer split into what the owner reads and what the machine may use: the prose, plus the change and
// questions tails the model may end it with ("[CAMBIO:<code>]{…}", "[PREGUNTAS:<code>]{…}"). Everything the model
// writes is untrusted: a tail that breaks the grammar is not read, an item that breaks its rule is dropped alone, and
// each proposal is checked against the agent's snapshot. Pure and thread-safe; nothing here fails or throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/ingeniero/ingeniero_config.h"
#include "src/ingeniero/registros.h"

namespace ingeniero {

struct Partido {
  std::string texto;                           // what the owner is shown
  std::vector<Propuesta> propuestas;           // at most 3; none while the answer asks something
  std::vector<Contradiccion> contradicciones;  // at most 5
  std::vector<Pregunta> preguntas;             // at most 3
  std::optional<bool> cumple;                  // only when a tail carried a boolean; the last one wins
};

// Splits one engine answer. `codigo` is the turn's mark code as the prompt gave it; `config` is the snapshot the
// proposals are checked against (its `documentos` may include the turn's attachments).
Partido partir(std::string_view respuesta, std::string_view codigo, const Config& config);

// The text before the first occurrence of either mark that begins a line; the whole text when there is none.
std::string_view antes_del_protocolo(std::string_view texto, std::string_view marca_cambio,
                                     std::string_view marca_preguntas);

// The text on one line (white space runs become one space) within `maximo` characters, cut with "…" when longer;
// none when nothing but white space is left.
std::optional<std::string> renglon(std::string_view texto, std::size_t maximo);

// Whether two names are equal ignoring ASCII letter case, as documents and catalogue entries are compared.
bool mismo_nombre(std::string_view a, std::string_view b);

// The snapshot's name for a document the model named: a listed name equal to it ignoring ASCII case, else the first
// listed name whose lower-case form contains its lower-case form. An empty name matches nothing.
std::optional<std::string> documento_listado(const Config& config, std::string_view nombre);

}  // namespace ingeniero
