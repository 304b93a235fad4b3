#include "src/documentos/xlsx.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "src/documentos/plazo.h"
#include "src/documentos/xml_marcas.h"
#include "src/documentos/zip.h"

namespace xlsx {

namespace {

using extraccion::Fallo;
using xml_marcas::Pieza;

constexpr std::string_view LIBRO = "xl/workbook.xml";
constexpr std::string_view RELACIONES = "xl/_rels/workbook.xml.rels";
constexpr std::string_view COMPARTIDAS = "xl/sharedStrings.xml";
constexpr std::string_view PREFIJO_HOJA = "xl/worksheets/sheet";
// What the worksheets may add up to once inflated, and how many of them are read.
constexpr std::uint64_t MAXIMO_HOJAS = 67108864;
constexpr std::size_t HOJAS_MAXIMAS = 256;
constexpr std::uint64_t COLUMNAS = 16384;
// Empty fields written for the columns a row skips: enough to keep a sparse price list aligned, never the
// thousands a one-cell row far to the right would ask.
constexpr std::uint64_t HUECO_MAXIMO = 16;
// Shared strings kept; cells that name a later one read empty. Each costs a string even when empty.
constexpr std::size_t CADENAS_MAXIMAS = 1048576;

std::optional<std::uint64_t> numero(std::string_view s) {
  std::uint64_t v = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return v;
}

// The 1-based column of a cell reference ("C7" gives 3); none without letters or past the last column.
std::optional<std::uint64_t> columna(std::string_view referencia) {
  std::uint64_t c = 0;
  std::size_t i = 0;
  for (; i < referencia.size() && referencia[i] >= 'A' && referencia[i] <= 'Z'; ++i) {
    c = c * 26 + static_cast<std::uint64_t>(referencia[i] - 'A' + 1);
    if (c > COLUMNAS) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  return c;
}

std::string entrada_de_destino(std::string_view destino) {
  if (destino.starts_with('/')) return std::string(destino.substr(1));
  return "xl/" + std::string(destino);
}

// The worksheet parts in the workbook's order (its sheets through their relationships); when that names none,
// every "xl/worksheets/sheetN.xml" by N.
std::vector<const zip::Entrada*> hojas(std::string_view bytes, const zip::Directorio& entradas,
                                       const zip::Entrada& libro, std::string& compartidas) {
  std::map<std::string, std::string> destinos;  // relationship id to entry name
  compartidas = std::string(COMPARTIDAS);
  if (const zip::Entrada* rels = zip::buscar(entradas, RELACIONES))
    if (const auto xml = zip::leer(bytes, *rels))
      xml_marcas::relaciones(*xml, [&](const xml_marcas::Relacion& rel) {
        if (rel.tipo.ends_with("/sharedStrings")) compartidas = entrada_de_destino(rel.destino);
        // no archive without ZIP64 holds more worksheets than this, and a hostile part names millions
        if (rel.tipo.ends_with("/worksheet") && destinos.size() < 0xFFFF)
          destinos[rel.id] = entrada_de_destino(rel.destino);
      });
  std::vector<const zip::Entrada*> r;
  std::set<std::string_view> vistas;
  if (const auto xml = zip::leer(bytes, libro)) {
    xml_marcas::Lector lector(*xml);
    while (const auto p = lector.siguiente()) {
      if (p->tipo != Pieza::Tipo::Marca || p->cierre || p->local != "sheet") continue;
      const auto id = xml_marcas::atributo(p->atributos, "r:id");
      if (!id) continue;
      const auto d = destinos.find(*id);
      if (d == destinos.end()) continue;
      const zip::Entrada* e = zip::buscar(entradas, d->second);
      if (e != nullptr && vistas.insert(e->nombre).second) r.push_back(e);
    }
  }
  if (r.empty()) {
    std::vector<std::pair<std::uint64_t, const zip::Entrada*>> numeradas;
    for (const zip::Entrada& e : entradas.entradas) {
      if (!e.nombre.starts_with(PREFIJO_HOJA) || !e.nombre.ends_with(".xml")) continue;
      const auto n = numero(e.nombre.substr(PREFIJO_HOJA.size(), e.nombre.size() - PREFIJO_HOJA.size() - 4));
      if (n) numeradas.emplace_back(*n, &e);
    }
    std::stable_sort(numeradas.begin(), numeradas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, e] : numeradas) r.push_back(e);
  }
  if (r.size() > HOJAS_MAXIMAS) r.resize(HOJAS_MAXIMAS);
  return r;
}

}  // namespace

std::vector<std::string> cadenas_compartidas(std::string_view xml) {
  std::vector<std::string> r;
  bool en_item = false, en_texto = false;
  std::uint64_t fonetica = 0;  // inside a phonetic reading, which is not the cell's text
  xml_marcas::Lector lector(xml);
  while (const auto p = lector.siguiente()) {
    if (p->tipo == Pieza::Tipo::Texto) {
      if (en_item && en_texto && fonetica == 0) xml_marcas::agregar_texto(r.back(), p->texto);
      continue;
    }
    if (p->local == "si") {
      if (!p->cierre && r.size() >= CADENAS_MAXIMAS) break;
      if (!p->cierre) r.emplace_back();
      en_item = !p->cierre && !p->solo;
      en_texto = false;
    } else if (p->local == "rPh") {
      if (p->cierre && fonetica > 0) --fonetica;
      else if (!p->cierre && !p->solo) ++fonetica;
    } else if (p->local == "t") {
      en_texto = !p->cierre && !p->solo;
    }
  }
  return r;
}

std::string texto_de_hoja(std::string_view xml, const std::vector<std::string>& compartidas) {
  std::string r, fila, tipo, valor, celda;
  bool en_fila = false, en_celda = false, en_valor = false, en_texto = false, en_cadena = false;
  std::uint64_t celdas = 0;  // fields written in the row, empty ones included
  const auto cerrar_celda = [&] {
    if (!en_celda) return;
    en_celda = en_valor = en_texto = en_cadena = false;
    if (tipo == "s") {
      const auto i = numero(valor);
      celda = i && *i < compartidas.size() ? compartidas[*i] : std::string();
    } else if (tipo == "b") {
      celda = valor == "1" ? "VERDADERO" : valor == "0" ? "FALSO" : valor;
    } else if (tipo != "inlineStr") {
      celda = valor;
    }
    if (celdas++ > 0) fila += '\t';
    fila += celda;
  };
  // A row without text writes no line.
  const auto cerrar_fila = [&] {
    cerrar_celda();
    if (fila.find_first_not_of('\t') != std::string::npos) r.append(fila).append(1, '\n');
    fila.clear();
    celdas = 0;
    en_fila = false;
  };
  xml_marcas::Lector lector(xml);
  while (const auto p = lector.siguiente()) {
    if (p->tipo == Pieza::Tipo::Texto) {
      if (en_valor) xml_marcas::agregar_texto(valor, p->texto);
      if (en_texto) xml_marcas::agregar_texto(celda, p->texto);
      continue;
    }
    const std::string_view local = p->local;
    if (local == "row") {
      cerrar_fila();
      en_fila = !p->cierre && !p->solo;
    } else if (local == "c" && en_fila) {
      cerrar_celda();
      if (p->cierre) continue;
      tipo = xml_marcas::atributo(p->atributos, "t").value_or("");
      if (const auto ref = xml_marcas::atributo(p->atributos, "r"))
        if (const auto c = columna(*ref); c && *c > celdas + 1)
          for (std::uint64_t k = std::min(*c - celdas - 1, HUECO_MAXIMO); k > 0; --k) {
            if (celdas++ > 0) fila += '\t';
          }
      valor.clear();
      celda.clear();
      en_celda = true;
      if (p->solo) cerrar_celda();
    } else if (!en_celda) {
      continue;
    } else if (local == "v") {
      en_valor = !p->cierre && !p->solo;
    } else if (local == "is") {
      en_cadena = !p->cierre && !p->solo;
    } else if (local == "t" && en_cadena) {
      en_texto = !p->cierre && !p->solo;
    } else if (local == "rPh") {
      // a phonetic reading inside an inline string is not the cell's text
      if (!p->solo) en_cadena = p->cierre;
    }
  }
  cerrar_fila();
  return r;
}

extraccion::Resultado xlsx(std::string_view bytes) {
  using extraccion::Formato;
  const auto paquete = zip::paquete(bytes, Formato::Xlsx, LIBRO);
  if (!paquete) return std::unexpected(paquete.error());
  const zip::Directorio& entradas = paquete->directorio;
  std::string nombre_compartidas;
  const std::vector<const zip::Entrada*> partes = hojas(bytes, entradas, *paquete->principal, nombre_compartidas);

  std::vector<std::string> compartidas;
  if (const zip::Entrada* e = zip::buscar(entradas, nombre_compartidas)) {
    const auto xml = zip::leer(bytes, *e);
    if (!xml) return std::unexpected(xml.error());
    compartidas = cadenas_compartidas(*xml);
  }
  std::string texto;
  std::uint64_t leidos = 0;
  for (const zip::Entrada* e : partes) {
    extraccion::comprobar_plazo();
    if (leidos > 0 && leidos + e->descomprimido > MAXIMO_HOJAS) break;
    const auto xml = zip::leer(bytes, *e);
    if (!xml) return std::unexpected(xml.error());
    leidos += xml->size();
    if (leidos > MAXIMO_HOJAS) break;
    if (!texto.empty()) texto += '\n';
    texto += texto_de_hoja(*xml, compartidas);
  }
  return extraccion::con_texto(extraccion::Via{extraccion::Via::Tipo::Xlsx, {}}, Formato::Xlsx,
                               extraccion::normalizar(texto));
}

}  // namespace xlsx
