// Text helpers of the store library: UTF-8 decoding that never fails, Unicode white space, and the short quote of a
// statement that refusal texts carry.
#pragma once

#include <string>
#include <string_view>

namespace tl_db::texto {

// The code points of the text; every invalid UTF-8 sequence becomes one U+FFFD (maximal-subpart rule).
std::u32string decodificar(std::string_view texto);
void agregar(std::string& destino, char32_t cp);
std::string codificar(std::u32string_view cps);
// The text with every invalid sequence replaced by U+FFFD; valid text comes back unchanged.
std::string reparar(std::string_view texto);

// The Unicode White_Space property.
bool es_blanco(char32_t cp);
// The text without leading Unicode white space.
std::string_view sin_blancos_al_inicio(std::string_view texto);
// How many bytes lead the text before its first Unicode white space (all of them when there is none).
std::size_t hasta_blanco(std::string_view texto);
// The statement as refusals quote it: surrounding white space removed, then its first 80 characters.
std::string citar(std::string_view sql);

}  // namespace tl_db::texto
