/*
 * Splits text in one pass over its code points, copying nothing, so the views last only as long as
 * the text.
 */
#include "src/habilidades/palabras.h"

#include "base/utf8.h"

namespace habilidades {

std::vector<std::string_view> entre_blancos(std::string_view texto) {
  std::vector<std::string_view> palabras;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t antes = i;
    if (utf8::es_blanco(utf8::siguiente(texto, i))) {
      // In "a  b" the second blank starts at 2, where `inicio` already is, so no empty word is
      // added.
      if (antes > inicio) palabras.push_back(texto.substr(inicio, antes - inicio));
      inicio = i;
    }
  }
  if (texto.size() > inicio) palabras.push_back(texto.substr(inicio));
  return palabras;
}

}  // namespace habilidades
