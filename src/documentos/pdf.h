// The text of a PDF file held in memory, read without any PDF library: every object found by its header (the
// cross-reference table is never trusted), object streams unpacked, the page tree walked, and each page's content
// streams interpreted with its fonts, the form XObjects they draw entered with their own matrix and resources (see
// pdf_contenido.h); a word hyphenated at a line's end is joined again. A file whose text layer holds too little
// gives its page images for OCR instead. An encrypted file is opened with the empty password, as one that only an
// owner password restricts is; one that asks for a password to be opened is refused. One budget per document bounds
// what decoding may add and the text its strings may produce: past it the file is a bomb. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "src/documentos/extraccion.h"
#include "src/documentos/pdf_imagenes.h"
#include "src/documentos/pdf_objetos.h"

namespace pdf {

// Nodes deeper than this below the root of the page tree are not visited.
inline constexpr int PROFUNDIDAD_MAXIMA = 64;

extraccion::Resultado pdf(std::string_view bytes);

// Whether the file declares an /Encrypt entry whose value is a dictionary or an indirect reference: an encrypted
// file, which is read only if the empty password opens it.
bool cifrado(std::string_view bytes);

// Walks the page tree from object `numero`, appending every page with the resources it inherits.
void recorrer(const Indice& indice, std::uint64_t numero, std::optional<std::string_view> heredados, int profundidad,
              std::set<std::uint64_t>& visitados, std::vector<Pagina>& paginas);

}  // namespace pdf
