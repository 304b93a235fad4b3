// The store text of the four shapes a turn's preparation leaves, against golden files under tests/tienda/contextos:
// the store not involved, no store, a store that could not be checked, and a connected store with its catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "src/tienda/tienda_preparar.h"
#include "tests/apoyo/construccion.h"
#include "tests/tienda/mundo_turno.h"

namespace formas_prueba {

using json = nlohmann::json;
using mundo_turno::MundoTurno;

std::string golden_formas(const std::string& nombre) {
  return prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "tests/tienda/contextos" / nombre);
}

class FormasDelTurno : public MundoTurno {};

TEST_F(FormasDelTurno, EachShapesStoreTextIsTheGoldenOne) {
  struct Caso {
    const char* archivo;
    const char* fuente;
    int compras;
    std::optional<json> estado;
  };
  const std::vector<Caso> casos = {
      {"no_participa.txt", "documents", 0, std::nullopt},
      {"sin_tienda.txt", "store", 1, json{{"connected", false}, {"reason", "sin_tienda"}}},
      {"sin_comprobar.txt", "store", 1, json{{"connected", false}, {"reason", "mantenimiento"}}},
      {"conectada.txt", "store", 1, json{{"connected", true}, {"provider", "woo"}, {"currency", "CRC"}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    fuente_de_precios(c.fuente);
    compras(c.compras);
    if (c.estado) tienda_.responder("GET", "/dulvo/v1/store", *c.estado);
    tienda_.responder(
        "GET", "/dulvo/v1/store/products?limit=20&page=1",
        json{{"items", {{{"name", "Mesa de roble"}, {"price", "45000"}, {"product_ref", "p-roble"}}}}, {"page", 1}});
    const auto t =
        tienda::preparar_turno_con(store_.db(), servicio_, "a1", "cv", "t1", {"hola"}, false, [] { return true; });
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->contexto, golden_formas(c.archivo));
  }
}

}  // namespace formas_prueba
