// Writing an accepted change on a real store: the field writes and their guard, the greeting that also moves the
// per-network places following it (all or nothing), a document's new sealed text and its row queued again, and the
// copy saved in Downloads.
#include "src/ingeniero/ingeniero_aplicar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "src/nucleo/archivos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace aplicar_prueba {

using nlohmann::json;
namespace ia = ingeniero_aplicar;

// Calls the ingeniero_aplicar functions directly on a temporary store, then reads the rows and
// files back to see what changed. The time and the key are passed in by the caller, which lets the
// tests predict stamps and file names and open what was sealed. Both aplicar_campo and
// aplicar_documento take an optional expected text and refuse with TL_ING_CAMBIO_AJENO when the
// stored one differs; an accepted change answers with the value it replaced. Document text is read
// from the chunk rows through biblioteca::DelAlmacen, which also feeds the copy saved in
// Downloads.
constexpr std::string_view AHORA_APLICAR = "2026-12-17T08:09:10.123Z";
// Kept apart from the callable below because a test also needs the bare key to open the sealed
// file itself.
const std::string CLAVE_FIJA(64, 'a');
// The key is handed over as a function that may fail, so a test can pass one that answers an error
// instead.
const ia::Clave CLAVE_APLICAR = [] { return std::expected<std::string, std::string>(CLAVE_FIJA); };

