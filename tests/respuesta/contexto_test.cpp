// The context read of a reply turn on a real encrypted store at the interface's schema: the whole history, the
// cumulative summary folded on the way (and rolled back with a failed read), the agent's chunks; and the summary's
// own text rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/rag.h"
#include "src/respuesta/contexto.h"
#include "src/respuesta/resumen.h"
#include "tests/apoyo/esquema.h"
#include "tests/respuesta/charla.h"

namespace {

using nlohmann::json;
using presupuesto::Mensaje;
using presupuesto::Resumen;
using presupuesto::Trozo;

// The one time passed to the reads; guardado expects it in updated_at, so a summary stored with
// another clock value fails there.
constexpr std::string_view AHORA_CONTEXTO = "2026-12-16T10:00:00.000Z";

// Limits with a chosen window: the newest turnos messages stay outside the summary and older ones
// are folded into it. The second argument caps the summary's length.
presupuesto::Topes ventana(std::size_t turnos, std::size_t resumen = 3000) {
  presupuesto::Topes t = presupuesto::TOPES_MODO_NUEVO;
  t.turnos = turnos;
  t.resumen = resumen;
  return t;
}

// The read under test with quiet defaults: a window of 30, no query vector, no vector retrieval
// and no words to rank by. Each test passes just the arguments it is about.
std::expected<presupuesto::DelContexto, std::string> leer_contexto(
    tl_db::DbOwner& db, const presupuesto::Topes& topes = ventana(30),
    const std::optional<std::vector<float>>& vector = std::nullopt,
    const presupuesto::Recuperador& recuperador = presupuesto::sin_vectores, std::string_view palabras = "") {
  return presupuesto::leer_con_consulta(db, charla::AGENTE, charla::CONVERSACION, "Orvia", topes, AHORA_CONTEXTO,
                                        palabras, vector, recuperador);
}

// Reads the summary straight from its table, so that a test can tell what was stored from what the
// read returned. No row gives nullopt; more than one row is a failure.
std::optional<Resumen> guardado(tl_db::DbOwner& db) {
  const auto filas = mundo::leer(db, "SELECT * FROM dulvo_contexto_resumen");
  if (filas.empty()) return std::nullopt;
  EXPECT_EQ(filas.size(), 1u);
  EXPECT_EQ(filas[0]["updated_at"], AHORA_CONTEXTO);
  return Resumen{filas[0]["resumen"], filas[0]["turnos"], filas[0]["hasta_mensaje_id"], filas[0]["hasta_created_at"]};
}

std::string texto_numerado(int i) { return "mensaje " + std::to_string(i); }

// A message for the summary tests, where content and direction matter; the id, the time and the
// order are fillers.
Mensaje msj(std::string content, bool saliente = false, std::string id = "x") {
  return Mensaje{std::move(id), std::move(content), "t", 0, saliente};
}

// Line breaks inside a message or the agent's name become blanks, since each message must stay on
// one line, and the empty message gives no line. The 300 letters are cut to 131, which with the 29
// characters of the cut mark make 160.
TEST(Resumir, WritesOneLinePerMessageWithTextAndKeepsTheNewestThatFit) {
  const std::string largo(300, 'z');
  const std::vector<Mensaje> mensajes = {msj("  hola\nque tal  "), msj("", false), msj("Buen día", true), msj(largo)};
  const std::string texto = presupuesto::resumir(std::nullopt, mensajes, "Or\nvia", 3000);
  EXPECT_EQ(texto, "- [persona] Cliente: hola que tal\n- [negocio] Or via: Buen día\n- [persona] Cliente: " +
                       std::string(131, 'z') + " […recortado por presupuesto]");

  // Stored lines of any form are carried over; the oldest go first when the limit is reached.
  const Resumen previo{"- (persona) Cliente: viejo\r\notra forma\n", 3, "m", "t"};
  EXPECT_EQ(presupuesto::resumir(previo, std::vector<Mensaje>{msj("nuevo")}, "A", 3000),
            "- (persona) Cliente: viejo\notra forma\n- [persona] Cliente: nuevo");
  // "otra forma" (10) + 1 and the new line (26) + 1 fit in 38; the older line does not.
  EXPECT_EQ(presupuesto::resumir(previo, std::vector<Mensaje>{msj("nuevo")}, "A", 38),
            "otra forma\n- [persona] Cliente: nuevo");
  // Not even the newest line fits: it is cut to the limit.
  EXPECT_EQ(presupuesto::resumir(previo, std::vector<Mensaje>{msj("nuevo")}, "A", 26), "- [persona] Cliente: nuevo");
  // The line is 26 characters long, so the cut at 26 above leaves it whole. At 10 the cut lands
  // inside the label, and no cut mark is added.
  EXPECT_EQ(presupuesto::resumir(previo, std::vector<Mensaje>{msj("nuevo")}, "A", 10), "- [persona");
  // A message of blanks alone gives an empty summary, not a label with nothing after it.
  EXPECT_EQ(presupuesto::resumir(std::nullopt, std::vector<Mensaje>{msj(" \n ")}, "A", 3000), "");
}

// Grows one conversation from 30 to 40 messages and checks after each read that the returned and
// the stored summary agree. In the numbered messages the odd ones come from the customer and the
// even ones from the agent.
TEST(Plegar, FoldsEachMessageThatLeavesTheWindowOnce) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::mensajes(db, 1, 30, texto_numerado);
  auto r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Thirty messages fill the window exactly, so none leaves it and no summary row is written.
  EXPECT_EQ(r->historial.size(), 30u);
  EXPECT_FALSE(r->resumen.has_value());
  EXPECT_FALSE(guardado(db).has_value());

