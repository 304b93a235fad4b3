// The QR code that links the WhatsApp account, as a module matrix the interface draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qr {

struct Matriz {
  std::uint32_t lado = 0;     // modules per side: the code's width plus a 4-module quiet zone on each side
  std::vector<bool> modulos;  // lado × lado, row-major, true for a dark module
};

// The linking text (1 to 2,953 bytes, at least 4 comma-separated parts, none empty) encoded at error-correction
// level L in the smallest version that holds it; nothing for any other text or when encoding fails.
std::optional<Matriz> matriz(std::string_view texto);

}  // namespace qr
