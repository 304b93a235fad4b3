// The engineer's view of an agent's configuration: the catalogue look-up, the snapshot read from a real store (and
// from rows a source hands in, for stores the schema no longer allows), and the read-only per-network block.
#include "src/ingeniero/ingeniero_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace config_prueba {

using nlohmann::json;

// Answers each statement by the first listed fragment of its text; a fragment mapped to a failure fails.
class FuenteGuionada final : public biblioteca::Fuente {
 public:
  // Order matters: the first fragment found in the statement decides, so a failure has to be
  // listed before a wider fragment that would also match.
  std::vector<std::pair<std::string, std::expected<tl_db::Filas, std::string>>> guion;
  std::expected<tl_db::Filas, std::string> filas(std::string_view sql, const json&) override {
    for (const auto& [fragmento, respuesta] : guion) {
      if (sql.find(fragmento) != std::string_view::npos) return respuesta;
    }
    // A statement that matches nothing succeeds with no rows, which readers see as an absent row
    // and not as a failure.
    return tl_db::Filas{};
  }
};

// Keeps the order of campos, so comparing the result with ORDEN checks the order of the snapshot
// as well as its keys.
std::vector<std::string> claves_config(const ingeniero::Config& c) {
  std::vector<std::string> r;
  for (const auto& [k, v] : c.campos) r.push_back(k);
  return r;
}

// Shared by the catalogue test and the snapshot test, which ties both to the same order.
const std::vector<std::string> ORDEN = {"journey", "indicaciones", "saludo", "condiciones", "mensaje_traspaso"};

TEST(IngenieroCatalogo, FindsOnlyTheExactKeyOfTheFiveFields) {
  std::vector<std::string> orden;
  for (const auto& c : ingeniero::CATALOGO) orden.push_back(std::string(c.clave));
  EXPECT_EQ(orden, ORDEN);
  const ingeniero::Campo* saludo = ingeniero::campo_de("saludo");
  ASSERT_NE(saludo, nullptr);
  EXPECT_EQ(saludo->columna, "greeting");
  // en_config tells fields of the configuration row from those of the agent's own row: the
  // greeting counts as the agent's, the handover message as the configuration's.
  EXPECT_FALSE(saludo->en_config);
  EXPECT_TRUE(ingeniero::campo_de("mensaje_traspaso")->en_config);
  // The look-up neither trims nor folds case. A column name such as "greeting" is no key, and
  // "documento", though a valid target for a change, is not one of the catalogue's fields.
  for (const char* ausente : {"Saludo", " saludo", "saludo ", "documento", "", "greeting"}) {
    EXPECT_EQ(ingeniero::campo_de(ausente), nullptr) << ausente;
  }
}

