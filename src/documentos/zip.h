// The entries of a ZIP archive held in memory, read through its central directory without a ZIP library: the
// names and fields of each entry, and the bytes of one entry, stored or deflated. Shared by the Office readers
// (DOCX, XLSX), whose packages are ZIP archives. Sizes and method always come from the central directory, never
// from the local header. Pure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/documentos/extraccion.h"

namespace zip {

// The largest declared uncompressed size of one entry taken.
inline constexpr std::uint64_t MAXIMO_ENTRADA = 67108864;

struct Entrada {
  std::string_view nombre;  // a view into the archive's bytes
  std::uint32_t metodo = 0, comprimido = 0, descomprimido = 0, local = 0;
};

// The central directory's entries in their order, and by name: a package may name thousands of parts, each looked
// up many times.
struct Directorio {
  std::vector<Entrada> entradas;
  std::unordered_map<std::string_view, std::size_t> por_nombre;  // the first entry of a repeated name
};

// The central directory. `ausente` is the detail given when the archive has no entries.
std::expected<Directorio, extraccion::Fallo> directorio(std::string_view archivo, std::string_view ausente);

// The entry named exactly `nombre` (case included), or none.
const Entrada* buscar(const Directorio& directorio, std::string_view nombre);

// An Office package: its directory and its main part, the entry named `principal`. `NoEs` for `formato` when the
// bytes do not begin as a ZIP; `Danado` when the directory cannot be read or has no such entry.
struct Paquete {
  Directorio directorio;
  const Entrada* principal = nullptr;  // into `directorio`
};
std::expected<Paquete, extraccion::Fallo> paquete(std::string_view archivo, extraccion::Formato formato,
                                                  std::string_view principal);

// The bytes of one entry: its declared size checked against MAXIMO_ENTRADA, its local header, then stored or
// inflated.
std::expected<std::string, extraccion::Fallo> leer(std::string_view archivo, const Entrada& entrada);

}  // namespace zip
