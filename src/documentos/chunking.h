// Cuts a document's text into the chunks that are stored, embedded and retrieved: chunks follow paragraphs, hold
// about 1,200 characters, repeat the last words (up to 200 characters) of the chunk before after a size break or a
// hard cut, split long paragraphs at line ends (a line longer than a chunk at its sentence ends), cut what is still
// too long at a line end, else a word end, and never pass 1,600 characters but for a short last piece of fewer
// than 80. Linear in the text. Characters are Unicode scalar values; white space is the Unicode White_Space set. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chunking {

// The chunks of the text in order; none when it is empty or only white space.
std::vector<std::string> partir(std::string_view texto);

// The last `n` characters of the text, starting at a word when they hold a space; the whole text when it is short.
std::string cola_de(std::string_view texto, std::size_t n);

}  // namespace chunking
