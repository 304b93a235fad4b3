// The text of the main document part of a DOCX file held in memory, read without a ZIP or XML library: the entry
// "word/document.xml" found through the ZIP central directory, taken stored or deflated, and scanned for the
// contents of its text elements, with line breaks for paragraphs and breaks and tabs for tab elements. Headers,
// footers, notes and comments are not read. Pure.
#pragma once

#include <string>
#include <string_view>

#include "src/documentos/extraccion.h"

namespace docx {

// The largest declared uncompressed size of the document part.
inline constexpr std::uint64_t MAXIMO_DOCUMENTO = 67108864;

extraccion::Resultado docx(std::string_view bytes);

// The text runs of a WordprocessingML document, before normalisation; invalid UTF-8 is repaired and entities are
// decoded once.
std::string texto_de_xml(std::string_view xml);

}  // namespace docx
