/*
 * Turns the bytes of a plain-text file into clean UTF-8, and builds the success and failure
 * records of document reading. texto_plano weighs the evidence for an encoding from strongest to
 * weakest, decodes with the first that fits and passes the text through normalizar. con_texto then
 * counts the useful characters and turns a text that is too short into a Fallo. The decoding and
 * normalising loops written here call comprobar_plazo as they go, so that a slow file can be
 * abandoned midway. A Fallo carries plain data until motivo words it for the owner.
 */
#include "src/documentos/extraccion.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "src/documentos/plazo.h"

namespace extraccion {

namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; its five undefined bytes read as U+FFFD.
constexpr char32_t WINDOWS_1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// How much of the start is looked at to tell UTF-16 without a byte-order mark.
constexpr std::size_t MUESTRA_UTF16 = 1024;

// Whether the start of the content is plainly UTF-16 in the given order without its mark: three in four high bytes
// of its units NUL (Latin text; "€" and curly quotes are not), few low bytes NUL, and the low bytes mostly ASCII
// text. No 8-bit text has NULs in every other byte.
bool parece_utf16(std::string_view bytes, bool big_endian) {
  // Counts whole two-byte units, so an odd last byte is left out; a long file is judged on 512
  // units.
  const std::size_t unidades = std::min(bytes.size(), MUESTRA_UTF16) / 2;
  // Under 4 bytes there are fewer than two units, too little to judge by.
  if (unidades < 2) return false;
  std::size_t altos_nulos = 0, bajos_nulos = 0, bajos_ascii = 0;
  for (std::size_t k = 0; k < unidades; ++k) {
    const auto a = static_cast<unsigned char>(bytes[2 * k]), b = static_cast<unsigned char>(bytes[2 * k + 1]);
    const unsigned char alto = big_endian ? a : b, bajo = big_endian ? b : a;
    if (alto == 0) ++altos_nulos;
    if (bajo == 0) ++bajos_nulos;
    if (bajo == '\t' || bajo == '\n' || bajo == '\r' || (bajo >= 0x20 && bajo < 0x7F)) ++bajos_ascii;
  }
  // The fractions are cross-multiplied to stay in integers: 512 units need at least 384 NUL high
  // bytes, at most 128 NUL low bytes and at least 256 ASCII low bytes. "Hola" in little-endian
  // order gives 4, 0 and 4 of 4 units and passes; read as big-endian its high bytes are letters,
  // so it fails.
  return altos_nulos * 4 >= unidades * 3 && bajos_nulos * 4 <= unidades && bajos_ascii * 2 >= unidades;
}

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there begins none (a U+FFFD written in the
// file is a valid sequence).
std::size_t secuencia_en(std::string_view bytes, std::size_t i) {
  // siguiente advances `j`, so `j - i` is the length read; `i` must lie inside `bytes`.
  std::size_t j = i;
  const char32_t cp = utf8::siguiente(bytes, j);
  // U+FFFD stands both for a decoding error and for a real U+FFFD in the file, so the raw bytes
  // are compared to tell them apart. Near the end substr gives fewer than three bytes, which
  // cannot match.
  return cp == U'\uFFFD' && bytes.substr(i, 3) != "\xEF\xBF\xBD" ? 0 : j - i;
}

// Valid UTF-8 as UTF-8, and each byte that is not part of a valid sequence as Windows-1252.
std::string utf8_o_1252(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    comprobar_plazo();
    const std::size_t n = secuencia_en(bytes, i);
    // A stray byte is converted alone and the scan moves on by one, so a valid sequence starting
    // at the very next byte is still found. For example, E9 20 gives "é" and then a space.
    if (n == 0) utf8::agregar(r, windows_1252(static_cast<unsigned char>(bytes[i])));
    else r.append(bytes.substr(i, n));
    i += n == 0 ? 1 : n;
  }
  return r;
}

// Whether a text that is not valid UTF-8 is still mostly UTF-8: more valid multi-byte sequences than stray bytes.
// A Windows-1252 text seldom forms a valid sequence by chance, and never many.
bool mayormente_utf8(std::string_view bytes) {
  std::size_t secuencias = 0, sueltos = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    comprobar_plazo();
    // ASCII bytes count for neither side, since both encodings read them alike, and they skip the
    // decoding.
    const std::size_t n = static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : secuencia_en(bytes, i);
    if (n == 0) ++sueltos;
    else if (n > 1) ++secuencias;
    i += n == 0 ? 1 : n;
  }
  // A tie goes to Windows-1252: three valid sequences against one stray byte is UTF-8, one against
  // one is not.
  return secuencias > sueltos;
}

