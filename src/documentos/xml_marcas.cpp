/*
 * Turns the bytes of an XML part into pieces without building a tree. The scanner hands out views
 * into the caller's buffer, so that buffer must outlive the pieces taken from it. Text and
 * attribute text come out raw; decoding is a separate step, which the attribute search applies to
 * the value it returns. The relationship walk shows the usual path: take pieces until none is
 * left, filter by local name, then read attributes by name. Malformed markup is not reported but
 * skipped or left as written.
 */
#include "src/documentos/xml_marcas.h"

#include <cstdint>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/documentos/plazo.h"

namespace xml_marcas {

namespace {

// An entity is looked for no further than this from its '&': a text of ampersands without semicolons must not
// make each one search the rest of the part.
constexpr std::size_t ENTIDAD_MAXIMA = 12;

// The character of an entity name ("amp", "#233", "#xE9"); none when it is not one, or not a valid character.
std::optional<char32_t> entidad(std::string_view n) {
  if (n == "lt") return U'<';
  if (n == "gt") return U'>';
  if (n == "amp") return U'&';
  if (n == "quot") return U'"';
  if (n == "apos") return U'\'';
  if (!n.starts_with('#')) return std::nullopt;
  n.remove_prefix(1);
  int base = 10;
  if (n.starts_with('x') || n.starts_with('X')) {
    base = 16;
    n.remove_prefix(1);
    if (n.size() > 8) return std::nullopt;
  }
  if (n.empty()) return std::nullopt;
  // "#xE9" gives 14, then 14 * 16 + 9 = 233, the same character as "#233" in base 10.
  std::uint64_t v = 0;
  for (const char c : n) {
    const int d = hex::digito(c);
    // The digit reader knows hexadecimal letters too, so the test against the base is what refuses
    // "#2A".
    if (d < 0 || d >= base) return std::nullopt;
    v = v * base + static_cast<std::uint64_t>(d);
    // Tested at each digit: v stays within 32 bits, so the next multiplication cannot overflow 64.
    if (v > 0xFFFFFFFF) return std::nullopt;
  }
  // Surrogates and values past U+10FFFF are not characters; the reference then stays as written.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

bool es_blanco_xml(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

// Each turn moves i_ forward, past a text run, a skipped construct or a whole tag, so the loop
// ends. In "<w:p/>" the name stops at '/', `local` is "p", `atributos` is "/" and `solo` is true.
std::optional<Pieza> Lector::siguiente() {
  const std::string_view x = x_;
  const auto tras_mayor = [&](std::size_t desde) {
    const std::size_t m = x.find('>', desde);
    return m == std::string_view::npos ? x.size() : m + 1;
  };
  while (i_ < x.size()) {
    extraccion::comprobar_plazo();
    if (x[i_] != '<') {
      std::size_t fin = x.find('<', i_);
      if (fin == std::string_view::npos) fin = x.size();
      Pieza p;
      p.texto = x.substr(i_, fin - i_);
      i_ = fin;
      return p;
    }
    const bool cierre = i_ + 1 < x.size() && x[i_ + 1] == '/';
    const std::size_t ini = i_ + (cierre ? 2 : 1);
    if (ini >= x.size() || x[ini] == '!' || x[ini] == '?') {
      i_ = tras_mayor(ini);
      continue;
    }
    std::size_t fin = ini;
    while (fin < x.size() && !es_blanco_xml(x[fin]) && x[fin] != '/' && x[fin] != '>') ++fin;
    const std::string_view nombre = x.substr(ini, fin - ini);
    if (!utf8::valido(nombre)) {
      i_ = tras_mayor(fin);
      continue;
    }
    const std::size_t dos_puntos = nombre.rfind(':');
    const std::size_t mayor = x.find('>', fin);
    Pieza p;
    p.tipo = Pieza::Tipo::Marca;
    p.local = dos_puntos == std::string_view::npos ? nombre : nombre.substr(dos_puntos + 1);
    p.cierre = cierre;
    // `mayor > fin` keeps the look back at the previous byte from reaching into the name.
    p.solo = mayor != std::string_view::npos && mayor > fin && x[mayor - 1] == '/';
    p.atributos = x.substr(fin, (mayor == std::string_view::npos ? x.size() : mayor) - fin);
    // A tag without '>' takes the rest of the part as its attributes and ends the scan.
    i_ = mayor == std::string_view::npos ? x.size() : mayor + 1;
    return p;
  }
  return std::nullopt;
}

void agregar_texto(std::string& destino, std::string_view crudo) {
  // Repaired before decoding, and decoded characters go straight to `destino`, never scanned
  // again: "&amp;lt;" becomes "&lt;", not "<".
  const std::string reparado = utf8::reparar(crudo);
  const std::string_view texto = reparado;
  std::size_t i = 0;
  while (i < texto.size()) {
    extraccion::comprobar_plazo();
    const std::size_t amp = texto.find('&', i);
    destino.append(texto.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) return;
    const std::size_t pc = texto.substr(amp + 1, ENTIDAD_MAXIMA).find(';');
    if (pc != std::string_view::npos)
      if (const std::optional<char32_t> c = entidad(texto.substr(amp + 1, pc))) {
        utf8::agregar(destino, *c);
        i = amp + 1 + pc + 1;
        continue;
      }
    // Only the '&' is consumed, so what follows it is copied as ordinary text on the next turn.
    destino += '&';
    i = amp + 1;
  }
}

std::optional<std::string> atributo(std::string_view a, std::string_view nombre) {
  std::size_t i = 0;
  while (i < a.size()) {
    extraccion::comprobar_plazo();
    while (i < a.size() && (es_blanco_xml(a[i]) || a[i] == '/')) ++i;
    const std::size_t ini = i;
    while (i < a.size() && a[i] != '=' && !es_blanco_xml(a[i])) ++i;
    const std::string_view n = a.substr(ini, i - ini);
    while (i < a.size() && es_blanco_xml(a[i])) ++i;
    if (i >= a.size() || a[i] != '=') {
      if (i == ini) ++i;
      continue;
    }
    ++i;
    while (i < a.size() && es_blanco_xml(a[i])) ++i;
    // An unquoted value is not skipped: the next turn reads it as if it were a name.
    if (i >= a.size() || (a[i] != '"' && a[i] != '\'')) continue;
    const char comilla = a[i++];
    const std::size_t cierre = a.find(comilla, i);
    const std::size_t fin = cierre == std::string_view::npos ? a.size() : cierre;
    if (n == nombre) {
      std::string v;
      agregar_texto(v, a.substr(i, fin - i));
      return v;
    }
    // Jumps over the whole quoted value, so text such as Id= inside another attribute's value is
    // not taken for a name.
    i = fin + 1;
  }
  return std::nullopt;
}

void relaciones(std::string_view xml, const std::function<void(const Relacion&)>& cada) {
  Lector lector(xml);
  while (const auto p = lector.siguiente()) {
    // A self-closing tag has `cierre` false and so counts; a relationship lacking any of its three
    // attributes is passed over.
    if (p->tipo != Pieza::Tipo::Marca || p->cierre || p->local != "Relationship") continue;
    auto id = atributo(p->atributos, "Id");
    auto tipo = atributo(p->atributos, "Type");
    auto destino = atributo(p->atributos, "Target");
    if (id && tipo && destino) cada(Relacion{std::move(*id), std::move(*tipo), std::move(*destino)});
  }
}

}  // namespace xml_marcas
