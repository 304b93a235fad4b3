/*
 * Cuts a JSON object out of free text by counting braces outside strings. The finder picks the
 * first opening brace and the scanner returns the matching end; the result is balanced but not
 * checked as JSON.
 */
#include "base/json_texto.h"

#include <cstddef>

namespace json_texto {

std::optional<std::size_t> fin_del_objeto(std::string_view texto, std::size_t inicio, std::size_t tope) {
  // Comparing with the remaining length keeps a huge `tope`, such as the default, from overflowing
  // the sum; `inicio` must not exceed the text's size.
  const std::size_t fin = tope >= texto.size() - inicio ? texto.size() : inicio + tope;
  std::size_t hondo = 0;
  bool en_cadena = false, escapado = false;
  // Byte by byte: none of the ASCII characters looked at can be part of a multi-byte UTF-8 sequence.
  for (std::size_t i = inicio; i < fin; ++i) {
    const char c = texto[i];
    if (en_cadena) {
      if (escapado) {
        escapado = false;
      } else if (c == '\\') {
        escapado = true;
      } else if (c == '"') {
        en_cadena = false;
      }
    } else if (c == '"') {
      en_cadena = true;
    } else if (c == '{') {
      // `{"a":{}}` counts 1, 2, 1, 0.
      ++hondo;
    } else if (c == '}' && --hondo == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> primer_objeto(std::string_view texto) {
  const std::size_t inicio = texto.find('{');
  if (inicio == std::string_view::npos) return std::nullopt;
  const auto fin = fin_del_objeto(texto, inicio);
  if (!fin) return std::nullopt;
  return texto.substr(inicio, *fin - inicio);
}

}  // namespace json_texto