bool empieza(std::string_view s, std::string_view prefijo) { return s.starts_with(prefijo); }

}  // namespace

std::string_view nombre_de(Formato formato) {
  switch (formato) {
    case Formato::Pdf:
      return "pdf";
    case Formato::Docx:
      return "docx";
    case Formato::Txt:
      return "txt";
    case Formato::Xlsx:
      return "xlsx";
  }
  // Reached only with a value outside the enumeration. Names added above must stay in lowercase
  // ASCII letters, because motivo uppercases them by arithmetic.
  return "txt";
}

// Counts code points, not bytes, so "é" counts once although it takes two bytes. The whole text is
// walked on each call, so keep the result if it is needed twice.
std::uint64_t Extraccion::utiles() const {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < texto.size();)
    if (!utf8::es_blanco(utf8::siguiente(texto, i))) ++n;
  return n;
}

// Relies on Vacio being the default of `tipo`; changing that default in the struct would change
// this failure.
Fallo Fallo::vacio() { return Fallo{}; }
// This factory and those below set `tipo` and the fields that motivo reads for it, leaving the
// others at their defaults. A new kind needs its factory and its case in motivo kept in step.
Fallo Fallo::grande(std::uint64_t pesa, std::uint64_t maximo) {
  Fallo f;
  f.tipo = Tipo::Grande;
  f.pesa = pesa;
  f.maximo = maximo;
  return f;
}
Fallo Fallo::desconocido(std::string archivo, std::string tipo_declarado) {
  Fallo f;
  f.tipo = Tipo::Desconocido;
  f.archivo = std::move(archivo);
  f.tipo_declarado = std::move(tipo_declarado);
  return f;
}
Fallo Fallo::no_es(Formato formato, std::string detalle) {
  Fallo f;
  f.tipo = Tipo::NoEs;
  f.formato = formato;
  f.detalle = std::move(detalle);
  return f;
}
Fallo Fallo::protegido() {
  Fallo f;
  f.tipo = Tipo::Protegido;
  return f;
}
Fallo Fallo::danado(std::string detalle) {
  Fallo f;
  f.tipo = Tipo::Danado;
  f.detalle = std::move(detalle);
  return f;
}
Fallo Fallo::poco_texto(std::uint64_t leidos, std::uint64_t necesarios, std::uint64_t partes_sin_leer) {
  Fallo f;
  f.tipo = Tipo::PocoTexto;
  f.leidos = leidos;
  f.necesarios = necesarios;
  f.partes_sin_leer = partes_sin_leer;
  return f;
}
Fallo Fallo::bomba(std::uint64_t limite) {
  Fallo f;
  f.tipo = Tipo::Bomba;
  f.limite = limite;
  return f;
}

Fallo Fallo::lento(std::uint64_t segundos) {
  Fallo f;
  f.tipo = Tipo::Lento;
  f.segundos = segundos;
  return f;
}

