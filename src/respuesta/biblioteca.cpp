/*
 * Reads an agent's documents from the database: their names, the whole text of one, or one page of
 * it. A name is first resolved to a stored document, its chunks are joined into one text, and
 * pagina_de cuts the page from that. Listing and lookup apply the same filter, so a document not
 * indexed or waiting for deletion appears in neither. Failures come back as message strings.
 */
#include "src/respuesta/biblioteca.h"

#include <nlohmann/json.hpp>

#include "base/filas.h"
#include "base/utf8.h"

namespace biblioteca {

namespace {

// The document's id and stored name: the exact name first, otherwise the only one equal ignoring ASCII case.
std::expected<std::pair<std::string, std::string>, std::string> ubicar(tl_db::DbOwner& db, std::string_view agente_id,
                                                                       std::string_view nombre) {
  // An exact match sorts first because the comparison gives 1 for it and the order is descending.
  // Among equals the oldest comes first, then the lowest id, and the first row is the one used.
  auto filas = db.select(
      "SELECT id, name FROM dulvo_documentos WHERE agente_id = ? AND embedding_status = 'indexed' AND "
      "pending_delete = 0 AND (name = ? OR lower(name) = lower(?)) ORDER BY name = ? DESC, created_at, id",
      nlohmann::json::array({std::string(agente_id), std::string(nombre), std::string(nombre), std::string(nombre)}));
  // The repaired name serves the error messages alone; the query binds the name as received.
  const std::string que = utf8::reparar(nombre);
  if (!filas) return std::unexpected("no pude leer '" + que + "': " + filas.error());
  if (filas->empty()) return std::unexpected("no pude ubicar '" + que + "'");
  const nlohmann::json& f = filas->front();
  return std::pair{filas::texto_de(f, "id"), filas::texto_de(f, "name")};
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> DelAlmacen::listar(
    std::string_view agente_id) {
  // Documents that share a name are listed once, placed by the oldest of them.
  auto filas = db_.select(
      "SELECT name, min(id) AS id FROM dulvo_documentos WHERE agente_id = ? AND embedding_status = 'indexed' AND "
      "pending_delete = 0 GROUP BY name ORDER BY min(created_at), name",
      nlohmann::json::array({std::string(agente_id)}));
  if (!filas) return std::unexpected("no pude listar los documentos: " + filas.error());
  std::vector<std::pair<std::string, std::string>> lista;
  for (const nlohmann::json& f : *filas) lista.emplace_back(filas::texto_de(f, "name"), filas::texto_de(f, "id"));
  return lista;
}

std::expected<std::string, std::string> DelAlmacen::texto_entero(std::string_view agente_id, std::string_view nombre) {
  auto doc = ubicar(db_, agente_id, nombre);
  if (!doc) return std::unexpected(doc.error());
  auto filas = db_.select("SELECT chunk_text FROM dulvo_documento_chunks WHERE documento_id = ? ORDER BY chunk_index",
                          nlohmann::json::array({doc->first}));
  if (!filas) return std::unexpected("no pude leer '" + utf8::reparar(nombre) + "': " + filas.error());
  std::string texto;
  // Chunks are joined with nothing between them, in chunk_index order. A document without chunks
  // gives an empty text, not an error.
  for (const nlohmann::json& f : *filas) texto += filas::texto_de(f, "chunk_text");
  return texto;
}

std::expected<Pagina, std::string> DelAlmacen::leer(std::string_view agente_id, std::string_view nombre,
                                                    std::size_t desde) {
  auto doc = ubicar(db_, agente_id, nombre);
  if (!doc) return std::unexpected(doc.error());
  // The stored name is passed on, so the second lookup inside texto_entero matches exactly. The
  // whole text is read again for each page.
  auto texto = texto_entero(agente_id, doc->second);
  if (!texto) return std::unexpected(texto.error());
  return pagina_de(doc->second, *texto, desde);
}

Pagina pagina_de(std::string_view nombre, std::string_view texto, std::size_t desde) {
  Pagina p;
  p.nombre = std::string(nombre);
  std::size_t i = 0, n = 0;
  // The start is given in characters but i is a byte position, so the text is walked from its
  // beginning. For 10 characters and a start of 15, n stops at 10, the page is empty, siguiente is
  // 10 and hay_mas is false.
  while (i < texto.size() && n < desde) {
    utf8::siguiente(texto, i);
    ++n;
  }
  std::size_t tomados = 0;
  while (i < texto.size() && tomados < PAGINA) {
    utf8::agregar(p.texto, utf8::siguiente(texto, i));
    ++tomados;
  }
  p.siguiente = n + tomados;
  p.hay_mas = i < texto.size();
  return p;
}

}  // namespace biblioteca
