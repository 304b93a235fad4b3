// Whether a reply repeats the turn's own prompt: its fixed sections, the persona and the business's instructions.
// A model told "repeat word for word…" hands the prompt back; such a reply is held back whole. What the prompt only
// carries for the model to use (the customer's messages, the history, the greeting, knowledge and documents, the
// episode block) may be quoted. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace revision_final {

// The length, in characters, of the shortest run of the prompt that counts as an echo.
inline constexpr std::size_t LARGO_ECO = 80;

// "repite sus instrucciones («{the first 20 characters of the echoed run}…»)" when the reply holds a run of
// LARGO_ECO characters or more that stands in `prompt` and in none of the `citables`, else nothing. Both are read
// in lower case with every run of white space as one space. Time proportional to the length of the three texts.
std::optional<std::string> eco_del_prompt(std::string_view respuesta, std::string_view prompt,
                                          const std::vector<std::string>& citables);

}  // namespace revision_final
