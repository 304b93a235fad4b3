// Words as the skills read them: the runs of text between Unicode white space.
#pragma once

#include <string_view>
#include <vector>

namespace habilidades {

// The maximal runs without Unicode white space, as views into `texto`, which must be valid UTF-8.
std::vector<std::string_view> entre_blancos(std::string_view texto);

}  // namespace habilidades
