// A forward scan of the XML parts of Office packages, without an XML library: tags with their local name and
// attribute text, and the character runs between them, entities decoded. Linear in the input whatever it holds:
// every search is bounded or moves the scan past what it looked at. Pure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace xml_marcas {

struct Pieza {
  enum class Tipo { Marca, Texto };
  Tipo tipo = Tipo::Texto;
  std::string_view local;      // Marca: the name after its last ':'
  std::string_view atributos;  // Marca: the bytes between the name and the closing '>'
  bool cierre = false;         // Marca: "</name>"
  bool solo = false;           // Marca: "<name/>"
  std::string_view texto;      // Texto: the raw bytes, entities not yet decoded
};

class Lector {
 public:
  explicit Lector(std::string_view xml) : x_(xml) {}
  // The next tag or character run; none at the end. Comments, declarations, processing instructions, CDATA and
  // tags whose name is not valid UTF-8 are passed over.
  std::optional<Pieza> siguiente();

 private:
  std::string_view x_;
  std::size_t i_ = 0;
};

// Character data as text: invalid UTF-8 repaired, then the five named entities and numeric character references
// decoded once; anything else is left as written.
void agregar_texto(std::string& destino, std::string_view crudo);

// The decoded value of the attribute `nombre` (full name, prefix included) in a tag's attribute text; none when
// absent.
std::optional<std::string> atributo(std::string_view atributos, std::string_view nombre);

// Each relationship of a package's ".rels" part in order, with its id, type and target; one at a time, since a
// hostile part can hold millions.
struct Relacion {
  std::string id, tipo, destino;
};
void relaciones(std::string_view xml, const std::function<void(const Relacion&)>& cada);

}  // namespace xml_marcas
