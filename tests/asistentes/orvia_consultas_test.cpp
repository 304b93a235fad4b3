// The analyst's query catalogue: parameter checks in their fixed order, local-day bounds across clock changes, the
// nine statements on a real store (one agent, notice conversations left out, searches folded like the stored text)
// and the numbered table with its byte budget.
#include "src/asistentes/orvia_consultas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

// Pins the catalogue layer by layer: lookup, validar and cota_utc are called as plain functions
// with no store behind them, then whole queries go through orvia::ejecutar, and last the text that
// tabular makes of rows. Several tests are tables of cases walked by one loop, so a new rule there
// means a new row. The ConsultasOrvia fixture seeds a store in its constructor, and gtest builds
// it again for each test, so one test may change the schema without disturbing the next. entrada
// turns a name into its catalogue entry and throws on an unknown one, so a misspelt name fails its
// test instead of dereferencing null.
const orvia::Consulta& entrada(std::string_view nombre) {
  const orvia::Consulta* c = orvia::consulta_de(nombre);
  if (c == nullptr) throw std::runtime_error("no está en el catálogo: " + std::string(nombre));
  return *c;
}

TEST(CatalogoOrvia, NamesTheNineQueriesInOrderAndShowsThemToThePlanner) {
  // Comparing the whole vector fixes count, names and order in one go; adding, dropping or moving
  // an entry fails here. The order matters to the plan prompt too, whose test expects CATALOGO[8]
  // right before the closing instruction.
  std::vector<std::string_view> nombres;
  for (const auto& c : orvia::CATALOGO) nombres.push_back(c.nombre);
  EXPECT_EQ(nombres,
            (std::vector<std::string_view>{"mensajes_recibidos", "mensajes_enviados", "buscar_en_mensajes",
                                           "pares_pregunta_respuesta", "volumen_por_dia", "contactos_mas_activos",
                                           "conversaciones", "traspasos_a_humano", "etiquetas_usadas"}));
  // The full line is pinned once, down to the two-space indent and the final newline. The next
  // check stops at the start of the description, since it is there for the hints of the other two
  // kinds of parameter: "texto" for a text and "número" for a limit.
  EXPECT_EQ(orvia::renglon(entrada("volumen_por_dia")),
            "- volumen_por_dia (desde: AAAA-MM-DD, hasta: AAAA-MM-DD)\n  Cuántos mensajes entraron y salieron por día, "
            "y cuántas conversaciones distintas hubo. Es un AGREGADO: úsalo cuando quieras totales y no textos.\n");
  EXPECT_TRUE(orvia::renglon(entrada("buscar_en_mensajes"))
                  .starts_with("- buscar_en_mensajes (texto: texto, desde: AAAA-MM-DD, hasta: AAAA-MM-DD, limite: "
                               "número)\n  Mensajes de clientes"));
  // Lookup is exact: a different capital or a trailing space gives null, with no trimming or case
  // folding of the name.
  EXPECT_EQ(orvia::consulta_de("Volumen_por_dia"), nullptr);
  EXPECT_EQ(orvia::consulta_de("volumen_por_dia "), nullptr);
}

