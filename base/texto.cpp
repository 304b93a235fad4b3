/*
 * Scans statement text one whole code point at a time, so no cut falls inside a character.
 */
#include "base/texto.h"

#include "base/utf8.h"

namespace tl_db::texto {

std::string_view sin_blancos_al_inicio(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    // `j` reads ahead, so that `i` still marks where the character that stops the loop begins.
    std::size_t j = i;
    if (!utf8::es_blanco(utf8::siguiente(texto, j))) break;
    i = j;
  }
  return texto.substr(i);
}

std::size_t hasta_blanco(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t j = i;
    if (utf8::es_blanco(utf8::siguiente(texto, j))) break;
    i = j;
  }
  return i;
}

std::string citar(std::string_view sql) { return utf8::cortar(utf8::recortar(sql), 80); }

}  // namespace tl_db::texto
