// A conversation on the real schema for the context tests and benchmarks: an agent, its conversation, messages in
// order and document chunks, written with the columns the schema requires.
#pragma once

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"
#include "tests/entrada/mundo.h"

namespace charla {

using nlohmann::json;

inline constexpr std::string_view AGENTE = "ag-1";
inline constexpr std::string_view CONVERSACION = "c-1";

// The agent and its conversation.
inline void preparar(tl_db::DbOwner& db) {
  mundo::agente(db, std::string(AGENTE));
  mundo::conversacion(db, std::string(CONVERSACION), std::string(AGENTE));
}

// The id of the message at position `orden`: "m-0001" and so on, so the ids sort like the order.
inline std::string id_de(int orden) {
  std::string n = std::to_string(orden);
  return "m-" + std::string(n.size() < 4 ? 4 - n.size() : 0, '0') + n;
}

// The creation time of the message at position `orden`, one second apart.
inline std::string hora_de(int orden) {
  char t[32];
  std::snprintf(t, sizeof t, "2026-12-16T%02d:%02d:%02d.000Z", 8 + orden / 3600, (orden / 60) % 60, orden % 60);
  return t;
}

// One message; `content` null for a media message without caption (stored as an image).
inline void mensaje(tl_db::DbOwner& db, int orden, bool saliente, const json& content) {
  const bool imagen = content.is_null();
  mundo::escribir(
      db,
      "INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, message_type, "
      "content, orden, media_path, media_mime, media_size, media_sha256, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, 'sent', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      json::array({id_de(orden), CONVERSACION, AGENTE, saliente ? "outbound" : "inbound", imagen ? "image" : "text",
                   content, orden, imagen ? json("/medios/f.jpg") : json(nullptr),
                   imagen ? json("image/jpeg") : json(nullptr), imagen ? json(100) : json(nullptr),
                   imagen ? json(std::string(64, 'a')) : json(nullptr), hora_de(orden), hora_de(orden)}));
}

// Messages `desde` to `hasta` (inclusive), alternating customer and business, each text `texto(orden)`.
template <class F>
void mensajes(tl_db::DbOwner& db, int desde, int hasta, F texto) {
  for (int i = desde; i <= hasta; ++i) mensaje(db, i, i % 2 == 0, json(texto(i)));
}

// A document of the agent and its chunks, in index order, indexed as the indexer leaves one (a document without
// chunks stays pending).
inline void documento(tl_db::DbOwner& db, const std::string& id, const std::string& nombre, std::string_view creado,
                      const std::vector<std::string>& trozos, bool por_borrar = false) {
  mundo::documento(db, id, std::string(AGENTE), nombre, trozos, trozos.empty() ? "pending" : "indexed", por_borrar,
                   creado);
}

// Spanish-looking text of `bytes` bytes, drawn from `semilla`, in chunks of 2,000 characters, split over documents
// of 64 KiB.
inline void biblioteca(tl_db::DbOwner& db, std::size_t bytes, std::uint64_t semilla, std::string_view creado) {
  static const char* const PALABRAS[] = {"envío",   "el",       "la",     "pedido", "garantía", "de", "precio", "días",
                                         "horario", "producto", "mañana", "cuotas", "tienda",   "y",  "a"};
  std::mt19937_64 azar(semilla);
  std::size_t total = 0;
  for (int d = 0; total < bytes; ++d) {
    std::vector<std::string> trozos;
    for (std::size_t doc = 0; doc < 64 * 1024 && total < bytes;) {
      std::string t;
      while (t.size() < 2'000) {
        t += PALABRAS[azar() % std::size(PALABRAS)];
        t += azar() % 10 == 0 ? ". " : " ";
      }
      doc += t.size();
      total += t.size();
      trozos.push_back(std::move(t));
    }
    documento(db, "doc-" + std::to_string(d), "Documento " + std::to_string(d), creado, trozos);
  }
}

}  // namespace charla
