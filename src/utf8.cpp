#include "src/utf8.h"

namespace utf8 {
namespace {

constexpr char32_t REEMPLAZO = 0xFFFD;

// Decodes one sequence at texto[i]; returns its length, or 0 when it is not well-formed.
size_t secuencia(std::string_view texto, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(texto[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t largo;
  char32_t minimo;
  if (c >= 0xC2 && c <= 0xDF) {
    largo = 2, minimo = 0x80, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    largo = 3, minimo = 0x800, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    largo = 4, minimo = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + largo > texto.size()) return 0;
  for (size_t k = 1; k < largo; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return largo;
}

}  // namespace

bool valido(std::string_view texto) {
  char32_t cp;
  for (size_t i = 0; i < texto.size();) {
    size_t n = secuencia(texto, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::vector<char32_t> decodificar(std::string_view texto) {
  std::vector<char32_t> cps;
  cps.reserve(texto.size());
  char32_t cp;
  for (size_t i = 0; i < texto.size();) {
    size_t n = secuencia(texto, i, cp);
    if (n == 0) {
      cps.push_back(REEMPLAZO);
      ++i;
    } else {
      cps.push_back(cp);
      i += n;
    }
  }
  return cps;
}

void agregar(std::string& destino, char32_t cp) {
  if (cp < 0x80) {
    destino += static_cast<char>(cp);
  } else if (cp < 0x800) {
    destino += static_cast<char>(0xC0 | (cp >> 6));
    destino += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    destino += static_cast<char>(0xE0 | (cp >> 12));
    destino += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    destino += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    destino += static_cast<char>(0xF0 | (cp >> 18));
    destino += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    destino += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    destino += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string reparar(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (char32_t cp : decodificar(texto)) agregar(r, cp);
  return r;
}

}  // namespace utf8