TEST(CatalogoOrvia, RejectsParametersWithTheFirstFailingCheck) {
  // Rows with more than one fault fix the order of the checks: presence, then dates, then texts,
  // then whole numbers, and last the comparison of the two dates. A blank texto with limite "x"
  // reports the text; desde after hasta with limite 2.5 reports the limit. An array in place of an
  // object counts as having no parameters. Dates are taken literally: one-digit months, trailing
  // spaces and non-ASCII digits are refused.
  const struct {
    const char* consulta;
    json parametros;
    const char* error;
  } casos[] = {
      {"mensajes_recibidos", json::object(), "falta el parámetro 'desde'"},
      {"mensajes_recibidos", json::array(), "falta el parámetro 'desde'"},
      {"mensajes_recibidos", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}}, "falta el parámetro 'limite'"},
      // Presence is checked for every parameter before any value is read.
      {"mensajes_recibidos", {{"desde", 5}, {"hasta", "2024-05-01"}}, "falta el parámetro 'limite'"},
      {"buscar_en_mensajes",
       {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "falta el parámetro 'texto'"},
      {"volumen_por_dia",
       {{"desde", 20240501}, {"hasta", "2024-05-01"}},
       "'desde' tiene que ser una fecha entre comillas"},
      {"volumen_por_dia",
       {{"desde", "2024-02-30"}, {"hasta", "2024-05-01"}},
       "'desde' no es una fecha AAAA-MM-DD válida: 2024-02-30"},
      {"volumen_por_dia",
       {{"desde", "2024-05-01"}, {"hasta", "2024-5-01"}},
       "'hasta' no es una fecha AAAA-MM-DD válida: 2024-5-01"},
      {"volumen_por_dia",
       {{"desde", "2024-05-01"}, {"hasta", "2024-05-01 "}},
       "'hasta' no es una fecha AAAA-MM-DD válida: 2024-05-01 "},
      {"volumen_por_dia",
       {{"desde", "2024-13-01"}, {"hasta", "2024-05-01"}},
       "'desde' no es una fecha AAAA-MM-DD válida: 2024-13-01"},
      {"volumen_por_dia",
       {{"desde", "9999-01-01"}, {"hasta", "9999-01-02"}},
       "'desde' no es una fecha AAAA-MM-DD válida: 9999-01-01"},
      {"volumen_por_dia",
       {{"desde", "2024-05-01"}, {"hasta", "٢٠٢٤-05-01"}},
       "'hasta' no es una fecha AAAA-MM-DD válida: ٢٠٢٤-05-01"},
      // Dates are read before texts, whatever order the entry declares them in.
      {"buscar_en_mensajes",
       {{"texto", "   "}, {"desde", "2024-02-30"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "'desde' no es una fecha AAAA-MM-DD válida: 2024-02-30"},
      {"buscar_en_mensajes",
       {{"texto", "   "}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", "x"}},
       "'texto' no puede estar vacío"},
      {"buscar_en_mensajes",
       {{"texto", "\t\n "}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "'texto' no puede estar vacío"},
      {"buscar_en_mensajes",
       {{"texto", 5}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "'texto' tiene que ser texto entre comillas"},
      // A term whose first 200 characters are blank is empty, whatever follows them.
      {"buscar_en_mensajes",
       {{"texto", std::string(200, ' ') + "árbol"}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "'texto' no puede estar vacío"},
      {"mensajes_recibidos",
       {{"desde", "2024-05-02"}, {"hasta", "2024-05-01"}, {"limite", 2.5}},
       "'limite' tiene que ser un número entero"},
      {"mensajes_recibidos",
       {{"desde", "2024-05-02"}, {"hasta", "2024-05-01"}, {"limite", 5}},
       "'desde' (2024-05-02) no puede ser posterior a 'hasta' (2024-05-01)"},
  };
  // ASSERT_FALSE comes before error() is read, because a result that holds a value has no error to
  // read. It also ends the test at the first accepted row, and the dumped parameters tell which
  // one that was.
  for (const auto& c : casos) {
    const auto r = orvia::validar(entrada(c.consulta), c.parametros);
    ASSERT_FALSE(r) << c.consulta << " " << c.parametros.dump();
    EXPECT_EQ(r.error(), c.error) << c.consulta << " " << c.parametros.dump();
  }
}

TEST(CatalogoOrvia, LimitsAreWholeNumbersClampedToOneThroughFiveHundred) {
  // Strings count as numbers when they hold one optional sign and digits, with blanks around them
  // allowed: "  7 " gives 7. The value must fit a signed 64-bit integer before it is clamped, so
  // 9223372036854775807 becomes 500 while the next number up is refused. For JSON numbers the type
  // decides and not the value: 3.0 is whole but is refused as a float, and true is not read as 1.
  const struct {
    json limite;
    json esperado;  // null: rejected as not an integer
  } casos[] = {
      {0, 1},
      {1, 1},
      {2, 2},
      {-40, 1},
      {"+30", 30},
      {"  7 ", 7},
      {"-3", 1},
      {"007", 7},
      {499, 499},
      {500, 500},
      {9999, 500},
      {"9223372036854775807", 500},
      {"-9223372036854775808", 1},
      {2.5, nullptr},
      {3.0, nullptr},
      {"-", nullptr},
      {"+", nullptr},
      {"", nullptr},
      {"+-3", nullptr},
      {"12a", nullptr},
      {"1 2", nullptr},
      {"1e3", nullptr},
      {"9223372036854775808", nullptr},
      {json(18446744073709551615ULL), nullptr},
      {true, nullptr},
      {nullptr, nullptr},
      {json::array({5}), nullptr},
  };
  for (const auto& c : casos) {
    // Both dates are valid and equal in each row, so the limit is the one thing that can fail.
    const auto r = orvia::validar(entrada("mensajes_recibidos"),
                                  {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", c.limite}});
    if (c.esperado.is_null()) {
      ASSERT_FALSE(r) << c.limite.dump();
      EXPECT_EQ(r.error(), "'limite' tiene que ser un número entero") << c.limite.dump();
    } else {
      ASSERT_TRUE(r) << c.limite.dump() << ": " << r.error();
      // The validated object holds a number even when a string came in: "+30" must come back as
      // 30, and a json string "30" would not compare equal to it.
      EXPECT_EQ((*r)["limite"], c.esperado) << c.limite.dump();
    }
  }
}

TEST(CatalogoOrvia, SearchTermsAreCutToTwoHundredCharactersAndFoldedLikeTheStoredText) {
  // The cut counts characters, not bytes: 199 x's and two Ñ make 201 characters, and what stays is
  // 199 x's and one ñ, which is 201 bytes. Blanks at either end are part of the term and survive,
  // so "  Precio " still searches with its spaces.
  const struct {
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"ÁRBOL", "árbol"},
      {"ΣΟΦΟΣ", "σοφος"},  // the closing capital sigma folds to the final form the stored word has
      {"  Precio ", "  precio "},
      {std::string(100, 'A') + std::string(200, 'B'), std::string(100, 'a') + std::string(100, 'b')},
      {std::string(199, 'x') + "ÑÑ", std::string(199, 'x') + "ñ"},
  };
  for (const auto& c : casos) {
    const auto r = orvia::validar(
        entrada("buscar_en_mensajes"),
        {{"texto", c.texto}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 5}, {"otra", "x"}});
    ASSERT_TRUE(r) << c.texto << ": " << r.error();
    EXPECT_EQ((*r)["texto"], c.esperado) << c.texto;
    // Undeclared parameters are dropped and not refused. The notice test below leans on this when
    // it hands one object with texto and limite to each query, volumen_por_dia included.
    EXPECT_FALSE(r->contains("otra"));
  }
}

TEST(CatalogoOrvia, DayBoundsAreLocalMidnightsReadLikeADtstart) {
  // With siguiente the bound is the start of the following day, so two calls give a half-open
  // range. It has to be worked out from the calendar and not by adding 24 hours: Madrid's March 31
  // runs from 23:00Z to 22:00Z, 23 hours, and Havana's November 3 from 04:00Z to 05:00Z the next
  // day, 25 hours. Bounds carry three decimals and a Z, the same fixed-width form the fixture
  // stores, in which text order is time order.
  const struct {
    const char* zona;
    const char* fecha;
    bool siguiente;
    const char* cota;
  } casos[] = {
      {"America/Costa_Rica", "2024-05-01", false, "2024-05-01T06:00:00.000Z"},
      {"America/Costa_Rica", "2024-05-01", true, "2024-05-02T06:00:00.000Z"},
      {"UTC", "2024-02-28", true, "2024-02-29T00:00:00.000Z"},
      {"Asia/Kolkata", "2024-01-01", false, "2023-12-31T18:30:00.000Z"},
      // Santiago skips from 00:00 to 01:00 on this day: the day starts right after the gap.
      {"America/Santiago", "2024-09-08", false, "2024-09-08T04:00:00.000Z"},
      {"America/Santiago", "2024-09-07", true, "2024-09-08T04:00:00.000Z"},
      // Havana goes back from 01:00 to 00:00 on this day: its midnight happens twice, the earlier one counts.
      {"America/Havana", "2024-11-03", false, "2024-11-03T04:00:00.000Z"},
      {"America/Havana", "2024-11-03", true, "2024-11-04T05:00:00.000Z"},
      {"Europe/Madrid", "2024-03-31", false, "2024-03-30T23:00:00.000Z"},
      {"Europe/Madrid", "2024-03-31", true, "2024-03-31T22:00:00.000Z"},
  };
  for (const auto& c : casos) {
    const auto r = orvia::cota_utc(c.zona, c.fecha, c.siguiente);
    ASSERT_TRUE(r) << c.zona << " " << c.fecha << ": " << r.error();
    EXPECT_EQ(*r, c.cota) << c.zona << " " << c.fecha << " " << c.siguiente;
  }
  // An unknown or empty zone is an error that quotes the name; it does not fall back to UTC.
  EXPECT_EQ(orvia::cota_utc("Marte/Olympus", "2024-05-01", false).error(), "zona horaria desconocida: 'Marte/Olympus'");
  EXPECT_EQ(orvia::cota_utc("", "2024-05-01", false).error(), "zona horaria desconocida: ''");
  EXPECT_EQ(orvia::cota_utc("UTC", "2024-13-01", false).error(), "fecha inválida: '2024-13-01'");
  // rfind with position 0 tests for a prefix and leaves the rest of the message open. The date
  // itself exists, but the day after it would be 10000-01-01, so the message differs from the one
  // for an invalid date.
  EXPECT_EQ(orvia::cota_utc("UTC", "9999-12-31", true).error().rfind("fecha fuera de rango: ", 0), 0u);
}

// One agent's inbox in Costa Rica (UTC−6), a notice conversation of that agent and another agent's conversation,
// all with traffic on the same local days.
class ConsultasOrvia : public ::testing::Test {
 protected:
  ConsultasOrvia() {
    // The store keeps one live agent; a removed one's rows stay behind and must never be read.
    sql("INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at, deleted_at) VALUES "
        "('a2','B','claude','h','h','h'), ('a1','A','claude','h','h',NULL)");
    // The contact "num" has a blank name and an empty phone, so the rows must show him by the
    // digits before the @ of his jid, 50688887777, as the pairing test expects.
    sql("INSERT INTO dulvo_contactos (id, jid, name, phone, created_at, updated_at) VALUES "
        "('ana','ana@s.whatsapp.net','Ana',NULL,'h','h'), "
        "('num','50688887777@s.whatsapp.net','  ','','h','h'), "
        "('dueno','50611112222@s.whatsapp.net','Reportes de Orvia',NULL,'h','h'), "
        "('otro','otro@s.whatsapp.net','Otro cliente',NULL,'h','h')");
    // c1 and c4 hold opposite values of automatic and seen, so the "sí" and "no" columns of the
    // conversaciones query are each seen both ways. c2 is set apart by its status 'aviso' and c3
    // by its agent.
    sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, status, automatic, seen, created_at, "
        "updated_at) VALUES ('c1','ana','a1','active',0,1,'h','h'), ('c4','num','a1','active',1,0,'h','h'), "
        "('c2','dueno','a1','aviso',1,0,'h','h'), ('c3','otro','a2','active',1,0,'h','h')");
    // May 1 in Costa Rica runs from 06:00Z on May 1 to just before 06:00Z on May 2. Inside it fall
    // three customer messages and one reply of c1 and c4, and the two messages of c4 sit one
    // millisecond apart on either side of midnight.
    mensaje("c1", "a1", "inbound", 0, "Hola, ¿tienen un ÁRBOL de navidad?", "2024-05-01T12:00:00.000Z");
    mensaje("c1", "a1", "outbound", 1, "Sí, desde 20 mil", "2024-05-01T12:01:00.000Z");
    mensaje("c1", "a1", "inbound", 0, "el σοφος dijo que no", "2024-05-01T20:00:00.000Z");
    mensaje("c4", "a1", "inbound", 0, nullptr, "2024-05-02T05:59:59.999Z", "location");  // 23:59 local on May 1
    mensaje("c4", "a1", "inbound", 0, "otro árbol", "2024-05-02T06:00:00.000Z");         // midnight local: May 2
    // The messages of c2 and c3 also say "árbol" within May 1, so a search that forgot to filter
    // by status or by agent would return them and fail.
    mensaje("c2", "a1", "outbound", 0, "📊 Ventas: árbol", "2024-05-01T13:00:00.000Z");
    mensaje("c2", "a1", "inbound", 0, "árbol", "2024-05-01T13:05:00.000Z");
    mensaje("c3", "a2", "inbound", 0, "árbol ajeno", "2024-05-01T13:00:00.000Z");
    sql("INSERT INTO dulvo_tags (id, agente_id, nombre, created_at, updated_at) VALUES "
        "('t1','a1','ventas','h','h'), ('t2','a1','avisos','h','h')");
    sql("INSERT INTO dulvo_conversacion_tags (conversacion_id, tag_id, agente_id, created_at) VALUES "
        "('c1','t1','a1','2024-05-01T15:00:00.000Z'), ('c2','t2','a1','2024-05-01T15:00:00.000Z')");
    // The hand-over hangs from the notice conversation on purpose: traspasos_a_humano is the one
    // query expected to show that contact.
    sql("INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, created_at, updated_at) VALUES "
        "('h1','c2','a1','agente','no sé','2024-05-01T14:00:00.000Z','h')");
  }

  // gtest's ASSERT macros work only in functions returning void, and not directly in a
  // constructor; that is why the seeding goes through this helper. A failure returns from here,
  // not from the caller, and is still recorded against the test.
  void sql(const std::string& s, const json& p = json::array()) {
    const auto r = store_.db().execute(s, p);
    ASSERT_TRUE(r) << s << ": " << r.error();
  }
  // The content is json so that nullptr can be stored as SQL NULL, as the location message needs.
  // Elements of a braced list are evaluated left to right, so ++n_ takes effect before n_ is read
  // for orden: the first message gets id m1 and orden 1.
  void mensaje(const std::string& cv, const std::string& agente, const std::string& dir, int automatico,
               const json& contenido, const std::string& cuando, const std::string& tipo = "text") {
    sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, automatic, message_type, content, "
        "orden, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?,?,?)",
        json::array({"m" + std::to_string(++n_), cv, agente, dir, automatico, tipo, contenido, n_, cuando, cuando}));
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. A failed query is
  // recorded and gives no rows, so the caller's comparison goes on without reading an absent
  // value.
  tl_db::Filas consulta(const std::string& nombre, const json& parametros, const std::string& agente = "a1") {
    auto r = orvia::ejecutar(store_.db(), agente, "America/Costa_Rica", nombre, parametros);
    EXPECT_TRUE(r) << nombre << ": " << (r ? "" : r.error());
    return r ? *r : tl_db::Filas{};
  }
  // A null or a number reads as "", while a column that is not in the row makes at() throw, so a
  // renamed column cannot pass for an empty one.
  std::vector<std::string> columna(const tl_db::Filas& filas, const std::string& nombre) {
    std::vector<std::string> valores;
    for (const auto& f : filas) valores.push_back(f.at(nombre).is_string() ? f.at(nombre).get<std::string>() : "");
    return valores;
  }

  prueba::StoreTemporal store_;
  int n_ = 0;
};

TEST_F(ConsultasOrvia, SearchFindsTermsWhateverTheirCaseWithinTheLocalDaysOfOneAgent) {
  const struct {
    const char* texto;
    std::vector<std::string> encontrados;
  } casos[] = {
      {"ÁRBOL", {"Hola, ¿tienen un ÁRBOL de navidad?"}},
      {"árbol", {"Hola, ¿tienen un ÁRBOL de navidad?"}},
      {"ΣΟΦΟΣ", {"el σοφος dijo que no"}},
      {"Σοφος", {"el σοφος dijo que no"}},
      {"NAVIDAD?", {"Hola, ¿tienen un ÁRBOL de navidad?"}},
      {"%", {}},  // a bound value, never a pattern
      {"' OR 1=1 --", {}},
  };
  for (const auto& c : casos) {
    const auto filas = consulta("buscar_en_mensajes",
                                {{"texto", c.texto}, {"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 50}});
    // The text comes back as it was stored, ÁRBOL in capitals, although the term is folded for the
    // search. The limit of 50 is far above the rows seeded, so a single hit means that nothing
    // else matched.
    EXPECT_EQ(columna(filas, "texto"), c.encontrados) << c.texto;
  }
  // The next local day holds the message sent at local midnight, and only that one.
  const auto manana = consulta("buscar_en_mensajes",
                               {{"texto", "ÁRBOL"}, {"desde", "2024-05-02"}, {"hasta", "2024-05-02"}, {"limite", 5}});
  EXPECT_EQ(columna(manana, "texto"), std::vector<std::string>{"otro árbol"});
}

TEST_F(ConsultasOrvia, DailyVolumeCountsOneAgentsCustomerTrafficByLocalDay) {
  // The range starts a day early on purpose: April 30 has no traffic and gets no row, not a row of
  // zeros. May 1 counts 3 received and 1 sent in c1 and c4.
  const auto filas = consulta("volumen_por_dia", {{"desde", "2024-04-30"}, {"hasta", "2024-05-02"}});
  EXPECT_EQ(json(filas), json::parse(R"([
    {"conversaciones": 2, "dia": "2024-05-01", "enviados": 1, "recibidos": 3},
    {"conversaciones": 1, "dia": "2024-05-02", "enviados": 0, "recibidos": 1}])"));
}

TEST_F(ConsultasOrvia, NoticeConversationsAppearOnlyAmongHandOvers) {
  // One object serves all the queries. It spans both days and asks for the largest limit, so a row
  // that leaked in could not be hidden by a cut.
  const json rango = {{"desde", "2024-05-01"}, {"hasta", "2024-05-02"}, {"limite", 500}, {"texto", "árbol"}};
  for (const auto& c : orvia::CATALOGO) {
    const auto filas = consulta(std::string(c.nombre), rango);
    const std::string texto = json(filas).dump();
    if (c.nombre == "traspasos_a_humano") {
      EXPECT_EQ(json(filas), json::parse(R"([{"contacto": "Reportes de Orvia", "cuando": "2024-05-01T14:00:00.000Z",
                                               "estado": "abierto", "motivo": "no sé"}])"));
    } else {
      EXPECT_EQ(texto.find("Reportes de Orvia"), std::string::npos) << c.nombre << ": " << texto;
      // The capital V matters: "Ventas" occurs only in the notice message, while the tag "ventas"
      // of c1 is a legitimate result of etiquetas_usadas.
      EXPECT_EQ(texto.find("Ventas"), std::string::npos) << c.nombre << ": " << texto;
      EXPECT_EQ(texto.find("avisos"), std::string::npos) << c.nombre << ": " << texto;
    }
    EXPECT_EQ(texto.find("ajeno"), std::string::npos) << c.nombre << ": " << texto;
    EXPECT_EQ(texto.find("Otro cliente"), std::string::npos) << c.nombre << ": " << texto;
  }
}

TEST_F(ConsultasOrvia, RowsNameTheContactAndPairEachQuestionWithItsAnswer) {
  const auto pares =
      consulta("pares_pregunta_respuesta", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 9}});
  // The 12:00 question takes the reply sent a minute later; the one at 20:00 has nothing after it
  // and stays "sin respuesta" with an empty text. A message without content shows its type in
  // brackets.
  EXPECT_EQ(json(pares), json::parse(R"([
    {"contacto": "Ana", "cuando": "2024-05-01T12:00:00.000Z", "estado": "respondido",
     "pregunta": "Hola, ¿tienen un ÁRBOL de navidad?", "respuesta": "Sí, desde 20 mil"},
    {"contacto": "Ana", "cuando": "2024-05-01T20:00:00.000Z", "estado": "sin respuesta",
     "pregunta": "el σοφος dijo que no", "respuesta": ""},
    {"contacto": "50688887777", "cuando": "2024-05-02T05:59:59.999Z", "estado": "sin respuesta",
     "pregunta": "[location]", "respuesta": ""}])"));
  const auto enviados =
      consulta("mensajes_enviados", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 9}});
  EXPECT_EQ(columna(enviados, "quien_escribio"), std::vector<std::string>{"inteligencia artificial"});
  const auto activos =
      consulta("contactos_mas_activos", {{"desde", "2024-05-01"}, {"hasta", "2024-05-02"}, {"limite", 9}});
  // Each contact wrote twice in these two days. A ranking by all messages would put Ana first with
  // three, her reply included.
  EXPECT_EQ(columna(activos, "contacto"), (std::vector<std::string>{"50688887777", "Ana"}));
  const auto conversaciones =
      consulta("conversaciones", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 9}});
  // ultima_interaccion is the latest within the range, not overall: c4 also has a message at
  // 06:00Z on May 2, but the row says 05:59:59.999Z. The most recent conversation comes first.
  EXPECT_EQ(json(conversaciones), json::parse(R"([
    {"canal": "whatsapp", "contacto": "50688887777", "contesta_la_ia": "sí", "sin_leer": "sí",
     "ultima_interaccion": "2024-05-02T05:59:59.999Z"},
    {"canal": "whatsapp", "contacto": "Ana", "contesta_la_ia": "no", "sin_leer": "no",
     "ultima_interaccion": "2024-05-01T20:00:00.000Z"}])"));
  EXPECT_EQ(json(consulta("etiquetas_usadas", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}})),
            json::parse(R"([{"conversaciones": 1, "etiqueta": "ventas"}])"));
  // Limit 0 reads as 1: the day's first customer message only.
  const auto uno = consulta("mensajes_recibidos", {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}, {"limite", 0}});
  EXPECT_EQ(columna(uno, "cuando"), std::vector<std::string>{"2024-05-01T12:00:00.000Z"});
}