std::string Fallo::motivo() const {
  switch (tipo) {
    case Tipo::Vacio:
      return "El archivo está vacío (0 bytes).";
    case Tipo::Grande:
      return "El archivo pesa " + std::to_string(pesa) + " bytes y el máximo para indexar es " +
             std::to_string(maximo) + ". Subilo partido.";
    case Tipo::Desconocido:
      return "No se reconoce el formato de «" + archivo + "» (tipo declarado: «" + tipo_declarado +
             "»). Se admiten PDF, DOCX, XLSX y texto plano.";
    case Tipo::NoEs: {
      std::string nombre(nombre_de(formato));
      // Valid only for the letters a to z: 'p' - 'a' + 'A' is 'P', while a digit or a capital
      // would come out as another character.
      for (char& c : nombre) c = static_cast<char>(c - 'a' + 'A');
      return "El archivo dice ser " + nombre + " pero su contenido no lo es: " + detalle;
    }
    case Tipo::Protegido:
      return "El PDF está protegido con contraseña. Quitale la protección y volvé a subirlo.";
    case Tipo::Danado:
      return "El archivo está dañado y no se pudo abrir: " + detalle;
    case Tipo::PocoTexto:
      // The count of unread parts chooses the explanation: with none the file itself lacks text,
      // otherwise the message says that parts of it could not be opened.
      if (partes_sin_leer == 0)
        return "El archivo no tiene texto para indexar: sólo " + std::to_string(leidos) + " caracteres (se necesitan " +
               std::to_string(necesarios) + ").";
      return "Sólo se pudieron leer " + std::to_string(leidos) + " caracteres (se necesitan " +
             std::to_string(necesarios) + "); quedaron " + std::to_string(partes_sin_leer) +
             " partes del archivo en un formato interno que no se sabe abrir.";
    case Tipo::Bomba:
      return "El archivo es chico pero al abrirlo se agranda por encima de " + std::to_string(limite) +
             " bytes, así que no se puede indexar. Suele pasar con archivos dañados o generados para ocupar memoria.";
    case Tipo::Lento:
      return "Leer este archivo lleva más de " + std::to_string(segundos) +
             " segundos, así que se dejó de lado para no demorar a los demás. Suele pasar con archivos dañados o "
             "armados de una forma muy rara: guardalo de nuevo (por ejemplo como PDF) y volvé a subirlo.";
  }
  // Reached only with a value outside the enumeration; the sentence is then empty.
  return {};
}

// The order of the tests matters. UTF-16 is guessed before UTF-8 is validated because Latin text
// in UTF-16 can also be valid UTF-8: "H", NUL, "o", NUL is four valid one-byte characters.
// Windows-1252 comes last because it gives a character for any byte and so cannot refuse.
TextoPlano texto_plano(std::string_view bytes) {
  std::string texto, codificacion;
  if (bytes.size() >= 3 && empieza(bytes, "\xEF\xBB\xBF")) {
    // The mark settles the encoding, so bad bytes go to utf8::reparar and are not tried as
    // Windows-1252. The mark is cut off first, since normalizar would keep it as U+FEFF.
    texto = utf8::reparar(bytes.substr(3));
    codificacion = "utf-8-bom";
  } else if (bytes.size() >= 2 && empieza(bytes, "\xFF\xFE")) {
    texto = utf16(bytes.substr(2), false);
    codificacion = "utf-16le";
  } else if (bytes.size() >= 2 && empieza(bytes, "\xFE\xFF")) {
    texto = utf16(bytes.substr(2), true);
    codificacion = "utf-16be";
  } else if (parece_utf16(bytes, false)) {
    texto = utf16(bytes, false);
    codificacion = "utf-16le";
  } else if (parece_utf16(bytes, true)) {
    texto = utf16(bytes, true);
    codificacion = "utf-16be";
  } else if (utf8::valido(bytes)) {
    texto = bytes;
    codificacion = "utf-8";
  } else if (mayormente_utf8(bytes)) {
    texto = utf8_o_1252(bytes);
    codificacion = "utf-8+windows-1252";
  } else {
    texto.reserve(bytes.size());
    for (const char c : bytes) {
      comprobar_plazo();
      utf8::agregar(texto, windows_1252(static_cast<unsigned char>(c)));
    }
    codificacion = "windows-1252";
  }
  return {normalizar(texto), codificacion};
}

