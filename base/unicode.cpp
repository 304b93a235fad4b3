/*
 * Answers questions about code points and maps whole texts through ICU. The property tests settle
 * ASCII by direct comparison and ask ICU for the rest. Whole-text mappings go from UTF-32 to
 * UTF-16, through `transformar`, which handles the output size and ICU's errors, and back to
 * UTF-32. `minuscula` skips that path and works in small stack buffers. A failure in a whole-text
 * mapping throws std::runtime_error, while `minuscula` gives the character back unchanged.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <stdexcept>

namespace unicode {
namespace {

// ICU's root locale: case mapping never depends on the user's language.
constexpr const char* RAIZ = "";

void a_utf16(std::u32string_view cps, std::u16string& destino) {
  destino.clear();
  destino.reserve(cps.size() + 8);
  for (char32_t cp : cps) {
    if (cp < 0x10000) {
      destino += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
      // give 0xDE00.
      cp -= 0x10000;
      destino += static_cast<char16_t>(0xD800 + (cp >> 10));
      destino += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
}

void de_utf16(const char16_t* u, std::size_t n, std::u32string& destino) {
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = u[i];
    // Only a high surrogate followed by a low one is joined, and `++i` consumes the second unit. A
    // lone surrogate passes through with its own value.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
    }
    destino += c;
  }
}

// 0xFFFFFFFF, which base/utf8.cpp passes to `es_blanco` for a damaged sequence, becomes -1 here;
// ICU finds no White_Space property for it.
UChar32 icu(char32_t cp) { return static_cast<UChar32>(cp); }

// Runs an ICU transformation of UTF-16 text, growing the output once when the first guess was short.
template <typename F>
std::u16string transformar(const std::u16string& u, std::size_t estimado, const char* que, F&& f) {
  std::u16string salida(estimado, u'\0');
  for (int vez = 0;; ++vez) {
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n = f(reinterpret_cast<const UChar*>(u.data()), static_cast<int32_t>(u.size()),
                        reinterpret_cast<UChar*>(salida.data()), static_cast<int32_t>(salida.size()), &error);
    // On overflow ICU still returns the full length needed, so the second pass has exactly enough
    // room. A second overflow would fall to the check below and throw, so the loop cannot run on.
    if (error == U_BUFFER_OVERFLOW_ERROR && vez == 0) {
      salida.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(error)) throw std::runtime_error(std::string(que) + ": " + u_errorName(error));
    // Cuts the unused tail of the estimate. Filling the buffer exactly gives only a warning about
    // the missing terminator, which U_FAILURE does not count.
    salida.resize(static_cast<std::size_t>(n));
    return salida;
  }
}

std::u16string bajar(const std::u16string& u) {
  // The 8 spare units absorb the few characters that grow when lowered; a text that grows more
  // takes the second pass.
  return transformar(u, u.size() + 8, "minúsculas",
                     [](const UChar* src, int32_t n, UChar* dst, int32_t cap, UErrorCode* e) {
                       return u_strToLower(dst, cap, src, n, RAIZ, e);
                     });
}

std::u16string subir(const std::u16string& u) {
  return transformar(u, u.size() + 8, "mayúsculas",
                     [](const UChar* src, int32_t n, UChar* dst, int32_t cap, UErrorCode* e) {
                       return u_strToUpper(dst, cap, src, n, RAIZ, e);
                     });
}

}  // namespace

bool es_blanco(char32_t cp) {
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20;
  return u_isUWhiteSpace(icu(cp));
}

bool es_alfabetico(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_isUAlphabetic(icu(cp));
}

bool es_numerico(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  // The mask has one bit for the character's category, tested against Nd, Nl and No together.
  return (U_GET_GC_MASK(icu(cp)) & U_GC_N_MASK) != 0;
}

int valor_decimal(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9' ? static_cast<int>(cp - '0') : -1;
  // U+0667, the Arabic-Indic seven, gives 7 as '7' does.
  return u_charType(icu(cp)) == U_DECIMAL_DIGIT_NUMBER ? u_charDigitValue(icu(cp)) : -1;
}

bool es_mayuscula(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_isUUppercase(icu(cp));
}

bool es_minuscula(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return u_isULowercase(icu(cp));
}

bool es_marca(char32_t cp) { return cp >= 0x80 && (U_GET_GC_MASK(icu(cp)) & U_GC_M_MASK) != 0; }

Minuscula minuscula(char32_t cp) {
  Minuscula m;
  if (cp < 0x80) {
    m.cps[0] = (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    m.n = 1;
    return m;
  }
  // One character, on the stack: this runs for every non-ASCII character of a folded text.
  UChar entrada[2] = {0, 0};
  int32_t largo = 0;
  UBool error_u16 = false;
  U16_APPEND(entrada, largo, 2, icu(cp), error_u16);
  UChar salida[8] = {};
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n = u_strToLower(salida, 8, entrada, largo, RAIZ, &error);
  // A value above U+10FFFF sets `error_u16` and leaves the input empty. The character then maps to
  // itself, so `n` is at least 1 and `primera_minuscula` can read `cps[0]`.
  if (error_u16 || U_FAILURE(error) || n <= 0) {
    m.cps[0] = cp;
    m.n = 1;
    return m;
  }
  // İ (U+0130) gives two code points, i and U+0307. The bound on `m.n` keeps the writes inside the
  // array.
  for (int32_t i = 0; i < n && m.n < m.cps.size();) {
    UChar32 c;
    U16_NEXT(salida, i, n, c);
    m.cps[m.n++] = static_cast<char32_t>(c);
  }
  return m;
}

char32_t primera_minuscula(char32_t cp) { return minuscula(cp).cps[0]; }

std::u32string minusculas(std::u32string_view cps) {
  std::u16string u;
  a_utf16(cps, u);
  const std::u16string bajo = bajar(u);
  std::u32string salida;
  salida.reserve(cps.size());
  de_utf16(bajo.data(), bajo.size(), salida);
  return salida;
}

std::u32string mayusculas(std::u32string_view cps) {
  std::u16string u;
  a_utf16(cps, u);
  const std::u16string alto = subir(u);
  std::u32string salida;
  salida.reserve(cps.size());
  de_utf16(alto.data(), alto.size(), salida);
  return salida;
}

std::u32string descomposicion_canonica(std::u32string_view cps) {
  UErrorCode error = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not closed here.
  const UNormalizer2* nfd = unorm2_getNFDInstance(&error);
  if (U_FAILURE(error)) throw std::runtime_error(std::string("NFD: ") + u_errorName(error));
  std::u16string u;
  a_utf16(cps, u);
  // Decomposing usually lengthens text (é becomes e and U+0301), hence the doubled estimate.
  const std::u16string salida = transformar(u, u.size() * 2 + 8, "NFD",
                                            [nfd](const UChar* src, int32_t n, UChar* dst, int32_t cap, UErrorCode* e) {
                                              return unorm2_normalize(nfd, src, n, dst, cap, e);
                                            });
  std::u32string resultado;
  resultado.reserve(salida.size());
  de_utf16(salida.data(), salida.size(), resultado);
  return resultado;
}

char minuscula_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string minusculas_ascii(std::string_view texto) {
  std::string s(texto);
  // Bytes from 0x80 up stay as they are, so UTF-8 sequences survive.
  for (char& c : s) c = minuscula_ascii(c);
  return s;
}

}  // namespace unicode
