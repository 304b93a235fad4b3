// The document library: names resolved the way an owner writes them, windows over the rebuilt text, the listing of
// the store's indexed documents, and the rebuild that drops the chunker's overlap.
#include "src/documentos/biblioteca.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/chunking.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace {

// One document of a fixed text, answered as the store's rows would be; the listing can be made to fail.
class FuenteDeUno final : public biblioteca::Fuente {
 public:
  std::vector<biblioteca::Ficha> fichas;
  std::vector<std::string> trozos;
  std::optional<std::string> falla_lista;
  // Both queries come through this one method, told apart by the table name in the SQL; the
  // parameters are ignored, so the agent id a test passes has no effect here. A query that names
  // the chunk table gets the chunks, and any other gets the listing.
  std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const nlohmann::json&) override {
    tl_db::Filas f;
    if (sql.find("dulvo_documento_chunks") != std::string_view::npos) {
      for (const std::string& t : trozos) f.push_back({{"texto", t}});
      f.push_back({{"texto", nullptr}});  // a value that is not text is left out
      return f;
    }
    // Checked after the chunk branch, so a set error fails the listing while chunk queries still
    // answer.
    if (falla_lista) return std::unexpected(*falla_lista);
    for (const auto& x : fichas) f.push_back({{"id", x.id}, {"nombre", x.nombre}});
    return f;
  }
};

TEST(BibliotecaNombres, ResolvesByTrimmedLowerCaseThenByTheOnlyCandidate) {
  const std::vector<std::string> menu = {"Menú viejo.pdf", "Menú.pdf", "ÁRBOL.docx"};
  struct Caso {
    std::vector<std::string> nombres;
    std::string pedido;
    std::expected<std::string, std::string> esperado;
  };
  // " menú.pdf " equals the second name once trimmed and lower-cased. "viejo" lies inside one name
  // and resolves to it, while "menú" lies inside two and is refused with both listed. Names in the
  // messages keep the order of the list.
  const std::vector<Caso> casos = {
      {menu, " menú.pdf ", "Menú.pdf"},
      {menu, "árbol", "ÁRBOL.docx"},  // lower-casing beyond ASCII
      {menu, "viejo", "Menú viejo.pdf"},
      {menu, "menú",
       std::unexpected("'menú' coincide con más de un documento (Menú viejo.pdf, Menú.pdf). Pedí el nombre completo.")},
      {menu, " \t ",
       std::unexpected("hay que decir qué documento leer. Disponibles: Menú viejo.pdf, Menú.pdf, ÁRBOL.docx")},
      {menu, "Precios",
       std::unexpected("no existe un documento llamado 'Precios'. Disponibles: Menú viejo.pdf, Menú.pdf, ÁRBOL.docx")},
      {{},
       "x",
       std::unexpected(
           "no existe un documento llamado 'x'. Disponibles: ninguno, este agente todavía no tiene documentos")},
      // An exact name after partial matches earlier in the list still wins.
      {{"lista de precios", "precios"}, "PRECIOS", "precios"},
  };
  // Comparing whole expected values pins the wording of the error messages as well as the names
  // chosen.
  for (const Caso& c : casos) EXPECT_EQ(biblioteca::resolver(c.nombres, c.pedido), c.esperado) << c.pedido;
}

TEST(BibliotecaNombres, ALongRequestIsResolvedAndQuotedByItsFirst200Characters) {
  FuenteDeUno f;
  f.fichas = {{"d1", std::string(200, 'n')}};
  f.trozos = {"hola"};
  // The 300 characters match the stored name only after the cut to 200; taken whole, the request
  // would equal no name and be contained in none.
  const std::string pedido = std::string(200, 'n') + std::string(100, 'z');
  const auto l = biblioteca::leer(f, "ag", pedido, 0);
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->texto, "hola");
  f.fichas = {{"d1", "otro"}};
  EXPECT_EQ(biblioteca::leer(f, "ag", std::string(300, 'q'), 0).error(),
            "no existe un documento llamado '" + std::string(200, 'q') + "'. Disponibles: otro");
}

TEST(BibliotecaVentanas, ReadsWindowsOf8000CharactersClampedToTheText) {
  FuenteDeUno f;
  f.fichas = {{"d1", "Largo"}};
  std::string texto;
  // Mixing one-byte and two-byte letters makes byte and character offsets differ: character 8,000
  // starts at byte 12,000, so a window counted in bytes would fail the comparison.
  for (int i = 0; i < 20'000; ++i) texto += i % 2 ? "ñ" : "a";  // 20,000 characters, 30,000 bytes
  f.trozos = {texto};
  const std::u32string cps = utf8::decodificar(texto);
  // Cuts the half-open range from a to b in code points, then encodes it again, so no letter is
  // split.
  auto parte = [&](std::size_t a, std::size_t b) { return utf8::codificar(std::u32string_view(cps).substr(a, b - a)); };
  struct Caso {
    std::int64_t desde;
    biblioteca::Lectura esperada;
  };
  // After the text come the window's start and end, the total length, whether more remains, and
  // where the next read should start. A start of 12,000 ends exactly at 20,000, so nothing remains
  // and there is no next start; 30,000 is pulled back to 20,000 and gives an empty window.
  const std::vector<Caso> casos = {
      {0, {"Largo", parte(0, 8'000), 0, 8'000, 20'000, true, 8'000}},
      {-5, {"Largo", parte(0, 8'000), 0, 8'000, 20'000, true, 8'000}},
      {16'000, {"Largo", parte(16'000, 20'000), 16'000, 20'000, 20'000, false, std::nullopt}},
      {12'000, {"Largo", parte(12'000, 20'000), 12'000, 20'000, 20'000, false, std::nullopt}},
      {30'000, {"Largo", "", 20'000, 20'000, 20'000, false, std::nullopt}},
  };
  for (const Caso& c : casos) EXPECT_EQ(biblioteca::leer(f, "ag", "largo", c.desde), c.esperada) << c.desde;
}

