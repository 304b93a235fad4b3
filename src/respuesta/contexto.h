// What the composer reads about a conversation before it replies: every stored message (the history), the cumulative
// summary, folded on the way, and the agent's document chunks that may ground the answer, all in one store
// transaction; and the text under which a customer message of the burst is shown to the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/documentos/rag.h"
#include "src/respuesta/presupuesto.h"
#include "src/respuesta/resumen.h"
#include "store/tl_db.h"

namespace presupuesto {

// One chunk of one of the agent's documents.
using Trozo = rag::Trozo;

// The result of one read, owned by the caller.
struct DelContexto {
  std::vector<Mensaje> historial;  // the whole conversation, in order
  std::optional<Resumen> resumen;  // after folding; absent when none was ever stored
  std::vector<Trozo> documentos;   // the chunks chosen for the turn
  bool rankeado = false;           // they were ranked against the customer's words or their vector
};

// The retrieval's choice of chunks for a query vector, inside the read's transaction: the chunks in its order, or
// nothing when the agent's documents have no stored vectors to rank with, or a failure text ("vectores del agente:
// …").
using Seleccion = rag::Seleccion;
using Recuperador =
    std::function<Seleccion(tl_db::Conexion& conn, std::string_view agente, std::span<const float> vector)>;

// The retrieval for a store whose documents have no vectors yet: always nothing, so the chunks are ranked by words.
Seleccion sin_vectores(tl_db::Conexion& conn, std::string_view agente, std::span<const float> vector);

// Reads the history, folds and returns the summary and chooses the documents, in one transaction of the calling
// thread (BEGIN IMMEDIATE … COMMIT); any failure rolls it all back, the summary write included. `nombre_agente`
// and `ahora` (the store's time text taken at the start of the turn) only reach the fold, as do `topes.turnos` and
// `topes.resumen`. With a query vector the retrieval is asked first; without one, or when it gives nothing, the
// agent's chunks are ranked by `palabras`, the customer's words (busqueda::elegir_en). Failures: "historial: …",
// "resumen acumulativo: …", "plegar resumen: …", either retrieval's own text, or the store owner's text for the
// transaction.
std::expected<DelContexto, std::string> leer_con_consulta(tl_db::DbOwner& db, std::string_view agente,
                                                          std::string_view conversacion, std::string_view nombre_agente,
                                                          const Topes& topes, std::string_view ahora,
                                                          std::string_view palabras,
                                                          const std::optional<std::vector<float>>& vector,
                                                          const Recuperador& recuperador = rag::seleccionar_en);

// Every message of the conversation with this agent, in `orden` order. Failure: "historial: …".
std::expected<std::vector<Mensaje>, std::string> historial_en(tl_db::Conexion& conn, std::string_view agente,
                                                              std::string_view conversacion);

// A message row as a history message; malformed values read as empty texts and zeros. Never fails.
Mensaje fila_a_mensaje(const tl_db::Fila& fila);

// The column's value when it is a text, otherwise the empty text.
std::string cadena(const tl_db::Fila& fila, std::string_view columna);

// How a customer message of the burst is shown to the engine: its trimmed text; a video carries a note that asks
// for a description before its caption; a message without text is shown as a file sent without text. `payload` is
// the message record as the inbox stores it. Never fails.
std::string texto_para_la_ia(const nlohmann::json& payload, const std::optional<std::string>& texto);

}  // namespace presupuesto
