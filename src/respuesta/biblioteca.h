// The agent's document library as the reply brain reads it: the indexed documents by name, one page of a document
// and a document's whole text. The brain only passes a `Fuente` through; the store's implementation reads the
// document tables, and tests hand in their own.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/tl_db.h"

namespace biblioteca {

// One page of a document.
struct Pagina {
  std::string nombre;         // the document's name as stored
  std::string texto;          // at most PAGINA characters
  std::size_t siguiente = 0;  // the character position where the next page starts
  bool hay_mas = false;       // more text follows
};

inline constexpr std::size_t PAGINA = 8'000;

class Fuente {
 public:
  virtual ~Fuente() = default;
  // The agent's indexed documents, one per distinct name, as (name, id) pairs.
  virtual std::expected<std::vector<std::pair<std::string, std::string>>, std::string> listar(
      std::string_view agente_id) = 0;
  // The page of the named document that starts at character `desde`.
  virtual std::expected<Pagina, std::string> leer(std::string_view agente_id, std::string_view nombre,
                                                  std::size_t desde) = 0;
  // The whole text of the named document.
  virtual std::expected<std::string, std::string> texto_entero(std::string_view agente_id, std::string_view nombre) = 0;
};

// The library over the store's document tables: a document's text is its chunks joined in order.
// Failures: "no pude listar los documentos: …", "no pude ubicar '…'", "no pude leer '…': …".
class DelAlmacen final : public Fuente {
 public:
  explicit DelAlmacen(tl_db::DbOwner& db) : db_(db) {}
  std::expected<std::vector<std::pair<std::string, std::string>>, std::string> listar(
      std::string_view agente_id) override;
  std::expected<Pagina, std::string> leer(std::string_view agente_id, std::string_view nombre,
                                          std::size_t desde) override;
  std::expected<std::string, std::string> texto_entero(std::string_view agente_id, std::string_view nombre) override;

 private:
  tl_db::DbOwner& db_;
};

// The page of `texto` that starts at character `desde`, for a library that holds whole texts.
Pagina pagina_de(std::string_view nombre, std::string_view texto, std::size_t desde);

}  // namespace biblioteca
