// The fonts of a PDF page and the decoding of the strings they show: string tokens to bytes, each font to a
// decoding rule (a ToUnicode map, a 256-entry byte table, or a mark that its strings cannot be read) with the glyph
// widths that place the next string, and the bytes of a shown string to text. Pure; one `Fuentes` per document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/documentos/pdf_objetos.h"
#include "src/documentos/pdf_presupuesto.h"

namespace pdf {

// What one font map entry costs the document's budget beyond its text: the node and the key held in memory.
inline constexpr std::uint64_t COSTO_ENTRADA_MAPA = 96;

// Glyph advances in thousandths of the font size, by character code; unknown when the font gives none.
struct Anchos {
  bool conocidos = false;
  double defecto = 0;
  std::map<std::uint32_t, std::pair<std::uint32_t, double>> rangos;  // first code -> (last code, width)
  double de(std::uint32_t codigo) const;
};

// The decoding rule of one font.
struct Fuente {
  enum class Tipo { Tabla, Cmap, Ilegible };
  Tipo tipo = Tipo::Tabla;
  std::array<char32_t, 256> tabla{};          // Tabla: the character of each byte
  unsigned ancho = 1;                         // bytes per code for Cmap, and for the advances of every kind
  std::map<std::uint32_t, std::string> mapa;  // Cmap: code -> UTF-8 text
  Anchos anchos;
};

struct Cmap {
  unsigned ancho = 1;
  std::map<std::uint32_t, std::string> mapa;
};

// Parses a ToUnicode CMap, charging every entry to `presupuesto`; none once the budget is spent. An entry longer
// than MAXIMO_ENTRADA_MAPA spends the text budget.
std::optional<Cmap> leer_cmap(std::string_view texto, Presupuesto& presupuesto);

// Applies an /Encoding's /Differences array, read as PDF tokens, to a byte table.
void aplicar_diferencias(std::array<char32_t, 256>& tabla, std::string_view diferencias);

// The character of a glyph name (without its slash): uniXXXX, uXXXX to uXXXXXX, or a known name.
std::optional<char32_t> caracter_de_glifo(std::string_view nombre);

// The bytes of a string token, hexadecimal (<...>) or literal ((...)).
std::string cadena_pdf(std::string_view token);

// Appends a shown string's bytes to `texto` through `fuente` (none: each byte as the code point of its value); a font
// whose strings cannot be read appends nothing and counts the string in `partes_sin_leer`.
void empujar(std::string& texto, std::string_view bytes, const Fuente* fuente, std::uint64_t& partes_sin_leer);

// The decoding rule of one font dictionary, looked up in `indice`.
Fuente fuente_de(std::string_view dict, const Indice& indice, Presupuesto& presupuesto);

// Resource name (without slash) -> decoding rule.
using TablaDeFuentes = std::map<std::string, const Fuente*>;

// The fonts of one document: each font dictionary (a slice of the file or of an object stream, so its address names
// it) is built once however many pages use it, and so is the table of each resources dictionary and of each font
// dictionary, so that pages sharing one resources dictionary of many fonts cost one lookup each. The index must
// outlive this.
class Fuentes {
 public:
  Fuentes(const Indice& indice, Presupuesto& presupuesto) : indice_(indice), presupuesto_(presupuesto) {}
  Fuentes(const Fuentes&) = delete;
  Fuentes& operator=(const Fuentes&) = delete;

  // The font table of a resources dictionary (a page's or a form's); empty without resources. It lives as long as
  // this.
  const TablaDeFuentes& de_recursos(std::optional<std::string_view> recursos);

 private:
  TablaDeFuentes tabla_de(std::string_view dict);

  const Indice& indice_;
  Presupuesto& presupuesto_;
  std::map<std::pair<const char*, std::size_t>, std::unique_ptr<Fuente>> hechas_;
  std::map<std::pair<const char*, std::size_t>, const TablaDeFuentes*> por_recursos_;
  std::map<std::string_view, std::unique_ptr<TablaDeFuentes>> tablas_;
};

// Walks the top-level entries of a dictionary text in order, calling `f` with each key (without its slash) and the
// text of its value (an indirect reference spans its three tokens) while it returns true.
void entradas(std::string_view dict, const std::function<bool(std::string_view, std::string_view)>& f);

// The object number of a value text that is an indirect reference "N G R".
std::optional<std::uint64_t> referencia_de(std::string_view valor);

// The text of an indirect reference's object when it is in the index, or the value itself when it begins with the
// given opening ("<<" for a dictionary, "[" for an array); none otherwise.
std::optional<std::string_view> resolver(std::string_view dict, std::string_view clave, const Indice& indice,
                                         std::string_view apertura);

}  // namespace pdf
