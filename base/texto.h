// How the store reads statements: white space between words, and the short quote of a statement that refusal
// texts carry. Built on the one UTF-8 decoder (base/utf8.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tl_db::texto {

// The text without leading Unicode white space.
std::string_view sin_blancos_al_inicio(std::string_view texto);
// How many bytes lead the text before its first Unicode white space (all of them when there is none).
std::size_t hasta_blanco(std::string_view texto);
// The statement as refusals quote it: surrounding white space removed, then its first 80 characters.
std::string citar(std::string_view sql);

}  // namespace tl_db::texto
