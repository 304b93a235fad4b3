// The text of an Excel workbook (XLSX) held in memory, read without a ZIP or XML library: the shared strings, then
// each worksheet in the workbook's order, one line per row with its cells separated by tabs (shared and inline
// strings, formula results, booleans and numbers as written) and a blank line between sheets. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/extraccion.h"

namespace xlsx {

extraccion::Resultado xlsx(std::string_view bytes);

// The items of a shared strings part, each one the text of its runs joined.
std::vector<std::string> cadenas_compartidas(std::string_view xml);

// The rows of a worksheet part as text, before normalisation.
std::string texto_de_hoja(std::string_view xml, const std::vector<std::string>& compartidas);

}  // namespace xlsx
