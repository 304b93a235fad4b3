// Retrieval: the query text of a burst, the query vector and its failures, the choice of the eight best chunks of
// an agent inside a store transaction (rows that cannot be scored skipped, ties in reading order), and the byte
// form of a stored vector.
#include "src/documentos/rag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

using Textos = std::vector<std::optional<std::string>>;

// The limit is applied to the joined text, and what is cut is its beginning, so the newest words
// survive.
TEST(RagConsulta, JoinsTheTextsOfTheTurnsAndKeepsTheLast2000Characters) {
  const std::string largo = std::string(500, 'x') + std::string(2'000, 'n');
  struct Caso {
    Textos textos;
    std::string esperada;
  };
  // A missing text is skipped, while an empty one still takes its place: "hola", "", "precio"
  // gives two newlines in a row, and with nullopt in the middle only one. The long text loses
  // exactly its 500 x's. The last case is 2,000 characters but 2,001 bytes in UTF-8, so it comes
  // back whole only if the limit counts characters.
  const std::vector<Caso> casos = {
      {{}, ""},
      {{std::nullopt, std::nullopt}, ""},
      {{"hola", "", "precio"}, "hola\n\nprecio"},
      {{"hola", std::nullopt, "precio"}, "hola\nprecio"},
      {{largo}, std::string(2'000, 'n')},
      {{std::string(1'999, 'a') + "ñ"}, std::string(1'999, 'a') + "ñ"},
  };
  for (const Caso& c : casos) EXPECT_EQ(rag::consulta_de(c.textos), c.esperada);
}

// Runs the query step against a scripted vectoriser: con supplies the answer and records each
// request in pedidos, and fallas reads back from the log how many failures were reported.
class RagVector : public testing::Test {
 protected:
  // The log is set up in each test's own temporary home, so a count never includes another test's
  // failures. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(bitacora::preparar_en(hogar.datos())); }
  std::size_t fallas() {
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    std::size_t n = 0;
    // Each line holding the event adds one, however often the event appears in it.
    for (std::string l; std::getline(in, l);) n += l.find("evento=\"rag_consulta_falla\"") != std::string::npos;
    return n;
  }
  prueba::HogarTemporal hogar;
  // One entry for each call, holding the whole list of texts it was given.
  std::vector<std::vector<std::string>> pedidos;
  // The answer is copied into the callable, so it can be given again on each call. The callable
  // also keeps a pointer to the fixture and must not outlive it.
  rag::Vectorizar con(std::expected<std::vector<std::vector<float>>, std::string> respuesta) {
    return [this, respuesta](const std::vector<std::string>& textos) {
      pedidos.push_back(textos);
      return respuesta;
    };
  }
};

TEST_F(RagVector, AsksForTheLastVectorOfTheQueryOnlyWhenThereAreWordsAndAModel) {
  const std::vector<std::vector<float>> dos = {{1.0f}, {2.0f, 3.0f}};
  // A query of blanks alone and a model that is not usable both end before the vectoriser is
  // called, which the empty pedidos confirms. That check has to stand before the first call that
  // does reach it.
  EXPECT_EQ(rag::vector_de_texto_con(" \n\t ", true, con(dos)), std::nullopt);
  EXPECT_EQ(rag::vector_de_texto_con("precio", false, con(dos)), std::nullopt);
  EXPECT_TRUE(pedidos.empty());
  // Two vectors come back for one text, and the last is the one used.
  EXPECT_EQ(rag::vector_de_texto_con("precio", true, con(dos)), (std::vector<float>{2.0f, 3.0f}));
  // An empty answer gives no vector but is not a failure: the log count at the end stays at zero.
  EXPECT_EQ(rag::vector_de_texto_con("precio", true, con(std::vector<std::vector<float>>{})), std::nullopt);
  EXPECT_EQ(rag::vector_de_texto_con(std::string(2'500, 'p'), true, con(dos)), (std::vector<float>{2.0f, 3.0f}));
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(pedidos[0], std::vector<std::string>{"precio"});
  // The 2,500 characters were cut to 2,000 before the request, so the sidecar never receives the
  // excess.
  EXPECT_EQ(pedidos[2], std::vector<std::string>{std::string(2'000, 'p')});
  EXPECT_EQ(fallas(), 0u);
}

TEST_F(RagVector, ASidecarFailureIsLoggedAndGivesNoVector) {
  // The caller sees the same nullopt as for a blank query; only the log line tells the two apart.
  EXPECT_EQ(rag::vector_de_texto_con("precio", true, con(std::unexpected(std::string("embed.mjs murió")))),
            std::nullopt);
  EXPECT_EQ(fallas(), 1u);
}

TEST(RagBlob, StoresEachComponentLittleEndian) {
  // 1.0f is 0x3F800000 in IEEE 754, so its lowest byte comes first and 0x3F last. Components
  // follow one another with no header or padding, four bytes each.
  EXPECT_EQ(rag::como_blob(std::vector<float>{1.0f}), (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(rag::como_blob(std::vector<float>{-2.0f, 0.5f}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}));
  EXPECT_TRUE(rag::como_blob({}).empty());
}

// A real store with one agent's documents; vectors are small so that scores are easy to read.
class RagSeleccion : public testing::Test {
 protected:
  void SetUp() override {
    mundo::agente(db(), "ag-1");
    mundo::agente(db(), "ag-2", true);  // in the bin: one live agent at a time
  }
  tl_db::DbOwner& db() { return s.db(); }
  // The defaults describe a document that can be chosen; a test changes the status or the deletion
  // mark to rule it out. The chunk count column stays at 1 however many chunks trozo adds.
  void documento(const std::string& id, const std::string& agente, const std::string& estado = "indexed",
                 int borrando = 0) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
                    "embedding_status, embedding_chunks, pending_delete, created_at, updated_at) VALUES (?, ?, ?, "
                    "'/x', 'text/plain', 1, ?, 1, ?, ?, ?)",
                    nlohmann::json::array({id, agente, "Doc " + id, estado, borrando, mundo::HORA, mundo::HORA}));
  }
  // A chunk with its vector under a model tag; the vector may be any value the store accepts.
  void trozo(const std::string& doc, std::int64_t indice, const std::string& texto, const nlohmann::json& vector,
             std::int64_t dim, const std::string& modelo = std::string(rag::MODELO)) {
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES "
                    "(?, ?, ?, ?)",
                    nlohmann::json::array({doc, indice, texto, mundo::HORA}));
    // The highest id is that of the chunk just inserted, which holds as long as nothing else
    // writes chunks between the two statements.
    const auto id = mundo::leer(db(), "SELECT max(id) AS id FROM dulvo_documento_chunks").at(0).at("id");
    mundo::escribir(db(),
                    "INSERT INTO dulvo_documento_vectores (chunk_id, modelo, dim, vector, created_at) VALUES (?, ?, "
                    "?, ?, ?)",
                    nlohmann::json::array({id, modelo, dim, vector, mundo::HORA}));
  }
  // The JSON binary type marks the value as bytes; a plain string is how a test stores text in its
  // place.
  static nlohmann::json blob(const std::vector<float>& v) { return nlohmann::json::binary(rag::como_blob(v)); }
  // The result has three outcomes: a store error, nullopt when nothing could be scored, or the
  // chosen chunks.
  rag::Seleccion elegir(const std::string& agente, const std::vector<float>& consulta) {
    return db().with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) -> rag::Seleccion {
      return rag::seleccionar_en(c, agente, consulta);
    });
  }
  prueba::StoreTemporal s;
};

TEST_F(RagSeleccion, KeepsTheEightBestInDescendingScoreAndSkipsWhatCannotBeScored) {
  documento("d1", "ag-1");
  // The chunks of these three documents hold {100, 0}, which would score 100 and come first if the
  // status, the deletion mark or the agent were ignored.
  documento("pend", "ag-1", "pending");
  documento("borr", "ag-1", "indexed", 1);
  documento("otro", "ag-2");
  const float inf = std::numeric_limits<float>::infinity();
  // Against {1, 0.5} the dot product of {i, 1} is i + 0.5, from 9.5 for t9 down to 0.5 for t0, so
  // t1 and t0 fall outside the eight. Scores divided by length would put t2 first, because {2, 1}
  // points the same way as the query.
  for (int i = 0; i < 10; ++i) trozo("d1", i, "t" + std::to_string(i), blob({static_cast<float>(i), 1.0f}), 2);
  trozo("d1", 10, "corto", blob({100.0f}), 1);                             // another length
  // Eight characters fill exactly the bytes of two floats, so only the stored type gives this row
  // away.
  trozo("d1", 11, "texto", std::string("12345678"), 2);                    // not a BLOB
  trozo("d1", 12, "infinito", blob({inf, 0.0f}), 2);                       // not a finite score
  trozo("d1", 13, "otro modelo", blob({100.0f, 0.0f}), 2, "otro-modelo");  // another tag
  trozo("pend", 0, "pendiente", blob({100.0f, 0.0f}), 2);
  trozo("borr", 0, "borrándose", blob({100.0f, 0.0f}), 2);
  trozo("otro", 0, "ajeno", blob({100.0f, 0.0f}), 2);
  const auto r = elegir("ag-1", {1.0f, 0.5f});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  std::vector<std::string> textos;
  for (const rag::Trozo& t : **r) textos.push_back(t.texto);
  EXPECT_EQ(textos, (std::vector<std::string>{"t9", "t8", "t7", "t6", "t5", "t4", "t3", "t2"}));
  EXPECT_EQ((*r)->front(), (rag::Trozo{"Doc d1", 9, "t9"}));
}

TEST_F(RagSeleccion, OfEqualScoresTheFirstEightReadStayInReadingOrder) {
  documento("d1", "ag-1");
  // Each of the nine scores 2 + 2 = 4. The ninth, index 8, is left out because an equal score does
  // not displace an earlier one.
  for (int i = 0; i < 9; ++i) trozo("d1", i, "igual " + std::to_string(i), blob({1.0f, 1.0f}), 2);
  const auto r = elegir("ag-1", {2.0f, 2.0f});
  ASSERT_TRUE(r.has_value() && r->has_value());
  ASSERT_EQ((*r)->size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ((**r)[i].indice, static_cast<std::int64_t>(i));
}

TEST_F(RagSeleccion, GivesNothingWithoutScorableVectorsAndTheStoreErrorOtherwise) {
  documento("d1", "ag-1");
  EXPECT_EQ(elegir("ag-1", {1.0f}), rag::Seleccion(std::nullopt));
  // The only stored vector has 512 components, so a query of 1,024 or of none finds nothing it can
  // be compared with.
  trozo("d1", 0, "medio", blob(std::vector<float>(512, 1.0f)), 512);
  EXPECT_EQ(elegir("ag-1", std::vector<float>(1024, 1.0f)), rag::Seleccion(std::nullopt));
  EXPECT_EQ(elegir("ag-1", {}), rag::Seleccion(std::nullopt));
  // This query has the stored length, so the empty result comes from the chunk belonging to the
  // other agent.
  EXPECT_EQ(elegir("ag-2", std::vector<float>(512, 1.0f)), rag::Seleccion(std::nullopt));
  // Dropping the table comes last because no later selection in this store could succeed. It shows
  // that a failed read is reported as an error and not as an empty selection.
  mundo::escribir(db(), "DROP TABLE dulvo_documento_vectores");
  const auto r = elegir("ag-1", {1.0f});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("vectores del agente: ")) << r.error();
}

}  // namespace