// Meant for queries that select a single column: it takes the first value of the first row.
// Strings come back bare and everything else as JSON text, so a count reads "1" and a NULL reads
// "null". No row gives a marker, which lets a comparison fail with a message instead of reading an
// empty result.
std::string uno_aplicar(tl_db::DbOwner& db, std::string_view sql) {
  const auto filas = mundo::leer(db, sql);
  if (filas.empty()) return "<sin fila>";
  const json& v = filas.front().begin().value();
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// A fresh home and store with one agent, ag-1. The members are built in this order because db
// refers to the owner inside s. The updates need no WHERE clause, since there is only one agent.
struct Tienda {
  prueba::HogarTemporal hogar;
  prueba::StoreTemporal s;
  tl_db::DbOwner& db = s.db();
  Tienda() {
    mundo::agente(db, "ag-1");
    mundo::escribir(db, "UPDATE dulvo_agentes SET greeting = 'Hola', context = 'Somos una tienda'");
  }
  // The row's own greeting starts empty, so a test can tell whether the configuration copy was
  // written. Only tests that need a configuration row call this, as its absence is a case of its
  // own.
  void config(std::string_view cm) {
    mundo::escribir(db,
                    "INSERT INTO dulvo_agente_config (agente_id, customer_journey, greeting, cm_instructions, "
                    "updated_at) VALUES ('ag-1', 'Recorrido', '', ?, ?)",
                    json::array({cm, mundo::HORA}));
  }
  // An indexed document whose text is its one chunk.
  void documento(const std::string& id, const std::string& nombre, const std::string& texto) {
    // The attempt counters, the error and the old path are filled with values that a change must
    // replace, so queuing the document again shows in every one of those columns.
    mundo::escribir(
        db,
        "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
        "embedding_chunks, embedding_attempt_count, embedding_intentos_ciclo, embedding_error, created_at, "
        "updated_at) VALUES (?, 'ag-1', ?, '/viejo.pdf', 'application/pdf', 9, 'indexed', 1, 2, 2, 'x', ?, ?)",
        json::array({id, nombre, mundo::HORA, mundo::HORA}));
    // One chunk at index 0, in agreement with the embedding_chunks value of 1 above.
    mundo::escribir(db,
                    "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                    "VALUES (?, 0, ?, ?)",
                    json::array({id, texto, mundo::HORA}));
  }
};

// The journey lives in dulvo_agente_config and the instructions in dulvo_agentes.context. Passing
// nullopt as the expected text turns the guard off.
TEST(IngenieroAplicarCampo, WritesEachFieldWhereItLivesAndAnswersTheValueBefore) {
  Tienda t;
  // No configuration row yet: the first journey change makes it.
  auto journey = ia::aplicar_campo(t.db, "ag-1", "journey", "  Primero el nombre\n", std::nullopt, AHORA_APLICAR);
  ASSERT_TRUE(journey.has_value()) << journey.error();
  // With no row to read, the value before is the empty string and not an error.
  EXPECT_EQ(*journey, (ia::Aplicado{"journey", "", "", false}));
  EXPECT_EQ(uno_aplicar(t.db, "SELECT customer_journey FROM dulvo_agente_config WHERE agente_id = 'ag-1'"),
            "  Primero el nombre\n");  // stored as given
  EXPECT_EQ(uno_aplicar(t.db, "SELECT updated_at FROM dulvo_agente_config"), AHORA_APLICAR);

  auto otra_vez = ia::aplicar_campo(t.db, "ag-1", "journey", "Segundo", std::nullopt, AHORA_APLICAR);
  EXPECT_EQ(otra_vez->antes, "Primero el nombre");  // as the snapshot reads it: trimmed

  auto indicaciones = ia::aplicar_campo(t.db, "ag-1", "indicaciones", "Vendemos café", std::nullopt, AHORA_APLICAR);
  ASSERT_TRUE(indicaciones.has_value()) << indicaciones.error();
  EXPECT_EQ(indicaciones->antes, "Somos una tienda");
  // Joining both columns in one value checks the text and its stamp in a single comparison.
  EXPECT_EQ(uno_aplicar(t.db, "SELECT context || '|' || updated_at FROM dulvo_agentes"),
            "Vendemos café|" + std::string(AHORA_APLICAR));

  // The serialized form has a fixed key order, and documento is present but empty for a plain
  // field.
  EXPECT_EQ(ia::a_json(*indicaciones).dump(),
            R"({"campo":"indicaciones","documento":"","antes":"Somos una tienda","reindexando":false})");
}

// Each refused case must leave both the agent's text and the number of configuration rows as they
// were, since a first write would create a row.
TEST(IngenieroAplicarCampo, RefusesBeforeWritingAnything) {
  Tienda t;
  // Two bytes per letter separates the two ways of counting: this text is accepted, and one more
  // letter is refused, so the limit is 200,000 characters.
  std::string ene_200k;
  for (int i = 0; i < 200'000; ++i) ene_200k += "ñ";  // 400,000 bytes, 200,000 characters
  struct Caso {
    std::string campo;
    std::string despues;
    std::optional<std::string> esperado;
    std::string agente = "ag-1";
    std::optional<std::string> error;  // none: accepted
  };
  // The order of the cases matters. The refusal for "Somos una tienda!" and the acceptance with
  // extra white space both compare against the original text, which the accepted case then
  // replaces with "Nuevo". Field names are case-sensitive, and documento is not a field here
  // because documents have their own function.
  const std::vector<Caso> casos = {
      {"Saludo", "x", std::nullopt, "ag-1", "TL_ING_CAMPO_DESCONOCIDO"},
      {"documento", "x", std::nullopt, "ag-1", "TL_ING_CAMPO_DESCONOCIDO"},
      {"condiciones", ene_200k + "ñ", std::nullopt, "ag-1", "TL_ING_TEXTO_ENORME"},
      {"indicaciones", "x", "Somos una tienda!", "ag-1", "TL_ING_CAMBIO_AJENO"},
      {"indicaciones", "x", std::nullopt, "nadie", "no encontré el agente"},
      // Only the surrounding white space may differ.
      {"indicaciones", "Nuevo", " Somos una tienda\n", "ag-1", std::nullopt},
      {"condiciones", ene_200k, std::nullopt, "ag-1", std::nullopt},
  };
  for (const Caso& c : casos) {
    // Taken again for each case, because the accepted ones change the store.
    const std::string antes = uno_aplicar(t.db, "SELECT context FROM dulvo_agentes") + "|" +
                              uno_aplicar(t.db, "SELECT count(*) FROM dulvo_agente_config");
    auto r = ia::aplicar_campo(t.db, c.agente, c.campo, c.despues, c.esperado, AHORA_APLICAR);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.campo;
      EXPECT_EQ(uno_aplicar(t.db, "SELECT context FROM dulvo_agentes") + "|" +
                    uno_aplicar(t.db, "SELECT count(*) FROM dulvo_agente_config"),
                antes)
          << c.campo;
    } else {
      EXPECT_TRUE(r.has_value()) << c.campo << ": " << r.error();
    }
  }
  // SQLite's length() counts characters for text, so this confirms that the largest accepted text
  // was stored whole.
  EXPECT_EQ(uno_aplicar(t.db, "SELECT length(conditions) FROM dulvo_agente_config"), "200000");
}

TEST(IngenieroAplicarSaludo, MovesThePlacesFollowingTheGreetingOnly) {
  struct Caso {
    std::string cm;
    std::optional<std::string> resultado;
  };
  // A place follows the greeting when greeting_enabled is true, whatever its text says, and does
  // not when it is false, even if the text is the same. Without the flag it follows only if its
  // trimmed text equals the old greeting: " Hola " does, "Otro" does not. The new text goes in
  // untrimmed, yet "Buenas" already counts as equal to "  Buenas ". No result means there is
  // nothing to write, which also covers text that is not a JSON object.
  const std::vector<Caso> casos = {
      {R"({"ig": {"inbox": {"greeting_enabled": true, "greeting": "Propio"}}})",
       R"({"ig":{"inbox":{"greeting":"  Buenas ","greeting_enabled":true}}})"},
      {R"({"ig": {"inbox": {"greeting_enabled": false, "greeting": "Hola"}}})", std::nullopt},
      {R"({"ig": {"inbox": {"greeting": " Hola "}, "b": 1}, "a": [3]})",
       R"({"a":[3],"ig":{"b":1,"inbox":{"greeting":"  Buenas "}}})"},
      {R"({"ig": {"inbox": {"greeting": "Otro"}}})", std::nullopt},
      {R"({"ig": {"inbox": {"greeting_enabled": true, "greeting": "Buenas"}}})", std::nullopt},  // already there
      {R"({"ig": {"inbox": {"greeting": ""}}})", std::nullopt},  // blank never follows a greeting
      {"no es json", std::nullopt},
      {"[1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Caso& c : casos) EXPECT_EQ(ia::cm_con_saludo(c.cm, "Hola", "  Buenas "), c.resultado) << c.cm;
}

TEST(IngenieroAplicarSaludo, WritesTheGreetingInItsThreePlacesAndLeavesUntouchedInstructionsAsStored) {
  Tienda t;
  // One place carries the current greeting and the other its own, so the same write must change
  // the first and keep the second.
  t.config(R"({"facebook": {"inbox": {"enabled": true, "greeting": "Hola"}, "comments": {"greeting": "Otro"}}})");
  auto r = ia::aplicar_campo(t.db, "ag-1", "saludo", "Buenas", "Hola", AHORA_APLICAR);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->antes, "Hola");
  EXPECT_EQ(uno_aplicar(t.db, "SELECT greeting FROM dulvo_agentes"), "Buenas");
  EXPECT_EQ(uno_aplicar(t.db, "SELECT greeting FROM dulvo_agente_config"), "Buenas");
  // Once a place changes, the whole text is serialized again, without spaces and with sorted keys.
  EXPECT_EQ(uno_aplicar(t.db, "SELECT cm_instructions FROM dulvo_agente_config"),
            R"({"facebook":{"comments":{"greeting":"Otro"},"inbox":{"enabled":true,"greeting":"Buenas"}}})");

  // No place follows now ("Otro" is its own): the UI's text stays byte for byte.
  mundo::escribir(t.db, R"(UPDATE dulvo_agente_config SET cm_instructions = '{ "x": {"y": {"greeting": "Otro"}} }')");
  // The irregular spaces in the stored text would disappear if it were parsed and written back, so
  // they show that it was left alone.
  ASSERT_TRUE(ia::aplicar_campo(t.db, "ag-1", "saludo", "Chau", std::nullopt, AHORA_APLICAR).has_value());
  EXPECT_EQ(uno_aplicar(t.db, "SELECT cm_instructions FROM dulvo_agente_config"),
            R"({ "x": {"y": {"greeting": "Otro"}} })");
}

TEST(IngenieroAplicarSaludo, AnAgentGoneBeforeItsRowIsWrittenLeavesEveryPlaceAsItWas) {
  Tienda t;
  const std::string cm = R"({"ig": {"inbox": {"greeting": "Hola"}}})";
  t.config(cm);
  // The agent disappears once the configuration row has taken the new greeting, before the agent's own row.
  mundo::escribir(t.db,
                  "CREATE TRIGGER borra_agente AFTER UPDATE OF greeting ON dulvo_agente_config "
                  "BEGIN DELETE FROM dulvo_agentes WHERE id = NEW.agente_id; END");
  // The configuration row is written first, so by the time the agent's row turns out to be missing
  // there is already something to undo.
  EXPECT_EQ(ia::aplicar_campo(t.db, "ag-1", "saludo", "Buenas", std::nullopt, AHORA_APLICAR),
            std::unexpected(std::string("TL_ING_SIN_AGENTE")));
  // The rollback also undoes the trigger's own delete, which is why the agent can be read again
  // with its old greeting.
  EXPECT_EQ(uno_aplicar(t.db, "SELECT greeting FROM dulvo_agentes"), "Hola");
  // Nothing before the bar is the empty greeting that config() stored.
  EXPECT_EQ(uno_aplicar(t.db, "SELECT greeting || '|' || cm_instructions FROM dulvo_agente_config"), "|" + cm);
}

TEST(IngenieroAplicarDocumento, SealsTheNewTextAsAVersionFileAndQueuesTheDocumentAgain) {
  Tienda t;
  t.documento("d1", "Lista de precios.pdf", "Café 100");
  // "precios" finds "Lista de precios.pdf", so part of the name in another case is enough. The
  // expected text differs from the stored one only in its outer spaces, which the guard ignores.
  auto r =
      ia::aplicar_documento(t.db, "ag-1", "precios", "Café 120\nTé 90", " Café 100 ", AHORA_APLICAR, CLAVE_APLICAR);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The answer carries the document's full stored name, not the words it was found by, and says
  // that it is being indexed again.
  EXPECT_EQ(*r, (ia::Aplicado{"documento", "Lista de precios.pdf", "Café 100", true}));
  const auto fila = mundo::leer(t.db, "SELECT * FROM dulvo_documentos WHERE id = 'd1'").front();
  EXPECT_EQ(fila["name"], "Lista de precios.pdf");
  EXPECT_EQ(fila["mime_type"], "text/plain");
  // The size is that of the plain text in bytes: 16 here for 14 characters, because each é takes
  // two. The sealed file's size is not what is stored.
  EXPECT_EQ(fila["size"], std::string("Café 120\nTé 90").size());
  EXPECT_EQ(fila["embedding_status"], "pending");
  // Error, chunk count and both counters are cleared together, so the pending row carries nothing
  // over from its earlier attempts.
  EXPECT_EQ(fila["embedding_error"], nullptr);
  EXPECT_EQ(fila["embedding_chunks"], nullptr);
  EXPECT_EQ(fila["embedding_attempt_count"], 0);
  EXPECT_EQ(fila["embedding_intentos_ciclo"], 0);
  EXPECT_EQ(fila["updated_at"], AHORA_APLICAR);
  const std::string ruta = fila["local_path"].get<std::string>();
  // The name is made of the document id, the digits of the given time (2026-12-17T08:09:10.123Z
  // gives 20261217080910123) and twelve hexadecimal digits.
  EXPECT_TRUE(std::regex_match(std::filesystem::path(ruta).filename().string(),
                               std::regex("d1-rev20261217080910123-[0-9a-f]{12}\\.txt")))
      << ruta;
  auto abierto = archivos::leer_con("documentos", ruta, CLAVE_FIJA);
  ASSERT_TRUE(abierto.has_value()) << abierto.error();
  EXPECT_EQ(std::string(abierto->begin(), abierto->end()), "Café 120\nTé 90");
  EXPECT_EQ(prueba::leer_archivo(ruta).find("Café"), std::string::npos);  // sealed, not plain
}

TEST(IngenieroAplicarDocumento, RefusalsWriteNoFileAndLeaveTheRow) {
  Tienda t;
  t.documento("d1", "Precios", "Café 100");
  // Stands for a key that cannot be obtained; its message must reach the caller word for word.
  const ia::Clave sin_clave = [] { return std::expected<std::string, std::string>(std::unexpected("7a: sin llave")); };
  struct Caso {
    std::string nombre;
    std::string despues;
    std::optional<std::string> esperado;
    ia::Clave clave;
    std::string error;
  };
  // Each row fails at a different check. The last one has a valid name and text, so only the key
  // is left to stop it. An unknown name is answered with the list of names that do exist.
  const std::vector<Caso> casos = {
      {"Precios", " \n\t", std::nullopt, CLAVE_APLICAR, "TL_ING_DOCUMENTO_VACIO"},
      // Blank is refused before the library is asked: an unknown name gives the same answer.
      {"No existe", "  ", std::nullopt, CLAVE_APLICAR, "TL_ING_DOCUMENTO_VACIO"},
      {"Precios", std::string(200'001, 'x'), std::nullopt, CLAVE_APLICAR, "TL_ING_TEXTO_ENORME"},
      {"Precios", "Nuevo", "Café 99", CLAVE_APLICAR, "TL_ING_CAMBIO_AJENO"},
      {"No existe", "Nuevo", std::nullopt, CLAVE_APLICAR,
       "no existe un documento llamado 'No existe'. Disponibles: Precios"},
      {"Precios", "Nuevo", std::nullopt, sin_clave, "7a: sin llave"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(ia::aplicar_documento(t.db, "ag-1", c.nombre, c.despues, c.esperado, AHORA_APLICAR, c.clave),
              std::unexpected(c.error))
        << c.error;
  }
  // An empty folder listing shows that no refusal, not even the missing key, left a file behind.
  EXPECT_EQ(archivos::listar("documentos").value(), std::vector<std::string>{});
  EXPECT_EQ(uno_aplicar(t.db, "SELECT embedding_status || '|' || local_path FROM dulvo_documentos"),
            "indexed|/viejo.pdf");
}

TEST(IngenieroAplicarDocumento, TheWholeTextSpansEveryWindow) {
  Tienda t;
  std::string largo;
  // The lines add up to 26,390 characters, so the text has to be joined from several windows
  // without losing or repeating anything at their edges.
  for (int i = 0; i < 2'500; ++i) largo += "línea " + std::to_string(i) + "\n";  // past two 8,000-character windows
  t.documento("d1", "Manual", largo);
  biblioteca::DelAlmacen fuente(t.db);
  EXPECT_EQ(ia::texto_completo(fuente, "ag-1", "manual"), (ia::Completo{largo, true}));
  EXPECT_EQ(ia::texto_completo(fuente, "ag-1", "otro").error(),
            "no existe un documento llamado 'otro'. Disponibles: Manual");
}

TEST(IngenieroDescargar, StemsAreMadeSafeAndTheFileReplacesAPlantedLink) {
  struct Caso {
    std::string titulo;
    std::string raiz;
  };
  // Letters, including accented ones, digits, spaces, hyphens and underscores are kept; other
  // characters become "_". Replacing comes before trimming: in " \t " the tab turns into "_" first
  // and survives, while "   " is trimmed to nothing and takes the fallback. "  ../x " gives
  // "___x", so no path separator gets through. The result is cut at 80 characters.
  const std::vector<Caso> casos = {
      {"Menú de verano", "Menú de verano"},
      {"", "documento"},
      {"a/b:c", "a_b_c"},
      {"  ../x ", "___x"},
      {"   ", "documento"},
      {std::string(100, 'z'), std::string(80, 'z')},
      {"Año-2026_v2", "Año-2026_v2"},
      {" \t ", "_"},
      {"¿Qué?", "_Qué_"},
  };
  for (const Caso& c : casos) EXPECT_EQ(ia::raiz_de_archivo(c.titulo, "documento"), c.raiz) << c.titulo;

  Tienda t;
  t.documento("d1", "Precios.v2.pdf", "Café 100");
  t.documento("d2", ".pdf", "solo extensión");
  biblioteca::DelAlmacen fuente(t.db);
  const std::filesystem::path descargas = t.hogar.hogar() / "Downloads";
  // Without its extension the name ".pdf" is empty, so the fallback stem is used.
  EXPECT_EQ(ia::descargar(fuente, "ag-1", ".pdf"), (descargas / "documento.txt").string());

  // A link planted under the name is replaced; what it pointed at keeps its bytes.
  const std::filesystem::path ajeno = t.hogar.hogar() / "ajeno.txt";
  prueba::escribir(ajeno, "intacto");
  // The link can be made because the download above has already written into this folder. Its name
  // is the one the next call will choose: "Precios.v2.pdf" loses ".pdf", and the remaining dot
  // becomes "_".
  std::filesystem::create_symlink(ajeno, descargas / "Precios_v2.txt");
  auto ruta = ia::descargar(fuente, "ag-1", "Precios.v2.pdf");
  ASSERT_TRUE(ruta.has_value()) << ruta.error();
  EXPECT_EQ(*ruta, (descargas / "Precios_v2.txt").string());
  // The path must now be a regular file with the document's text; writing through the link would
  // have changed ajeno.txt instead.
  EXPECT_FALSE(std::filesystem::is_symlink(*ruta));
  EXPECT_EQ(prueba::leer_archivo(*ruta), "Café 100");
  EXPECT_EQ(prueba::leer_archivo(ajeno), "intacto");

  // A Downloads that is a file cannot be made a folder.
  std::filesystem::remove_all(descargas);
  prueba::escribir(descargas, "no soy carpeta");
  // Only the code at the start is fixed, as the rest of the message depends on the cause.
  EXPECT_TRUE(ia::descargar(fuente, "ag-1", "Precios.v2.pdf").error().starts_with("TL_ING_NO_SE_DESCARGO: "));
}

}  // namespace aplicar_prueba
