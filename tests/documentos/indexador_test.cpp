// The indexer's pass on a real store with its reading and embeddings handed in: claiming in order, chunks stored and
// sealed, failed tries and their cycle, the reconciliation of exhausted rows, vectors in batches of 32, re-indexing,
// and a row changed by the interface while it was being read, which must not receive the stale text.
#include "src/documentos/indexador.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/extraer.h"
#include "src/documentos/indexador_estado.h"
#include "src/documentos/rag.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/documentos/escaneo_armado.h"
#include "tests/entrada/mundo.h"

namespace {

using json = nlohmann::json;

// `n` paragraphs of about 1,000 characters; each becomes a chunk of its own.
std::string parrafos(int n, std::string_view palabra = "palabra") {
  // Length is counted in characters, not bytes, so an accented `palabra` would not shorten a
  // paragraph.
  std::string t;
  for (int i = 0; i < n; ++i) {
    // The blank line goes between paragraphs and not after the last, so the text ends on a word.
    if (i) t += "\n\n";
    // "Parrafo 0" has 9 characters and each " palabra" adds 8, so 124 words bring the paragraph to
    // 1,001. The number keeps the paragraphs distinct.
    std::string p = "Parrafo " + std::to_string(i);
    while (utf8::caracteres(p) < 1'000) p += " " + std::string(palabra);
    t += p;
  }
  return t;
}

// A fixture whose pieces are lambdas over its own fields. They read `texto`, `usable` and the two
// failures when called, so a test can change the outcome between passes without rebuilding
// `piezas`, and afterwards look at what the pieces recorded.
class Indexador : public testing::Test {
 protected:
  void SetUp() override {
    // The log goes to this test's temporary home, where `eventos` reads it back, so the counts of
    // lines start from nothing in each test.
    ASSERT_TRUE(bitacora::preparar_en(hogar.datos()));
    mundo::agente(db(), "ag-1");
    // Stands in for opening the sealed file. The path is recorded first, so a read that fails
    // still counts as one that was asked for.
    piezas.leer = [this](std::string_view ruta) -> std::expected<std::string, std::string> {
      leidos.emplace_back(ruta);
      // Runs after the pass has picked the row and before the read's outcome is known. Coming
      // ahead of the failure check, it can be combined with a failing read.
      if (durante_la_lectura) durante_la_lectura();
      if (falla_lectura) return std::unexpected(*falla_lectura);
      return "bytes de " + std::string(ruta);
    };
    // Ignores the bytes, type and name and answers `texto`. On the way it notes the published work
    // as "document/phase", which shows what the status says at the moment of extraction.
    piezas.extraer = [this](std::string_view, std::string_view,
                            std::string_view) -> std::expected<std::string, indexador::SinTexto> {
      // The published work is shared with whoever asks for the status, so it is read under its
      // mutex.
      const std::lock_guard lock(indexador::TRABAJO.mutex);
      trabajos.push_back(indexador::TRABAJO.trabajo
                             ? indexador::TRABAJO.trabajo->documento + "/" + indexador::TRABAJO.trabajo->fase
                             : "ninguno");
      return texto;
    };
    piezas.usable = [this] { return usable; };
    // Counts the request and does nothing else: asking does not make the model ready, `usable`
    // does.
    piezas.pedir_modelo = [this] { ++pedidos_de_modelo; };
    piezas.vectorizar =
        [this](const std::vector<std::string>& textos) -> std::expected<std::vector<std::vector<float>>, std::string> {
      {
        // The inner block releases the lock before the batch is recorded and answered.
        const std::lock_guard lock(indexador::TRABAJO.mutex);
        trabajos.push_back(indexador::TRABAJO.trabajo
                               ? indexador::TRABAJO.trabajo->documento + "/" + indexador::TRABAJO.trabajo->fase
                               : "ninguno");
      }
      // Recorded before the failure check, so a batch that fails appears in `lotes` too.
      lotes.push_back(textos.size());
      if (falla_vectores) return std::unexpected(*falla_vectores);
      // One vector per text, in the same number as the texts asked for. The values are constant
      // because the tests look at counts and sizes, not at similarity.
      return std::vector<std::vector<float>>(textos.size(), std::vector<float>(rag::DIMENSION, 0.5f));
    };
  }
  tl_db::DbOwner& db() { return s.db(); }
  // Inserts a pending row of agent ag-1. The id shows up in two forms: `leidos` holds the path
  // "/datos/documentos/<id>" and `trabajos` the name "Doc <id>". `creado` fills both created_at
  // and updated_at; `intentos` is the count of the current cycle, not the total.
  void documento(const std::string& id, const std::string& creado = "2026-12-16T07:00:00.000Z",
                 std::int64_t intentos = 0, int borrando = 0, const json& error = nullptr) {
    mundo::escribir(
        db(),
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
        "embedding_status, embedding_error, embedding_intentos_ciclo, pending_delete, created_at, "
        "updated_at) VALUES (?, 'ag-1', ?, ?, 'text/plain', 10, 'pending', ?, ?, ?, ?, ?)",
        json::array({id, "Doc " + id, "/datos/documentos/" + id, error, intentos, borrando, creado, creado}));
  }
  // `at(0)` throws if the row no longer exists, so a test that deletes a row must look at it
  // first.
  json fila(const std::string& id) {
    return mundo::leer(db(),
                       "SELECT embedding_status AS estado, embedding_error AS error, embedding_chunks AS trozos, "
                       "embedding_intentos_ciclo AS intentos, embedding_attempt_count AS total FROM "
                       "dulvo_documentos WHERE id = ?",
                       json::array({id}))
        .at(0);
  }
  // Ordered by row id, that is by insertion, and not by chunk_index, so chunks stored out of order
  // would show in the result.
  std::vector<std::int64_t> indices(const std::string& id) {
    std::vector<std::int64_t> v;
    for (const auto& f : mundo::leer(db(),
                                     "SELECT chunk_index AS i FROM dulvo_documento_chunks WHERE documento_id = ? "
                                     "ORDER BY id",
                                     json::array({id}))) {
      v.push_back(f.at("i").get<std::int64_t>());
    }
    return v;
  }
  // Counts the vectors of the whole store, not of one document.
  std::int64_t vectores() {
    return mundo::leer(db(), "SELECT count(*) AS n FROM dulvo_documento_vectores").at(0).at("n").get<std::int64_t>();
  }
  // The closing quote is part of the search, so an event whose name merely begins with `nombre`
  // does not match. The file is read again on each call and gives the lines logged up to then.
  std::vector<std::string> eventos(std::string_view nombre) {
    std::vector<std::string> v;
    std::istringstream in(prueba::leer_archivo(hogar.datos() / "e7c_bitacora.log"));
    for (std::string l; std::getline(in, l);) {
      if (l.find("evento=\"" + std::string(nombre) + "\"") != std::string::npos) v.push_back(l);
    }
    return v;
  }
  // The pass's clock is handed in as text, so a test decides the time under which a row is
  // claimed.
  std::expected<indexador::Resumen, std::string> pasar(const std::string& ahora) {
    return indexador::pasada_con(db(), ahora, piezas);
  }

  // Members are destroyed in reverse order, so the store goes before the temporary home.
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
  indexador::Piezas piezas;
  // Three paragraphs become three chunks; this is the 3 that the summaries of tests with the
  // default text expect.
  std::string texto = parrafos(3);
  // A value makes the piece fail with that reason; `reset()` makes it work again.
  std::optional<std::string> falla_lectura, falla_vectores;
  std::function<void()> durante_la_lectura;
  // While false, a pass stores text and asks for the model but makes no vectors.
  bool usable = false;
  int pedidos_de_modelo = 0;
  std::vector<std::string> leidos, trabajos;
  std::vector<std::size_t> lotes;
};

// A summary reads documents, chunks, vectors, reconciled rows. Each pass takes at most one
// document and one batch of vectors, so the work below is spread over four passes.
TEST_F(Indexador, IndexesTheOldestPendingDocumentThenVectorisesItsChunksIn32s) {
  documento("nuevo", "2026-12-16T08:00:00.000Z");
  documento("viejo", "2026-12-16T07:00:00.000Z");
  // The oldest of the three but marked for deletion: were the mark ignored, this one would be read
  // first.
  documento("borrandose", "2026-12-16T06:00:00.000Z", 0, 1);
  texto = parrafos(40);
  EXPECT_EQ(pasar("2026-12-17T10:00:00.000Z"), (indexador::Resumen{1, 40, 0, 0}));
  EXPECT_EQ(leidos, std::vector<std::string>{"/datos/documentos/viejo"});
  EXPECT_EQ(trabajos, std::vector<std::string>{"Doc viejo/leyendo"});
  EXPECT_EQ(fila("viejo").at("estado"), "indexed");
  EXPECT_EQ(fila("viejo").at("trozos"), 40);
  EXPECT_EQ(fila("viejo").at("intentos"), 1);
  EXPECT_EQ(fila("nuevo").at("estado"), "pending");
  EXPECT_EQ(pedidos_de_modelo, 1);  // the model is not ready: text goes on, vectors wait
  EXPECT_EQ(eventos("documento_indexado").size(), 1u);
  EXPECT_NE(eventos("documento_indexado")[0].find("trozos=40"), std::string::npos);

  usable = true;
  texto = parrafos(2);
  // This pass reads "nuevo" and adds its 2 chunks to the 40 waiting. Of those 42 it vectorises 32,
  // the next pass the remaining 10, and the fourth finds nothing.
  EXPECT_EQ(pasar("2026-12-17T10:00:01.000Z"), (indexador::Resumen{1, 2, 32, 0}));
  EXPECT_EQ(pasar("2026-12-17T10:00:02.000Z"), (indexador::Resumen{0, 0, 10, 0}));
  EXPECT_EQ(pasar("2026-12-17T10:00:03.000Z"), (indexador::Resumen{0, 0, 0, 0}));
  // Two entries for three passes with the model ready: no empty batch is sent when no chunk is
  // waiting.
  EXPECT_EQ(lotes, (std::vector<std::size_t>{32, 10}));
  // Entries 0 and 1 are the two readings. A batch carries no document name since it may mix
  // documents: "nuevo" has 2 chunks, too few to fill either the batch of 32 or that of 10 alone.
  EXPECT_EQ(trabajos.at(2), "/vectorizando");
  EXPECT_EQ(vectores(), 42);
  EXPECT_EQ(leidos.size(), 2u);  // the deleting row was never picked
  const auto v = mundo::leer(db(), "SELECT modelo, dim, length(vector) AS largo FROM dulvo_documento_vectores LIMIT 1");
  EXPECT_EQ(v.at(0).at("modelo"), "bge-m3-int8-1024");
  EXPECT_EQ(v.at(0).at("dim"), 1024);
  // The vector is stored as raw 4-byte floats: 1,024 × 4 = 4,096 bytes.
  EXPECT_EQ(v.at(0).at("largo"), 4096);
  const std::lock_guard lock(indexador::TRABAJO.mutex);
  EXPECT_FALSE(indexador::TRABAJO.trabajo.has_value());
}

TEST_F(Indexador, TheStatusShowsTheScanBeingRecognisedAndTheBatchBeingVectorised) {
  documento("escaneo");
  usable = true;
  std::vector<nlohmann::ordered_json> vistos;
  piezas.extraer = [&](std::string_view, std::string_view,
                       std::string_view) -> std::expected<std::string, indexador::SinTexto> {
    indexador::cambiar_fase("reconociendo");  // as the OCR step reports it
    vistos.push_back(indexador::dulvo_indexador_estado()["trabajo"]);
    return texto;
  };
  // A copy of the fixture's piece, taken before it is replaced. Calling `piezas.vectorizar` from
  // inside the new lambda would call itself without end.
  const auto vectorizar = piezas.vectorizar;
  piezas.vectorizar = [&](const std::vector<std::string>& textos) {
    vistos.push_back(indexador::dulvo_indexador_estado()["trabajo"]);
    return vectorizar(textos);
  };
  // With the model ready a single pass goes through both phases, so one status is seen from each.
  ASSERT_TRUE(pasar("2026-12-17T10:00:00.000Z").has_value());
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0]["documento"], "Doc escaneo");
  EXPECT_EQ(vistos[0]["fase"], "reconociendo");
  EXPECT_EQ(vistos[1]["documento"], "");
  EXPECT_EQ(vistos[1]["fase"], "vectorizando");
  const auto despues = indexador::dulvo_indexador_estado();
  EXPECT_TRUE(despues["trabajo"].is_null());
  EXPECT_EQ(despues["vivo"], true);
}