TEST(BibliotecaVentanas, PassesTheListingAndChunkErrorsOnWithTheirNames) {
  FuenteDeUno f;
  f.falla_lista = "disco lleno";
  EXPECT_EQ(biblioteca::leer(f, "ag", "x", 0).error(), "no pude listar los documentos: disco lleno");
  EXPECT_EQ(biblioteca::texto_entero(f, "ag", "x").error(), "no pude listar los documentos: disco lleno");
  f.falla_lista.reset();
  f.fichas = {{"d1", "Menú.pdf"}};
  // The whole-text read needs the name exactly as listed: a difference in case is enough to miss,
  // whereas the windowed read accepts it.
  EXPECT_EQ(biblioteca::texto_entero(f, "ag", "menú.pdf").error(), "no pude ubicar 'menú.pdf'");
}

// Paragraphs of up to 1,200 characters made of words of varied length, some accented, some ending a sentence.
std::string texto_al_azar_biblioteca(std::mt19937& azar) {
  static const std::vector<std::string> palabras = {"café", "precio", "envío",   "a",     "horario", "ñandú",
                                                    "x",    "lunes",  "pedido.", "árbol", "Hola.",   "descuento"};
  std::uniform_int_distribution<int> parrafos(1, 12), largo(1, 1'200), cual(0, static_cast<int>(palabras.size()) - 1);
  std::string t;
  const int n = parrafos(azar);
  for (int p = 0; p < n; ++p) {
    if (p) t += "\n\n";
    const std::size_t objetivo = static_cast<std::size_t>(largo(azar));
    // The first word goes in without a length check, so a paragraph is never empty; with a target
    // of 1 it can still be "descuento", nine characters.
    std::string parrafo = palabras[static_cast<std::size_t>(cual(azar))];
    for (;;) {
      const std::string& w = palabras[static_cast<std::size_t>(cual(azar))];
      // The added 1 is the joining space. With 10 characters so far and a target of 14, "café"
      // would make 15 and ends the paragraph, even if a shorter word would still fit.
      if (utf8::caracteres(parrafo) + 1 + utf8::caracteres(w) > objetivo) break;
      parrafo += " " + w;
    }
    t += parrafo;
  }
  return t;
}

TEST(BibliotecaReconstruir, GivesBackTheChunkedTextWithEachParagraphBreakAsOneLineFeed) {
  // The fixed seed repeats the same texts from run to run with a given standard library, so the
  // text number in a failure message can be reproduced.
  std::mt19937 azar(53);
  int probados = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string t = texto_al_azar_biblioteca(azar);
    const auto trozos = chunking::partir(t);
    bool acotados = true;
    // The last chunk is exempt because no overlap follows it. Writing k + 1 < size rather than k <
    // size - 1 also keeps an empty list from wrapping the unsigned size.
    for (std::size_t k = 0; k + 1 < trozos.size(); ++k) acotados = acotados && utf8::caracteres(trozos[k]) <= 1'200;
    if (!acotados) continue;
    ++probados;
    std::string esperado = t;
    // The generated words hold no line feeds, so the double ones found here are exactly the
    // paragraph breaks.
    for (std::size_t p; (p = esperado.find("\n\n")) != std::string::npos;) esperado.replace(p, 2, "\n");
    ASSERT_EQ(biblioteca::reconstruir(trozos), esperado) << "texto " << i;
  }
  // Keeps the skip above from emptying the test: more than 100 of the 400 texts must really be
  // compared.
  EXPECT_GT(probados, 100);
}

