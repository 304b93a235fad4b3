// The text of a DOCX file held in memory, read without a ZIP or XML library: the main document part
// "word/document.xml" found through the ZIP central directory, then its footnotes, endnotes, headers and footers,
// each part once. The XML is scanned for the contents of its text elements, with line breaks for paragraphs and
// breaks and tabs for tab elements; deleted text, the old place of a moved passage and the fallback copy of
// alternate content (a text box written twice) are not read. Comments are not read. Pure.
#pragma once

#include <string>
#include <string_view>

#include "src/documentos/extraccion.h"

namespace docx {

// The largest declared uncompressed size of one part.
inline constexpr std::uint64_t MAXIMO_DOCUMENTO = 67108864;

extraccion::Resultado docx(std::string_view bytes);

// The text runs of a WordprocessingML part, before normalisation; invalid UTF-8 is repaired and entities are
// decoded once.
std::string texto_de_xml(std::string_view xml);

}  // namespace docx
