// JSON written inside free text, as engines answer: the first object of an answer, found by a byte scan that knows
// JSON strings, so that prose around it and braces inside its strings do not matter. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace json_texto {

// The first JSON object of a text: from its first '{' to the brace that closes it, braces inside JSON strings not
// counted (a backslash inside a string skips the next byte). Nothing when there is no '{' or it is never closed.
// Only the first '{' is tried: a broken first object is not followed by a search for a later one.
std::optional<std::string_view> primer_objeto(std::string_view texto);

// Where the object that opens at `inicio` (a '{') closes: the index just past its closing brace, braces inside JSON
// strings not counted. Nothing when the text ends first, or `tope` bytes from `inicio` do.
std::optional<std::size_t> fin_del_objeto(std::string_view texto, std::size_t inicio,
                                          std::size_t tope = std::string_view::npos);

}  // namespace json_texto