char32_t windows_1252(unsigned char byte) {
  // Outside 0x80 to 0x9F the byte equals its code point: 0xE9 is U+00E9. Inside, 0x80 reads entry
  // 0 (U+20AC) and 0x9F reads entry 31 (U+0178).
  return byte >= 0x80 && byte <= 0x9F ? WINDOWS_1252[byte - 0x80] : char32_t{byte};
}

std::string utf16(std::string_view bytes, bool big_endian) {
  std::string r;
  r.reserve(bytes.size());
  const auto unidad = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    // The bytes AC 20 in little-endian order and 20 AC in big-endian order both give 0x20AC. The
    // caller must keep `i + 1` inside `bytes`.
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    comprobar_plazo();
    const char32_t u = unidad(2 * k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      const char32_t v = unidad(2 * (k + 1));
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Each half of the pair carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra `++k` below skips the low half, which would otherwise be read again
        // as unpaired.
        utf8::agregar(r, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++k;
        continue;
      }
    }
    // A high surrogate without its partner uses up one unit, so the unit after it is still decoded
    // on its own.
    utf8::agregar(r, u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return r;
}

std::string normalizar(std::string_view texto) {
  std::string filtrado;
  filtrado.reserve(texto.size());
  bool tras_cr = false;
  for (std::size_t i = 0; i < texto.size();) {
    comprobar_plazo();
    const char32_t cp = utf8::siguiente(texto, i);
    // A CR writes its LF at once, and an LF right after it is swallowed: "a\r\nb" gives one line
    // end, "a\r\rb" gives two. The flag is renewed at every character, so an LF further on is
    // kept.
    const bool era_cr = tras_cr;
    tras_cr = cp == U'\r';
    if (cp == U'\r' || cp == U'\v' || cp == U'\f') {
      filtrado += '\n';
    } else if (cp == U'\n') {
      if (!era_cr) filtrado += '\n';
    } else if (cp == U'\t') {
      filtrado += '\t';
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) {
      // dropped
    } else if (cp >= 0xFB00 && cp <= 0xFB06) {
      // Typeset ligatures ("conﬁrman") are spelt out, or no customer's word would ever match them.
      static constexpr std::string_view LIGADURAS[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
      // The table must keep one entry per code point of the range tested above: U+FB01 reads entry
      // 1, "fi".
      filtrado += LIGADURAS[cp - 0xFB00];
    } else {
      utf8::agregar(filtrado, cp);
    }
  }
  std::string lineas;
  lineas.reserve(filtrado.size());
  std::size_t ini = 0;
  while (true) {
    const std::size_t fin = filtrado.find('\n', ini);
    const std::string_view linea =
        std::string_view(filtrado).substr(ini, fin == std::string::npos ? std::string::npos : fin - ini);
    // `ini` is 0 only on the first pass, so the separator goes between lines and not before the
    // first. Blank lines in the middle survive as empty lines.
    if (ini > 0) lineas += '\n';
    lineas.append(utf8::sin_blancos_al_final(linea));
    // The last line has no LF after it, so it is added before leaving; an empty text makes one
    // pass with an empty line.
    if (fin == std::string::npos) break;
    ini = fin + 1;
  }
  return utf8::recortar(lineas);
}

Resultado con_texto(Via via, Formato formato, std::string normalizado) {
  Extraccion e;
  e.via = std::move(via);
  e.texto = std::move(normalizado);
  e.formato = formato;
  // 49 useful characters fail and 50 pass. The text must already be in `e`, because utiles counts
  // that field.
  if (const std::uint64_t utiles = e.utiles(); utiles < MINIMO_UTILES)
    return std::unexpected(Fallo::poco_texto(utiles, MINIMO_UTILES, 0));
  return e;
}

}  // namespace extraccion
