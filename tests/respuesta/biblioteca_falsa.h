// An agent's document library held in memory, for the reply brain's tests: named texts in order, each stored as one
// chunk, listing and chunk reads answered as the store would, and names whose chunks or whose listing fail.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/documentos/biblioteca.h"

namespace prueba {

class BibliotecaFalsa final : public biblioteca::Fuente {
 public:
  std::vector<std::pair<std::string, std::string>> documentos;  // name, text
  std::optional<std::string> falla_lista;                       // the store's error for the listing
  std::vector<std::string> ilegibles;                           // names whose chunks fail with "roto"
  int lecturas = 0;

  std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const nlohmann::json& params) override {
    tl_db::Filas filas;
    if (sql.find("dulvo_documento_chunks") == std::string_view::npos) {
      if (falla_lista) return std::unexpected(*falla_lista);
      for (const auto& [n, t] : documentos) filas.push_back({{"id", "id-" + n}, {"nombre", n}});
      return filas;
    }
    ++lecturas;
    const std::string id = params.at(0).get<std::string>();
    for (const std::string& i : ilegibles) {
      if ("id-" + i == id) return std::unexpected("roto");
    }
    for (const auto& [n, t] : documentos) {
      if ("id-" + n == id) filas.push_back({{"texto", t}});
    }
    return filas;
  }
};

}  // namespace prueba