TEST_F(Indexador, ReindexingReplacesTheChunksFromZeroAndTheirVectorsGoWithThem) {
  documento("d");
  usable = true;
  texto = parrafos(5);
  ASSERT_TRUE(pasar("2026-12-17T10:00:00.000Z").has_value());
  EXPECT_EQ(vectores(), 5);
  // Changing updated_at along with the status puts the row back in the queue as a new request,
  // with its five old chunks still stored.
  mundo::escribir(db(), "UPDATE dulvo_documentos SET embedding_status = 'pending', updated_at = 'x' WHERE id = 'd'");
  texto = parrafos(3, "otra");
  // With the model off no new vectors can be made, so a count of 0 afterwards proves the five old
  // ones left with their chunks.
  usable = false;
  EXPECT_EQ(pasar("2026-12-17T10:00:01.000Z"), (indexador::Resumen{1, 3, 0, 0}));
  // Three chunks replace five: indices 3 and 4 must not survive from the longer text.
  EXPECT_EQ(indices("d"), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(vectores(), 0);
  EXPECT_EQ(fila("d").at("total"), 2);
}

TEST_F(Indexador, FailedTriesStayPendingWithTheirReasonUntilTheFifthOfTheCycle) {
  documento("d");
  // Longer than the 500 characters kept of a reason, so the cut shows below.
  falla_lectura = std::string(800, 'e');
  for (int i = 1; i <= 4; ++i) {
    // A failed try still counts as a document handled: 1 document, 0 chunks.
    EXPECT_EQ(pasar("2026-12-17T10:00:0" + std::to_string(i) + ".000Z"), (indexador::Resumen{1, 0, 0, 0}));
    EXPECT_EQ(fila("d").at("estado"), "pending");
    EXPECT_EQ(fila("d").at("intentos"), i);
  }
  EXPECT_EQ(fila("d").at("error"), std::string(500, 'e'));
  // 500 characters but 1,000 bytes. It must be stored whole; a cut by bytes would keep half of it.
  std::string acentos;
  for (int i = 0; i < 500; ++i) acentos += "é";
  falla_lectura = acentos;
  EXPECT_EQ(pasar("2026-12-17T10:00:05.000Z"), (indexador::Resumen{1, 0, 0, 0}));
  EXPECT_EQ(fila("d").at("estado"), "failed");
  EXPECT_EQ(fila("d").at("error"), acentos);
  EXPECT_EQ(eventos("documento_indexado").size(), 5u);
  EXPECT_NE(eventos("documento_indexado")[0].find("trozos=0"), std::string::npos);
}

TEST_F(Indexador, ATextWithoutWordsIsAFailedTryWithItsOwnMessage) {
  documento("d");
  // The extraction itself succeeds here; it is the splitting into chunks that leaves nothing, and
  // the pass treats that as a failed try.
  texto = " \n\n \t ";
  EXPECT_EQ(pasar("2026-12-17T10:00:00.000Z"), (indexador::Resumen{1, 0, 0, 0}));
  EXPECT_EQ(fila("d").at("error"), "el documento no tiene texto útil");
  EXPECT_EQ(fila("d").at("estado"), "pending");
  EXPECT_TRUE(indices("d").empty());
}

// Rows that are still pending with their five tries spent are closed as failed without being read.
// The fourth number of the summary counts them.
TEST_F(Indexador, ExhaustedRowsAreReconciledWithTheirOwnErrorOrTheDefaultMessage) {
  documento("sin_error", "2026-12-16T07:00:00.000Z", 5);
  // Past the limit, not just at it. Its own reason is kept, with the spaces around it trimmed.
  documento("con_error", "2026-12-16T07:00:00.000Z", 6, 0, "  el PDF está protegido ");
  // A reason made of spaces counts as none, so this row gets the default message.
  documento("en_blanco", "2026-12-16T07:00:00.000Z", 5, 0, "   ");
  documento("borrandose", "2026-12-16T07:00:00.000Z", 5, 1);
  EXPECT_EQ(pasar("2026-12-17T10:00:00.000Z"), (indexador::Resumen{0, 0, 0, 3}));
  EXPECT_TRUE(leidos.empty());
  EXPECT_EQ(fila("sin_error").at("estado"), "failed");
  EXPECT_EQ(fila("sin_error").at("error"), std::string(indexador::AGOTADO));
  EXPECT_EQ(fila("con_error").at("error"), "el PDF está protegido");
  EXPECT_EQ(fila("en_blanco").at("error"), std::string(indexador::AGOTADO));
  EXPECT_EQ(fila("borrandose").at("estado"), "pending");
  // One line for the whole reconciliation, not one for each of the three rows.
  EXPECT_EQ(eventos("documentos_agotados_reconciliados").size(), 1u);
}

TEST_F(Indexador, ARowChangedWhileItWasReadIsNotSealedWithTheStaleText) {
  struct Caso {
    std::string nombre, cambio;
  };
  // Each change touches a different mark of the claim: the time in updated_at, the deletion flag,
  // the status. Sealing has to check all three, as any one of them alone means the text read is
  // stale.
  const std::vector<Caso> casos = {
      {"re-queued", "UPDATE dulvo_documentos SET embedding_status = 'pending', updated_at = 'luego' WHERE id = ?"},
      {"being deleted", "UPDATE dulvo_documentos SET pending_delete = 1 WHERE id = ?"},
      {"failed meanwhile", "UPDATE dulvo_documentos SET embedding_status = 'failed' WHERE id = ?"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    const std::string id = "d" + std::to_string(n++);
    documento(id);
    // Holds `id` by reference, so it is valid for this turn of the loop only; each turn sets it
    // anew and it is cleared after the loop.
    durante_la_lectura = [&] { mundo::escribir(db(), c.cambio, json::array({id})); };
    usable = true;
    // The row was claimed and read, yet the summary counts nothing, because the result was
    // discarded.
    EXPECT_EQ(pasar("2026-12-17T10:00:0" + std::to_string(n) + ".000Z"), (indexador::Resumen{0, 0, 0, 0})) << c.nombre;
    EXPECT_TRUE(indices(id).empty()) << c.nombre;
    EXPECT_NE(fila(id).at("estado"), "indexed") << c.nombre;
    // Nor is a failed try recorded over the change.
    falla_lectura = "roto";
    // Makes the row claimable again. The hook is still set, so the same change happens during this
    // second read, just before it fails.
    mundo::escribir(db(), "UPDATE dulvo_documentos SET embedding_status = 'pending', pending_delete = 0 WHERE id = ?",
                    json::array({id}));
    EXPECT_EQ(pasar("2026-12-17T10:01:0" + std::to_string(n) + ".000Z"), (indexador::Resumen{0, 0, 0, 0})) << c.nombre;
    EXPECT_FALSE(fila(id).at("error").is_string()) << c.nombre;
    falla_lectura.reset();
    // Without this the row left pending by the first case could be claimed in the next one's pass.
    mundo::escribir(db(), "DELETE FROM dulvo_documentos WHERE id = ?", json::array({id}));
  }
  durante_la_lectura = nullptr;
  documento("sano");
  // An undisturbed document goes through under the same setup, so the zeros above come from the
  // changes. Its log line is the single one: the six discarded reads wrote none.
  EXPECT_EQ(pasar("2026-12-17T10:02:00.000Z"), (indexador::Resumen{1, 3, 3, 0}));
  EXPECT_EQ(eventos("documento_indexado").size(), 1u);
}

TEST_F(Indexador, StoreAndSidecarFailuresFailThePassAndKeepTheCountedTry) {
  documento("d");
  usable = true;
  falla_vectores = "el motor no contestó";
  EXPECT_EQ(pasar("2026-12-17T10:00:00.000Z"), std::unexpected(std::string("el motor no contestó")));
  // The text is sealed before vectors are asked for, so an engine failure leaves the document
  // indexed and its chunks waiting for a later pass.
  EXPECT_EQ(fila("d").at("estado"), "indexed");
  EXPECT_EQ(vectores(), 0);
  falla_vectores.reset();
  // With the table gone the search for chunks without a vector fails in the store; the error names
  // that step ahead of the store's own text.
  mundo::escribir(db(), "DROP TABLE dulvo_documento_vectores");
  const auto r = pasar("2026-12-17T10:00:01.000Z");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("trozos sin vector: ")) << r.error();
}

TEST_F(Indexador, MarkingAFailureCountsOnTheClaimAndCutsByCharacters) {
  // The cycle's five tries are already counted, so marking the failure moves the row to failed
  // rather than leaving it pending.
  documento("d", "2026-12-16T07:00:00.000Z", 5);
  mundo::escribir(db(), "UPDATE dulvo_documentos SET updated_at = 'ahora' WHERE id = 'd'");
  // updated_at identifies the claim: a caller with another time gets false and the row stays as it
  // was.
  EXPECT_EQ(indexador::marcar_fallo(db(), "d", "x", "otra hora"), false);
  EXPECT_EQ(fila("d").at("estado"), "pending");
  EXPECT_EQ(indexador::marcar_fallo(db(), "d", "ñ" + std::string(600, 'x'), "ahora"), true);
  EXPECT_EQ(fila("d").at("estado"), "failed");
  // 601 characters come in and 500 stay. As "ñ" takes two bytes, a cut at 500 bytes would have
  // kept one "x" fewer.
  EXPECT_EQ(fila("d").at("error"), "ñ" + std::string(499, 'x'));
}

TEST_F(Indexador, AReadingThatRanOutOfTimeOrBlewUpFailsAtOnceAndTheQueueMovesOn) {
  struct Caso {
    std::string nombre;
    extraccion::Fallo fallo;
    bool definitivo;
  };
  // `definitivo` marks the failures that another try would only repeat: the row fails on its first
  // try. Damage is not among them and goes through the usual cycle.
  const std::vector<Caso> casos = {
      {"lento", extraccion::Fallo::lento(30), true},
      {"bomba", extraccion::Fallo::bomba(268435456), true},
      {"danado", extraccion::Fallo::danado("tabla xref rota"), false},
  };
  int n = 0;
  for (const Caso& c : casos) {
    const std::string hostil = c.nombre + "-hostil", despues = c.nombre + "-despues", luego = c.nombre + "-luego";
    // The hostile document is the oldest, so it is claimed first in each case.
    documento(hostil, "2026-12-16T07:00:00.000Z");
    documento(despues, "2026-12-16T07:00:01.000Z");
    documento(luego, "2026-12-16T07:00:02.000Z");
    std::vector<std::string> leidos_aqui;
    piezas.extraer = [&](std::string_view, std::string_view,
                         std::string_view nombre) -> std::expected<std::string, indexador::SinTexto> {
      leidos_aqui.emplace_back(nombre);
      if (nombre == "Doc " + hostil) return std::unexpected(indexador::sin_texto_de(ocr::FalloTexto{c.fallo}));
      return texto;
    };
    // Three passes for three documents. When the hostile one stays pending with one try counted,
    // the untried ones must still go ahead of it, though it is older.
    for (int i = 0; i < 3; ++i) {
      const std::string ahora = "2026-12-17T10:0" + std::to_string(n) + ":0" + std::to_string(i) + ".000Z";
      EXPECT_EQ(pasar(ahora)->documentos, 1u) << c.nombre;
    }
    // The files uploaded after the hostile one are read next, whether or not it is tried again.
    EXPECT_EQ(leidos_aqui, (std::vector<std::string>{"Doc " + hostil, "Doc " + despues, "Doc " + luego})) << c.nombre;
    EXPECT_EQ(fila(despues).at("estado"), "indexed") << c.nombre;
    EXPECT_EQ(fila(luego).at("estado"), "indexed") << c.nombre;
    EXPECT_EQ(fila(hostil).at("estado"), c.definitivo ? "failed" : "pending") << c.nombre;
    EXPECT_EQ(fila(hostil).at("error"), c.fallo.motivo()) << c.nombre;
    // One try was enough to fail for good, so the status does not come from an exhausted cycle.
    EXPECT_EQ(fila(hostil).at("intentos"), 1) << c.nombre;
    if (!c.definitivo) {
      // A failure that another try could mend keeps its five tries.
      for (int i = 2; i <= 5; ++i) {
        // The other two are indexed by now, so each of these passes takes the hostile one again,
        // for tries 2 to 5.
        pasar("2026-12-17T10:0" + std::to_string(n) + ":1" + std::to_string(i) + ".000Z");
        EXPECT_EQ(fila(hostil).at("estado"), i < 5 ? "pending" : "failed") << c.nombre << i;
      }
    }
    mundo::escribir(db(), "DELETE FROM dulvo_documentos");
    ++n;
  }
}

TEST_F(Indexador, TheStatusShowsTheDocumentWhileItsSlowReadingRunsAndClearsAfter) {
  documento("lento");
  // `empezo` tells the test that the extraction has begun, and `soltar` keeps it there until the
  // status has been taken.
  std::promise<void> empezo, soltar;
  std::shared_future<void> soltada = soltar.get_future().share();
  piezas.extraer = [&](std::string_view, std::string_view,
                       std::string_view) -> std::expected<std::string, indexador::SinTexto> {
    // A promise can be set once; a second extraction in this test would throw here.
    empezo.set_value();
    soltada.wait();
    return texto;
  };
  std::expected<indexador::Resumen, std::string> r;
  std::thread pasada([&] { r = pasar("2026-12-17T10:00:00.000Z"); });
  empezo.get_future().wait();
  // Asked from another thread with the reading stopped halfway: the answer must come without
  // waiting for the pass.
  const auto durante = indexador::dulvo_indexador_estado();
  soltar.set_value();
  // The thread is joined before the first ASSERT, since returning from the test with it still
  // joinable would end the process. It also makes `r` readable here.
  pasada.join();
  ASSERT_TRUE(durante["trabajo"].is_object()) << durante.dump();
  EXPECT_EQ(durante["trabajo"]["documento"], "Doc lento");
  EXPECT_EQ(durante["trabajo"]["fase"], "leyendo");
  EXPECT_EQ(r, (indexador::Resumen{1, 3, 0, 0}));
  EXPECT_TRUE(indexador::dulvo_indexador_estado()["trabajo"].is_null());
}

TEST_F(Indexador, ARealPdfWhoseReadingRunsOutOfTimeIsFailedWithItsOwnMessage) {
  documento("lista");
  const std::string pdf = prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) /
                                               "tests/fixtures/documentos/lista_precios_libreoffice.pdf");
  // Makes sure the fixture was really loaded, so that the failure below is not that of an empty
  // file.
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  piezas.leer = [&](std::string_view) -> std::expected<std::string, std::string> { return pdf; };
  piezas.extraer = [](std::string_view bytes, std::string_view tipo,
                      std::string_view nombre) -> std::expected<std::string, indexador::SinTexto> {
    // The real extractor with a limit of zero seconds, so that its own time check, and not a
    // made-up failure, ends the reading.
    auto r = extraccion::extraer(bytes, tipo, nombre, std::chrono::seconds{0});
    if (!r) return std::unexpected(indexador::sin_texto_de(ocr::FalloTexto{r.error()}));
    return r->texto;
  };
  EXPECT_EQ(pasar("2026-12-17T10:00:00.000Z"), (indexador::Resumen{1, 0, 0, 0}));
  EXPECT_EQ(fila("lista").at("estado"), "failed");
  EXPECT_EQ(fila("lista").at("error"), extraccion::Fallo::lento(0).motivo());
  EXPECT_EQ(fila("lista").at("intentos"), 1);
}