TEST(BibliotecaReconstruir, JoinsChunksWithoutOverlapByOneLineFeedAndKeepsOverlapAfterALongChunk) {
  EXPECT_EQ(biblioteca::reconstruir({}), "");
  EXPECT_EQ(biblioteca::reconstruir({"uno"}), "uno");
  EXPECT_EQ(biblioteca::reconstruir({"uno", "dos"}), "uno\ndos");
  // A chunk that already starts with a line feed gets no second one.
  EXPECT_EQ(biblioteca::reconstruir({"uno", "\ndos"}), "uno\ndos");
  // Counting 200 characters back from the end lands among the a's, in the middle of a word, so the
  // tail starts at the next whole word.
  const std::string previo = std::string(250, 'a') + " fin de la cola";  // its overlap tail: "fin de la cola"
  EXPECT_EQ(biblioteca::reconstruir({previo, "fin de la cola\nsigue"}), previo + "\nsigue");
  // A chunk that is nothing but overlap adds neither text nor an empty line.
  EXPECT_EQ(biblioteca::reconstruir({previo, "fin de la cola", "otro"}), previo + "\notro");
  // At 1,206 characters this chunk is over the 1,200 limit, so the "cola" opening the next chunk
  // counts as text of its own and stays, repeated.
  const std::string largo = std::string(1'201, 'a') + " cola";
  EXPECT_EQ(biblioteca::reconstruir({largo, "cola\nsigue"}), largo + "\ncola\nsigue");
}

TEST(BibliotecaDelAlmacen, ListsOneIndexedDocumentPerNameAndReadsItsRebuiltText) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  mundo::agente(db, "ag-1");
  mundo::agente(db, "ag-2", true);  // in the bin: one live agent at a time
  auto documento = [&](const std::string& id, const std::string& agente, const std::string& nombre,
                       const std::string& estado, int borrando, const std::string& actualizado,
                       std::vector<std::string> trozos) {
    // The chunk count is null unless the state is "indexed", yet the chunks are stored in any
    // state, so having chunks is not enough to be listed. The document row goes in before the
    // chunks that refer to it.
    mundo::escribir(db,
                    "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, "
                    "embedding_status, embedding_chunks, pending_delete, created_at, updated_at) VALUES (?, ?, ?, "
                    "'/x', 'text/plain', 1, ?, ?, ?, ?, ?)",
                    nlohmann::json::array({id, agente, nombre, estado,
                                           estado == "indexed" ? nlohmann::json(trozos.size()) : nlohmann::json(),
                                           borrando, mundo::HORA, actualizado}));
    for (std::size_t i = 0; i < trozos.size(); ++i) {
      mundo::escribir(db,
                      "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) VALUES "
                      "(?, ?, ?, ?)",
                      nlohmann::json::array({id, i, trozos[i], mundo::HORA}));
    }
  };
  const std::string p1 = "Primer párrafo con el precio del café", p2 = "Segundo párrafo con envíos";
  // Stored out of order on purpose: the text follows chunk_index.
  documento("d1", "ag-1", "Precios", "indexed", 0, "2026-12-16T07:00:00.000Z",
            {p1, chunking::cola_de(p1, 200) + "\n" + p2});
  // Shares its name with d1 but was updated two hours later, so it stands for both in the listing.
  documento("d2", "ag-1", "Precios", "indexed", 0, "2026-12-16T09:00:00.000Z", {"la versión nueva"});
  // This document and the next two each miss one condition: not being deleted, being indexed,
  // belonging to the agent asked about.
  documento("d3", "ag-1", "Borrándose", "indexed", 1, "2026-12-16T07:00:00.000Z", {"x"});
  documento("d4", "ag-1", "Pendiente", "pending", 0, "2026-12-16T07:00:00.000Z", {"x"});
  documento("d5", "ag-2", "Ajeno", "indexed", 0, "2026-12-16T07:00:00.000Z", {"x"});
  documento("d6", "ag-1", "Anexo", "indexed", 0, "2026-12-16T07:00:00.000Z", {"z"});
  biblioteca::DelAlmacen b(db);
  const auto lista = biblioteca::listar(b, "ag-1");
  ASSERT_TRUE(lista.has_value()) << lista.error();
  // Sorted by name, not by insertion: d6 was written last and comes first.
  EXPECT_EQ(*lista, (std::vector<biblioteca::Ficha>{{"d6", "Anexo"}, {"d2", "Precios"}}));
  EXPECT_EQ(biblioteca::texto_entero(b, "ag-1", "Precios").value_or("?"), "la versión nueva");
  // With the newer "Precios" marked for deletion, the older d1 becomes visible again under that
  // name.
  mundo::escribir(db, "UPDATE dulvo_documentos SET pending_delete = 1 WHERE id = 'd2'");
  // The second stored chunk opens with the tail of the first, which must appear once in the
  // rebuilt text.
  EXPECT_EQ(biblioteca::texto_entero(b, "ag-1", "Precios").value_or("?"), p1 + "\n" + p2);
  const auto l = biblioteca::leer(b, "ag-1", "precios", 0);
  ASSERT_TRUE(l.has_value()) << l.error();
  EXPECT_EQ(l->texto, p1 + "\n" + p2);
  EXPECT_EQ(biblioteca::leer(b, "ag-1", "pendiente", 0).error(),
            "no existe un documento llamado 'pendiente'. Disponibles: Anexo, Precios");
  // Another agent's document gives the same error as a name that does not exist.
  EXPECT_EQ(biblioteca::texto_entero(b, "ag-1", "Ajeno").error(), "no pude ubicar 'Ajeno'");
}

}  // namespace