  charla::mensajes(db, 31, 31, texto_numerado);
  r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The 31st message pushes the first out. The summary records the id and time of the last folded
  // message, which is the mark where the next fold goes on.
  const Resumen uno{"- [persona] Cliente: mensaje 1", 1, "m-0001", charla::hora_de(1)};
  EXPECT_EQ(r->resumen, uno);
  EXPECT_EQ(guardado(db), uno);
  // A second read with nothing new leaves it as it is.
  r = leer_contexto(db);
  // Folding is not repeated: without the mark, message 1 would be added and counted again on each
  // read.
  EXPECT_EQ(r->resumen, uno);

  charla::mensajes(db, 32, 32, texto_numerado);
  r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  const Resumen dos{"- [persona] Cliente: mensaje 1\n- [negocio] Orvia: mensaje 2", 2, "m-0002", charla::hora_de(2)};
  EXPECT_EQ(r->resumen, dos);
  EXPECT_EQ(guardado(db), dos);

  // Forty messages at once: the oldest ten fold together.
  charla::mensajes(db, 33, 40, texto_numerado);
  r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->resumen.has_value());
  // 40 messages less the window of 30 leave 10 folded: the 2 already counted plus messages 3 to
  // 10.
  EXPECT_EQ(r->resumen->turnos, 10);
  EXPECT_EQ(r->resumen->hasta_mensaje_id, "m-0010");
  EXPECT_EQ(guardado(db), r->resumen);
}

// When the marked message is no longer in the history there is no place to continue from, so the
// fold starts at the oldest message while the stored text and count are kept.
TEST(Plegar, ALostLastMessageRestartsFromTheOldestOnTopOfTheStoredLines) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::mensajes(db, 1, 32, texto_numerado);
  // The mark 'm-borrado' matches no message of this conversation, as if the last folded one had
  // been deleted.
  mundo::escribir(db,
                  "INSERT INTO dulvo_contexto_resumen (conversacion_id, agente_id, resumen, turnos, hasta_mensaje_id, "
                  "hasta_created_at, updated_at) VALUES (?, ?, '- (persona) Cliente: antes', 5, 'm-borrado', ?, ?)",
                  json::array({charla::CONVERSACION, charla::AGENTE, mundo::HORA, mundo::HORA}));
  auto r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The count goes from 5 to 7, because messages 1 and 2 are outside the window of 30 when there
  // are 32.
  const Resumen esperado{"- (persona) Cliente: antes\n- [persona] Cliente: mensaje 1\n- [negocio] Orvia: mensaje 2", 7,
                         "m-0002", charla::hora_de(2)};
  EXPECT_EQ(r->resumen, esperado);
  EXPECT_EQ(guardado(db), esperado);
}

// Message 1 has no text, so folding it alone gives no line and nothing is stored. With no mark
// stored, the next fold begins at message 1 again and takes it along.
TEST(Plegar, AnImageWithoutCaptionAloneStoresNothingAndIsCountedWithTheNextFold) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::mensaje(db, 1, false, nullptr);
  charla::mensajes(db, 2, 31, texto_numerado);
  auto r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  // A null content is read as an empty text. The history still holds the message although it is
  // outside the window.
  EXPECT_EQ(r->historial[0].content, "");
  EXPECT_FALSE(r->resumen.has_value());
  EXPECT_FALSE(guardado(db).has_value());

  charla::mensajes(db, 32, 32, texto_numerado);
  r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  // One line but a count of 2: the image counts as a folded turn even though it left no text.
  const Resumen esperado{"- [negocio] Orvia: mensaje 2", 2, "m-0002", charla::hora_de(2)};
  EXPECT_EQ(r->resumen, esperado);
  EXPECT_EQ(guardado(db), esperado);
}

