// Retrieval over the indexed chunks: the customer's recent words as one query vector from the local embeddings
// sidecar (a priority turn, ahead of the indexer's batches), the eight stored chunks of an agent that score highest
// against it, read inside the caller's store transaction, and the byte form a vector is stored in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/tl_db.h"

namespace rag {

// The tag every stored vector carries and its number of components.
inline constexpr std::string_view MODELO = "bge-m3-int8-1024";
inline constexpr std::size_t DIMENSION = 1024;
// The query is the last 2,000 characters of the customer's words; at most eight chunks are chosen.
inline constexpr std::size_t CONSULTA_MAX = 2'000;
inline constexpr std::size_t ELEGIDOS = 8;

// One chosen chunk of one of the agent's documents.
struct Trozo {
  std::string documento;    // the document's name
  std::int64_t indice = 0;  // the chunk's place in its document, from 0
  std::string texto;
  bool operator==(const Trozo&) const = default;
};

// The chunks in descending score, or nothing when no stored vector could be scored, or "vectores del agente: …".
using Seleccion = std::expected<std::optional<std::vector<Trozo>>, std::string>;

// The last CONSULTA_MAX characters of the customer's words: what both rankings look at.
std::string recientes(std::string_view palabras);

// The texts of the turns that carry one (an empty text keeps its place), joined by line feeds, keeping the last
// 2,000 characters.
std::string consulta_de(const std::vector<std::optional<std::string>>& textos);

// The query vector of those texts; nothing when they are blank, the model is not usable, or the sidecar fails (then
// "rag_consulta_falla" is logged). Runs on the caller's thread.
std::optional<std::vector<float>> vector_de_consulta(const std::vector<std::optional<std::string>>& textos);

// The same for words already joined, with the model's readiness and the sidecar given.
using Vectorizar =
    std::function<std::expected<std::vector<std::vector<float>>, std::string>(const std::vector<std::string>&)>;
std::optional<std::vector<float>> vector_de_texto_con(std::string_view palabras, bool usable,
                                                      const Vectorizar& vectorizar);
// With the real model and sidecar.
std::optional<std::vector<float>> vector_de_texto(std::string_view palabras);

// The agent's eight best-scoring vectorised chunks of indexed documents not being deleted, by dot product with the
// query; of equal scores the one read first stays ahead. Only reads, inside the caller's open transaction.
Seleccion seleccionar_en(tl_db::Conexion& conn, std::string_view agente_id, std::span<const float> consulta);

// The vector's components as IEEE 754 single-precision bit patterns, least significant byte first.
std::vector<std::uint8_t> como_blob(std::span<const float> vector);

}  // namespace rag
