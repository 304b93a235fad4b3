/*
 * Gathers the images that the pages' resources name and hands them on as files: a JPEG stream is
 * copied as it stands, and 8-bit gray or RGB samples are rebuilt as an uncompressed 24-bit BMP.
 * `juntar_imagenes` walks the pages in order, finds the image objects through the index and passes
 * each to `tomar`, which settles its format and appends the result. The budget is shared by the
 * whole walk and charged before an image is copied or decompressed; a refused charge ends the
 * walk, while an unsupported image is just counted.
 */
#include "src/documentos/pdf_imagenes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "base/utf8.h"
#include "src/documentos/plazo.h"

namespace pdf {

namespace {

// Writes the low byte first, as BMP fields need: 54 becomes 36 00 00 00 in hexadecimal. The string
// must already reach past `pos + 3`.
void poner32(std::string& b, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void poner16(std::string& b, std::size_t pos, std::uint16_t v) {
  b[pos] = static_cast<char>(v & 0xFF);
  b[pos + 1] = static_cast<char>(v >> 8);
}

// The object numbers that an XObject dictionary names, in the order they appear.
std::vector<std::uint64_t> nombrados(std::string_view dict) {
  std::vector<std::uint64_t> r;
  const std::string texto = utf8::reparar(dict);
  std::size_t ini = 0;
  while (ini <= texto.size()) {
    extraccion::comprobar_plazo();
    std::size_t fin = texto.find('/', ini);
    if (fin == std::string::npos) fin = texto.size();
    const std::vector<std::string_view> t = separar(std::string_view(texto).substr(ini, fin - ini));
    // Cutting at slashes leaves pieces such as "Im0 12 0 R", whose second token is the object
    // number, here 12. A piece with fewer tokens, or without the R in fourth place, names no
    // object and is skipped.
    if (t.size() >= 4 && t[3] == "R")
      if (const std::optional<std::uint64_t> n = sin_signo(t[1])) r.push_back(*n);
    // When no slash is left this moves past the end of the text, which is what stops the loop.
    ini = fin + 1;
  }
  return r;
}

// The single filter of an image: a name, or an array holding one name; empty when there is none.
std::optional<std::string> filtro_unico(std::string_view dict) {
  if (std::optional<std::string> n = nombre(dict, "Filter")) return n;
  const std::optional<std::string_view> v = valor(dict, "Filter");
  if (!v || !v->starts_with('[')) return std::nullopt;
  const std::string t = utf8::reparar(*v);
  const std::size_t a = t.find_first_not_of("[] /\t\r\n");
  if (a == std::string::npos) return std::nullopt;
  const std::size_t b = t.find_last_not_of("[] /\t\r\n");
  // "[ /FlateDecode ]" is trimmed to "FlateDecode", while "[/ASCII85Decode /DCTDecode]" keeps a
  // space and a slash inside and so gives none.
  const std::string unico = t.substr(a, b + 1 - a);
  if (unico.find_first_of("/ \t\r\n") != std::string::npos) return std::nullopt;
  return unico;
}

// What became of an object: appended, counted as unread, not an image, or refused by the budget,
// which stops everything.
enum class Toma { Tomada, Contada, Pasada, Bomba };

Toma tomar(const Objeto& o, std::uint64_t pagina, Presupuesto& presupuesto, std::vector<extraccion::Imagen>& imagenes) {
  if (nombre(o.dict, "Subtype") != "Image") return Toma::Pasada;
  const std::optional<std::string> filtro = filtro_unico(o.dict);
  if (filtro == "DCTDecode" || filtro == "DCT") {
    if (!o.flujo) return Toma::Contada;
    if (!presupuesto.cargar(o.flujo->size() + COSTO_IMAGEN)) return Toma::Bomba;
    imagenes.push_back({std::string(*o.flujo), "jpeg", pagina});
    return Toma::Tomada;
  }
  const std::optional<std::string_view> bruto = valor(o.dict, "Filter");
  // Also true when the value is an array, so a chain of filters goes on to `descomprimir`, whose
  // failure counts the image.
  const bool sin_filtro = !bruto || !bruto->starts_with('/');
  if (!(filtro == "FlateDecode" || filtro == "Fl" || sin_filtro)) return Toma::Contada;
  const std::optional<std::int64_t> bits = entero(o.dict, "BitsPerComponent");
  // A missing depth is let through, but one that is present and unreadable compares unequal to 8
  // and is counted.
  if ((valor(o.dict, "BitsPerComponent") && bits != 8) || valor(o.dict, "DecodeParms")) return Toma::Contada;
  const std::optional<std::string> espacio = nombre(o.dict, "ColorSpace");
  const unsigned componentes = espacio == "DeviceRGB" ? 3 : espacio == "DeviceGray" ? 1 : 0;
  const std::optional<std::int64_t> ancho = entero(o.dict, "Width"), alto = entero(o.dict, "Height");
  // The sides are checked while still signed, since a negative one would turn into a huge unsigned
  // number.
  if (componentes == 0 || !ancho || !alto || *ancho < 1 || *alto < 1 || *ancho > 40000000 || *alto > 40000000)
    return Toma::Contada;
  const std::optional<std::uint64_t> tamano =
      tamano_bmp(static_cast<std::uint64_t>(*ancho), static_cast<std::uint64_t>(*alto));
  if (!tamano) return Toma::Contada;
  // Charged at the size of the finished BMP, before decompressing; the charge is not returned if
  // the samples then fail.
  if (!presupuesto.cargar(*tamano + COSTO_IMAGEN)) return Toma::Bomba;
  const std::optional<std::string> muestras = descomprimir(o);
  if (!muestras) return Toma::Contada;
  std::optional<std::string> bmp =
      imagenes_de(static_cast<std::uint64_t>(*ancho), static_cast<std::uint64_t>(*alto), componentes, *muestras);
  if (!bmp) return Toma::Contada;
  imagenes.push_back({std::move(*bmp), "bmp", pagina});
  return Toma::Tomada;
}

}  // namespace

std::optional<std::uint64_t> tamano_bmp(std::uint64_t ancho, std::uint64_t alto) {
  if (ancho == 0 || alto == 0) return std::nullopt;
  // Each side is bounded before multiplying, because 2^32 by 2^32 alone would wrap to 0.
  if (ancho > MAXIMO_PIXELES || alto > MAXIMO_PIXELES || ancho * alto > MAXIMO_PIXELES) return std::nullopt;
  // BMP rows fill whole groups of four bytes, and `ancho % 4` is exactly the padding: 5 pixels
  // take 15 + 1 = 16 bytes.
  const std::uint64_t fila = 3 * ancho + ancho % 4;
  if (fila > (std::numeric_limits<std::uint64_t>::max() - 54) / alto) return std::nullopt;
  return 54 + alto * fila;
}

std::optional<std::string> imagenes_de(std::uint64_t ancho, std::uint64_t alto, unsigned componentes,
                                       std::string_view muestras) {
  if (componentes != 1 && componentes != 3) return std::nullopt;
  const std::optional<std::uint64_t> tamano = tamano_bmp(ancho, alto);
  // Too few samples give none, so the copy below stays inside `muestras`; surplus bytes are
  // ignored.
  if (!tamano || muestras.size() < ancho * alto * componentes) return std::nullopt;
  const std::size_t fila = 3 * ancho + ancho % 4;
  // Starting from zeros leaves the row padding and the unset header fields at 0. A 2 by 2 image
  // takes 54 + 2 * 8 = 70 bytes.
  std::string b(*tamano, '\0');
  b[0] = 'B';
  b[1] = 'M';
  poner32(b, 2, static_cast<std::uint32_t>(*tamano));
  poner32(b, 10, 54);
  poner32(b, 14, 40);
  poner32(b, 18, static_cast<std::uint32_t>(ancho));
  poner32(b, 22, static_cast<std::uint32_t>(alto));
  poner16(b, 26, 1);
  poner16(b, 28, 24);
  poner32(b, 34, static_cast<std::uint32_t>(fila * alto));
  std::size_t pos = 54;
  // A positive height means rows stored bottom up, so the last row goes first; testing before
  // decrementing ends at row 0 without wrapping.
  for (std::uint64_t r = alto; r-- > 0;) {
    const char* s = muestras.data() + r * ancho * componentes;
    for (std::uint64_t x = 0; x < ancho; ++x, s += componentes) {
      if (componentes == 1) {
        b[pos] = b[pos + 1] = b[pos + 2] = s[0];
      } else {
        // BMP wants blue, green, red, the reverse of the samples.
        b[pos] = s[2];
        b[pos + 1] = s[1];
        b[pos + 2] = s[0];
      }
      pos += 3;
    }
    pos += ancho % 4;
  }
  return b;
}

// Returns false once the budget refuses an image, leaving those already appended in place. An
// image reachable from several pages is appended, and charged, for each of them.
bool juntar_imagenes(const std::vector<Pagina>& paginas, const Indice& indice, Presupuesto& presupuesto,
                     std::uint64_t& partes_sin_leer, std::vector<extraccion::Imagen>& imagenes) {
  // The images that each resources dictionary names, found once however many pages share it; forms and objects
  // missing from the index are left out.
  std::map<std::pair<const char*, std::size_t>, std::vector<const Objeto*>> por_recursos;
  for (std::size_t k = 0; k < paginas.size(); ++k) {
    extraccion::comprobar_plazo();
    if (!paginas[k].recursos) continue;
    const std::string_view recursos = *paginas[k].recursos;
    // Keyed by the slice's address and length, not its text. The entry exists even if no image is
    // found, so the search is not repeated.
    const auto [it, nuevo] = por_recursos.try_emplace({recursos.data(), recursos.size()});
    if (nuevo) {
      std::optional<std::string_view> xobjetos;
      if (const std::optional<std::uint64_t> n = referencia(recursos, "XObject")) {
        if (const auto o = indice.find(*n); o != indice.end()) xobjetos = o->second.dict;
      } else if (const std::optional<std::string_view> v = valor(recursos, "XObject"); v && v->starts_with("<<")) {
        xobjetos = v;
      }
      if (xobjetos)
        for (const std::uint64_t n : nombrados(*xobjetos))
          if (const auto o = indice.find(n); o != indice.end() && nombre(o->second.dict, "Subtype") == "Image")
            it->second.push_back(&o->second);
    }
    for (const Objeto* o : it->second) {
      extraccion::comprobar_plazo();
      switch (tomar(*o, k + 1, presupuesto, imagenes)) {
        case Toma::Bomba:
          return false;
        case Toma::Contada:
          ++partes_sin_leer;
          break;
        case Toma::Tomada:
        case Toma::Pasada:
          break;
      }
    }
  }
  return true;
}

}  // namespace pdf
