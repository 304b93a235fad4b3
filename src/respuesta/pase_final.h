// The small text pieces of the reply brain's final pass: the catalogue lines of the turn material, the texts the
// citations are tested against, the byte positions used when reading a written number, the amounts quoted in the
// citations, the keywords of a configuration rule, and the four patterns that find where an answer's sources block
// begins and tidy the spacing of a trimmed reply. Pure and thread-safe; the patterns are compiled once, on first
// use, and shared read-only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/patron.h"
#include "src/respuesta/agente_nuevo.h"
#include "src/respuesta/material.h"

namespace agente_nuevo {

// One entry of an answer's sources block.
struct Cita {
  std::string frase;   // the answer's sentence, as the model copied it
  std::string fuente;  // the entry that holds the quotation (corrected once validated)
  std::string cita;    // the literal quotation
  bool operator==(const Cita&) const = default;
};

// One line per listed entry, in order: "- {name} ({n} caracteres)", or for the "Customer Journey" already whole in
// the instructions "- Customer Journey (ya está entero en tus instrucciones: se puede buscar, no hace falta
// leerlo)".
std::vector<std::string> lineas_del_catalogo(const Material& material);
// Those lines joined with line feeds.
std::string lista_del_catalogo(const Material& material);

// Every entry's name with its text in the canonical comparison form, in order.
std::vector<std::pair<std::string, std::string>> textos_de_citas(const Material& material);

// The byte positions in [desde, hasta) of `texto` whose byte is not a space, in increasing order.
std::vector<std::size_t> posiciones_sin_espacio(std::string_view texto, std::size_t desde, std::size_t hasta);

// The amounts of each citation's quoted passage, citation by citation, in the order found.
std::vector<Cantidad> cantidades_de_citas(std::span<const Cita> citas);

// The words lower-cased, without those of fewer than 5 characters and the stop words; order and repeats kept.
std::vector<std::string> palabras_clave(std::span<const std::string> palabras);

// Where an answer's sources begin: the earlier of the marker and the bare block, or nothing. A failed search
// (a pattern out of its limits) is an error text.
std::expected<std::optional<std::size_t>, std::string> inicio_de_fuentes(std::string_view respuesta);

// A reply's spacing after sentences were removed: runs of two or more white space characters without a line feed
// become one space, three or more line feeds become two, and the ends are trimmed.
std::expected<std::string, std::string> ordenar_espacios(std::string_view texto);

namespace recortar_sin_cita_re {
// Three or more line feeds in a row.
const patron::Patron& SALTOS();
// Two or more white space characters in a row, none a line feed.
const patron::Patron& ESP();
}  // namespace recortar_sin_cita_re
namespace bloque_fuentes_re {
// The start of a sources block written as JSON, with or without a code fence before it.
const patron::Patron& R();
}  // namespace bloque_fuentes_re
namespace marca_fuentes_re {
// The sources marker "<<<FUENTES>>>" in any case, with optional white space inside the brackets.
const patron::Patron& R();
}  // namespace marca_fuentes_re

}  // namespace agente_nuevo
