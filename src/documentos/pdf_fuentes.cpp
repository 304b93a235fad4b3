/*
 * Turns the fonts named in a PDF resources dictionary into tables that give the text of the bytes
 * shown with them, along with their glyph widths. Fuentes::de_recursos finds the /Font dictionary,
 * tabla_de walks its entries, and fuente_de builds each font from its ToUnicode map, encoding,
 * differences and widths. When text is shown, cadena_pdf undoes the escapes of a string operand
 * and empujar appends its text by way of the font. Tables and fonts are cached by the address and
 * length of their source text, so that text must stay in place while the Fuentes lives. Maps are
 * charged to the shared budget as they grow, and a spent budget cuts the building short.
 */
#include "src/documentos/pdf_fuentes.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/documentos/extraccion.h"
#include "src/documentos/pdf_objetos.h"
#include "src/documentos/plazo.h"

namespace pdf {

namespace {

// Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not characters and have no UTF-8
// form, so they must be turned away before a code point reaches the encoder.
bool valido(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

// Code points of the bytes 0x80 to 0x9F in Windows-1252; the five bytes it leaves undefined keep their own value.
constexpr char32_t WIN_ANSI[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Code points of the bytes 0x80 to 0xFF in Mac OS Roman.
constexpr char32_t MAC_ROMAN[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// Built on the first call and shared afterwards; the keys view string literals, so they stay valid
// for the whole run. A name missing here makes caracter_de_glifo return nothing, and
// aplicar_diferencias then keeps the character the base encoding gave. "nbspace" deliberately
// shares the plain space 0x20 rather than 0xA0.
const std::unordered_map<std::string_view, char32_t>& glifos() {
  static const std::unordered_map<std::string_view, char32_t> tabla = {{"space", 0x20},
                                                                       {"exclam", 0x21},
                                                                       {"quotedbl", 0x22},
                                                                       {"numbersign", 0x23},
                                                                       {"dollar", 0x24},
                                                                       {"percent", 0x25},
                                                                       {"ampersand", 0x26},
                                                                       {"quotesingle", 0x27},
                                                                       {"quoteright", 0x2019},
                                                                       {"quoteleft", 0x2018},
                                                                       {"parenleft", 0x28},
                                                                       {"parenright", 0x29},
                                                                       {"asterisk", 0x2A},
                                                                       {"plus", 0x2B},
                                                                       {"comma", 0x2C},
                                                                       {"hyphen", 0x2D},
                                                                       {"period", 0x2E},
                                                                       {"slash", 0x2F},
                                                                       {"colon", 0x3A},
                                                                       {"semicolon", 0x3B},
                                                                       {"less", 0x3C},
                                                                       {"equal", 0x3D},
                                                                       {"greater", 0x3E},
                                                                       {"question", 0x3F},
                                                                       {"at", 0x40},
                                                                       {"bracketleft", 0x5B},
                                                                       {"backslash", 0x5C},
                                                                       {"bracketright", 0x5D},
                                                                       {"underscore", 0x5F},
                                                                       {"braceleft", 0x7B},
                                                                       {"bar", 0x7C},
                                                                       {"braceright", 0x7D},
                                                                       {"asciitilde", 0x7E},
                                                                       {"quotedblleft", 0x201C},
                                                                       {"quotedblright", 0x201D},
                                                                       {"quotedblbase", 0x201E},
                                                                       {"quotesinglbase", 0x201A},
                                                                       {"endash", 0x2013},
                                                                       {"emdash", 0x2014},
                                                                       {"bullet", 0x2022},
                                                                       {"ellipsis", 0x2026},
                                                                       {"dagger", 0x2020},
                                                                       {"daggerdbl", 0x2021},
                                                                       {"perthousand", 0x2030},
                                                                       {"guilsinglleft", 0x2039},
                                                                       {"guilsinglright", 0x203A},
                                                                       {"guillemotleft", 0xAB},
                                                                       {"guillemotright", 0xBB},
                                                                       {"fi", 0xFB01},
                                                                       {"fl", 0xFB02},
                                                                       {"germandbls", 0xDF},
                                                                       {"adieresis", 0xE4},
                                                                       {"aacute", 0xE1},
                                                                       {"agrave", 0xE0},
                                                                       {"acircumflex", 0xE2},
                                                                       {"atilde", 0xE3},
                                                                       {"aring", 0xE5},
                                                                       {"ae", 0xE6},
                                                                       {"ccedilla", 0xE7},
                                                                       {"eacute", 0xE9},
                                                                       {"egrave", 0xE8},
                                                                       {"ecircumflex", 0xEA},
                                                                       {"edieresis", 0xEB},
                                                                       {"iacute", 0xED},
                                                                       {"igrave", 0xEC},
                                                                       {"icircumflex", 0xEE},
                                                                       {"idieresis", 0xEF},
                                                                       {"ntilde", 0xF1},
                                                                       {"oacute", 0xF3},
                                                                       {"ograve", 0xF2},
                                                                       {"ocircumflex", 0xF4},
                                                                       {"odieresis", 0xF6},
                                                                       {"otilde", 0xF5},
                                                                       {"oslash", 0xF8},
                                                                       {"uacute", 0xFA},
                                                                       {"ugrave", 0xF9},
                                                                       {"ucircumflex", 0xFB},
                                                                       {"udieresis", 0xFC},
                                                                       {"yacute", 0xFD},
                                                                       {"ydieresis", 0xFF},
                                                                       {"Aacute", 0xC1},
                                                                       {"Adieresis", 0xC4},
                                                                       {"Ccedilla", 0xC7},
                                                                       {"Eacute", 0xC9},
                                                                       {"Iacute", 0xCD},
                                                                       {"Ntilde", 0xD1},
                                                                       {"Oacute", 0xD3},
                                                                       {"Odieresis", 0xD6},
                                                                       {"Uacute", 0xDA},
                                                                       {"Udieresis", 0xDC},
                                                                       {"exclamdown", 0xA1},
                                                                       {"questiondown", 0xBF},
                                                                       {"degree", 0xB0},
                                                                       {"ordfeminine", 0xAA},
                                                                       {"ordmasculine", 0xBA},
                                                                       {"sterling", 0xA3},
                                                                       {"yen", 0xA5},
                                                                       {"Euro", 0x20AC},
                                                                       {"euro", 0x20AC},
                                                                       {"cent", 0xA2},
                                                                       {"currency", 0xA4},
                                                                       {"section", 0xA7},
                                                                       {"paragraph", 0xB6},
                                                                       {"copyright", 0xA9},
                                                                       {"registered", 0xAE},
                                                                       {"trademark", 0x2122},
                                                                       {"plusminus", 0xB1},
                                                                       {"divide", 0xF7},
                                                                       {"multiply", 0xD7},
                                                                       {"nbspace", 0x20}};
  return tabla;
}

// Reads a whole hexadecimal number of up to 32 bits. Leading zeros go first so that padding does
// not count against the eight digits, and the last digit is kept so that "0000" still reads as 0.
// "0041" becomes "41" and gives 0x41.
std::optional<std::uint32_t> hex32(std::string_view t) {
  const std::string s = utf8::recortar(t);
  std::string_view v = s;
  while (v.size() > 1 && v[0] == '0') v.remove_prefix(1);
  // More than eight significant digits cannot fit in 32 bits; empty or blank input ends here too.
  if (v.empty() || v.size() > 8) return std::nullopt;
  std::uint32_t r = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r, 16);
  // Parsing must reach the end of the text, so "4 1" or "4G" is refused instead of giving 4.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return r;
}

// A destination of a CMap: groups of four hexadecimal digits, each one UTF-16 unit; a shorter rest is ignored.
std::string destino(std::string_view t) {
  const std::string s = utf8::recortar(t);
  std::string unidades;
  for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
    const std::optional<std::uint32_t> u = hex32(std::string_view(s).substr(i, 4));
    // hex32 trims its input and would read a group such as " 41 " as 0x41, so a group that holds a
    // blank is turned away separately.
    if (!u || std::string_view(s).substr(i, 4).find_first_of(" \t\r\n") != std::string_view::npos) continue;
    // The high byte goes first: "20AC" adds the bytes 0x20 and 0xAC. A character beyond 0xFFFF
    // arrives as two groups, such as "D83D" and "DE00", so the units are gathered before any of
    // them is decoded.
    unidades += static_cast<char>(*u >> 8);
    unidades += static_cast<char>(*u & 0xFF);
  }
  return extraccion::utf16(unidades, true);
}

// Every "<...>" of a piece of text, in order.
std::vector<std::string_view> hexadecimales(std::string_view t) {
  // The results are views into `t` without the angle brackets, usable only while that text lives.
  // Blanks inside the brackets are kept, and hex32 and destino trim them at the ends.
  std::vector<std::string_view> r;
  for (std::size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i)) {
    extraccion::comprobar_plazo();
    const std::size_t fin = t.find('>', i + 1);
    // A "<" with no closing ">" ends the search, and what was found before it is still returned.
    if (fin == std::string_view::npos) break;
    r.push_back(t.substr(i + 1, fin - i - 1));
    i = fin + 1;
  }
  return r;
}

// Every section between `desde` and the next `hasta`, the search going on after each `hasta`.
template <typename F>
void secciones(std::string_view t, std::string_view desde, std::string_view hasta, F&& f) {
  // `f` receives the text between the two marks, without them, and returns false to stop the walk.
  // A section whose closing mark is missing is not passed on.
  std::size_t pos = 0;
  while (true) {
    extraccion::comprobar_plazo();
    const std::size_t a = t.find(desde, pos);
    if (a == std::string_view::npos) return;
    const std::size_t b = t.find(hasta, a + desde.size());
    if (b == std::string_view::npos) return;
    if (!f(t.substr(a + desde.size(), b - a - desde.size()))) return;
    pos = b + hasta.size();
  }
}

// The numbers of an array text such as "[ 1 2.5 [3] ]", as PDF tokens; nested brackets are their own tokens.
std::vector<std::string_view> tokens_de_arreglo(std::string_view t) {
  std::vector<std::string_view> r;
  std::size_t pos = 0;
  // Steps past the array's own opening bracket, which would otherwise come out as a nested one.
  // The closing bracket is still returned as a last token, and callers must expect it.
  if (const std::size_t a = t.find_first_not_of(" \t\r\n\f"); a != std::string_view::npos && t[a] == '[') pos = a + 1;
  while (true) {
    extraccion::comprobar_plazo();
    const std::optional<Token> k = leer_objeto(t, pos);
    if (!k) break;
    // leer_objeto takes a nested array as one object. Returning just its bracket and resuming one
    // character further in flattens it: "[ 1 2.5 [3] ]" gives 1, 2.5, [, 3, ] and ].
    if (k->texto[0] == '[') {
      r.push_back("[");
      pos = static_cast<std::size_t>(k->texto.data() - t.data()) + 1;
      continue;
    }
    r.push_back(k->texto);
    // The maximum forces at least one character of progress, so the loop ends even if a token's
    // end does not move past `pos`.
    pos = std::max(k->fin, pos + 1);
  }
  return r;
}

// Accepts whole numbers from 0 to 4294967295, so 65.0 passes and 65.5 does not. The range is
// tested before the cast because converting a double outside the range of the integer type is
// undefined.
std::optional<std::uint32_t> codigo(std::string_view t) {
  const std::optional<double> v = real(t);
  if (!v || *v < 0 || *v > 4294967295.0 || *v != static_cast<double>(static_cast<std::uint32_t>(*v)))
    return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// /FirstChar and /Widths of a simple font.
Anchos anchos_simples(std::string_view dict, const Indice& indice) {
  Anchos a;
  const std::optional<std::int64_t> primero = entero(dict, "FirstChar");
  const std::optional<std::string_view> lista = resolver(dict, "Widths", indice, "[");
  // Without a first code in 0 to 255 and a list of widths there is nothing to place, so the widths
  // are returned as they were constructed.
  if (!primero || *primero < 0 || *primero > 255 || !lista) return a;
  std::uint32_t c = static_cast<std::uint32_t>(*primero);
  for (const std::string_view t : tokens_de_arreglo(*lista)) {
    // A simple font's codes are single bytes, so widths listed past 255 have no code to belong to.
    if (c > 255) break;
    // Each width is a range of one code. With /FirstChar 32 and /Widths [250 333], code 32 gets
    // 250 and code 33 gets 333. The code advances even when a token is not a number, which keeps
    // the later widths on their own codes.
    if (const std::optional<double> w = real(t)) a.rangos[c] = {c, *w};
    ++c;
  }
  a.conocidos = !a.rangos.empty();
  return a;
}

// /DW and /W of the descendant font of a composite font.
Anchos anchos_cid(std::string_view dict, const Indice& indice) {
  // Widths here are keyed by CID, and fuente_de asks for them only when the encoding makes the
  // two-byte code and the CID the same number.
  Anchos a;
  std::optional<std::string_view> descendiente;
  if (const std::optional<std::string_view> lista = resolver(dict, "DescendantFonts", indice, "[")) {
    const std::vector<std::string_view> t = tokens_de_arreglo(*lista);
    // tokens_de_arreglo splits a reference into its parts, so "[7 0 R]" arrives as 7, 0, R and the
    // closing bracket. A descendant written directly arrives as one token starting with "<<".
    if (t.size() >= 3 && t[2] == "R") {
      if (const std::optional<std::uint32_t> n = codigo(t[0]))
        if (const auto o = indice.find(*n); o != indice.end()) descendiente = o->second.dict;
    } else if (!t.empty() && t[0].starts_with("<<")) {
      descendiente = t[0];
    }
  }
  if (!descendiente) return a;
  // 1000 is the width PDF prescribes when /DW is absent.
  a.defecto = 1000;
  if (const std::optional<std::int64_t> dw = entero(*descendiente, "DW")) a.defecto = static_cast<double>(*dw);
  // Set before /W is looked up: even without that list, the default width holds for every code.
  a.conocidos = true;
  const std::optional<std::string_view> w = resolver(*descendiente, "W", indice, "[");
  if (!w) return a;
  const std::vector<std::string_view> t = tokens_de_arreglo(*w);
  std::size_t i = 0;
  // /W mixes two forms, told apart by the token after the first code. "10 [500 600]" gives code 10
  // the width 500 and code 11 the width 600, while "20 25 700" gives 700 to codes 20 to 25. The
  // array's own closing bracket is not a code, so it ends the loop.
  while (i < t.size()) {
    extraccion::comprobar_plazo();
    const std::optional<std::uint32_t> c = codigo(t[i]);
    if (!c || i + 1 >= t.size()) break;
    if (t[i + 1] == "[") {
      std::uint32_t k = *c;
      i += 2;
      while (i < t.size() && t[i] != "]") {
        extraccion::comprobar_plazo();
        if (const std::optional<double> v = real(t[i])) a.rangos[k] = {k, *v};
        ++k;
        ++i;
      }
      // Steps over the inner closing bracket, so that the next turn starts on a code.
      ++i;
    } else {
      const std::optional<std::uint32_t> hasta = codigo(t[i + 1]);
      const std::optional<double> v = i + 2 < t.size() ? real(t[i + 2]) : std::nullopt;
      // A range that is reversed or has an unreadable part is left out, but the three tokens are
      // still consumed so that the following group is read from its start.
      if (hasta && v && *hasta >= *c) a.rangos[*c] = {*hasta, *v};
      i += 3;
    }
  }
  return a;
}

}  // namespace

// upper_bound finds the first range that starts after `c`, so the one before it has the nearest
// start at or below `c`. With the range 20 to 25 of width 700, code 22 gives 700 and code 26 gives
// the default. No earlier range is tried, so the ranges are taken not to overlap.
double Anchos::de(std::uint32_t c) const {
  auto it = rangos.upper_bound(c);
  // No range starts at or below `c`, and stepping back from begin() would be undefined.
  if (it == rangos.begin()) return defecto;
  --it;
  return c <= it->second.first ? it->second.second : defecto;
}

// Finds the value of a key whether it is written in place or as a reference, and accepts it only
// if its text starts with `apertura`, the opening the caller knows how to read. One reference is
// followed, not a chain. The result is a view, so the index and `dict` must outlive it.
std::optional<std::string_view> resolver(std::string_view dict, std::string_view clave, const Indice& indice,
                                         std::string_view apertura) {
  if (const std::optional<std::uint64_t> n = referencia(dict, clave)) {
    const auto o = indice.find(*n);
    // A reference to an object that is not in the index ends here; the reference's own text is not
    // offered as a value.
    if (o == indice.end()) return std::nullopt;
    if (!o->second.dict.starts_with(apertura)) return std::nullopt;
    return o->second.dict;
  }
  const std::optional<std::string_view> v = valor(dict, clave);
  if (v && v->starts_with(apertura)) return v;
  return std::nullopt;
}

// Reads single mappings first and ranges second. It returns nothing once the budget is spent,
// which fuente_de keeps apart from a map that was read but is empty.
std::optional<Cmap> leer_cmap(std::string_view texto, Presupuesto& presupuesto) {
  Cmap r;
  if (const std::optional<std::string_view> espacio = entre(texto, "begincodespacerange", "endcodespacerange"))
    if (const std::optional<std::string_view> cod = entre(*espacio, "<", ">")) {
      // The number of digits in the first bound gives the bytes per code: "0000" has four digits,
      // so two bytes. The result is held between 1 and 4, because empujar steps by it and packs a
      // code into 32 bits.
      const std::size_t n = utf8::recortar(*cod).size();
      r.ancho = n < 2 ? 1 : static_cast<unsigned>(std::min<std::size_t>(n / 2, 4));
    }
  // Every mapping passes through here, from both kinds of section. False means the budget is
  // spent, and each caller passes it on so that the whole walk stops.
  const auto poner = [&](std::uint32_t c, std::string t) {
    extraccion::comprobar_plazo();
    // One oversized destination spends the text budget outright instead of being skipped, and the
    // checks after each walk then see it as exhausted.
    if (t.size() > MAXIMO_ENTRADA_MAPA) {
      presupuesto.agotar_texto();
      return false;
    }
    // Charged before the insertion, so the map cannot grow by an entry the budget did not cover.
    // Repeated codes are charged again although they replace an entry.
    if (!presupuesto.cargar(COSTO_ENTRADA_MAPA + t.size())) return false;
    // The last mapping of a code wins, so a range overrides a single mapping of the same code,
    // whatever their order in the text.
    r.mapa.insert_or_assign(c, std::move(t));
    return true;
  };
  secciones(texto, "beginbfchar", "endbfchar", [&](std::string_view s) {
    // The strings go in pairs of code and destination. A code left without a destination at the
    // end is ignored, and a pair whose code cannot be read is skipped.
    const std::vector<std::string_view> h = hexadecimales(s);
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      if (const std::optional<std::uint32_t> c = hex32(h[i]))
        if (!poner(*c, destino(h[i + 1]))) return false;
    return true;
  });
  // secciones does not report why it stopped, so the budget itself tells an early end from a
  // finished walk.
  if (presupuesto.agotado()) return std::nullopt;
  secciones(texto, "beginbfrange", "endbfrange", [&](std::string_view s) {
    std::size_t pos = 0;
    // At the last line `fin` is s.size(), so `pos` becomes one more and the loop ends; a last line
    // without a newline is still read.
    while (pos <= s.size()) {
      extraccion::comprobar_plazo();
      std::size_t fin = s.find('\n', pos);
      if (fin == std::string_view::npos) fin = s.size();
      const std::string_view linea = s.substr(pos, fin - pos);
      pos = fin + 1;
      const std::vector<std::string_view> h = hexadecimales(linea);
      if (h.size() < 3) continue;
      const std::optional<std::uint32_t> lo = hex32(h[0]), hi = hex32(h[1]);
      // Reversed ranges are skipped, and so are those spanning more than 65536 codes, so a short
      // line cannot demand billions of entries.
      if (!lo || !hi || *lo > *hi || *hi - *lo >= 65536) continue;
      // With a bracket, each destination belongs to the next code: "<01> <03> [<0041> <0058>
      // <0042>]" maps 1 to A, 2 to X and 3 to B. The counter has 64 bits so that it can pass
      // 0xFFFFFFFF and end the loop instead of wrapping to 0.
      if (linea.find('[') != std::string_view::npos) {
        std::uint64_t c = *lo;
        for (std::size_t i = 2; i < h.size() && c <= 0xFFFFFFFFu; ++i, ++c)
          if (!poner(static_cast<std::uint32_t>(c), destino(h[i]))) return false;
        continue;
      }
      // Without a bracket the destination is that of the first code, and its last character rises
      // by one per code: "<10> <12> <0041>" maps 0x10 to A, 0x11 to B and 0x12 to C. Counting in
      // code points rather than UTF-16 units keeps characters above 0xFFFF whole.
      const std::u32string base = utf8::decodificar(destino(h[2]));
      for (std::uint64_t k = 0; k <= *hi - *lo; ++k) {
        extraccion::comprobar_plazo();
        std::u32string d = base;
        if (d.empty()) {
          if (!valido(static_cast<char32_t>(k))) continue;
          d.push_back(static_cast<char32_t>(k));
        } else {
          const std::uint64_t cp = static_cast<std::uint64_t>(d.back()) + k;
          // The sum is compared in 64 bits before it is narrowed. A code whose character would be
          // a surrogate or out of range stays unmapped, and the rest of the range goes on.
          if (cp > 0x10FFFF || !valido(static_cast<char32_t>(cp))) continue;
          d.back() = static_cast<char32_t>(cp);
        }
        if (!poner(static_cast<std::uint32_t>(*lo + k), utf8::codificar(d))) return false;
      }
    }
    return true;
  });
  if (presupuesto.agotado()) return std::nullopt;
  return r;
}

// Tries "uni" with four hexadecimal digits, then "u" with four to six, then the table. Names such
// as "uacute" also start with u, but "acute" is not all hexadecimal, so they fall through to the
// table. "uni20AC" gives 0x20AC; digits after the first four of a "uni" name are not used.
std::optional<char32_t> caracter_de_glifo(std::string_view n) {
  const auto todo_hex = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return hex::digito(c) >= 0; });
  };
  std::optional<std::uint32_t> cp;
  if (n.size() >= 7 && n.starts_with("uni") && todo_hex(n.substr(3, 4))) {
    cp = hex32(n.substr(3, 4));
  } else if (n.size() >= 5 && n.size() <= 7 && n[0] == 'u' && todo_hex(n.substr(1))) {
    cp = hex32(n.substr(1));
  } else if (const auto it = glifos().find(n); it != glifos().end()) {
    return it->second;
  }
  // The numeric forms can spell surrogates or values past 0x10FFFF, such as "uD800", so they are
  // checked here; table entries have already returned.
  if (!cp || !valido(*cp)) return std::nullopt;
  return static_cast<char32_t>(*cp);
}

