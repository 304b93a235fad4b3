/*
 * Turns raw PDF bytes into an index of objects and decodes their streams. leer_objeto measures one
 * value and valor walks a dictionary with it; entero, nombre, referencia and referencias interpret
 * the slice valor returns, and none of them follows an indirect reference. objetos must build the
 * index first, since desempacar reads it, decodes the object streams through descomprimir and adds
 * the objects packed inside. Index entries are views into the file bytes or into the strings kept
 * in `flujos`, so both must stay alive and unchanged while the index is used.
 */
#include "src/documentos/pdf_objetos.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/hex.h"
#include "base/utf8.h"
#include "src/documentos/plazo.h"

namespace pdf {

namespace {

// NUL counts as white space here but not in es_separador, so the tokenizer breaks at a NUL while
// separar keeps it inside a piece.
bool es_blanco(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool es_delimitador(char c) {
  return es_blanco(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' ||
         c == '{' || c == '}';
}
bool es_separador(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool es_digito(char c) { return c >= '0' && c <= '9'; }

// The position after white space and comments; none when that reaches the end of the text.
std::optional<std::size_t> saltar(std::string_view t, std::size_t pos) {
  while (pos < t.size()) {
    if (es_blanco(t[pos])) {
      ++pos;
    } else if (t[pos] == '%') {
      const std::size_t fin = t.find_first_of("\r\n", pos);
      if (fin == std::string_view::npos) return std::nullopt;
      // Stops on the line end itself, which the next turn skips as white space.
      pos = fin;
    } else {
      return pos;
    }
  }
  return std::nullopt;
}

// Both fields can be set at once: a damaged stream keeps the bytes written before the error, and
// each caller decides whether they are still of use.
struct Inflado {
  std::string salida;
  std::optional<std::string> error;
};

// When `fin` is false and `error` is empty, the pass stopped only because it had written `tamano`
// bytes; more output may follow.
struct Pasada {
  std::size_t escritos = 0;
  bool fin = false;  // the end of the compressed data was reached
  std::optional<std::string> error;
};

// One inflating pass with the given window bits (negative: raw DEFLATE) into `destino`, `tamano` bytes at most; with
// no destination it only counts what would be written, in a small scratch buffer.
Pasada pasada(std::string_view datos, int bits, char* destino, std::size_t tamano) {
  Pasada r;
  z_stream z{};
  if (inflateInit2(&z, bits) != Z_OK) {
    r.error = z.msg ? z.msg : "no se pudo iniciar el descompresor";
    return r;
  }
  char tiro[65536];
  std::size_t leidos = 0;
  while (r.escritos < tamano) {
    // zlib counts in uInt, which can be narrower than size_t, so longer input and output are
    // offered in slices and both pointers are set again on each turn.
    const std::size_t entrada = std::min<std::size_t>(datos.size() - leidos, std::numeric_limits<uInt>::max());
    const std::size_t hueco =
        std::min<std::size_t>(tamano - r.escritos, destino ? std::numeric_limits<uInt>::max() : sizeof tiro);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data() + leidos));
    z.avail_in = static_cast<uInt>(entrada);
    z.next_out = reinterpret_cast<Bytef*>(destino ? destino + r.escritos : tiro);
    z.avail_out = static_cast<uInt>(hueco);
    const int rc = inflate(&z, Z_NO_FLUSH);
    // inflate leaves the unused amounts in avail_in and avail_out, so the differences are what
    // this call really read and wrote.
    leidos += entrada - z.avail_in;
    r.escritos += hueco - z.avail_out;
    if (rc == Z_STREAM_END) {
      r.fin = true;
      break;
    }
    // No progress despite free output space means the input is exhausted. Truncated data usually
    // gets here one turn late: a first call returns Z_OK with what it could write, and the next
    // one has nothing left to read. With the output full, the same code is no error and the loop
    // condition ends the pass.
    if (rc == Z_BUF_ERROR && z.avail_out > 0) {
      r.error = "el flujo termina antes de tiempo";
      break;
    }
    // Z_NEED_DICT also lands here, since no preset dictionary is ever supplied. zlib may leave msg
    // null, hence the fallback to zError.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      r.error = z.msg ? z.msg : zError(rc);
      break;
    }
  }
  inflateEnd(&z);
  return r;
}

// Inflates, cutting the output at the largest size. Output that outgrows the first buffer is counted first and then
// written once into a buffer of its exact size, so that a large stream never holds two growing copies at once.
Inflado inflar(std::string_view datos, int bits, std::size_t capacidad) {
  Inflado r;
  // At least one byte, because pasada does not call inflate at all for a size of 0 and would
  // report neither the end nor an error. At most 1 MiB, however large the caller's guess.
  r.salida.resize(std::clamp<std::size_t>(capacidad, 1, std::size_t{1} << 20));
  Pasada p = pasada(datos, bits, r.salida.data(), r.salida.size());
  // A full buffer without an end or an error means the output may be longer. For 3 MiB of output,
  // the first pass fills 1 MiB, the second counts 3 MiB without keeping them, and the third
  // inflates from the start into exactly that size.
  if (p.escritos == r.salida.size() && !p.fin && !p.error && p.escritos < MAXIMO_INFLADO) {
    const Pasada cuenta = pasada(datos, bits, nullptr, MAXIMO_INFLADO);
    r.salida = std::string();
    r.salida.resize(cuenta.escritos);
    p = pasada(datos, bits, r.salida.data(), cuenta.escritos);
    // The last pass stops as soon as its exact buffer is full, so it may never reach damage lying
    // just behind the final byte; the counting pass had room left and did see it.
    if (!p.error) p.error = cuenta.error;
  }
  r.salida.resize(p.escritos);
  r.error = std::move(p.error);
  return r;
}

// ASCII85Decode: groups of five digits '!'..'u' up to "~>", 'z' for four zero bytes, a short last group padded.
std::string desde_a85(std::string_view d) {
  std::string r;
  std::uint32_t grupo[5];
  int n = 0;
  const auto vaciar = [&](int cuantos) {
    std::uint64_t v = 0;
    // Missing digits count as 84, the highest digit, so that cutting off the low bytes still
    // leaves the right high ones. "5l" has digits 20 and 75: padded with 84 the value is
    // 1090685999, whose top byte is 65, 'A'; padded with 0 it would be 1090071875 and give 64.
    for (int i = 0; i < 5; ++i) v = v * 85 + (i < cuantos ? grupo[i] : 84);
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, so larger values are held
    // at the maximum.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    // A group of n digits carries n - 1 bytes, highest first.
    for (int i = 0; i < cuantos - 1; ++i) r += static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  if (d.starts_with("<~")) d.remove_prefix(2);
  for (const char c : d) {
    if (c == '~') break;
    // 'z' stands for a whole group, so it counts only between groups; inside one it is above 'u'
    // and is skipped like white space and other characters outside the digit range.
    if (c == 'z' && n == 0) {
      r.append(4, '\0');
    } else if (c >= '!' && c <= 'u') {
      grupo[n++] = static_cast<std::uint32_t>(c - '!');
      if (n == 5) {
        vaciar(5);
        n = 0;
      }
    }
  }
  // A single leftover digit cannot make a byte and is dropped.
  if (n > 1) vaciar(n);
  return r;
}

// One decoding stage by filter name; none for a filter that is not read.
std::optional<std::string> etapa(std::string_view filtro, std::string_view datos) {
  if (filtro == "FlateDecode" || filtro == "Fl") {
    // Four times the compressed size is only a first guess; inflar clamps it and measures again if
    // the output does not fit.
    Inflado r = inflar(datos, 15, datos.size() * 4);
    // A broken stream still yields what was inflated before the damage; it gives none only when
    // nothing came out.
    if (r.error && r.salida.empty()) return std::nullopt;
    return std::move(r.salida);
  }
  if (filtro == "ASCIIHexDecode" || filtro == "AHx") return desde_hex(datos);
  if (filtro == "ASCII85Decode" || filtro == "A85") return desde_a85(datos);
  return std::nullopt;
}

// Must accept no name that etapa cannot decode: descomprimir dereferences etapa's result without a
// check for the filters accepted here.
bool es_ascii(std::string_view filtro) {
  return filtro == "ASCIIHexDecode" || filtro == "AHx" || filtro == "ASCII85Decode" || filtro == "A85";
}

// The next occurrence of a marker at or after a position, remembered so that a scan whose positions only grow
// searches each byte once.
class Siguiente {
 public:
  Siguiente(std::string_view texto, std::string_view marca) : texto_(texto), marca_(marca) {}
  // Successive positions must not decrease: an earlier one would get the remembered later match. A
  // failed search is remembered as well, so a missing marker costs one scan of the text in total.
  std::size_t desde(std::size_t pos) {
    if (!buscado_ || (encontrado_ != std::string_view::npos && encontrado_ < pos)) {
      encontrado_ = texto_.find(marca_, pos);
      buscado_ = true;
    }
    return encontrado_;
  }

 private:
  std::string_view texto_, marca_;
  std::size_t encontrado_ = std::string_view::npos;
  bool buscado_ = false;
};

}  // namespace

// ASCIIHexDecode: hex digit pairs up to '>', white space skipped, an odd last digit padded with 0.
std::string desde_hex(std::string_view d) {
  std::string r;
  // -1 means no high digit is waiting for its partner.
  int alto = -1;
  for (const char c : d) {
    if (c == '>') break;
    const int v = hex::digito(c);
    if (v < 0) continue;
    if (alto < 0) {
      alto = v;
    } else {
      r += static_cast<char>(alto << 4 | v);
      alto = -1;
    }
  }
  if (alto >= 0) r += static_cast<char>(alto << 4);
  return r;
}

// The pieces are views into `t`, so the text must outlive them. Brackets and slashes are not
// separators: "[12 0 R]" splits into "[12", "0" and "R]".
std::vector<std::string_view> separar(std::string_view t) {
  std::vector<std::string_view> r;
  std::size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && es_separador(t[i])) ++i;
    const std::size_t ini = i;
    while (i < t.size() && !es_separador(t[i])) ++i;
    if (i > ini) r.push_back(t.substr(ini, i - ini));
  }
  return r;
}

