/*
 * Runs a PDF from raw bytes to an `Extraccion`: `pdf` indexes the objects, decrypts and unpacks
 * them, collects the pages and feeds each page's content streams to a reader of its own. The index
 * entries are views, into the caller's bytes or into strings held beside the index, so both must
 * stay alive and in place until the result is built. One budget and one count of unread parts run
 * through the whole extraction. Spending the budget ends it with an error, while an undecodable
 * stream only raises the count.
 */
#include "src/documentos/pdf.h"

#include <deque>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "src/documentos/pdf_cifrado.h"
#include "src/documentos/pdf_contenido.h"
#include "src/documentos/pdf_fuentes.h"
#include "src/documentos/pdf_presupuesto.h"
#include "src/documentos/plazo.h"

namespace pdf {

namespace {

using extraccion::Fallo;

// The decoded object streams and decrypted objects live as long as the index whose entries point into them.
struct Documento {
  Indice indice;
  // A deque because `push_back` leaves its elements where they are; a growing vector would move
  // the strings and leave views into short ones dangling.
  std::deque<std::string> flujos;
};

// A word that a line's end hyphenated is joined again, as it reads: a hyphen (or soft hyphen) after a letter at the
// end of a line whose next line begins with a lower-case letter goes, with the line break.
std::string unir_cortes(std::string texto) {
  std::string r;
  r.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    extraccion::comprobar_plazo();
    const std::size_t salto = texto.find('\n', i);
    if (salto == std::string::npos) break;
    std::size_t guion = std::string::npos;
    if (salto >= 1 && texto[salto - 1] == '-') {
      guion = salto - 1;
    } else if (salto >= 2 && texto.compare(salto - 2, 2, "\xC2\xAD") == 0) {
      guion = salto - 2;
    }
    bool unir = false;
    // `guion > i` demands something before the hyphen on the same line, so a line holding just "-"
    // stays as it is.
    if (guion != std::string::npos && guion > i) {
      // Steps back over UTF-8 continuation bytes to the first byte of the character before the
      // hyphen, which may take several.
      std::size_t a = guion - 1;
      while (a > i && (static_cast<unsigned char>(texto[a]) & 0xC0) == 0x80) --a;
      std::size_t b = salto + 1;
      std::size_t k = a;
      const char32_t antes = utf8::siguiente(texto, k);
      // At the end of the text a space stands in for the next character; it is not lower-case, so
      // a final hyphen is kept.
      const char32_t despues = b < texto.size() ? utf8::siguiente(texto, b) : U' ';
      unir = unicode::es_alfabetico(antes) && unicode::es_minuscula(despues);
    }
    // For "ca-\nsa", `salto` is 3 and `guion` 2: "ca" is copied, `i` becomes 4, and the tail gives
    // "casa". Without a join the copy runs through the line break.
    r.append(texto, i, (unir ? guion : salto + 1) - i);
    i = salto + 1;
  }
  r.append(texto, i, std::string::npos);
  return r;
}

// A node's own dictionary replaces the inherited one whole, with no merging; a reference to an
// object absent from the index falls back to the inherited one.
std::optional<std::string_view> recursos_de(std::string_view dict, const Indice& indice,
                                            std::optional<std::string_view> heredados) {
  if (const std::optional<std::uint64_t> n = referencia(dict, "Resources")) {
    const auto o = indice.find(*n);
    return o != indice.end() ? std::optional(o->second.dict) : heredados;
  }
  if (const std::optional<std::string_view> v = valor(dict, "Resources"); v && v->starts_with("<<")) return v;
  return heredados;
}

// Walks the tree of the first catalog in the index and, if that yields no page, takes every /Page
// object in index order.
std::vector<Pagina> paginas_de(const Indice& indice) {
  std::vector<Pagina> paginas;
  for (const auto& [numero, o] : indice) {
    extraccion::comprobar_plazo();
    if (nombre(o.dict, "Type") != "Catalog") continue;
    if (const std::optional<std::uint64_t> raiz = referencia(o.dict, "Pages")) {
      std::set<std::uint64_t> visitados;
      recorrer(indice, *raiz, std::nullopt, 0, visitados, paginas);
    }
    break;
  }
  if (!paginas.empty()) return paginas;
  for (const auto& [numero, o] : indice) {
    extraccion::comprobar_plazo();
    if (nombre(o.dict, "Type") != "Page") continue;
    // No parent is known in this flat scan, so a page has just the resources it names itself.
    std::optional<std::string_view> recursos;
    if (const std::optional<std::uint64_t> n = referencia(o.dict, "Resources")) {
      if (const auto r = indice.find(*n); r != indice.end()) recursos = r->second.dict;
    } else if (const std::optional<std::string_view> v = valor(o.dict, "Resources"); v && v->starts_with("<<")) {
      recursos = v;
    }
    paginas.push_back({o.dict, recursos});
  }
  return paginas;
}

}  // namespace

bool cifrado(std::string_view bytes) {
  constexpr std::string_view CLAVE = "/Encrypt";
  // Goes on after a hit that does not qualify, since a longer name with the same beginning may
  // come before the real entry.
  for (std::size_t pos = bytes.find(CLAVE); pos != std::string_view::npos; pos = bytes.find(CLAVE, pos + 1)) {
    const std::string resto = utf8::reparar(bytes.substr(pos + CLAVE.size(), 32));
    // Read as PDF tokens, so that "/Encrypt 5 0 R/ID" is a reference while "/EncryptMetadata false" is not.
    const std::optional<Token> a = leer_objeto(resto, 0);
    if (!a) continue;
    if (a->texto.starts_with("<<")) return true;
    const std::optional<Token> b = leer_objeto(resto, a->fin);
    const std::optional<Token> c = b ? leer_objeto(resto, b->fin) : std::nullopt;
    if (c && c->texto == "R" && sin_signo(a->texto) && sin_signo(b->texto)) return true;
  }
  return false;
}