TEST_F(ConsultasOrvia, FailuresAreTextsAndTheRangeIsCheckedBeforeAnySql) {
  EXPECT_EQ(orvia::ejecutar(store_.db(), "a1", "America/Costa_Rica", "ventas", json::object()).error(),
            "no existe la consulta 'ventas'");
  EXPECT_EQ(orvia::ejecutar(store_.db(), "a1", "Marte/Olympus", "volumen_por_dia",
                            {{"desde", "2024-05-01"}, {"hasta", "2024-05-01"}})
                .error(),
            "zona horaria desconocida: 'Marte/Olympus'");
  // With the messages table gone, a query that reached the store would fail with the store's
  // error. Getting the range error instead shows that the check came first; the valid range after
  // it then shows how a store failure is worded.
  sql("ALTER TABLE dulvo_mensajes RENAME TO dulvo_mensajes_fuera");
  const json al_reves = {{"desde", "2024-05-02"}, {"hasta", "2024-05-01"}};
  EXPECT_EQ(orvia::ejecutar(store_.db(), "a1", "America/Costa_Rica", "volumen_por_dia", al_reves).error(),
            "'desde' (2024-05-02) no puede ser posterior a 'hasta' (2024-05-01)");
  const auto r = orvia::ejecutar(store_.db(), "a1", "America/Costa_Rica", "volumen_por_dia",
                                 {{"desde", "2024-05-01"}, {"hasta", "2024-05-02"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("no pude consultar 'volumen_por_dia': ", 0), 0u) << r.error();
}

TEST(TablaOrvia, WritesCellsInColumnNameOrderAndValuesAsTheyAre) {
  // Names sort by byte, so "Z" precedes "mensajes". A null leaves its cell empty, a number is
  // written without quotes, and a line break inside a value is kept, so one row can take more than
  // one line.
  const tl_db::Filas filas{
      json{{"tipo", "text"}, {"texto", "hola\nchau"}, {"cuando", "2024-05-01T12:00:00.000Z"}, {"contacto", "Ana"}},
      json{{"mensajes", 3}, {"nada", nullptr}, {"Z", "mayúscula"}}};
  EXPECT_EQ(orvia::tabular("mensajes_recibidos", filas, 24'000),
            "### mensajes_recibidos\n"
            "1. contacto: Ana | cuando: 2024-05-01T12:00:00.000Z | texto: hola\nchau | tipo: text\n"
            "2. Z: mayúscula | mensajes: 3 | nada: \n"
            "\n");
  EXPECT_EQ(orvia::tabular("volumen_por_dia", {}, 24'000), "### volumen_por_dia\n(no hay datos en ese período)\n\n");
}

TEST(TablaOrvia, RowsBeyondTheBudgetAreCountedInTheNote) {
  tl_db::Filas filas;
  for (int i = 0; i < 12; ++i) filas.push_back(json{{"texto", std::string(40, 'a' + i)}});
  const std::string nota0 =
      "(se muestran 0 de 12 filas: el resto no entra en una sola lectura. Si necesitás el total exacto, pedí un "
      "agregado en vez del detalle.)\n";
  // A budget too small even for the heading and the note still yields both: this text is the
  // shortest one possible and is longer than the 10 bytes asked for.
  EXPECT_EQ(orvia::tabular("t", filas, 10), "### t\n" + nota0 + "\n");
  const std::string completa = orvia::tabular("t", filas, 1'000'000);
  EXPECT_EQ(completa.find("(se muestran"), std::string::npos);
  // Every budget from the heading and the note up: the text fits, and the note counts exactly the rows written.
  for (std::size_t presupuesto = 6 + nota0.size() + 1; presupuesto < completa.size() + nota0.size() + 2;
       ++presupuesto) {
    const std::string tabla = orvia::tabular("t", filas, presupuesto);
    ASSERT_LE(tabla.size(), presupuesto);
    std::size_t lineas = 0;
    // Rows are counted by their number at the start of a line; the leading line break keeps "1.
    // texto: " from matching inside "11. texto: ".
    for (std::size_t i = 0; i < 12; ++i)
      lineas += tabla.find("\n" + std::to_string(i + 1) + ". texto: ") != std::string::npos;
    const auto nota = tabla.find("(se muestran ");
    if (nota == std::string::npos) {
      EXPECT_EQ(lineas, 12u) << presupuesto;
    } else {
      // 13 is the length of "(se muestran " and 7 that of " de 12 ", with the digits of the count
      // between them. Three rows written must read "(se muestran 3 de 12 ".
      EXPECT_EQ(tabla.substr(nota, 13 + std::to_string(lineas).size() + 7),
                "(se muestran " + std::to_string(lineas) + " de 12 ")
          << presupuesto;
      EXPECT_LT(lineas, 12u);
    }
    ASSERT_TRUE(tabla.ends_with("\n\n")) << presupuesto;
  }
}

}  // namespace
