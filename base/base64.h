// Standard Base64 (RFC 4648 alphabet, with padding), for bytes that travel inside text: images in an engine's
// request, e-mail bodies and headers, SMTP credentials. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace base64 {

// The encoding of the bytes on one line, without line breaks; the empty text for no bytes.
std::string codificar(std::string_view datos);

}  // namespace base64
