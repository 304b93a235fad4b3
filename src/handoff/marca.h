// The hand-over mark an engine may write into its answer: at its start ("[PASAR_A_HUMANO]"), or anywhere in one of
// its looser forms. Pure; the patterns are compiled once per process and shared by every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace handoff {

inline constexpr std::string_view MARCA_INICIAL = "[PASAR_A_HUMANO]";

// When the answer starts with the mark (after leading white space): what follows it, trimmed.
std::optional<std::string> pide_humano(std::string_view respuesta);

// When the answer holds a mark anywhere: the answer with every mark removed, runs of spaces or tabs folded to one,
// trimmed. Line breaks stay.
std::optional<std::string> marca_a_mitad(std::string_view respuesta);

}  // namespace handoff
