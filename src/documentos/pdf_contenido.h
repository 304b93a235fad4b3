// The text of one page's content streams: the text-showing operators are followed with the text and graphics state
// they depend on (text and line matrices, the current transformation, font and size, spacing), so that the gap
// before each string is measured in the current text space against the font size: a gap of more than 0.12 of the
// font size is a space, a move of more than half the font size across the baseline is a line break, and kerning
// inside a word is neither. q and Q save and restore the transformation and the whole text state (font and size,
// character and word spacing, horizontal scaling, leading and rise). A line's strings, and the words that gaps inside
// a string part, are put in their order along its baseline where the stream draws them out of it. Form XObjects that
// the content draws are entered (their matrix, their own resources, nested at most PROFUNDIDAD_FORMAS deep and never
// one inside itself); image XObjects, annotations and form fields are not. Every decoded form and all the text
// produced are charged to the document's budget, and once it is spent the reading stops; forms drawn again run at
// most MAXIMO_OPERADORES_REPETIDOS operators per document. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/documentos/pdf_fuentes.h"
#include "src/documentos/pdf_objetos.h"
#include "src/documentos/pdf_presupuesto.h"

namespace pdf {

class Interprete;

// Forms drawn inside forms deeper than this are not entered.
inline constexpr int PROFUNDIDAD_FORMAS = 16;

// Operators that drawing forms again may run in one document. A form's first drawing costs what its decoded
// content (charged to the budget) holds; drawing it again only repeats text the document already gave, but a few
// forms that each draw the next many times would repeat it without end. Past the bound a form already drawn is not
// drawn again (counted as a part not read).
inline constexpr std::uint64_t MAXIMO_OPERADORES_REPETIDOS = 1048576;

// One form XObject as it is drawn.
struct Forma {
  std::optional<std::string> datos;  // its decoded content; none when it cannot be decoded
  std::array<double, 6> matriz{1, 0, 0, 1, 0, 0};
  std::optional<std::string_view> recursos;  // its own resources, if it has them
  bool preparada = false;                    // decoded, with its matrix and resources read: on its first drawing
  bool dibujada = false;
};

// The form XObjects of one document, each decoded once however often it is drawn.
struct Formas {
  std::map<std::uint64_t, Forma> por_numero;
  // The objects that the names of each resources dictionary's /XObject stand for, read once per resources text.
  std::map<std::pair<const char*, std::size_t>, std::map<std::string, std::uint64_t, std::less<>>> por_recursos;
  std::uint64_t repetidos = MAXIMO_OPERADORES_REPETIDOS;
};

// What a page's content needs to enter the forms it draws: the index, the document's fonts and forms, and the page's
// resources. All must outlive the reader.
struct Recursos {
  const Indice& indice;
  Fuentes& fuentes;
  Formas& formas;
  std::optional<std::string_view> pagina;
};

// The content streams of one page read in turn, the state (operands waiting for their operator included) carried
// from one to the next as if they were one stream: streams divide only between tokens. The counter and the budget
// must outlive it; once the budget is spent (see Presupuesto::agotado) nothing more is read.
class LectorDeContenido {
 public:
  LectorDeContenido(const Recursos& recursos, std::uint64_t& partes_sin_leer, Presupuesto& presupuesto);
  ~LectorDeContenido();
  LectorDeContenido(const LectorDeContenido&) = delete;
  LectorDeContenido& operator=(const LectorDeContenido&) = delete;

  void leer(std::string_view flujo);
  // The page's text, before normalisation.
  std::string texto() &&;

 private:
  std::unique_ptr<Interprete> interprete_;
};

// The text of one content stream drawn with the given fonts and no forms, before normalisation. Strings shown in
// unreadable fonts are counted in `partes_sin_leer`.
std::string texto_de_contenido(std::string_view contenido, const TablaDeFuentes& fuentes,
                               std::uint64_t& partes_sin_leer);

}  // namespace pdf
