// Retrieval by words: the index query built from a customer's words (folded, bounded, never read as query syntax),
// and the choice of an agent's chunks by BM25 in a real store, kept in step with the chunks as they are written,
// replaced and deleted.
#include "src/documentos/busqueda.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using nlohmann::json;

TEST(BusquedaExpresion, QuotesEveryWordAndGluedRunsAsPhrases) {
  struct Caso {
    std::string palabras, esperada;
  };
  const std::vector<Caso> casos = {
      {"", ""},
      {"  \n\t ", ""},
      {"¿?¡!", ""},
      {"¿Cuánto cuesta el tornillo HM-010?",
       R"("cuánto"* OR "cuesta"* OR "el" OR "tornillo"* OR "hm" OR "010" OR "hm 010")"},
      // Plurals reach their singular through the prefix; accents and case stay for the index to fold.
      {"Tornillos COLORES Café", R"("tornillo"* OR "color"* OR "café"*)"},
      {"pan pan PAN", R"("pan")"},
      {"8.200 ₡", R"("8" OR "200" OR "8 200")"},
      // What the index would read as syntax is only text between words.
      {R"(a* OR "b" NEAR(c d) -e ^f)", R"("a" OR "or" OR "b" OR "near"* OR "c" OR "near c" OR "d" OR "e" OR "f")"},
  };
  for (const Caso& c : casos) EXPECT_EQ(busqueda::expresion(c.palabras), c.esperada) << c.palabras;
}

TEST(BusquedaExpresion, KeepsTheLatestWordsWithinItsBounds) {
  std::string muchas;
  for (int i = 0; i < 200; ++i) muchas += "p" + std::to_string(i) + " ";
  const std::string q = busqueda::expresion(muchas);
  EXPECT_TRUE(q.starts_with(R"("p136" OR )")) << q;
  EXPECT_TRUE(q.ends_with(R"( OR "p199")")) << q;
  // Only the last 2,000 characters are read, as for the vector query.
  EXPECT_EQ(busqueda::expresion("viejo " + std::string(2'000, 'x')), "\"" + std::string(2'000, 'x') + "\"*");
}

// A real store with one live agent's documents.
class BusquedaEnStore : public testing::Test {
 protected:
  void SetUp() override {
    mundo::agente(db(), "ag-1");
    mundo::agente(db(), "ag-2", true);
  }
  tl_db::DbOwner& db() { return s.db(); }
  void documento(const std::string& id, const std::vector<std::string>& trozos, const std::string& estado = "indexed",
                 const std::string& agente = "ag-1", bool borrando = false) {
    mundo::documento(db(), id, agente, "Doc " + id, trozos, estado, borrando);
  }
  std::expected<busqueda::Eleccion, std::string> elegir(std::string_view palabras) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                          [&](tl_db::Conexion& c) { return busqueda::elegir_en(c, "ag-1", palabras); });
  }
  std::vector<std::string> textos(std::string_view palabras) {
    const auto e = elegir(palabras);
    EXPECT_TRUE(e) << e.error();
    std::vector<std::string> r;
    if (e) {
      for (const rag::Trozo& t : e->trozos) r.push_back(t.texto);
    }
    return r;
  }
  prueba::StoreTemporal s;
};

// A price list of 500 chunks, one product family each, as a catalogue cut by the indexer.
std::vector<std::string> lista_de_precios() {
  std::vector<std::string> trozos;
  for (int i = 1; i <= 500; ++i) {
    char codigo[8];
    std::snprintf(codigo, sizeof codigo, "%03d", i);
    trozos.push_back("Tornillo HM-" + std::string(codigo) + " de acero, caja de 100 unidades: ₡" +
                     std::to_string(2'000 + 7 * i) + ". Tuerca TM-" + codigo + " galvanizada: ₡" +
                     std::to_string(300 + i) + ". Precios con impuesto incluido, envío a todo el país.");
  }
  return trozos;
}

TEST_F(BusquedaEnStore, TheChunkThatNamesTheProductComesFirstAndOnlyIndexedDocumentsCount) {
  documento("lista", lista_de_precios());
  // Old chunks of a document being indexed again, one that failed, one being deleted and another agent's.
  documento("reindexando", {"Tornillo HM-010: ₡1. Precio viejo del tornillo HM-010."}, "pending");
  documento("fallado", {"Tornillo HM-010: ₡2, tornillo HM-010."}, "failed");
  documento("borrando", {"Tornillo HM-010: ₡3, tornillo HM-010."}, "indexed", "ag-1", true);
  documento("ajeno", {"Tornillo HM-010: ₡4, tornillo HM-010."}, "indexed", "ag-2");

  const auto e = elegir("Hola, buenas tardes. ¿Cuánto cuesta el tornillo HM-010?");
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->trozos.size(), rag::ELEGIDOS);
  EXPECT_EQ(e->rankeados, rag::ELEGIDOS);
  EXPECT_EQ(e->trozos[0].documento, "Doc lista");
  EXPECT_EQ(e->trozos[0].indice, 9);
  EXPECT_TRUE(e->trozos[0].texto.starts_with("Tornillo HM-010 de acero")) << e->trozos[0].texto;
  for (const rag::Trozo& t : e->trozos) EXPECT_EQ(t.documento, "Doc lista") << t.texto;
}