TEST(LeerContexto, ReadsTheWholeHistoryAsStored) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  // Stored out of order, so the expected sequence cannot come from the order of insertion.
  charla::mensaje(db, 2, true, "respuesta");
  charla::mensaje(db, 1, false, "pregunta");
  charla::mensaje(db, 3, false, nullptr);
  const auto r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->historial.size(), 3u);
  EXPECT_EQ(r->historial[0].id, "m-0001");
  EXPECT_FALSE(r->historial[0].saliente);
  EXPECT_EQ(r->historial[1].content, "respuesta");
  EXPECT_TRUE(r->historial[1].saliente);
  EXPECT_EQ(r->historial[1].orden, 2);
  EXPECT_EQ(r->historial[1].created_at, charla::hora_de(2));
  EXPECT_EQ(r->historial[2].content, "");
  EXPECT_TRUE(r->documentos.empty());
}

// Wrong types must not throw while reading a row. A text field that is not a string becomes empty,
// and orden takes integers alone: "7", 2.0 and a value beyond the signed 64-bit range all give 0.
// The direction is compared exactly, so "OUTBOUND" does not count as outgoing.
TEST(LeerContexto, RowValuesOfOtherTypesReadAsEmptyTextsAndZeros) {
  struct Caso {
    json fila;
    Mensaje esperado;
  } casos[] = {
      {{{"id", "a"}, {"content", "x"}, {"created_at", "t"}, {"orden", 7}, {"direction", "outbound"}},
       {"a", "x", "t", 7, true}},
      {{{"id", 5}, {"content", nullptr}, {"created_at", 1.5}, {"orden", "7"}, {"direction", "OUTBOUND"}},
       {"", "", "", 0, false}},
      {{{"orden", 18446744073709551615ull}, {"direction", nullptr}}, {"", "", "", 0, false}},
      {{{"orden", 2.0}, {"direction", ""}}, {"", "", "", 0, false}},
      {json::object(), {"", "", "", 0, false}},
  };
  for (const Caso& c : casos) {
    const Mensaje m = presupuesto::fila_a_mensaje(c.fila);
    // Compares field by field, with the row printed on failure.
    EXPECT_EQ(std::tie(m.id, m.content, m.created_at, m.orden, m.saliente),
              std::tie(c.esperado.id, c.esperado.content, c.esperado.created_at, c.esperado.orden, c.esperado.saliente))
        << c.fila;
  }
  EXPECT_EQ(presupuesto::cadena({{"name", "Menú"}}, "name"), "Menú");
  EXPECT_EQ(presupuesto::cadena({{"name", 3}}, "name"), "");
}