std::optional<std::uint64_t> sin_signo(std::string_view t) {
  if (t.empty() || !std::all_of(t.begin(), t.end(), es_digito)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Digits alone do not guarantee a result: 18446744073709551616, one above the 64-bit maximum,
  // gives none rather than wrapping.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> real(std::string_view t) {
  // from_chars accepts a leading '-' but no '+', so the plus is taken off first.
  if (t.starts_with('+')) t.remove_prefix(1);
  double v = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars also understands "inf" and "nan"; the finiteness test turns those away.
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Recursion is at most three calls deep, array to dictionary to string, because nested arrays and
// nested dictionaries are followed with a counter instead. Deep nesting in a file therefore cannot
// exhaust the stack.
std::optional<Token> leer_objeto(std::string_view t, std::size_t pos) {
  const std::optional<std::size_t> ini = saltar(t, pos);
  if (!ini) return std::nullopt;
  const std::size_t i0 = *ini;
  const auto token = [&](std::size_t fin) {
    return Token{t.substr(i0, std::min(fin, t.size()) - i0), std::min(fin, t.size())};
  };
  const char c = t[i0];
  if (c == '(') {
    // Balanced parentheses belong to the string, and a backslash hides the character after it:
    // "(a(b)\)c)" is one token. An unclosed string takes the rest of the text, so callers bound
    // the text they pass.
    int profundidad = 1;
    for (std::size_t i = i0 + 1; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;
      } else if (t[i] == '(') {
        ++profundidad;
      } else if (t[i] == ')' && --profundidad == 0) {
        return token(i + 1);
      }
    }
    return token(t.size());
  }
  if (c == '/') {
    std::size_t i = i0 + 1;
    while (i < t.size() && !es_delimitador(t[i])) ++i;
    return token(i);
  }
  // Tested before the hex string, which begins with the same character.
  if (c == '<' && i0 + 1 < t.size() && t[i0 + 1] == '<') {
    int profundidad = 1;
    std::size_t i = i0 + 2;
    while (i < t.size()) {
      if (t.substr(i, 2) == "<<") {
        ++profundidad;
        i += 2;
      } else if (t.substr(i, 2) == ">>") {
        i += 2;
        if (--profundidad == 0) return token(i);
      } else if (t[i] == '(') {
        // Strings are skipped whole, so a "<<" or ">>" inside one does not change the depth.
        const std::optional<Token> cadena = leer_objeto(t, i);
        if (!cadena) return std::nullopt;
        i = cadena->fin;
      } else {
        ++i;
      }
    }
    return token(t.size());
  }
  if (c == '<') {
    const std::size_t fin = t.find('>', i0 + 1);
    if (fin == std::string_view::npos) return std::nullopt;
    return token(fin + 1);
  }
  if (c == '[') {
    int profundidad = 1;
    std::size_t i = i0 + 1;
    while (i < t.size()) {
      if (t[i] == '(' || t[i] == '<') {
        const std::optional<Token> dentro = leer_objeto(t, i);
        // An unclosed hex string inside makes the whole array unreadable, whereas an array that
        // merely lacks its ']' runs to the end of the text.
        if (!dentro) return std::nullopt;
        i = dentro->fin;
      } else if (t[i] == '[') {
        ++profundidad;
        ++i;
      } else if (t[i] == ']') {
        ++i;
        if (--profundidad == 0) return token(i);
      } else {
        ++i;
      }
    }
    return token(t.size());
  }
  // A stray ')', '>', ']', '{' or '}' becomes a token of one byte, so a loop that reads token
  // after token keeps moving forward.
  if (es_delimitador(c)) return token(i0 + 1);
  std::size_t i = i0 + 1;
  while (i < t.size() && !es_delimitador(t[i])) ++i;
  return token(i);
}

std::optional<std::string_view> valor(std::string_view t, std::string_view clave) {
  std::optional<std::size_t> pos = saltar(t, 0);
  if (!pos) return std::nullopt;
  if (t.substr(*pos, 2) == "<<") *pos += 2;
  std::size_t p = *pos;
  while (true) {
    const std::optional<std::size_t> q = saltar(t, p);
    if (!q || t.substr(*q, 2) == ">>") return std::nullopt;
    if (t[*q] != '/') {
      const std::optional<Token> otro = leer_objeto(t, *q);
      // Something other than a name stands where a key should be; it is stepped over, by at least
      // one byte so that the loop ends.
      p = otro ? std::max(otro->fin, *q + 1) : *q + 1;
      continue;
    }
    const std::optional<Token> k = leer_objeto(t, *q);
    const std::optional<Token> v = leer_objeto(t, k->fin);
    if (!v) return std::nullopt;
    std::size_t fin = v->fin;
    // A number may begin a reference, so two more tokens are looked at. In "/Length 12 0 R" the
    // value widens to "12 0 R"; in "/N 12 /First 30" the token after 12 is a name, and the value
    // stays "12".
    if (es_digito(v->texto[0])) {
      const std::optional<Token> g = leer_objeto(t, v->fin);
      if (g && es_digito(g->texto[0])) {
        const std::optional<Token> r = leer_objeto(t, g->fin);
        if (r && r->texto == "R") fin = r->fin;
      }
    }
    // The token is a slice of `t`, so subtracting the pointers recovers its offset behind any
    // white space or comment.
    const std::size_t ini = static_cast<std::size_t>(v->texto.data() - t.data());
    // The first match wins when a key is repeated. Names are compared byte for byte, so a key
    // written with #xx escapes does not match its plain spelling.
    if (k->texto.substr(1) == clave) return t.substr(ini, fin - ini);
    // The value is passed over as a whole, which keeps the keys of nested dictionaries from
    // matching.
    p = fin;
  }
}

std::optional<std::int64_t> entero(std::string_view dict, std::string_view clave) {
  const std::optional<std::string_view> v = valor(dict, clave);
  if (!v || !utf8::valido(*v)) return std::nullopt;
  std::string s = utf8::recortar(*v);
  std::string_view cuerpo = s;
  if (cuerpo.starts_with('+')) cuerpo.remove_prefix(1);
  if (cuerpo.empty() || cuerpo[0] == '+') return std::nullopt;
  std::int64_t n = 0;
  const auto [p, ec] = std::from_chars(cuerpo.data(), cuerpo.data() + cuerpo.size(), n);
  // "12 0 R" parses as 12 but leaves text behind, so an indirect number gives none rather than its
  // object number.
  if (ec != std::errc() || p != cuerpo.data() + cuerpo.size()) return std::nullopt;
  return n;
}

std::optional<std::string> nombre(std::string_view dict, std::string_view clave) {
  const std::optional<std::string_view> v = valor(dict, clave);
  if (!v || !v->starts_with('/')) return std::nullopt;
  return utf8::reparar(v->substr(1));
}

std::optional<std::uint64_t> referencia(std::string_view dict, std::string_view clave) {
  const std::optional<std::string_view> v = valor(dict, clave);
  if (!v || !utf8::valido(*v)) return std::nullopt;
  const std::vector<std::string_view> t = separar(*v);
  // An array such as "[12 0 R]" fails here or in the last line, since its first piece is "[12";
  // referencias handles arrays.
  if (t.size() < 3 || !sin_signo(t[1]) || t[2] != "R") return std::nullopt;
  return sin_signo(t[0]);
}

std::vector<std::uint64_t> referencias(std::string_view dict, std::string_view clave) {
  std::vector<std::uint64_t> r;
  std::optional<std::string_view> v = valor(dict, clave);
  if (!v) return r;
  if (v->starts_with('[')) {
    // The brackets go first because separar would leave them stuck to the first number and the
    // last "R".
    v->remove_prefix(1);
    if (v->size() >= 2 && v->ends_with(']')) v->remove_suffix(1);
  }
  const std::string texto = utf8::reparar(*v);
  const std::vector<std::string_view> t = separar(texto);
  // The window moves one piece at a time, so junk between references does not upset the rest. "3 0
  // R 7 0 R" matches at pieces 0 and 3 and gives 3 and 7; order and duplicates are kept.
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    if (t[i + 2] == "R")
      if (const std::optional<std::uint64_t> n = sin_signo(t[i])) r.push_back(*n);
  return r;
}

std::optional<std::string_view> entre(std::string_view texto, std::string_view desde, std::string_view hasta) {
  const std::size_t a = texto.find(desde);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = texto.find(hasta, a + desde.size());
  if (b == std::string_view::npos) return std::nullopt;
  return texto.substr(a + desde.size(), b - a - desde.size());
}

// Called twice from an "obj" to read a header backwards. In "12 0 obj" the cursor starts at 5; the
// first call returns 0 and moves it to 3, the second returns 12 and moves it to 0. On failure the
// cursor stays put.
std::optional<std::uint64_t> numeros_atras(std::string_view bytes, std::size_t& cursor) {
  std::size_t fin = std::min(cursor, bytes.size());
  while (fin > 0 && es_blanco(bytes[fin - 1])) --fin;
  std::size_t ini = fin;
  // A longer run cannot fit in 64 bits; stopping there keeps a scan over a long run of digits linear.
  while (ini > 0 && es_digito(bytes[ini - 1]) && fin - ini <= 20) --ini;
  if (ini == fin || (ini > 0 && es_digito(bytes[ini - 1]))) return std::nullopt;
  const std::optional<std::uint64_t> n = sin_signo(bytes.substr(ini, fin - ini));
  if (!n) return std::nullopt;
  cursor = ini;
  return n;
}

Indice objetos(std::string_view bytes) {
  struct Cabecera {
    std::uint64_t numero, generacion;
    std::size_t inicio;  // the object number's first digit
    std::size_t valor;   // just after "obj"
  };
  // The headers are found one ahead of the one being read, never all at once: a file of millions of tiny objects
  // holds no list of them beside the index.
  const auto proxima = [&](std::size_t desde) -> std::optional<Cabecera> {
    for (std::size_t pos = bytes.find("obj", desde); pos != std::string_view::npos; pos = bytes.find("obj", pos + 3)) {
      extraccion::comprobar_plazo();
      std::size_t cursor = pos;
      const std::optional<std::uint64_t> generacion = numeros_atras(bytes, cursor);
      // This also discards the "obj" inside each "endobj", which has a letter rather than digits
      // before it.
      if (!generacion) continue;
      const std::optional<std::uint64_t> numero = numeros_atras(bytes, cursor);
      if (!numero) continue;
      if (cursor > 0) {
        const char antes = bytes[cursor - 1];
        // A digit run that is the tail of something else is no object number: "1.5 0 obj" must not
        // define object 5, nor "x5 0 obj".
        if (antes == '.' || es_digito(antes) || (antes >= 'A' && antes <= 'Z') || (antes >= 'a' && antes <= 'z'))
          continue;
      }
      return Cabecera{*numero, *generacion, cursor, pos + 3};
    }
    return std::nullopt;
  };

  // A value is measured no further than the next "endobj" or the next header: a well-formed value always ends
  // before both, and an unterminated string or dictionary can no longer make every header measure to the end of
  // the file.
  Indice indice;
  Siguiente endobj(bytes, "endobj"), endstream(bytes, "endstream");
  for (std::optional<Cabecera> actual = proxima(0), siguiente; actual; actual = siguiente) {
    extraccion::comprobar_plazo();
    const Cabecera c = *actual;
    siguiente = proxima(c.valor);
    std::size_t limite = std::min(endobj.desde(c.valor), bytes.size());
    if (siguiente) limite = std::min(limite, siguiente->inicio);
    limite = std::max(limite, c.valor);
    // The window starts at byte 0 rather than at the value, so token positions remain positions in
    // the file.
    const std::string_view ventana = bytes.substr(0, limite);
    const std::optional<Token> v = leer_objeto(ventana, c.valor);
    // A header with no measurable value adds nothing, and an earlier definition of the same number
    // stays in place.
    if (!v) continue;
    // `dict` takes whatever value follows the header, so "7 0 obj 42 endobj" stores "42".
    Objeto objeto{v->texto, std::nullopt, c.generacion};
    const std::optional<std::size_t> tras = saltar(ventana, v->fin);
    if (tras && ventana.substr(*tras, 6) == "stream") {
      std::size_t datos = *tras + 6;
      // The line end after "stream", whether CR LF, LF or CR, is not part of the data.
      if (datos < bytes.size() && bytes[datos] == '\r') ++datos;
      if (datos < bytes.size() && bytes[datos] == '\n') ++datos;
      std::optional<std::size_t> fin;
      const std::optional<std::int64_t> largo = entero(objeto.dict, "Length");
      // Comparing with the bytes that remain, before adding, keeps a huge /Length from overflowing
      // the position.
      if (largo && *largo >= 1 && static_cast<std::uint64_t>(*largo) <= bytes.size() - datos) {
        const std::size_t f = datos + static_cast<std::size_t>(*largo);
        const std::string_view resto = bytes.substr(f);
        // /Length is believed only if "endstream" follows exactly there, after at most one line
        // end. That keeps data which itself contains the word "endstream" in one piece.
        if ((resto.size() >= 10 && resto.starts_with("\nendstream")) ||
            (resto.size() >= 11 && resto.starts_with("\r\nendstream")) ||
            (resto.size() >= 9 && resto.starts_with("endstream")))
          fin = f;
      }
      // Without a confirmed length, as when /Length is wrong or an indirect reference, the data
      // runs to the next "endstream" or the end of the file; a line end before the marker then
      // stays in the data.
      if (!fin) fin = std::min(endstream.desde(datos), bytes.size());
      objeto.flujo = bytes.substr(datos, *fin - datos);
    }
    indice.insert_or_assign(c.numero, objeto);
  }
  return indice;
}

bool desempacar(Indice& indice, std::deque<std::string>& flujos, Presupuesto& presupuesto) {
  struct Paquete {
    std::string_view datos;
    std::uint64_t n, primero;
  };
  // All streams are decoded before any packed object is added, so the walk over the index never
  // meets its own additions.
  std::vector<Paquete> paquetes;
  for (const auto& [numero, o] : indice) {
    extraccion::comprobar_plazo();
    if (nombre(o.dict, "Type") != "ObjStm") continue;
    const std::optional<std::int64_t> n = entero(o.dict, "N"), primero = entero(o.dict, "First");
    if (!n || *n < 1 || !primero || *primero < 0) continue;
    std::optional<std::string> datos = descomprimir(o);
    if (!datos) continue;
    if (!presupuesto.cargar(datos->size())) return false;
    flujos.push_back(std::move(*datos));
    // `datos` views the string just stored in `flujos`. A deque does not move its elements on
    // push_back, so the earlier views stay valid; a vector could move them.
    paquetes.push_back({flujos.back(), static_cast<std::uint64_t>(*n), static_cast<std::uint64_t>(*primero)});
  }
  for (const Paquete& p : paquetes) {
    // The table: unsigned numbers of the header taken in pairs (number, offset), at most /N of them.
    const std::string_view cabecera = p.datos.substr(0, std::min<std::uint64_t>(p.primero, p.datos.size()));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pares;
    std::uint64_t numero = 0;
    bool con_numero = false;
    for (std::size_t i = 0; i < cabecera.size() && pares.size() < p.n;) {
      extraccion::comprobar_plazo();
      while (i < cabecera.size() && es_separador(cabecera[i])) ++i;
      const std::size_t ini = i;
      while (i < cabecera.size() && !es_separador(cabecera[i])) ++i;
      const std::optional<std::uint64_t> v = sin_signo(cabecera.substr(ini, i - ini));
      if (!v) continue;
      // Flips only on a valid number, so unreadable pieces are skipped without breaking the
      // pairing. True means a number is waiting for its offset.
      con_numero = !con_numero;
      if (con_numero) {
        numero = *v;
        continue;
      }
      if (!presupuesto.cargar(PESO_EMPAQUETADO)) return false;
      // Offsets count from /First: with /First 12, the table "11 0 12 25" gives object 11 at 12
      // and object 12 at 37. A sum that would overflow becomes the maximum, which the checks
      // against the stream size then discard.
      pares.emplace_back(numero, *v > UINT64_MAX - p.primero ? UINT64_MAX : p.primero + *v);
    }
    // An object ends where the next one of the table begins, and an offset holds one object, the first the table
    // names there: the objects of one stream cover its bytes once however many the table names, and every later
    // pass over the index stays linear too.
    std::vector<std::size_t> inicios;
    for (const auto& [n, pos] : pares)
      if (pos < p.datos.size()) inicios.push_back(static_cast<std::size_t>(pos));
    std::sort(inicios.begin(), inicios.end());
    inicios.erase(std::unique(inicios.begin(), inicios.end()), inicios.end());
    std::vector<bool> ocupados(inicios.size());
    for (const auto& [n, pos] : pares) {
      extraccion::comprobar_plazo();
      // Numbers already present win, whether they came from the file itself or from an object
      // stream handled earlier, which means one with a lower object number.
      if (pos >= p.datos.size() || indice.contains(n)) continue;
      // Each offset within the data was put in `inicios`, so the search lands on it exactly.
      const std::size_t k =
          static_cast<std::size_t>(std::lower_bound(inicios.begin(), inicios.end(), pos) - inicios.begin());
      if (ocupados[k]) continue;
      ocupados[k] = true;
      // With offsets 12 and 37 in 60 decoded bytes, the first object may use bytes 12 to 36 and
      // the second 37 to 59.
      const std::size_t fin = k + 1 < inicios.size() ? inicios[k + 1] : p.datos.size();
      if (const std::optional<Token> t = leer_objeto(p.datos.substr(0, fin), inicios[k]))
        indice.emplace(n, Objeto{t->texto, std::nullopt});
    }
  }
  return true;
}

std::optional<std::string> descomprimir(const Objeto& objeto) {
  if (!objeto.flujo) return std::nullopt;
  const std::optional<std::string_view> filtro = valor(objeto.dict, "Filter");
  std::vector<std::string> filtros;
  if (filtro && filtro->starts_with('/')) {
    filtros.push_back(std::string(filtro->substr(1)));
  } else if (filtro && filtro->starts_with('[')) {
    const std::string texto = utf8::reparar(*filtro);
    const std::size_t ini = texto.find_first_not_of("[] /");
    if (ini == std::string::npos) return std::nullopt;
    const std::size_t fin = texto.find_last_not_of("[] /");
    for (const std::string_view parte : separar(std::string_view(texto).substr(ini, fin + 1 - ini))) {
      std::size_t desde = 0;
      // Names may follow each other without white space, so each piece is split at slashes too:
      // "[/A85/Fl]" is trimmed to "A85/Fl" and gives "A85" and "Fl".
      while (desde < parte.size()) {
        std::size_t barra = parte.find('/', desde);
        if (barra == std::string_view::npos) barra = parte.size();
        if (barra > desde) filtros.emplace_back(parte.substr(desde, barra - desde));
        desde = barra + 1;
      }
    }
  }
  std::string datos(*objeto.flujo);
  std::size_t i = 0;
  // Text-safe encodings come first in a chain; decoding them lets the compression behind them be read too.
  while (i < filtros.size() && filtros.size() - i > 1 && es_ascii(filtros[i])) datos = *etapa(filtros[i++], datos);
  // Returned undecoded from filter `i` on: for "[/FlateDecode /DCTDecode]" these are the stored
  // bytes, not yet inflated.
  if (filtros.size() - i > 1) return datos;
  if (filtros.size() - i == 1) return etapa(filtros[i], datos);
  return datos;
}

std::expected<std::string, std::string> inflar_crudo(std::string_view datos, std::size_t capacidad) {
  // Negative window bits tell zlib to expect neither header nor checksum. Unlike etapa, any error
  // here discards the partial output, while reaching the size limit still counts as success.
  Inflado r = inflar(datos, -15, capacidad);
  if (r.error) return std::unexpected("el flujo comprimido no infla: " + *r.error);
  return std::move(r.salida);
}

}  // namespace pdf
