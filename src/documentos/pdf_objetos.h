// The lowest layer of the PDF reader: a tolerant tokenizer that measures one object in a byte text, key lookups in
// dictionary texts as written in the file, the scan that finds every object of a file with its stream bytes, and the
// decoding of stream data. Nothing builds a tree: every result is a slice of the input, except decoded stream data.
// Malformed input never fails loudly; a missing piece gives none and the caller decides. Pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/pdf_presupuesto.h"

namespace pdf {

// Largest output of one decompression; more is cut off without an error.
inline constexpr std::size_t MAXIMO_INFLADO = 67108864;

struct Token {
  std::string_view texto;  // the token's bytes
  std::size_t fin = 0;     // the position just after it
};

// Measures the object (string, name, dictionary, hex string, array or bare token) that starts at `pos` after white
// space and comments; none at the end of the text or at a hex string with no '>'.
std::optional<Token> leer_objeto(std::string_view texto, std::size_t pos);

// The raw text of a top-level key's value in a dictionary text (key without its slash); an indirect reference spans
// its three tokens. A text that does not start with "<<" is searched from its first byte.
std::optional<std::string_view> valor(std::string_view dict, std::string_view clave);
std::optional<std::int64_t> entero(std::string_view dict, std::string_view clave);
// The name without its slash, invalid UTF-8 repaired.
std::optional<std::string> nombre(std::string_view dict, std::string_view clave);
// The object number of an indirect reference "N G R".
std::optional<std::uint64_t> referencia(std::string_view dict, std::string_view clave);
// The object numbers of a single reference or an array of them; empty when the key is missing.
std::vector<std::uint64_t> referencias(std::string_view dict, std::string_view clave);
// The text between the first `desde` and the first `hasta` after it.
std::optional<std::string_view> entre(std::string_view texto, std::string_view desde, std::string_view hasta);

// The pieces of a text between the token separators (TAB, LF, FF, CR, space).
std::vector<std::string_view> separar(std::string_view texto);
// An unsigned decimal made of digits only; none otherwise, or when it does not fit in 64 bits.
std::optional<std::uint64_t> sin_signo(std::string_view texto);
// A decimal number with an optional sign, point and fraction; none unless the whole text is one finite number.
std::optional<double> real(std::string_view texto);
// Hex digit pairs up to '>' (a hex string or ASCIIHexDecode data): white space skipped, an odd last digit padded
// with 0.
std::string desde_hex(std::string_view d);

struct Objeto {
  std::string_view dict;                  // the object's value as written
  std::optional<std::string_view> flujo;  // the bytes between "stream" and its end, if any
  std::uint64_t generacion = 0;           // of its header; a packed object has none and keeps 0
};
using Indice = std::map<std::uint64_t, Objeto>;

// Every "N G obj" of the file, stream data included; the last definition of a number wins. Time linear in the size
// of the file however its strings, dictionaries and streams are left open.
Indice objetos(std::string_view bytes);

// What one packed object costs while its object stream is unpacked and afterwards in the index; charged to the
// budget, so that a small stream cannot fill memory with millions of entries.
inline constexpr std::uint64_t PESO_EMPAQUETADO = 160;

// Adds the objects packed in the index's object streams (/Type /ObjStm with /N of at least 1 and /First of at least 0,
// in number order). Each stream is decoded once, charged to the budget and kept in `flujos`, which must outlive the
// index. A packed object is measured from its offset no further than the next offset of its stream's table, and an
// offset holds only the first object the table names there, so the packed objects never overlap and the work stays
// linear in the decoded bytes whatever the table says. A number already in the index keeps its entry. False when the
// budget ran out.
bool desempacar(Indice& indice, std::deque<std::string>& flujos, Presupuesto& presupuesto);

// Steps back from `cursor` over white space and reads the run of digits that ends there, moving the cursor to its
// first digit; none when the run is empty or does not fit in 64 bits.
std::optional<std::uint64_t> numeros_atras(std::string_view bytes, std::size_t& cursor);

// The decoded stream of an object: ASCII85 and ASCIIHex stages are decoded, then FlateDecode inflated; an unknown
// filter gives none, and a chain that still holds more than one filter gives the bytes as far as they were decoded.
std::optional<std::string> descomprimir(const Objeto& objeto);

// Inflates raw DEFLATE data (no wrapper), the output first sized by `capacidad` (at most 1 MiB) and cut at 64 MiB.
std::expected<std::string, std::string> inflar_crudo(std::string_view datos, std::size_t capacidad);

}  // namespace pdf
