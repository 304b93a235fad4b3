// Retrieval by words, for a reply turn while the embeddings model cannot be used: the agent's chunks of indexed
// documents ranked against the customer's words by the store's word index (BM25), inside the caller's store
// transaction, with the same shape and limit as the vector ranking. Case and accents fold away on both sides.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/documentos/rag.h"
#include "store/tl_db.h"

namespace busqueda {

// The most query terms one search looks for: the latest words of the query win.
inline constexpr std::size_t TERMINOS_MAX = 64;

// The word index's query for the last rag::CONSULTA_MAX characters of `palabras`: every distinct word as a quoted
// term (a word of letters of four or more also as a prefix, without a plural's "s" or "es"), every run glued by
// punctuation ("HM-010", "8.200") also as a phrase, joined by OR. Only letters and digits reach the index's parser,
// so no customer text can change what the query does. Empty when there is no word. Pure.
std::string expresion(std::string_view palabras);

// The chosen chunks; `rankeados` of them, at the front, matched the customer's words.
struct Eleccion {
  std::vector<rag::Trozo> trozos;
  std::size_t rankeados = 0;
  bool operator==(const Eleccion&) const = default;
};

// At most rag::ELEGIDOS chunks of the agent's indexed documents not being deleted: those that match the words, best
// first (ties in the documents' creation order, then chunk order), then, while there is room, the others in that
// order, as the vector ranking also always fills its eight. Only reads, inside the caller's open transaction.
// Failure: "palabras del agente: …".
std::expected<Eleccion, std::string> elegir_en(tl_db::Conexion& conn, std::string_view agente_id,
                                               std::string_view palabras);

}  // namespace busqueda
