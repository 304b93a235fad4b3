#include "src/canal/qr.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace qr {
namespace {

constexpr std::uint32_t MARGEN = 4;

bool partes_validas(std::string_view texto) {
  std::size_t partes = 0;
  while (true) {
    const std::size_t coma = texto.find(',');
    if (texto.substr(0, coma).empty()) return false;
    ++partes;
    if (coma == std::string_view::npos) break;
    texto.remove_prefix(coma + 1);
  }
  return partes >= 4;
}

}  // namespace

std::optional<Matriz> matriz(std::string_view texto) {
  if (texto.empty() || texto.size() > 2953 || !partes_validas(texto)) return std::nullopt;
  const std::string copia(texto);
  // Version 0 lets the library pick the smallest version; its mode split keeps digit and upper-case runs compact.
  // A text with a NUL byte cannot go through the string interface, so it is encoded as bytes throughout.
  QRcode* crudo = copia.find('\0') == std::string::npos
                      ? QRcode_encodeString(copia.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1)
                      : QRcode_encodeData(static_cast<int>(copia.size()),
                                          reinterpret_cast<const unsigned char*>(copia.data()), 0, QR_ECLEVEL_L);
  if (crudo == nullptr) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> codigo(crudo, QRcode_free);
  const auto ancho = static_cast<std::uint32_t>(codigo->width);
  Matriz m;
  m.lado = ancho + 2 * MARGEN;
  m.modulos.assign(static_cast<std::size_t>(m.lado) * m.lado, false);
  for (std::uint32_t r = 0; r < ancho; ++r) {
    for (std::uint32_t c = 0; c < ancho; ++c) {
      // Bit 0 of each byte is the module's colour; the other bits describe its role in the symbol.
      if (codigo->data[r * ancho + c] & 1) m.modulos[(r + MARGEN) * m.lado + (c + MARGEN)] = true;
    }
  }
  return m;
}

}  // namespace qr