void aplicar_diferencias(std::array<char32_t, 256>& tabla, std::string_view diferencias) {
  // Read as PDF tokens: "[9/Euro 131/bullet]" and "/a/b" are numbers and names however tightly they are written.
  std::uint64_t actual = 256;
  std::size_t pos = 0;
  // Starting after the bracket keeps leer_objeto from taking the entire array as one object.
  if (const std::size_t a = diferencias.find('['); a != std::string_view::npos) pos = a + 1;
  while (true) {
    extraccion::comprobar_plazo();
    const std::optional<Token> k = leer_objeto(diferencias, pos);
    if (!k || k->texto == "]") break;
    pos = std::max(k->fin, pos + 1);
    if (k->texto[0] == '/') {
      // 256 stands for no current code: names before the first number are ignored, and so are
      // those that would run past code 255.
      if (actual < 256) {
        // Names may escape bytes as #xx.
        std::string nombre;
        const std::string_view crudo = k->texto.substr(1);
        for (std::size_t i = 0; i < crudo.size(); ++i) {
          // An escape needs two hexadecimal digits after the "#": "A#42" becomes "AB". A "#"
          // without them is kept as an ordinary character.
          if (crudo[i] == '#' && i + 2 < crudo.size() && hex::digito(crudo[i + 1]) >= 0 &&
              hex::digito(crudo[i + 2]) >= 0) {
            nombre += static_cast<char>(hex::digito(crudo[i + 1]) << 4 | hex::digito(crudo[i + 2]));
            i += 2;
          } else {
            nombre += crudo[i];
          }
        }
        // A name that is not recognised leaves its entry alone but still uses up its code. In
        // "[65/foo/bullet]" entry 65 keeps its character and 66 becomes the bullet.
        if (const std::optional<char32_t> c = caracter_de_glifo(nombre)) tabla[actual] = *c;
        ++actual;
      }
    } else if (std::all_of(k->texto.begin(), k->texto.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t v = 0;
      const auto [p, ec] = std::from_chars(k->texto.data(), k->texto.data() + k->texto.size(), v);
      // A number too large for 64 bits goes back to 256, so the names after it are dropped rather
      // than written at a stale code.
      actual = ec == std::errc() ? v : 256;
    }
  }
}

// Returns the raw bytes of a string operand; their meaning depends on the font and is left to
// empujar. Hexadecimal strings go to desde_hex, and for the others the first and last characters
// are taken to be the enclosing parentheses.
std::string cadena_pdf(std::string_view t) {
  std::string r;
  if (t.starts_with('<')) return desde_hex(t.substr(1));
  if (t.size() < 2) return r;
  const std::string_view cuerpo = t.substr(1, t.size() - 2);
  for (std::size_t i = 0; i < cuerpo.size(); ++i) {
    const char c = cuerpo[i];
    if (c != '\\') {
      r += c;
      continue;
    }
    // A backslash with nothing after it is dropped.
    if (++i >= cuerpo.size()) break;
    const char e = cuerpo[i];
    switch (e) {
      case 'n':
        r += '\n';
        break;
      case 'r':
        r += '\r';
        break;
      case 't':
        r += '\t';
        break;
      case 'b':
        r += '\b';
        break;
      case 'f':
        r += '\f';
        break;
      // A backslash at the end of a line joins it to the next, so neither character is kept.
      case '\n':
        break;
      case '\r':
        // A carriage return followed by a newline is one line end, so both are passed over.
        if (i + 1 < cuerpo.size() && cuerpo[i + 1] == '\n') ++i;
        break;
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = 0;
          std::size_t n = 0;
          // One to three octal digits make a byte: "\101" is 65, the letter A. Stopping at three
          // leaves a following digit as text, so "\1012" gives A and then 2.
          while (n < 3 && i < cuerpo.size() && cuerpo[i] >= '0' && cuerpo[i] <= '7') {
            v = v * 8 + static_cast<unsigned>(cuerpo[i] - '0');
            ++i;
            ++n;
          }
          // The digit loop ends one past the last digit and the outer loop advances again, so
          // without this step the next character would be lost.
          --i;
          // Three digits can reach 511; the bits above the byte are discarded, so "\777" gives
          // 255.
          r += static_cast<char>(v & 0xFF);
        } else {
          // Covers the escaped parentheses and backslash, and for an unknown escape drops just the
          // backslash.
          r += e;
        }
    }
  }
  return r;
}

