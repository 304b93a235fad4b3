#include "base/utf8.h"

#include <cstdint>
#include <cstring>

#include "base/unicode.h"

#include "base/hex.h"

namespace utf8 {
namespace {

constexpr char32_t REEMPLAZO = 0xFFFD;
// What `leer` gives for an invalid sequence: no code point has this value.
constexpr char32_t INVALIDO = 0xFFFFFFFF;

// The code point at `i`, or INVALIDO; moves `i` past the code point, or past the invalid sequence's maximal subpart.
char32_t leer(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i++]);
  if (b0 < 0x80) return b0;
  int largo;
  char32_t cp;
  std::uint8_t min = 0x80, max = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    largo = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    largo = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) min = 0xA0;  // no overlongs
    if (b0 == 0xED) max = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    largo = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) min = 0x90;  // no overlongs
    if (b0 == 0xF4) max = 0x8F;  // nothing above U+10FFFF
  } else {
    return INVALIDO;
  }
  for (int k = 0; k < largo; ++k) {
    if (i >= s.size()) return INVALIDO;
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < min || b > max) return INVALIDO;
    min = 0x80, max = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

bool valido(std::string_view texto) {
  for (std::size_t i = 0; i < texto.size();) {
    // Eight ASCII bytes at a time: most text the program checks is mostly ASCII.
    std::uint64_t ocho;
    if (i + 8 <= texto.size() && (std::memcpy(&ocho, texto.data() + i, 8), (ocho & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (leer(texto, i) == INVALIDO) return false;
  }
  return true;
}

std::string reparar(std::string_view texto) {
  if (valido(texto)) return std::string(texto);
  std::string s;
  s.reserve(texto.size() + 8);
  for (std::size_t i = 0; i < texto.size();) agregar(s, siguiente(texto, i));
  return s;
}

namespace {

// The value of the four hexadecimal digits at `i`, or -1 when they are not four hexadecimal digits.
long hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int d = hex::digito(s[k]);
    if (d < 0) return -1;
    v = (v << 4) | d;
  }
  return v;
}

// The surrogate value of a "\\uXXXX" escape at `i`, or -1.
long surrogado_en(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  const long v = hex4(s, i + 2);
  return v >= 0xD800 && v <= 0xDFFF ? v : -1;
}

}  // namespace

std::string reparar_escapes_json(std::string_view json) {
  std::string r;
  r.reserve(json.size());
  bool en_texto = false;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!en_texto || c != '\\') {
      if (c == '"') en_texto = !en_texto;
      r += c;
      ++i;
      continue;
    }
    const long v = surrogado_en(json, i);
    if (v < 0) {
      // Any other escape goes through whole, so that an escaped backslash never starts one of its own.
      r.append(json.substr(i, 2));
      i += 2;
      continue;
    }
    const long siguiente_v = surrogado_en(json, i + 6);
    if (v <= 0xDBFF && siguiente_v >= 0xDC00) {
      r.append(json.substr(i, 12));
      i += 12;
    } else {
      r += "\\ufffd";
      i += 6;
    }
  }
  return r;
}

char32_t siguiente(std::string_view texto, std::size_t& i) {
  const char32_t cp = leer(texto, i);
  return cp == INVALIDO ? REEMPLAZO : cp;
}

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

bool es_blanco(char32_t cp) { return unicode::es_blanco(cp); }

// Both cuts below end on a code point's boundary, where decoding the piece alone reads what decoding the whole
// read: so a piece with no invalid sequence is taken as bytes, and only a damaged one is decoded again.
std::string_view sin_blancos_al_final(std::string_view texto) {
  while (!texto.empty()) {
    std::size_t j = texto.size() - 1;
    while (j > 0 && (static_cast<unsigned char>(texto[j]) & 0xC0) == 0x80) --j;
    std::size_t k = j;
    if (!es_blanco(leer(texto, k))) break;
    texto = texto.substr(0, j);
  }
  return texto;
}

std::string recortar(std::string_view texto) {
  std::size_t i = 0, ini = texto.size(), fin = 0;
  bool limpio = true;
  while (i < texto.size()) {
    const std::size_t antes = i;
    const char32_t cp = leer(texto, i);
    if (cp == INVALIDO) limpio = false;
    if (es_blanco(cp)) continue;
    if (ini == texto.size()) ini = antes;
    fin = i;
  }
  if (fin <= ini) return {};
  const std::string_view medio = texto.substr(ini, fin - ini);
  return limpio ? std::string(medio) : reparar(medio);
}

std::size_t caracteres(std::string_view texto) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < texto.size(); ++n) (void)siguiente(texto, i);
  return n;
}

std::string cortar(std::string_view texto, std::size_t caracteres) {
  std::size_t i = 0, n = 0;
  bool limpio = true;
  for (; i < texto.size() && n < caracteres; ++n) {
    if (leer(texto, i) == INVALIDO) limpio = false;
  }
  const std::string_view parte = texto.substr(0, i);
  return limpio ? std::string(parte) : reparar(parte);
}

std::string minusculas_de(std::u32string_view cps) { return codificar(unicode::minusculas(cps)); }

std::string minusculas(std::string_view texto) {
  for (char c : texto) {
    if (static_cast<unsigned char>(c) >= 0x80) return minusculas_de(decodificar(texto));
  }
  return unicode::minusculas_ascii(texto);
}

}  // namespace utf8