// Covers the three sources of document chunks: the vector ranking if there is one, the ranking by
// words otherwise, and the plain store order when neither finds anything. rankeado tells the last
// case from the other two.
TEST(LeerContexto, ChoosesTheVectorRankingOrElseTheRankingByTheCustomersWords) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::documento(db, "d-b", "Precios", "2026-12-01T00:00:00.000Z", {"café 500 g", "té verde"});
  charla::documento(db, "d-a", "Menú", "2026-12-01T00:00:00.000Z", {"pan dulce"});
  charla::documento(db, "d-0", "Viejo", "2026-11-01T00:00:00.000Z", {"horario viejo"});
  charla::documento(db, "d-x", "Borrado", "2026-10-01T00:00:00.000Z", {"café borrado"}, true);
  // The oldest document comes first, "Menú" precedes "Precios" although it was stored later with
  // the same date, and the deleted document is absent despite being the oldest of all.
  const std::vector<Trozo> en_orden = {{"Viejo", 0, "horario viejo"},
                                       {"Menú", 0, "pan dulce"},
                                       {"Precios", 0, "café 500 g"},
                                       {"Precios", 1, "té verde"}};

  // No words that match: the live chunks in store order, not ranked.
  auto r = leer_contexto(db);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->documentos, en_orden);
  EXPECT_FALSE(r->rankeado);

  // A vector without stored vectors to rank with falls back to the words.
  std::vector<float> visto;
  // An empty optional means that there was nothing to rank with, which is not an error: the read
  // goes on with the words. The captured vector shows that the query arrives unchanged.
  const presupuesto::Recuperador nada = [&](tl_db::Conexion&, std::string_view agente, std::span<const float> v) {
    EXPECT_EQ(agente, charla::AGENTE);
    visto.assign(v.begin(), v.end());
    return presupuesto::Seleccion(std::optional<std::vector<Trozo>>());
  };
  // "TE" finds "té verde", so the match ignores case and accents.
  r = leer_contexto(db, ventana(30), std::vector<float>{0.5f, -1.0f}, nada, "¿Y el TE?");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->documentos.front(), (Trozo{"Precios", 1, "té verde"}));
  // Ranking by words moves the match to the front and drops nothing: all four live chunks are
  // still there.
  EXPECT_EQ(r->documentos.size(), 4u);
  EXPECT_TRUE(r->rankeado);
  EXPECT_EQ(visto, (std::vector<float>{0.5f, -1.0f}));

  const std::vector<Trozo> elegidos = {{"Precios", 1, "té verde"}, {"Viejo", 0, "horario viejo"}};
  const presupuesto::Recuperador rankeado = [&](tl_db::Conexion&, std::string_view, std::span<const float>) {
    return presupuesto::Seleccion(elegidos);
  };
  // The word "pan" would favour "Menú", but a vector ranking wins and its selection is returned
  // exactly, without the chunks it left out.
  r = leer_contexto(db, ventana(30), std::vector<float>{1.0f}, rankeado, "pan");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->documentos, elegidos);
  EXPECT_TRUE(r->rankeado);
  // Without a vector the vector retrieval is not asked.
  r = leer_contexto(db, ventana(30), std::nullopt, rankeado, "pan");
  EXPECT_EQ(r->documentos.front(), (Trozo{"Menú", 0, "pan dulce"}));
}

// The composer's own retrieval: with a query vector the agent's stored vectors are ranked and only the best chunks
// enter, the closest first; documents not yet vectorised are left to the reading without vectors.
TEST(LeerContexto, RanksTheStoredVectorsWhenTheTurnHasAQueryVector) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  std::vector<std::string> muchos;
  // Twelve chunks here and one in the next document give 13 vectors, more than the 8 the read
  // returns, so the selection has to cut.
  for (int i = 0; i < 12; ++i) muchos.push_back("catálogo " + std::to_string(i));
  charla::documento(db, "d-cat", "Catálogo", "2026-12-01T00:00:00.000Z", muchos);
  charla::documento(db, "d-env", "Envíos", "2026-12-02T00:00:00.000Z", {"envíos a Heredia"});
  // Each chunk's vector points along its own axis, more strongly the later it was stored.
  const auto trozos = mundo::leer(db, "SELECT id FROM dulvo_documento_chunks ORDER BY id");
  for (std::size_t i = 0; i < trozos.size(); ++i) {
    std::vector<float> v(rag::DIMENSION, 0.0f);
    v[i] = 1.0f + static_cast<float>(i) / 100.0f;
    mundo::escribir(db,
                    "INSERT INTO dulvo_documento_vectores (chunk_id, modelo, dim, vector, created_at) VALUES (?, ?, ?, "
                    "?, ?)",
                    nlohmann::json::array({trozos[i].at("id"), rag::MODELO, rag::DIMENSION,
                                           nlohmann::json::binary(rag::como_blob(v)), AHORA_CONTEXTO}));
  }
  // Taken as dot products, the catalogue chunks score 0.1 times their length, from 0.100 for chunk
  // 0 to 0.111 for chunk 11, and the last vector scores 50 times 1.12, or 56. By direction alone
  // the twelve would tie, so the second place of chunk 11 depends on the lengths.
  std::vector<float> consulta(rag::DIMENSION, 0.1f);
  consulta[12] = 50.0f;  // the one chunk of "Envíos"
  // No retrieval is passed, so the default one of the read is used, unlike in the tests with a
  // scripted one.
  const auto r = presupuesto::leer_con_consulta(db, charla::AGENTE, charla::CONVERSACION, "Orvia", ventana(30),
                                                AHORA_CONTEXTO, "envíos", consulta);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->documentos.size(), 8u);
  EXPECT_EQ(r->documentos[0], (Trozo{"Envíos", 0, "envíos a Heredia"}));
  EXPECT_EQ(r->documentos[1], (Trozo{"Catálogo", 11, "catálogo 11"}));
}

