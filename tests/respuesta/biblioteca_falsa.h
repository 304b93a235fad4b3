// An agent's document library held in memory, for the reply brain's tests: named texts in order, pages cut as the
// store's library cuts them, and names that fail to list or to read.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/respuesta/biblioteca.h"

namespace prueba {

class BibliotecaFalsa final : public biblioteca::Fuente {
 public:
  std::vector<std::pair<std::string, std::string>> documentos;  // name, text
  std::optional<std::string> falla_lista;
  std::vector<std::string> ilegibles;
  int lecturas = 0;

  std::expected<std::vector<std::pair<std::string, std::string>>, std::string> listar(std::string_view) override {
    if (falla_lista) return std::unexpected(*falla_lista);
    std::vector<std::pair<std::string, std::string>> v;
    for (const auto& [n, t] : documentos) v.emplace_back(n, "id-" + n);
    return v;
  }
  std::expected<biblioteca::Pagina, std::string> leer(std::string_view, std::string_view nombre,
                                                      std::size_t desde) override {
    ++lecturas;
    auto t = texto_entero("", nombre);
    if (!t) return std::unexpected(t.error());
    return biblioteca::pagina_de(nombre, *t, desde);
  }
  std::expected<std::string, std::string> texto_entero(std::string_view, std::string_view nombre) override {
    for (const std::string& i : ilegibles) {
      if (i == nombre) return std::unexpected("no pude leer '" + i + "': roto");
    }
    for (const auto& [n, t] : documentos) {
      if (n == nombre) return t;
    }
    return std::unexpected("no pude ubicar '" + std::string(nombre) + "'");
  }
};

}  // namespace prueba