TEST_F(BusquedaEnStore, FoldsCaseAccentsAndEnieOnBothSides) {
  documento("d", {"Horario de Año Nuevo: abrimos a las 10.", "Piñatas y decoración para cumpleaños.",
                  "Envíos a Heredia los martes."});
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"¿abren en ano nuevo?", "Horario de Año Nuevo: abrimos a las 10."},
      {"PIÑATA", "Piñatas y decoración para cumpleaños."},
      {"pinatas decoracion", "Piñatas y decoración para cumpleaños."},
      {"envios heredia", "Envíos a Heredia los martes."},
  };
  for (const auto& [palabras, primero] : casos) {
    const auto t = textos(palabras);
    ASSERT_FALSE(t.empty()) << palabras;
    EXPECT_EQ(t.front(), primero) << palabras;
  }
}

TEST_F(BusquedaEnStore, WithoutAMatchTheLiveChunksFillInStoreOrder) {
  documento("d", {"uno", "dos", "tres"});
  documento("x", {"cuatro"}, "failed");
  for (const std::string palabras : {"", "¿?", "nada coincide"}) {
    const auto e = elegir(palabras);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->rankeados, 0u) << palabras;
    EXPECT_EQ(textos(palabras), (std::vector<std::string>{"uno", "dos", "tres"})) << palabras;
  }
  // A match goes first and the rest follow, each once.
  EXPECT_EQ(textos("tres"), (std::vector<std::string>{"tres", "uno", "dos"}));
}

TEST_F(BusquedaEnStore, TheIndexFollowsChunksReplacedAndDeleted) {
  documento("d", {"café de 500 g a ₡8 200"});
  EXPECT_EQ(textos("café").front(), "café de 500 g a ₡8 200");
  // The indexer replaces a document's chunks; the old words must not match the new chunk.
  mundo::escribir(db(), "DELETE FROM dulvo_documento_chunks WHERE documento_id = 'd'");
  mundo::escribir(db(),
                  "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES "
                  "('d', 0, 'té verde a ₡3 000', ?)",
                  json::array({mundo::HORA}));
  auto e = elegir("café");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->rankeados, 0u);
  EXPECT_EQ(textos("té").front(), "té verde a ₡3 000");
  mundo::escribir(db(), "UPDATE dulvo_documento_chunks SET chunk_text = 'pan dulce'");
  EXPECT_EQ(elegir("verde")->rankeados, 0u);
  EXPECT_EQ(elegir("dulce")->rankeados, 1u);
  // Deleting the document takes its chunks with it, and their words with them.
  mundo::escribir(db(), "DELETE FROM dulvo_documentos WHERE id = 'd'");
  EXPECT_TRUE(textos("dulce").empty());
  EXPECT_EQ(mundo::leer(db(),
                        "SELECT count(*) AS n FROM dulvo_documento_palabras WHERE dulvo_documento_palabras "
                        "MATCH 'dulce'")
                .at(0)
                .at("n"),
            0);
  // The engine's own check of the index against the chunks it was built from.
  mundo::escribir(
      db(), "INSERT INTO dulvo_documento_palabras (dulvo_documento_palabras, rank) VALUES ('integrity-check', 1)");
}

TEST_F(BusquedaEnStore, AStoreFailureNamesTheStep) {
  documento("d", {"uno"});
  mundo::escribir(db(), "DROP TABLE dulvo_documento_palabras");
  const auto e = elegir("uno");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("palabras del agente: ")) << e.error();
}

}  // namespace
