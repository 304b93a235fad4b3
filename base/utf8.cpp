#include "base/utf8.h"

#include <array>

#include <utf8proc.h>

#include "base/texto.h"

// One decoder for the whole program: the store library's, which the application library may use.
namespace utf8 {
namespace {

utf8proc_category_t categoria(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

// Approximations of the Unicode Cased and Case_Ignorable properties, as the Final_Sigma rule reads them.
bool con_caso(char32_t cp) {
  const auto c = categoria(cp);
  const auto i = static_cast<utf8proc_int32_t>(cp);
  return c == UTF8PROC_CATEGORY_LU || c == UTF8PROC_CATEGORY_LL || c == UTF8PROC_CATEGORY_LT ||
         utf8proc_tolower(i) != i || utf8proc_toupper(i) != i;
}

bool ignora_caso(char32_t cp) {
  constexpr std::array<char32_t, 15> PUNTUACION{0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x5F4,  0x2018, 0x2019,
                                                0x2024, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
  const auto c = categoria(cp);
  if (c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
      c == UTF8PROC_CATEGORY_LM || c == UTF8PROC_CATEGORY_SK) {
    return true;
  }
  for (char32_t p : PUNTUACION) {
    if (cp == p) return true;
  }
  return false;
}

// Final_Sigma: a cased letter before (case-ignorables skipped) and none after.
bool sigma_final(std::u32string_view cps, std::size_t i) {
  std::size_t j = i;
  bool antes = false;
  while (j > 0) {
    const char32_t c = cps[--j];
    if (ignora_caso(c)) continue;
    antes = con_caso(c);
    break;
  }
  if (!antes) return false;
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    if (ignora_caso(cps[k])) continue;
    return !con_caso(cps[k]);
  }
  return true;
}

}  // namespace


// Replacement only ever changes invalid input: a valid text comes back byte for byte.
bool valido(std::string_view texto) { return tl_db::texto::reparar(texto) == texto; }

std::string reparar(std::string_view texto) { return tl_db::texto::reparar(texto); }

std::vector<char32_t> decodificar(std::string_view texto) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  return {cps.begin(), cps.end()};
}

void agregar(std::string& destino, char32_t cp) { tl_db::texto::agregar(destino, cp); }

std::string recortar(std::string_view texto) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  std::size_t ini = 0, fin = cps.size();
  while (ini < fin && tl_db::texto::es_blanco(cps[ini])) ++ini;
  while (fin > ini && tl_db::texto::es_blanco(cps[fin - 1])) --fin;
  return tl_db::texto::codificar(std::u32string_view(cps).substr(ini, fin - ini));
}

std::string cortar(std::string_view texto, std::size_t caracteres) {
  const std::u32string cps = tl_db::texto::decodificar(texto);
  return tl_db::texto::codificar(std::u32string_view(cps).substr(0, caracteres));
}

std::string minusculas_de(std::u32string_view cps) {
  std::string s;
  s.reserve(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0x130) {  // İ: the one unconditional mapping to two characters
      s += 'i';
      tl_db::texto::agregar(s, 0x307);
    } else if (cp == 0x3A3) {
      tl_db::texto::agregar(s, sigma_final(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      tl_db::texto::agregar(s, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
  }
  return s;
}

std::string minusculas(std::string_view texto) { return minusculas_de(tl_db::texto::decodificar(texto)); }

bool es_blanco(char32_t cp) { return tl_db::texto::es_blanco(cp); }

}  // namespace utf8
