// Office packages made in memory: stored (uncompressed) entries, each with its local header, then the central
// directory and the end record, nothing else. Enough for the readers, and small enough to show each field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace prueba_documentos {

// Writes `v` little-endian in `bytes` bytes at `pos`.
inline void poner(std::string& b, std::size_t pos, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A ZIP of the entries (name, bytes) in the given order.
inline std::string zip_almacenado(const std::vector<std::pair<std::string, std::string>>& partes) {
  std::string b, directorio;
  for (const auto& [nombre, datos] : partes) {
    const std::size_t local = b.size();
    std::string cabecera = std::string("PK\x03\x04", 4) + std::string(26, '\0');
    poner(cabecera, 26, static_cast<std::uint32_t>(nombre.size()), 2);
    b += cabecera + nombre + datos;
    std::string entrada = std::string("PK\x01\x02", 4) + std::string(42, '\0');
    poner(entrada, 20, static_cast<std::uint32_t>(datos.size()), 4);
    poner(entrada, 24, static_cast<std::uint32_t>(datos.size()), 4);
    poner(entrada, 28, static_cast<std::uint32_t>(nombre.size()), 2);
    poner(entrada, 42, static_cast<std::uint32_t>(local), 4);
    directorio += entrada + nombre;
  }
  const std::size_t cd = b.size();
  b += directorio;
  std::string fin = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  poner(fin, 10, static_cast<std::uint32_t>(partes.size()), 2);
  poner(fin, 16, static_cast<std::uint32_t>(cd), 4);
  return b + fin;
}

inline std::string docx_almacenado(const std::string& documento_xml) {
  return zip_almacenado({{"word/document.xml", documento_xml}});
}

}  // namespace prueba_documentos
