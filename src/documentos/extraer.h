// Reading a whole document held in memory: the size limit first, then the format recognised from its content (an
// Office package by the parts it holds), declared type and name, then the reader of that format. Pure.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "src/documentos/extraccion.h"
#include "src/documentos/plazo.h"

namespace extraccion {

// The format of a file by content first, then declared type, then extension; none when nothing matches.
std::optional<Formato> detectar(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre);

// Reads a whole file: `tipo_declarado` is the MIME type that came with it (may be empty), `nombre` its name as
// uploaded (may hold a path). The size is checked before any parsing; a reading that uses more than `plazo` of
// processor time stops with `Lento`.
Resultado extraer(std::string_view bytes, std::string_view tipo_declarado, std::string_view nombre,
                  std::chrono::nanoseconds plazo = PLAZO);

}  // namespace extraccion