// The greeting can live in two places, the configuration row and the agent's row. The three stages
// below are no configuration row, a blank greeting in it, and a real one.
TEST(IngenieroConfig, ReadsTheFiveFieldsTrimmedWithTheConfigGreetingPreferredWhenNotBlank) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  mundo::agente(db, "ag-1");
  mundo::escribir(db, "UPDATE dulvo_agentes SET name = '  Tienda  ', greeting = ' Hola agente '");
  biblioteca::DelAlmacen fuente(db);

  // No configuration row: its three fields are empty and the agent's own greeting serves.
  auto sin_fila = ingeniero::leer_config(fuente, "ag-1");
  ASSERT_TRUE(sin_fila.has_value()) << sin_fila.error();
  EXPECT_EQ(sin_fila->nombre, "Tienda");
  EXPECT_EQ(claves_config(*sin_fila), ORDEN);
  EXPECT_EQ(ingeniero::valor_de(*sin_fila, "saludo"), "Hola agente");
  for (const char* vacio : {"journey", "indicaciones", "condiciones", "mensaje_traspaso"}) {
    EXPECT_EQ(ingeniero::valor_de(*sin_fila, vacio), "") << vacio;
  }
  EXPECT_TRUE(sin_fila->documentos.empty());

  // A configuration greeting of only white space still leaves the agent's greeting; a real one wins.
  mundo::escribir(
      db,
      "INSERT INTO dulvo_agente_config (agente_id, customer_journey, conditions, send_to_human_message, "
      "greeting, updated_at) VALUES ('ag-1', '\u00a0Recorrido\n', 'Si se enoja', ' Ya te paso ', ' \t ', ?)",
      json::array({mundo::HORA}));
  // The same fuente is used again and sees the new row, so every leer_config call reads the store
  // afresh.
  auto blanco = ingeniero::leer_config(fuente, "ag-1");
  ASSERT_TRUE(blanco.has_value()) << blanco.error();
  // The no-break space before "Recorrido" is trimmed like ordinary white space. The greeting ' \t
  // ' trims to nothing, so the agent's ' Hola agente ' is used, trimmed too.
  EXPECT_EQ(blanco->campos, (std::vector<std::pair<std::string, std::string>>{{"journey", "Recorrido"},
                                                                              {"indicaciones", ""},
                                                                              {"saludo", "Hola agente"},
                                                                              {"condiciones", "Si se enoja"},
                                                                              {"mensaje_traspaso", "Ya te paso"}}));
  mundo::escribir(db, "UPDATE dulvo_agente_config SET greeting = ' Buenas '");
  EXPECT_EQ(ingeniero::valor_de(*ingeniero::leer_config(fuente, "ag-1"), "saludo"), "Buenas");

  // A missing agent is an error, while a missing configuration row only leaves its fields empty.
  EXPECT_EQ(ingeniero::leer_config(fuente, "otro").error(), "no encontré el agente");
}

// Only a missing greeting column is tolerated. Other failures stop the whole snapshot, with a
// message that names the part that could not be read.
TEST(IngenieroConfig, AStoreWithoutTheConfigGreetingColumnIsReadAndOtherFailuresAreNamed) {
  // A store from an older program: NULL context, a number where a text belongs.
  const tl_db::Filas agente = {{{"name", 5}, {"greeting", "Hola"}, {"context", nullptr}}};
  struct Caso {
    std::string fragmento;  // the statement that fails
    std::string error;
    std::expected<std::string, std::string> saludo;  // the snapshot's greeting, or the failure
  };
  // The first two cases fail the same statement and differ only in the error text: "no such
  // column: greeting" falls back to the agent's "Hola", while "disco roto" is reported.
  const std::vector<Caso> casos = {
      {"SELECT greeting FROM dulvo_agente_config", "prepare: no such column: greeting", "Hola"},
      {"SELECT greeting FROM dulvo_agente_config", "disco roto", std::unexpected("no pude leer el saludo: disco roto")},
      {"FROM dulvo_agentes", "bloqueada", std::unexpected("no pude leer el agente: bloqueada")},
      {"customer_journey", "bloqueada", std::unexpected("no pude leer la configuración: bloqueada")},
      {"dulvo_documentos", "sin disco", std::unexpected("no pude listar los documentos: sin disco")},
  };
  for (const Caso& c : casos) {
    FuenteGuionada f;
    // The failing fragment goes first. In the third case it equals the fragment of the good row,
    // so with the order reversed the row would answer and the failure would never happen.
    f.guion = {{c.fragmento, std::unexpected(c.error)}, {"FROM dulvo_agentes", agente}};
    auto r = ingeniero::leer_config(f, "ag");
    if (c.saludo) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(ingeniero::valor_de(*r, "saludo"), *c.saludo);
      // The NULL context and the numeric name both read as empty text, so a wrongly typed value in
      // an old row does not make the agent unreadable.
      EXPECT_EQ(ingeniero::valor_de(*r, "indicaciones"), "");
      EXPECT_EQ(r->nombre, "");
    } else {
      EXPECT_EQ(r, std::unexpected(c.saludo.error())) << c.error;
    }
  }
}

