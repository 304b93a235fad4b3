// Indexing and retrieval with the bundle's own embed.mjs running the tiny model made here
// (tests/fakes/modelo_diminuto.py): documents are read by the program's reader, vectorised in background turns and
// stored; a query for a word that only one document holds ranks that document's chunk first, among eight.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/indexador.h"
#include "src/documentos/rag.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Paragraphs of the model's own words, each about 1,000 characters: one chunk each.
std::string catalogo(int parrafos) {
  // The line starts at 13 characters and each repeat adds 28, so it stops at 13 + 36 * 28 = 1,021,
  // the first length that is not below 1,000.
  std::string t;
  for (int p = 0; p < parrafos; ++p) {
    // The blank line goes only between paragraphs, so the text neither starts nor ends with one.
    if (p) t += "\n\n";
    std::string linea;
    while (linea.size() < 1'000) linea += linea.empty() ? "precio tienda" : " precio tienda gracias envio";
    t += linea;
  }
  return t;
}

TEST(RagConModeloDiminuto, AWordOnlyOneDocumentHoldsRanksItsChunkFirst) {
  prueba::HogarTemporal hogar;
  const auto hecho = prueba::correr({"/usr/bin/python3",
                                     (fs::path(prueba::raiz_fuentes()) / "tests/fakes/modelo_diminuto.py").string(),
                                     embeddings::carpeta_modelo().string()});
  ASSERT_EQ(hecho.codigo, 0) << hecho.errores;
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  mundo::agente(db, "ag-1");
  // Each key serves as the document's id and its local path, and it is also what the replaced
  // reader looks up.
  const std::map<std::string, std::string> archivos = {
      {"/d/catalogo.txt", catalogo(10)},
      {"/d/horarios.txt", "horario horario horario horario horario horario horario horario"}};
  for (const auto& [ruta, texto] : archivos) {
    mundo::escribir(
        db,
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, created_at, "
        "updated_at) VALUES (?, 'ag-1', ?, ?, 'text/plain', ?, ?, ?)",
        json::array({ruta, fs::path(ruta).filename().string(), ruta, texto.size(), mundo::HORA, mundo::HORA}));
  }
  // The program's own pieces are kept except for three. The text comes from the map, so nothing
  // has to exist under /d, and at() throws for a path that was not inserted above.
  indexador::Piezas piezas = indexador::piezas_del_programa();
  piezas.leer = [&](std::string_view ruta) -> std::expected<std::string, std::string> {
    return archivos.at(std::string(ruta));
  };
  piezas.usable = [] { return true; };  // the tiny model carries no pinned digest
  // Since usable answers true, a pass has no reason to request the model, and doing so fails the
  // test.
  piezas.pedir_modelo = [] { ADD_FAILURE() << "the model was asked for"; };
  int pasadas = 0;
  // A pass that reports an empty summary ends the loop. Passes 0 to 5 may do work; if pass 6 still
  // does, the test fails instead of looping for ever. That bound also keeps the seconds in the
  // timestamp to one digit.
  for (;; ++pasadas) {
    const auto r = indexador::pasada_con(db, "2026-12-17T10:00:0" + std::to_string(pasadas) + ".000Z", piezas);
    ASSERT_TRUE(r.has_value()) << r.error();
    if (*r == indexador::Resumen{}) break;
    ASSERT_LT(pasadas, 6);
  }
  // The inner join counts only chunks that already have a vector, so a chunk left without one
  // would lower the count.
  const auto cuenta = mundo::leer(db,
                                  "SELECT count(*) AS n, sum(length(v.vector)) AS bytes FROM dulvo_documento_chunks c "
                                  "JOIN dulvo_documento_vectores v ON v.chunk_id = c.id");
  // Ten catalogue paragraphs and the one short timetable make 11 chunks.
  EXPECT_EQ(cuenta.at(0).at("n"), 11);
  // At four bytes a component, 4,096 bytes hold 1,024 components for each vector.
  EXPECT_EQ(cuenta.at(0).at("bytes"), 11 * 4'096);

  // The query takes the same sidecar route as a real one. Of the words in the two documents it
  // shares only "horario", which the catalogue never uses.
  const auto consulta = rag::vector_de_texto_con("¿cuál es el horario?", true, [](const std::vector<std::string>& t) {
    return embeddings::vectores_por_turnos(t, true);
  });
  ASSERT_TRUE(consulta.has_value());
  ASSERT_EQ(consulta->size(), rag::DIMENSION);
  const auto elegidos = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()},
                                     [&](tl_db::Conexion& c) { return rag::seleccionar_en(c, "ag-1", *consulta); });
  // The outer check is for a store error and the inner one for an agent with nothing to score; the
  // list can be read only after both.
  ASSERT_TRUE(elegidos.has_value()) << elegidos.error();
  ASSERT_TRUE(elegidos->has_value());
  // Eleven chunks compete for the places, so catalogue chunks must fill the rest of the list
  // behind the timetable.
  ASSERT_EQ((*elegidos)->size(), rag::ELEGIDOS);
  EXPECT_EQ((*elegidos)->front().documento, "horarios.txt");
  embeddings::matar_al_salir();
}

}  // namespace
