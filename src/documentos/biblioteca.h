// The agent's documents as a library that the AI turns browse by name: the indexed documents listed, a name the
// model or the owner wrote resolved to one of them, and a document's text rebuilt from its stored chunks, whole or
// in windows of 8,000 characters. Reads the store through one operation, `Fuente::filas`, so that tests can hand in
// their own rows. Any thread; only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace biblioteca {

// A request is resolved by its first 200 characters; a read gives at most 8,000 characters.
inline constexpr std::size_t NOMBRE_MAX = 200;
inline constexpr std::size_t VENTANA = 8'000;

// Runs one statement with positional parameters and answers its rows keyed by column name, or the store's error.
class Fuente {
 public:
  virtual ~Fuente() = default;
  virtual std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const nlohmann::json& params) = 0;
};

// The store owner as a library source: its own reads, errors passed through unchanged.
class DelAlmacen final : public Fuente {
 public:
  explicit DelAlmacen(tl_db::DbOwner& db) : db_(db) {}
  std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const nlohmann::json& params) override;

 private:
  tl_db::DbOwner& db_;
};

struct Ficha {
  std::string id;
  std::string nombre;
  bool operator==(const Ficha&) const = default;
};

// One window of a document's rebuilt text; positions in characters.
struct Lectura {
  std::string nombre;  // as stored
  std::string texto;
  std::size_t desde = 0;
  std::size_t hasta = 0;
  std::size_t total = 0;
  bool parcial = false;                  // text remains after `hasta`
  std::optional<std::size_t> siguiente;  // where the next window starts, when parcial
  bool operator==(const Lectura&) const = default;
};

// The agent's indexed documents not being deleted, one per name (the latest updated), in name order.
// Failure: "no pude listar los documentos: …".
std::expected<std::vector<Ficha>, std::string> listar(Fuente& fuente, std::string_view agente_id);

// The one name the request points at: equal after trimming and lower-casing, else the only one containing it.
// Failures: the library's messages, each ending with the names available or the candidates.
std::expected<std::string, std::string> resolver(const std::vector<std::string>& nombres, std::string_view pedido);

// The window of the requested document's text that starts at character `desde` (negative: 0; past the end: the end).
std::expected<Lectura, std::string> leer(Fuente& fuente, std::string_view agente_id, std::string_view pedido,
                                         std::int64_t desde);

// The whole text of the document with exactly this name.
std::expected<std::string, std::string> texto_entero(Fuente& fuente, std::string_view agente_id,
                                                     std::string_view nombre);

// A document's text from its chunks in order, without the overlap that the chunker repeats at a chunk's start.
std::string reconstruir(const std::vector<std::string>& trozos);

}  // namespace biblioteca