// Appends the UTF-8 text of one shown string. With no font each byte is taken as the code point of
// the same value, so the text is kept as Latin-1.
void empujar(std::string& texto, std::string_view bytes, const Fuente* fuente, std::uint64_t& partes_sin_leer) {
  if (!fuente) {
    for (const char c : bytes) utf8::agregar(texto, static_cast<unsigned char>(c));
    return;
  }
  switch (fuente->tipo) {
    case Fuente::Tipo::Tabla:
      for (const char c : bytes) utf8::agregar(texto, fuente->tabla[static_cast<unsigned char>(c)]);
      return;
    case Fuente::Tipo::Cmap:
      // Codes have a fixed width and are read high byte first: with a width of 2 the bytes 0x00
      // 0x41 form the code 0x41. The width must be at least 1 or the loop would not advance. A
      // short group at the end forms a code from the bytes it has, and a code without a mapping
      // adds nothing.
      for (std::size_t i = 0; i < bytes.size(); i += fuente->ancho) {
        std::uint32_t c = 0;
        for (std::size_t k = i; k < std::min(bytes.size(), i + fuente->ancho); ++k)
          c = c << 8 | static_cast<unsigned char>(bytes[k]);
        if (const auto it = fuente->mapa.find(c); it != fuente->mapa.end()) texto += it->second;
      }
      return;
    case Fuente::Tipo::Ilegible:
      // Counts the string once, however many bytes it holds.
      ++partes_sin_leer;
      return;
  }
}

