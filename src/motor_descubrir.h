// Engine discovery: the places where an engine program may be installed, in search order, and the first of them
// that holds an executable. Reads no configuration, only the HOME and PATH texts the caller passes; nothing is
// cached, since installs and PATH may change at any time. Pure apart from one file-status query per candidate; any
// thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace motor {

// The usual installation folders, searched after PATH; "~/" stands for HOME.
inline constexpr std::array<std::string_view, 7> CARPETAS_DE_INSTALACION = {
    "~/.npm-global/bin", "~/.local/bin", "~/bin", "~/.codex/bin", "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

// The ordered candidate paths of the engine, without duplicates: each PATH entry, then the fixed folders, and for
// `codex` (exactly) the copies inside the ChatGPT desktop application.
std::vector<std::string> candidatas(std::string_view cli, std::string_view home, std::string_view path);

// The first candidate that is an executable regular file, or none.
std::optional<std::string> ubicar(std::string_view cli, std::string_view home, std::string_view path);

}  // namespace motor
