/*
 * Reduces texts to a form in which equal figures and sentences compare equal. The text is decoded
 * to UTF-32 first, so positions count characters. Both normalizar and cantidades walk it, hand
 * each digit they meet to leer_numero and resume at the end position it returns; letters go
 * through the one-character fold.
 */
#include "src/respuesta/agente_nuevo.h"

#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/respuesta/plegado.h"

namespace agente_nuevo {
namespace {

bool es_digito(char32_t c) { return c >= U'0' && c <= U'9'; }
bool es_ascii_alnum(char32_t c) { return es_digito(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool es_ascii_letra(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// A letter of a unit or of the canonical form: an ASCII letter, or an alphabetic character from U+00AA up.
bool es_letra(char32_t c) { return es_ascii_letra(c) || (c >= 0xAA && unicode::es_alfabetico(c)); }
bool es_punto(char32_t c) { return c == U',' || c == U'.'; }
bool es_espacio_de_miles(char32_t c) { return c == U' ' || c == 0xA0 || c == 0x2009 || c == 0x202F; }

struct Grupo {
  std::size_t inicio;
  std::size_t fin;
};

}  // namespace

char32_t plegar_char(char32_t c) { return plegado::letra_sin_tilde(c); }

// Collects the digit groups and their separators first and decides afterwards which separator is
// the decimal one. In "1.500,00" the groups are 1, 500 and 00, the comma is the decimal, and the
// text becomes "1500".
Numero leer_numero(std::u32string_view cs, std::size_t desde) {
  const std::size_t n = cs.size();
  auto fin_de_cifras = [&](std::size_t i) {
    while (i < n && es_digito(cs[i])) ++i;
    return i;
  };
  std::vector<Grupo> grupos{{desde, fin_de_cifras(desde)}};
  std::vector<char32_t> separadores;
  for (;;) {
    const std::size_t p = grupos.back().fin;
    // A separator needs a digit after it, so in "20." the number ends at the 0 and the stop is
    // left to the caller.
    if (p + 1 >= n) break;
    const char32_t s = cs[p];
    if (!es_punto(s) && !es_espacio_de_miles(s)) break;
    if (!es_digito(cs[p + 1])) break;
    const std::size_t fin = fin_de_cifras(p + 1);
    // "12 345" is one number, but "1 50" stays two.
    if (es_espacio_de_miles(s) && fin - (p + 1) != 3) break;
    grupos.push_back({p + 1, fin});
    separadores.push_back(s);
  }

  // The decimal separator, by its index among the separators; space separators are always thousands separators.
  std::size_t comas = 0, puntos = 0, unico = 0;
  for (std::size_t k = 0; k < separadores.size(); ++k) {
    if (separadores[k] == U',') ++comas, unico = k;
    if (separadores[k] == U'.') ++puntos, unico = k;
  }
  // Left unset, every separator groups thousands, as when one kind repeats: "1.500.000" gives
  // 1500000.
  std::optional<std::size_t> decimal;
  if (comas > 0 && puntos > 0) {
    decimal = unico;  // the last point separator
  } else if (comas + puntos == 1) {
    // A single point separator is ambiguous. Three digits after it mean thousands, so "1.500" is
    // 1500 while "1.50" is 1.5. Only zeros before it rule thousands out, so "0.500" is 0.5.
    const Grupo& despues = grupos[unico + 1];
    bool todo_ceros = true;
    for (std::size_t g = 0; g <= unico; ++g) {
      for (std::size_t i = grupos[g].inicio; i < grupos[g].fin; ++i) todo_ceros = todo_ceros && cs[i] == U'0';
    }
    if (despues.fin - despues.inicio != 3 || todo_ceros) decimal = unico;
  }

  // Separator k stands right after group k, so the decimal's index is also that of the last
  // integer group.
  const std::size_t ultimo_entero = decimal ? *decimal : grupos.size() - 1;
  std::string entero;
  for (std::size_t g = 0; g <= ultimo_entero; ++g) {
    for (std::size_t i = grupos[g].inicio; i < grupos[g].fin; ++i) {
      if (!(entero.empty() && cs[i] == U'0')) entero += static_cast<char>(cs[i]);
    }
  }
  // Skipping leading zeros can leave nothing, and "0,50" must still give "0.5".
  if (entero.empty()) entero = "0";
  std::string fraccion;
  std::size_t fin = grupos[ultimo_entero].fin;
  if (decimal) {
    const Grupo& g = grupos[*decimal + 1];
    for (std::size_t i = g.inicio; i < g.fin; ++i) fraccion += static_cast<char>(cs[i]);
    while (!fraccion.empty() && fraccion.back() == '0') fraccion.pop_back();
    // Groups after the fraction are left unread: in "1,5 000" this number ends at the 5 and 000 is
    // read as the next one.
    fin = g.fin;
  }
  Numero r;
  r.cifras_enteras = entero.size();
  r.con_decimales = !fraccion.empty();
  r.texto = fraccion.empty() ? entero : entero + "." + fraccion;
  r.fin = fin;
  return r;
}

std::string normalizar(std::string_view texto) {
  const std::u32string cs = utf8::decodificar(texto);
  std::string salida;
  salida.reserve(texto.size());
  char32_t ultima = 0;  // the last character written
  auto escribir = [&](char32_t c) {
    utf8::agregar(salida, c);
    ultima = c;
  };
  for (std::size_t i = 0; i < cs.size();) {
    if (es_digito(cs[i])) {
      const Numero numero = leer_numero(cs, i);
      // "m2" comes out as "m 2", while letters right after a number stay joined, as in "2kg".
      if (es_letra(ultima)) escribir(U' ');
      for (char c : numero.texto) escribir(static_cast<unsigned char>(c));
      i = numero.fin;
      continue;
    }
    const char32_t f = plegar_char(cs[i++]);
    if (es_ascii_alnum(f) || (f >= 0xAA && unicode::es_alfabetico(f)) || (f >= 0xB2 && unicode::es_numerico(f))) {
      escribir(f);
    } else if (!salida.empty() && ultima != U' ') {
      escribir(U' ');
    }
  }
  return utf8::recortar(salida);
}

std::vector<Cantidad> cantidades(std::string_view texto) {
  const std::u32string cs = utf8::decodificar(texto);
  std::vector<Cantidad> lista;
  for (std::size_t i = 0; i < cs.size();) {
    if (!es_digito(cs[i])) {
      ++i;
      continue;
    }
    const Numero numero = leer_numero(cs, i);
    std::size_t j = numero.fin;
    // One blank at most is skipped, so a unit written after two blanks is not picked up.
    if (j < cs.size() && unicode::es_blanco(cs[j])) ++j;
    Cantidad c{numero.texto, {}, numero.cifras_enteras, numero.con_decimales};
    if (j < cs.size() && cs[j] == U'%') {
      c.unidad = "%";
    } else {
      for (; j < cs.size() && es_letra(cs[j]); ++j) utf8::agregar(c.unidad, plegar_char(cs[j]));
    }
    lista.push_back(std::move(c));
    // Resumes at the number's end, not the unit's; in "3x4" the x is the unit of 3, is then passed
    // over, and 4 is read without a unit.
    i = numero.fin;
  }
  return lista;
}

}  // namespace agente_nuevo