TEST(IngenieroConfig, ListsTheAgentsIndexedDocumentsByName) {
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  mundo::agente(db, "ag-1");
  // "Precios" is inserted before "Envíos" but must come out after it, which shows that the order
  // comes from the name. The pending document has no chunk count and must not be listed.
  for (const auto& [id, nombre, estado] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"d1", "Precios", "indexed"}, {"d2", "Envíos", "indexed"}, {"d3", "Nuevo", "pending"}}) {
    mundo::escribir(
        db,
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
        "embedding_chunks, created_at, updated_at) VALUES (?, 'ag-1', ?, '/x', 'text/plain', 1, ?, ?, ?, ?)",
        json::array({id, nombre, estado, estado == "indexed" ? json(1) : json(), mundo::HORA, mundo::HORA}));
  }
  biblioteca::DelAlmacen fuente(db);
  EXPECT_EQ(ingeniero::leer_config(fuente, "ag-1")->documentos, (std::vector<std::string>{"Envíos", "Precios"}));
}

TEST(IngenieroRedes, ShowsOnlyEnabledPlacesInByteOrderWithTheirNonBlankTexts) {
  const std::string cabecera =
      "### Instrucciones propias de una red (sólo de lectura)\n"
      "En esa red reemplazan a las generales de arriba. «Probar» y la prueba de una sugerencia contestan como el "
      "chat del sitio, con las generales. Si lo que el dueño pide también vale en una red con instrucciones propias, "
      "decíselo: esas instrucciones se cambian en «Customer Journey», eligiendo la red.\n\n";
  // Every way to be left out appears here: enabled as the text "true" instead of the boolean, a
  // place without enabled, a network that is not an object, and a blank greeting, which drops that
  // text but keeps the rest of its place.
  const json completo = {
      {"instagram",
       {{"stories", {{"enabled", true}, {"greeting", "Hola IG"}}},
        {"inbox", {{"enabled", true}, {"context", " Somos IG "}, {"customer_journey", "Corto"}}},
        {"comments", {{"enabled", true}, {"greeting", "Gracias"}}}}},
      {"facebook",
       {{"inbox", {{"enabled", "true"}, {"greeting", "no cuenta"}}},
        {"comments", {{"enabled", true}, {"greeting", "  "}, {"context", "Respondé breve"}}}}},
      {"_journey_documents", {{"inbox", {{"greeting", "nunca"}}}}},
      {"tiktok", "no es un objeto"},
  };
  struct Caso {
    json valor;  // the column's value as the store gives it
    std::string bloque;
  };
  // The header appears once, before the first place shown. Inside a place the journey precedes the
  // general instructions, and a text that is missing or blank gets no heading.
  const std::vector<Caso> casos = {
      {completo.dump(),
       cabecera + "#### facebook · comments\nIndicaciones del negocio:\nRespondé breve\n\n"
                  "#### instagram · comments\nSaludo:\nGracias\n\n"
                  "#### instagram · inbox\nCustomer Journey:\nCorto\n\nIndicaciones del negocio:\nSomos IG\n\n"
                  "#### instagram · stories\nSaludo:\nHola IG\n\n"},
      {"{}", ""},
      {"no es json", ""},
      {"[{\"enabled\": true}]", ""},
      {5, ""},
      {nullptr, ""},
      // Enabled, but with nothing to show: no header either.
      {R"({"facebook": {"inbox": {"enabled": true, "greeting": " ", "context": 3}}})", ""},
      {R"({"facebook": {"inbox": {"enabled": "true", "greeting": "Hola"}}})", ""},
  };
  for (const Caso& c : casos) {
    FuenteGuionada f;
    // The fragment finds the statement by its column name, and the row hands the value over
    // unchanged, so numbers and null reach leer_redes just as a store could return them.
    f.guion = {{"cm_instructions", tl_db::Filas{{{"cm_instructions", c.valor}}}}};
    EXPECT_EQ(ingeniero::leer_redes(f, "ag"), c.bloque) << c.valor.dump();
  }
  // leer_redes returns plain text with no room for an error, so a failed read and a missing row
  // both give the empty block, the same as an agent without instructions per network.
  FuenteGuionada falla;
  falla.guion = {{"cm_instructions", std::unexpected(std::string("no such table"))}};
  EXPECT_EQ(ingeniero::leer_redes(falla, "ag"), "");
  FuenteGuionada sin_fila;
  EXPECT_EQ(ingeniero::leer_redes(sin_fila, "ag"), "");
}

}  // namespace config_prueba
