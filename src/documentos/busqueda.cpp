#include "src/documentos/busqueda.h"

#include <algorithm>
#include <set>

#include "base/filas.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace busqueda {

namespace {

using nlohmann::json;

constexpr std::string_view ELEGIR =
    "SELECT c.id AS id, c.chunk_index AS indice, c.chunk_text AS texto, d.name AS documento\n"
    "      FROM dulvo_documento_palabras p\n"
    "      JOIN dulvo_documento_chunks c ON c.id = p.rowid\n"
    "      JOIN dulvo_documentos d ON d.id = c.documento_id\n"
    "     WHERE dulvo_documento_palabras MATCH ? AND d.agente_id = ? AND d.embedding_status = 'indexed'\n"
    "       AND d.pending_delete = 0\n"
    "     ORDER BY bm25(dulvo_documento_palabras), d.created_at, d.id, c.chunk_index\n"
    "     LIMIT ?";

constexpr std::string_view EN_ORDEN =
    "SELECT c.id AS id, c.chunk_index AS indice, c.chunk_text AS texto, d.name AS documento\n"
    "      FROM dulvo_documento_chunks c\n"
    "      JOIN dulvo_documentos d ON d.id = c.documento_id\n"
    "     WHERE d.agente_id = ? AND d.embedding_status = 'indexed' AND d.pending_delete = 0\n"
    "     ORDER BY d.created_at, d.id, c.chunk_index\n"
    "     LIMIT ?";

// Words of a phrase beyond this add nothing a shorter phrase does not find.
constexpr std::size_t FRASE_MAX = 8;

bool de_palabra(char32_t c) { return unicode::es_alfabetico(c) || unicode::es_numerico(c); }

// The word without a plural's ending, for a prefix that also finds its singular ("tornillos", "colores").
std::u32string raiz(std::u32string w) {
  if (w.size() >= 6 && w.ends_with(U"es")) {
    w.resize(w.size() - 2);
  } else if (w.size() >= 5 && w.back() == U's') {
    w.pop_back();
  }
  return w;
}

std::string citado(std::u32string_view w) { return "\"" + utf8::codificar(w) + "\""; }

// The terms of one run of text between white space, in order.
void terminos_de(std::u32string_view tramo, std::vector<std::string>& terminos) {
  std::vector<std::u32string> palabras;
  for (std::size_t i = 0; i < tramo.size();) {
    if (!de_palabra(tramo[i])) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    while (fin < tramo.size() && (de_palabra(tramo[fin]) || unicode::es_marca(tramo[fin]))) ++fin;
    palabras.push_back(unicode::minusculas(tramo.substr(i, fin - i)));
    i = fin;
  }
  for (const std::u32string& w : palabras) {
    const bool letras = std::ranges::all_of(w, [](char32_t c) { return !unicode::es_numerico(c); });
    terminos.push_back(letras && w.size() >= 4 ? citado(raiz(w)) + "*" : citado(w));
  }
  if (palabras.size() > 1) {
    std::u32string frase;
    for (std::size_t k = 0; k < std::min(palabras.size(), FRASE_MAX); ++k) frase += (k ? U" " : U"") + palabras[k];
    terminos.push_back(citado(frase));
  }
}

rag::Trozo trozo_de(const tl_db::Fila& f) {
  const auto nombre = f.find("documento");
  return rag::Trozo{nombre != f.end() && nombre->is_string() ? nombre->get<std::string>() : "documento",
                    filas::entero_de(f, "indice"), filas::texto_de(f, "texto")};
}

}  // namespace

std::string expresion(std::string_view palabras) {
  const std::u32string cps = utf8::decodificar(rag::recientes(palabras));
  std::vector<std::string> terminos;
  for (std::size_t i = 0; i < cps.size();) {
    if (unicode::es_blanco(cps[i])) {
      ++i;
      continue;
    }
    std::size_t fin = i;
    while (fin < cps.size() && !unicode::es_blanco(cps[fin])) ++fin;
    terminos_de(std::u32string_view(cps).substr(i, fin - i), terminos);
    i = fin;
  }
  std::vector<std::string> elegidos;
  std::set<std::string_view> vistos;
  for (auto it = terminos.rbegin(); it != terminos.rend() && elegidos.size() < TERMINOS_MAX; ++it) {
    if (vistos.insert(*it).second) elegidos.push_back(*it);
  }
  std::string q;
  for (auto it = elegidos.rbegin(); it != elegidos.rend(); ++it) q += (q.empty() ? "" : " OR ") + *it;
  return q;
}

std::expected<Eleccion, std::string> elegir_en(tl_db::Conexion& conn, std::string_view agente_id,
                                               std::string_view palabras) {
  Eleccion e;
  std::set<std::int64_t> ids;
  if (const std::string q = expresion(palabras); !q.empty()) {
    auto filas = tl_db::select_on(conn, ELEGIR, json::array({q, agente_id, rag::ELEGIDOS}));
    if (!filas) return std::unexpected("palabras del agente: " + filas.error());
    for (const tl_db::Fila& f : *filas) {
      ids.insert(filas::entero_de(f, "id"));
      e.trozos.push_back(trozo_de(f));
    }
    e.rankeados = e.trozos.size();
  }
  if (e.trozos.size() < rag::ELEGIDOS) {
    auto filas = tl_db::select_on(conn, EN_ORDEN, json::array({agente_id, rag::ELEGIDOS + e.rankeados}));
    if (!filas) return std::unexpected("palabras del agente: " + filas.error());
    for (const tl_db::Fila& f : *filas) {
      if (e.trozos.size() == rag::ELEGIDOS) break;
      if (!ids.contains(filas::entero_de(f, "id"))) e.trozos.push_back(trozo_de(f));
    }
  }
  return e;
}

}  // namespace busqueda
