// The reading budget the document tests give the reader.
#pragma once

#include <chrono>

#include "src/documentos/plazo.h"

namespace prueba_documentos {

// The owner's budget, except under AddressSanitizer: its reader runs many times slower than the one an owner runs,
// so a hostile file that reads in time on theirs would be judged slow there. The budget itself is tested on its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::nanoseconds PLAZO_DE_LECTURA = std::chrono::minutes(10);
#else
inline constexpr std::chrono::nanoseconds PLAZO_DE_LECTURA = extraccion::PLAZO;
#endif

}  // namespace prueba_documentos