// The fold and the retrieval of documents belong to one read: if the later step fails, the summary
// must not keep the earlier one, or the caller would get an error while the store had moved on.
TEST(LeerContexto, AFailureAfterTheFoldLeavesTheStoredSummaryAsItWas) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::mensajes(db, 1, 31, texto_numerado);
  ASSERT_TRUE(leer_contexto(db).has_value());
  const auto antes = guardado(db);
  ASSERT_TRUE(antes.has_value());
  // Two more messages leave the window, so the next read has something to fold. A fold that
  // survived the failure would show a count of 3 and the mark m-0003.
  charla::mensajes(db, 32, 33, texto_numerado);

  // An error from the retrieval, unlike an empty optional, ends the read; its text reaches the
  // caller unchanged.
  const presupuesto::Recuperador falla = [](tl_db::Conexion&, std::string_view, std::span<const float>) {
    return presupuesto::Seleccion(std::unexpected(std::string("vectores del agente: dimensión rota")));
  };
  auto r = leer_contexto(db, ventana(30), std::vector<float>{1.0f}, falla);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "vectores del agente: dimensión rota");
  EXPECT_EQ(guardado(db), antes);

  // Without a query vector the read ranks by words, and dropping their table makes that step fail
  // after the fold as well.
  mundo::escribir(db, "DROP TABLE dulvo_documento_palabras");
  r = leer_contexto(db, ventana(30), std::nullopt, presupuesto::sin_vectores, "precio");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("palabras del agente: ", 0), 0u) << r.error();
  EXPECT_EQ(guardado(db), antes);
  // The lease went back: the store takes writes again.
  mundo::escribir(db, "UPDATE dulvo_conversaciones SET updated_at = updated_at");
}

TEST(LeerContexto, StoreFailuresNameTheirStep) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  charla::preparar(db);
  charla::mensajes(db, 1, 31, texto_numerado);
  mundo::escribir(db, "DROP TABLE dulvo_contexto_resumen");
  auto r = leer_contexto(db);
  ASSERT_FALSE(r.has_value());
  // rfind with position 0 tests the start of the error, so the prefix is pinned and the store's
  // own wording after it is free.
  EXPECT_EQ(r.error().rfind("resumen acumulativo: ", 0), 0u) << r.error();
}

TEST(LeerContexto, ALastFoldedMessageWithoutIdIsAStoringFailure) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  // Two messages with a window of 1 leave "uno" to be folded, and its empty id would have to serve
  // as the mark.
  const std::vector<Mensaje> historial = {msj("uno", false, ""), msj("dos")};
  // Calls the fold directly on a connection, since this history is made up and not read from the
  // store.
  auto r = db.with_conn(tl_db::Hilo{tl_db::cliente_de_hilo()}, [&](tl_db::Conexion& c) {
    return presupuesto::plegar_en(c, charla::AGENTE, charla::CONVERSACION, historial, "A", ventana(1), AHORA_CONTEXTO);
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("plegar resumen: ", 0), 0u) << r.error();
}

// The text comes from the second argument: the caption inside the video payload never shows by
// itself. A video's note goes before the text, other payloads show the text alone, and a blank
// text, even of a no-break space, counts as none.
TEST(TextoParaLaIa, ShowsTheTrimmedTextAVideoNoteOrTheFileNote) {
  const json video = {{"message", {{"videoMessage", {{"caption", "mirá"}}}}}};
  const json imagen = {{"message", {{"imageMessage", json::object()}}}};
  const json texto = {{"message", {{"conversation", "hola"}}}};
  const std::string nota =
      "[El usuario envió un video. Procesamiento de video aún no soportado — pídale al usuario que describa lo que "
      "muestra]";
  struct Caso {
    json payload;
    std::optional<std::string> texto;
    std::string esperado;
  } casos[] = {
      {video, " mirá esto\n", nota + " mirá esto"},
      {video, std::nullopt, nota},
      {video, " \n\t ", nota},
      {imagen, std::nullopt, "(el cliente mandó un archivo sin texto)"},
      {imagen, "\u00a0\n", "(el cliente mandó un archivo sin texto)"},
      {texto, "  hola  ", "hola"},
      {json::object(), "sin mensaje", "sin mensaje"},
      {json("no es objeto"), std::nullopt, "(el cliente mandó un archivo sin texto)"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(presupuesto::texto_para_la_ia(c.payload, c.texto), c.esperado) << c.payload;
  }
}

}  // namespace
