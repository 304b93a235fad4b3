#include "src/documentos/docx.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "src/documentos/plazo.h"
#include "src/documentos/xml_marcas.h"
#include "src/documentos/zip.h"

namespace docx {

namespace {

using extraccion::Fallo;

static_assert(MAXIMO_DOCUMENTO == zip::MAXIMO_ENTRADA);

constexpr std::string_view DOCUMENTO = "word/document.xml";
constexpr std::string_view RELACIONES = "word/_rels/document.xml.rels";
// What the parts read after the body may add up to once inflated, and how many of them are read: a package can
// name thousands of headers.
constexpr std::uint64_t MAXIMO_SECUNDARIAS = 67108864;
constexpr std::size_t PARTES_MAXIMAS = 256;

// The kind of a secondary part by its file name within "word/", or -1: footnotes, endnotes, headers, footers.
int clase_por_nombre(std::string_view nombre) {
  if (!nombre.starts_with("word/") || nombre.find('/', 5) != std::string_view::npos || !nombre.ends_with(".xml"))
    return -1;
  nombre.remove_prefix(5);
  if (nombre == "footnotes.xml") return 0;
  if (nombre == "endnotes.xml") return 1;
  if (nombre.starts_with("header")) return 2;
  if (nombre.starts_with("footer")) return 3;
  return -1;
}

int clase_por_tipo(std::string_view tipo) {
  const std::size_t barra = tipo.rfind('/');
  const std::string_view t = barra == std::string_view::npos ? tipo : tipo.substr(barra + 1);
  if (t == "footnotes") return 0;
  if (t == "endnotes") return 1;
  if (t == "header") return 2;
  if (t == "footer") return 3;
  return -1;
}

// A relationship target as an entry name: relative to "word/", or absolute from the package root.
std::string entrada_de_destino(std::string_view destino) {
  if (destino.starts_with('/')) return std::string(destino.substr(1));
  std::string r = "word/";
  while (destino.starts_with("./")) destino.remove_prefix(2);
  return r.append(destino);
}

// The secondary parts in reading order: footnotes, endnotes, headers, footers; within a kind, as the relationships
// name them, then any other of that kind by entry order. Each entry once.
std::vector<const zip::Entrada*> secundarias(std::string_view bytes, const zip::Directorio& entradas) {
  std::vector<std::pair<int, const zip::Entrada*>> orden;
  std::set<std::string_view> vistas;
  const auto sumar = [&](int clase, const zip::Entrada* e) {
    if (clase < 0 || e == nullptr || !vistas.insert(e->nombre).second) return;
    orden.emplace_back(clase, e);
  };
  if (const zip::Entrada* rels = zip::buscar(entradas, RELACIONES))
    if (const auto xml = zip::leer(bytes, *rels))
      xml_marcas::relaciones(*xml, [&](const xml_marcas::Relacion& r) {
        const int clase = clase_por_tipo(r.tipo);
        if (clase >= 0) sumar(clase, zip::buscar(entradas, entrada_de_destino(r.destino)));
      });
  for (const zip::Entrada& e : entradas.entradas) sumar(clase_por_nombre(e.nombre), &e);
  std::stable_sort(orden.begin(), orden.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const zip::Entrada*> r;
  for (const auto& [clase, e] : orden) r.push_back(e);
  if (r.size() > PARTES_MAXIMAS) r.resize(PARTES_MAXIMAS);
  return r;
}

// Elements whose content is not read: the old place of a moved passage, and the copy of alternate content meant
// for readers that do not know the chosen branch.
bool se_salta(std::string_view local) { return local == "moveFrom" || local == "Fallback"; }

// Whether a field's instruction numbers pages: its shown result is the number of the page it was last drawn on,
// which in a header or footer says nothing about the document.
bool numera_paginas(std::string_view instruccion) {
  const std::size_t ini = instruccion.find_first_not_of(" \t");
  if (ini == std::string_view::npos) return false;
  const std::size_t fin = instruccion.find_first_of(" \t\\", ini);
  const std::string_view palabra = instruccion.substr(ini, fin == std::string_view::npos ? fin : fin - ini);
  return palabra == "PAGE" || palabra == "NUMPAGES" || palabra == "SECTIONPAGES";
}

// The nesting of fields, to leave out the results of page numbers. A complex field runs from its "begin" mark,
// through its instruction, to "separate", then its result, to "end"; a simple one holds its result.
class Campos {
 public:
  bool oculto() const { return ocultos_ > 0; }
  void marca(std::string_view tipo) {
    if (tipo == "begin") {
      abiertos_.push_back({{}, false});
    } else if (tipo == "separate" && !abiertos_.empty()) {
      if (!abiertos_.back().oculta && numera_paginas(abiertos_.back().instruccion)) {
        abiertos_.back().oculta = true;
        ++ocultos_;
      }
    } else if (tipo == "end" && !abiertos_.empty()) {
      if (abiertos_.back().oculta) --ocultos_;
      abiertos_.pop_back();
    }
  }
  void instruccion(std::string_view texto) {
    if (!abiertos_.empty() && abiertos_.back().instruccion.size() < 256) abiertos_.back().instruccion.append(texto);
  }
  void simple(bool abre, std::string_view instruccion) {
    if (abre) {
      simples_.push_back(numera_paginas(instruccion));
      if (simples_.back()) ++ocultos_;
    } else if (!simples_.empty()) {
      if (simples_.back()) --ocultos_;
      simples_.pop_back();
    }
  }

 private:
  struct Abierto {
    std::string instruccion;
    bool oculta;
  };
  std::vector<Abierto> abiertos_;
  std::vector<bool> simples_;
  std::uint64_t ocultos_ = 0;
};

}  // namespace

std::string texto_de_xml(std::string_view x) {
  using xml_marcas::Pieza;
  std::string r;
  bool en_texto = false, en_instruccion = false;
  std::uint64_t salto = 0;  // depth inside elements that are not read
  Campos campos;
  xml_marcas::Lector lector(x);
  while (const std::optional<Pieza> p = lector.siguiente()) {
    if (p->tipo == Pieza::Tipo::Texto) {
      if (salto > 0) continue;
      if (en_texto && !campos.oculto()) xml_marcas::agregar_texto(r, p->texto);
      if (en_instruccion) campos.instruccion(p->texto);
      continue;
    }
    const std::string_view local = p->local;
    if (se_salta(local)) {
      if (p->cierre) {
        if (salto > 0) --salto;
      } else if (!p->solo) {
        ++salto;
      }
      continue;
    }
    if (salto > 0) continue;
    if (local == "fldChar") {
      if (!p->cierre) campos.marca(xml_marcas::atributo(p->atributos, "w:fldCharType").value_or(""));
    } else if (local == "instrText") {
      en_instruccion = !p->cierre && !p->solo;
    } else if (local == "fldSimple") {
      if (!p->solo) campos.simple(!p->cierre, xml_marcas::atributo(p->atributos, "w:instr").value_or(""));
    } else if (local == "t") {
      if (p->cierre) en_texto = false;
      else if (!p->solo) en_texto = true;
    } else if (local == "p") {
      if (p->cierre) r += '\n';
    } else if (local == "br" || local == "cr") {
      if (!p->cierre) r += '\n';
    } else if (local == "tab") {
      if (!p->cierre) r += '\t';
    } else if (local == "txbxContent") {
      r += '\n';  // a text box is a block of its own, wherever its anchor falls in the line
    } else if (local == "noBreakHyphen") {
      if (!p->cierre) r += '-';
    }
  }
  return r;
}

extraccion::Resultado docx(std::string_view bytes) {
  using extraccion::Formato;
  const auto paquete = zip::paquete(bytes, Formato::Docx, DOCUMENTO);
  if (!paquete) return std::unexpected(paquete.error());
  const zip::Directorio& entradas = paquete->directorio;
  std::string texto;
  {
    const auto xml = zip::leer(bytes, *paquete->principal);
    if (!xml) return std::unexpected(xml.error());
    texto = texto_de_xml(*xml);
  }

  // A secondary part that cannot be taken is passed over: the body is what the document is.
  std::uint64_t leidos = 0;
  for (const zip::Entrada* e : secundarias(bytes, entradas)) {
    extraccion::comprobar_plazo();
    if (leidos + e->descomprimido > MAXIMO_SECUNDARIAS) break;
    const auto parte = zip::leer(bytes, *e);
    if (!parte) continue;
    leidos += parte->size();
    if (leidos > MAXIMO_SECUNDARIAS) break;
    if (!texto.empty() && texto.back() != '\n') texto += '\n';
    texto += texto_de_xml(*parte);
  }
  return extraccion::con_texto(extraccion::Via{extraccion::Via::Tipo::Docx, {}}, Formato::Docx,
                               extraccion::normalizar(texto));
}

}  // namespace docx