void recorrer(const Indice& indice, std::uint64_t numero, std::optional<std::string_view> heredados, int profundidad,
              std::set<std::uint64_t>& visitados, std::vector<Pagina>& paginas) {
  // The root has depth 0, so depths 0 to 64 are visited.
  if (profundidad > PROFUNDIDAD_MAXIMA) return;
  extraccion::comprobar_plazo();
  // The set is shared by the whole walk: a cycle in /Kids ends here, and a page listed twice is
  // added once.
  if (!visitados.insert(numero).second) return;
  const auto o = indice.find(numero);
  if (o == indice.end()) return;
  const std::string_view dict = o->second.dict;
  const std::optional<std::string_view> recursos = recursos_de(dict, indice, heredados);
  if (nombre(dict, "Type") == "Page") {
    paginas.push_back({dict, recursos});
    return;
  }
  // Any node not marked /Page is treated as an inner one, even without a /Type; going depth-first
  // in /Kids order keeps the pages in document order.
  for (const std::uint64_t hijo : referencias(dict, "Kids"))
    recorrer(indice, hijo, recursos, profundidad + 1, visitados, paginas);
}

extraccion::Resultado pdf(std::string_view bytes) {
  if (bytes.size() < 5 || !bytes.starts_with("%PDF-"))
    return std::unexpected(Fallo::no_es(extraccion::Formato::Pdf, "no empieza con `%PDF-`"));
  const bool cerrado = cifrado(bytes);
  Presupuesto presupuesto;
  // The limit named is the one passed: the expansion of decoded data, or the text the strings produce.
  const auto bomba = [&] { return std::unexpected(Fallo::bomba(presupuesto.limite())); };
  Documento doc;
  doc.indice = objetos(bytes);
  // Before the object streams are unpacked: the objects packed in them are not encrypted again.
  if (cerrado && !descifrar(bytes, doc.indice, doc.flujos)) return std::unexpected(Fallo::protegido());
  if (!desempacar(doc.indice, doc.flujos, presupuesto)) return bomba();
  if (doc.indice.empty()) return std::unexpected(Fallo::danado("no se encontró ningún objeto `N G obj`"));
  const std::vector<Pagina> paginas = paginas_de(doc.indice);
  if (paginas.empty()) return std::unexpected(Fallo::danado("no se encontró ninguna página"));

  std::uint64_t partes_sin_leer = 0;
  Fuentes fuentes(doc.indice, presupuesto);
  // Shared by all pages, so a form is decoded once. Its names are cached by the address of the
  // resources text, so the index must not change from here on.
  Formas formas;
  std::string texto;
  for (std::size_t k = 0; k < paginas.size(); ++k) {
    extraccion::comprobar_plazo();
    // The fonts first, so that each content stream is read as soon as it is decoded and then let go.
    const Recursos recursos{doc.indice, fuentes, formas, paginas[k].recursos};
    // One reader for all the streams of a page: text state and waiting operands carry over from
    // one stream to the next, but not to another page.
    LectorDeContenido lector(recursos, partes_sin_leer, presupuesto);
    if (presupuesto.agotado()) return bomba();
    for (const std::uint64_t n : referencias(paginas[k].dict, "Contents")) {
      extraccion::comprobar_plazo();
      const auto o = doc.indice.find(n);
      if (o == doc.indice.end()) continue;
      const std::optional<std::string> datos = descomprimir(o->second);
      if (!datos) {
        ++partes_sin_leer;
        continue;
      }
      // The extra 1 makes even an empty stream cost something, so a page cannot list them without
      // end.
      if (!presupuesto.cargar(datos->size() + 1)) return bomba();
      lector.leer(*datos);
      // `leer` just stops when the budget runs out; without this check a cut text would pass for a
      // whole one.
      if (presupuesto.agotado()) return bomba();
    }
    if (k > 0) texto += '\n';
    // Joined page by page, so a word hyphenated across a page break stays split.
    texto += unir_cortes(std::move(lector).texto());
  }
  extraccion::Extraccion e;
  e.via = extraccion::Via{extraccion::Via::Tipo::Pdf, ""};
  e.texto = extraccion::normalizar(texto);
  e.paginas = paginas.size();
  e.formato = extraccion::Formato::Pdf;
  // Measured on the normalized text, so `e.texto` must be set before.
  const std::uint64_t utiles = e.utiles();
  if (utiles < extraccion::MINIMO_UTILES) {
    std::vector<extraccion::Imagen> imagenes;
    if (!juntar_imagenes(paginas, doc.indice, presupuesto, partes_sin_leer, imagenes)) return bomba();
    if (imagenes.empty()) return std::unexpected(Fallo::poco_texto(utiles, extraccion::MINIMO_UTILES, partes_sin_leer));
    e.via.tipo = extraccion::Via::Tipo::Escaneado;
    e.texto.clear();
    e.imagenes = std::move(imagenes);
  }
  e.partes_sin_leer = partes_sin_leer;
  return e;
}

}  // namespace pdf
