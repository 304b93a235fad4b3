// Standard Base64 (RFC 4648 alphabet, with padding), for bytes that travel inside text: images in an engine's
// request, e-mail bodies and headers, SMTP credentials. Pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

// The encoding of the bytes on one line, without line breaks; the empty text for no bytes.
std::string codificar(std::string_view datos);

// The bytes of a strict encoding: whole groups of four alphabet characters, padding only at the end, no line
// breaks and no bits left over; nothing for any other text (signatures and keys are read with it, so a sloppy
// text is refused rather than guessed at).
std::optional<std::string> decodificar(std::string_view texto);

}  // namespace base64