// Builds a font from its dictionary. The ToUnicode map is read first because it settles both
// cases: a composite font depends on it entirely, while a simple font falls back on its encoding.
// If the budget runs out on the way, the font is returned as far as it was filled.
Fuente fuente_de(std::string_view dict, const Indice& indice, Presupuesto& presupuesto) {
  Fuente f;
  const std::optional<std::string> subtipo = nombre(dict, "Subtype");
  const bool compuesta = subtipo == "Type0";
  // Glyph advances place the next string; a Type 3 font measures them in its own glyph space, so they are left
  // unknown there.
  if (compuesta) {
    f.ancho = 2;
    // With the two Identity encodings a two-byte code is the CID itself, so the widths can be
    // looked up by code. Other encodings would need their own map from codes to CIDs, so the
    // widths are left unset.
    const std::optional<std::string> codificacion = nombre(dict, "Encoding");
    if (codificacion == "Identity-H" || codificacion == "Identity-V") f.anchos = anchos_cid(dict, indice);
  } else if (subtipo != "Type3") {
    f.anchos = anchos_simples(dict, indice);
  }
  std::optional<Cmap> cmap;
  if (const std::optional<std::uint64_t> n = referencia(dict, "ToUnicode")) {
    if (const auto o = indice.find(*n); o != indice.end()) {
      if (const std::optional<std::string> datos = descomprimir(o->second)) {
        // The decoded stream is charged before it is parsed; the entries made from it are charged
        // separately in leer_cmap.
        if (!presupuesto.cargar(datos->size())) return f;
        cmap = leer_cmap(utf8::reparar(*datos), presupuesto);
        if (!cmap) return f;
        // A map without entries counts as no map, so a simple font uses its encoding and a
        // composite one is marked unreadable.
        if (cmap->mapa.empty()) cmap.reset();
      }
    }
  }
  if (compuesta) {
    // A composite font's codes select glyphs, not characters, so without a map no text can be
    // drawn from them.
    if (!cmap) {
      f.tipo = Fuente::Tipo::Ilegible;
      return f;
    }
    f.tipo = Fuente::Tipo::Cmap;
    f.ancho = cmap->ancho;
    f.mapa = std::move(cmap->mapa);
    // The widths were read for two-byte codes. If the map declares another code length, looking
    // them up by those codes would give wrong advances, so they are discarded.
    if (f.ancho != 2) f.anchos = {};
    return f;
  }
  f.ancho = 1;
  // The starting table is Latin-1, each byte standing for its own code point; the base encoding
  // and then the differences overwrite parts of it.
  for (std::size_t v = 0; v < 256; ++v) f.tabla[v] = static_cast<char32_t>(v);
  std::optional<std::string_view> encoding;
  std::optional<std::string> base;
  // /Encoding may be a dictionary, by reference or in place, or a plain name. In the first case
  // the base is its /BaseEncoding, in the last it is the name itself.
  if (referencia(dict, "Encoding")) {
    encoding = resolver(dict, "Encoding", indice, "");
  } else if (const std::optional<std::string_view> v = valor(dict, "Encoding"); v && v->starts_with("<<")) {
    encoding = v;
  }
  base = encoding ? nombre(*encoding, "BaseEncoding") : nombre(dict, "Encoding");
  if (base == "WinAnsiEncoding") {
    // Windows-1252 departs from Latin-1 just in 0x80 to 0x9F, so the other entries can stay.
    for (std::size_t v = 0x80; v < 0xA0; ++v) f.tabla[v] = WIN_ANSI[v - 0x80];
  } else if (base == "MacRomanEncoding") {
    for (std::size_t v = 0x80; v < 0x100; ++v) f.tabla[v] = MAC_ROMAN[v - 0x80];
  }
  // Applied after the base encoding, since the differences replace single entries of it.
  if (encoding)
    if (const std::optional<std::string_view> d = valor(*encoding, "Differences")) aplicar_diferencias(f.tabla, *d);
  if (cmap) {
    // A simple font's codes are single bytes whatever codespace its map declares (groff declares two-byte codes
    // and maps only its ligatures): the map overrides the bytes it names and the encoding gives the others.
    f.tipo = Fuente::Tipo::Cmap;
    // Merges the map and the encoding into one entry per byte. The keys are numbers, so a two-byte
    // "<0066>" was stored as 0x66 and is found for that byte; mappings above 255 are not reached.
    for (std::uint32_t v = 0; v < 256; ++v) {
      const auto it = cmap->mapa.find(v);
      std::string t;
      if (it != cmap->mapa.end()) {
        t = std::move(it->second);
      } else {
        utf8::agregar(t, f.tabla[v]);
      }
      if (!presupuesto.cargar(COSTO_ENTRADA_MAPA + t.size())) return f;
      f.mapa.emplace(v, std::move(t));
    }
  }
  return f;
}

