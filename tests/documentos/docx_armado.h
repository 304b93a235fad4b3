// A DOCX made in memory: one stored (uncompressed) "word/document.xml" with its local header, its central
// directory entry and the end record, nothing else. Enough for the reader, and small enough to show each field.
#pragma once

#include <cstdint>
#include <string>

namespace prueba_documentos {

// Writes `v` little-endian in `bytes` bytes at `pos`.
inline void poner(std::string& b, std::size_t pos, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string docx_almacenado(const std::string& documento_xml) {
  const std::string nombre = "word/document.xml";
  std::string b = std::string("PK\x03\x04", 4) + std::string(26, '\0') + nombre + documento_xml;
  poner(b, 26, static_cast<std::uint32_t>(nombre.size()), 2);
  const std::size_t cd = b.size();
  std::string entrada = std::string("PK\x01\x02", 4) + std::string(42, '\0') + nombre;
  poner(entrada, 20, static_cast<std::uint32_t>(documento_xml.size()), 4);
  poner(entrada, 24, static_cast<std::uint32_t>(documento_xml.size()), 4);
  poner(entrada, 28, static_cast<std::uint32_t>(nombre.size()), 2);
  b += entrada;
  std::string fin = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  poner(fin, 10, 1, 2);
  poner(fin, 16, static_cast<std::uint32_t>(cd), 4);
  return b + fin;
}

}  // namespace prueba_documentos
