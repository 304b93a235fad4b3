#include "base/texto.h"

#include <cstdint>

namespace tl_db::texto {
namespace {

constexpr char32_t REEMPLAZO = 0xFFFD;

// Decodes one code point at `i` and advances past it; an invalid sequence yields U+FFFD and advances past its
// maximal subpart only, so the bytes after it are read again.
char32_t siguiente(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i++]);
  if (b0 < 0x80) return b0;
  int largo;
  char32_t cp;
  std::uint8_t min = 0x80, max = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) min = 0xA0;
    if (b0 == 0xED) max = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) min = 0x90;
    if (b0 == 0xF4) max = 0x8F;  // nothing above U+10FFFF
  } else {
    return REEMPLAZO;
  }
  for (int k = 0; k < largo; ++k) {
    if (i >= s.size()) return REEMPLAZO;
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < min || b > max) return REEMPLAZO;
    min = 0x80, max = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::u32string decodificar(std::string_view texto) {
  std::u32string cps;
  cps.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) cps.push_back(siguiente(texto, i));
  return cps;
}

void agregar(std::string& d, char32_t cp) {
  if (cp < 0x80) {
    d += static_cast<char>(cp);
  } else if (cp < 0x800) {
    d += static_cast<char>(0xC0 | (cp >> 6));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    d += static_cast<char>(0xE0 | (cp >> 12));
    d += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    d += static_cast<char>(0xF0 | (cp >> 18));
    d += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    d += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string codificar(std::u32string_view cps) {
  std::string s;
  s.reserve(cps.size());
  for (char32_t cp : cps) agregar(s, cp);
  return s;
}

std::string reparar(std::string_view texto) {
  bool ascii = true;
  for (char c : texto) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(texto);
  std::string s;
  s.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) agregar(s, siguiente(texto, i));
  return s;
}

bool es_blanco(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view sin_blancos_al_inicio(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t j = i;
    if (!es_blanco(siguiente(texto, j))) break;
    i = j;
  }
  return texto.substr(i);
}

std::size_t hasta_blanco(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t j = i;
    if (es_blanco(siguiente(texto, j))) break;
    i = j;
  }
  return i;
}

std::string citar(std::string_view sql) {
  std::u32string cps = decodificar(sql);
  std::size_t inicio = 0, fin = cps.size();
  while (inicio < fin && es_blanco(cps[inicio])) ++inicio;
  while (fin > inicio && es_blanco(cps[fin - 1])) --fin;
  return codificar(std::u32string_view(cps).substr(inicio, std::min<std::size_t>(fin - inicio, 80)));
}

}  // namespace tl_db::texto