// Returns the fonts by resource name, through two caches: one for this exact piece of resources
// text, and one for the font dictionary it leads to. The reference stays good because the tables
// are held by pointer and do not move.
const TablaDeFuentes& Fuentes::de_recursos(std::optional<std::string_view> recursos) {
  static const TablaDeFuentes vacia;
  if (!recursos) return vacia;
  // Pages and forms that share one resources dictionary share its table: looking it up again would walk its font
  // dictionary once per page.
  const TablaDeFuentes*& de_recursos = por_recursos_[{recursos->data(), recursos->size()}];
  if (de_recursos) return *de_recursos;
  const std::optional<std::string_view> dict = resolver(*recursos, "Font", indice_, "<<");
  // The absence of a /Font dictionary is remembered as well, so the search is not repeated.
  if (!dict) return *(de_recursos = &vacia);
  // Direct font dictionaries repeated in each page's resources are one table too.
  std::unique_ptr<TablaDeFuentes>& hecha = tablas_[*dict];
  if (!hecha) hecha = std::make_unique<TablaDeFuentes>(tabla_de(*dict));
  return *(de_recursos = hecha.get());
}

// Calls `f` with each name, without its slash, and its value, until it returns false. Both are
// views into `dict`.
void entradas(std::string_view dict, const std::function<bool(std::string_view, std::string_view)>& f) {
  std::size_t pos = 0;
  // Skip the opening "<<".
  if (const std::size_t a = dict.find("<<"); a != std::string_view::npos) pos = a + 2;
  while (true) {
    extraccion::comprobar_plazo();
    const std::optional<Token> k = leer_objeto(dict, pos);
    if (!k || k->texto[0] == '>') break;
    // Anything that is not a name where a key is expected is passed over, and reading resumes at
    // the next token.
    if (k->texto[0] != '/') {
      pos = std::max(k->fin, pos + 1);
      continue;
    }
    // The value is looked up from this key onwards, so a name that appears twice gives each time
    // the value beside it.
    const std::string_view desde = dict.substr(static_cast<std::size_t>(k->texto.data() - dict.data()));
    const std::optional<std::string_view> v = valor(desde, k->texto.substr(1));
    if (!v) break;
    // Resuming after the value keeps names inside it from being taken for keys: in "/F1 << /Type
    // /Font >>" the next key is sought after the ">>".
    pos = static_cast<std::size_t>(v->data() + v->size() - dict.data());
    if (!f(k->texto.substr(1), *v)) break;
  }
}

