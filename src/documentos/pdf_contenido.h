// The text of one page's content streams: the text-showing operators are followed with the text and graphics state
// they depend on (text and line matrices, the current transformation, font and size, spacing), so that the gap
// before each string is measured in the current text space against the font size: a gap of more than 0.12 of the
// font size is a space, a move of more than half the font size across the baseline is a line break, and kerning
// inside a word is neither. A line's strings, and the words that gaps inside a string part, are put in their order
// along its baseline where the stream draws them out of it. Nothing else of the page is entered. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "src/documentos/pdf_fuentes.h"

namespace pdf {

class Interprete;

// The content streams of one page read in turn, the state (operands waiting for their operator included) carried
// from one to the next as if they were one stream: streams divide only between tokens. The font table and the
// counter must outlive it.
class LectorDeContenido {
 public:
  LectorDeContenido(const std::map<std::string, const Fuente*>& fuentes, std::uint64_t& partes_sin_leer);
  ~LectorDeContenido();
  LectorDeContenido(const LectorDeContenido&) = delete;
  LectorDeContenido& operator=(const LectorDeContenido&) = delete;

  void leer(std::string_view flujo);
  // The page's text, before normalisation.
  std::string texto() &&;

 private:
  std::unique_ptr<Interprete> interprete_;
};

// The text of one content stream, before normalisation. Strings shown in unreadable fonts are counted in
// `partes_sin_leer`.
std::string texto_de_contenido(std::string_view contenido, const std::map<std::string, const Fuente*>& fuentes,
                               std::uint64_t& partes_sin_leer);

}  // namespace pdf