// The program's own pieces as the release build has them (no pinned model, no pinned language data, no download
// host), only the reading of the sealed file handed in (the keychain's part is indexador_hilo_test's): a scan printed
// and scanned here is read through this computer's Spanish package data and stored as the chunks of an indexed
// document, while the model this build does not bring is asked for, refused without a download, and said once.
TEST_F(Indexador, AScanIsReadWithTheSystemsLanguageDataAndIndexedWithoutAModel) {
  if (embeddings::fijado(embeddings::modelo_fijado())) GTEST_SKIP() << "this build pins the real model";
  prueba::DirTemporal taller;
  const auto escaneo = prueba_documentos::escanear(taller.ruta(),
                                                   "Horario de la tienda: de lunes a viernes de nueve a seis.\n"
                                                   "Los envios a domicilio salen los martes y los jueves.\n"
                                                   "Las devoluciones se aceptan dentro de los treinta dias.\n");
  ASSERT_FALSE(escaneo.jpeg.empty());
  mundo::escribir(db(),
                  "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
                  "created_at, updated_at) VALUES ('escaneo', 'ag-1', 'horario.pdf', 'documentos/horario.pdf', "
                  "'application/pdf', ?, 'pending', ?, ?)",
                  json::array({escaneo.jpeg.size(), mundo::HORA, mundo::HORA}));
  // The flag belongs to the process, not to the store: left set by an earlier test, it would
  // silence the one line counted at the end.
  embeddings::SIN_MODELO_AVISADO = false;
  indexador::Piezas del_programa = indexador::piezas_del_programa();
  del_programa.leer = [&](std::string_view ruta) -> std::expected<std::string, std::string> {
    // The piece receives local_path just as the row holds it.
    EXPECT_EQ(ruta, "documentos/horario.pdf");
    return escaneo.jpeg;
  };

  const auto r = indexador::pasada_con(db(), "2026-12-17T10:00:00.000Z", del_programa);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->documentos, 1u);
  // At least one, as the exact number depends on the text recognised; the row's own count is
  // compared with it below.
  EXPECT_GE(r->trozos, 1u);
  EXPECT_EQ(r->vectores, 0u);
  EXPECT_EQ(fila("escaneo").at("estado"), "indexed") << fila("escaneo").dump();
  EXPECT_TRUE(fila("escaneo").at("error").is_null());
  EXPECT_EQ(fila("escaneo").at("trozos"), static_cast<std::int64_t>(r->trozos));
  std::string texto_guardado;
  for (const auto& f : mundo::leer(db(),
                                   "SELECT chunk_text AS t FROM dulvo_documento_chunks WHERE documento_id = 'escaneo' "
                                   "ORDER BY chunk_index")) {
    texto_guardado += f.at("t").get<std::string>() + "\n";
  }
  // Single words are looked for, one from each of two lines, because recognition need not return
  // whole sentences exactly.
  EXPECT_NE(texto_guardado.find("domicilio"), std::string::npos) << texto_guardado;
  EXPECT_NE(texto_guardado.find("devoluciones"), std::string::npos) << texto_guardado;
  // Nothing was fetched or installed: the language came from the system, and the model was never tried.
  EXPECT_FALSE(std::filesystem::exists(hogar.datos() / "modelos"));
  EXPECT_FALSE(embeddings::DESCARGA_EN_VUELO.load());

  // The next pass asks for the model again for the chunks still without vectors: refused, and not said again.
  EXPECT_EQ(indexador::pasada_con(db(), "2026-12-17T10:00:01.000Z", del_programa), (indexador::Resumen{0, 0, 0, 0}));
  EXPECT_EQ(eventos("embeddings_sin_modelo").size(), 1u);
  EXPECT_TRUE(eventos("embeddings_descarga_falla").empty());
  EXPECT_EQ(eventos("documento_indexado").size(), 1u);
}

}  // namespace