// "12 0 R" gives 12. The generation has to be a number but is not used further, and text of any
// other shape is not a reference.
std::optional<std::uint64_t> referencia_de(std::string_view v) {
  const std::string texto = utf8::reparar(v);
  const std::vector<std::string_view> t = separar(texto);
  if (t.size() != 3 || t[2] != "R" || !sin_signo(t[1])) return std::nullopt;
  return sin_signo(t[0]);
}

TablaDeFuentes Fuentes::tabla_de(std::string_view dict) {
  TablaDeFuentes tabla;
  entradas(dict, [&](std::string_view clave, std::string_view v) {
    // Once the budget is spent the remaining fonts are left out of the table.
    if (presupuesto_.agotado()) return false;
    std::optional<std::string_view> cuerpo;
    if (const std::optional<std::uint64_t> n = referencia_de(v)) {
      if (const auto o = indice_.find(*n); o != indice_.end()) cuerpo = o->second.dict;
    } else if (v.starts_with("<<")) {
      cuerpo = v;
    }
    // A font whose object is missing, or whose value is neither a reference nor a dictionary, gets
    // no entry, and the walk goes on with the next.
    if (!cuerpo) return true;
    // Keyed by where the font's text lies, so a font referenced from several resources
    // dictionaries is built and charged once.
    std::unique_ptr<Fuente>& hecha = hechas_[{cuerpo->data(), cuerpo->size()}];
    if (!hecha) hecha = std::make_unique<Fuente>(fuente_de(*cuerpo, indice_, presupuesto_));
    // The table borrows the font, which hechas_ owns, so a table must not be used after its
    // Fuentes is gone.
    tabla.insert_or_assign(utf8::reparar(clave), hecha.get());
    return true;
  });
  return tabla;
}

}  // namespace pdf
