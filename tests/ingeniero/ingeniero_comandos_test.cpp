// The engineer's commands through the real dispatcher, on a real store and with the master key of the real keychain
// (TL_USA_LLAVERO: one such program at a time): a greeting change recorded and restored, a document's new text read
// back, the history sealed on disk, and arguments of the wrong kind refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/registro.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"
#include "tests/entrada/mundo.h"

namespace comandos_ingeniero_prueba {

using nlohmann::json;

// Runs the engineer's commands as the interface would, by name and with JSON arguments, and checks
// the answers against the store and the files on disk. The keychain is prepared once for the whole
// suite, while each test gets its own home, store, app and dispatcher. One path applies a greeting
// change, finds it in the sealed history and restores it by its version id; another replaces a
// document's text and reads it back from its chunks. This helper turns an answer into one line,
// "ok" with the JSON or "error" with the message, so that both outcomes can be compared as text.
std::string resumen_de(const despacho::Respuesta& r) {
  if (!r) return "error " + r.error();
  return "ok " + std::get<nlohmann::ordered_json>(*r).dump();
}

class ComandosIngeniero : public ::testing::Test {
 protected:
  // The home is a static local, so it is still there for every test in the suite after this
  // function returns. A failure to prepare the master key is reported here, before any test
  // depends on it.
  static void SetUpTestSuite() {
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
  }
  void SetUp() override {
    // The store outlives the dispatcher, which only borrows it.
    app_.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&s_.db(), [](tl_db::DbOwner*) {})));
    comandos::registrar(d_);
    mundo::agente(s_.db(), "ag");
    mundo::escribir(s_.db(), "UPDATE dulvo_agentes SET greeting = 'Hola'");
    // The inbox repeats the agent's greeting and the comments have their own, so a greeting change
    // must move the first and leave the second.
    mundo::escribir(
        s_.db(), "INSERT INTO dulvo_agente_config (agente_id, cm_instructions, updated_at) VALUES ('ag', ?, ?)",
        json::array({R"({"facebook":{"inbox":{"greeting":"Hola"},"comments":{"greeting":"Otro"}}})", mundo::HORA}));
  }
  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(d_, nombre, std::move(args));
  }
  // The query must return at least one row, since front() is called without a check. It suits
  // single-column queries: text comes back bare, other values as JSON.
  std::string uno(std::string_view sql) {
    const json v = mundo::leer(s_.db(), sql).front().begin().value();
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  // Members are destroyed in reverse order, so the dispatcher and the app go before the store they
  // borrow, and the temporary home goes last.
  prueba::HogarTemporal hogar_;
  prueba::StoreTemporal s_;
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(ComandosIngeniero, AGreetingChangeIsRecordedSealedAndRestoredOnce) {
  // esperado is the text the caller believes is stored; it matches here, so the change goes
  // through. This command also records a version, which the plain dulvo_ingeniero_aplicar answer
  // below does not carry.
  auto r = llamar("dulvo_ingeniero_aplicar_cambio", {{"agenteId", "ag"},
                                                     {"campo", "saludo"},
                                                     {"documento", ""},
                                                     {"despues", "Buenas"},
                                                     {"esperado", "Hola"},
                                                     {"porque", "más cálido"},
                                                     {"origen", "conversacion"}});
  ASSERT_TRUE(r) << r.error();
  // A reference into r, which must therefore stay alive while registrado is used.
  const auto& registrado = std::get<nlohmann::ordered_json>(*r);
  EXPECT_EQ(registrado["aplicado"].dump(), R"({"campo":"saludo","documento":"","antes":"Hola","reindexando":false})");
  EXPECT_EQ(registrado["version"]["estado"], "aplicada");
  // The id is the only handle on this change: restoring it and downloading its text both ask for
  // it.
  const std::string id = registrado["version"]["id"];
  EXPECT_EQ(uno("SELECT greeting FROM dulvo_agentes"), "Buenas");
  EXPECT_EQ(uno("SELECT greeting FROM dulvo_agente_config"), "Buenas");
  EXPECT_EQ(uno("SELECT cm_instructions FROM dulvo_agente_config"),
            R"({"facebook":{"comments":{"greeting":"Otro"},"inbox":{"greeting":"Buenas"}}})");

  // The history is one file per agent, with the agent's id in its name.
  const std::string en_disco = prueba::leer_archivo(hogar_.datos() / "ingeniero" / "historial-ag.json");
  // Neither the new greeting nor the JSON key "versiones" may be readable, so the structure is
  // sealed as well as the texts.
  EXPECT_EQ(en_disco.find("Buenas"), std::string::npos);
  EXPECT_EQ(en_disco.find("versiones"), std::string::npos);
  auto historial = llamar("dulvo_ingeniero_historial", {{"agenteId", "ag"}});
  ASSERT_TRUE(historial) << historial.error();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*historial).size(), 1u);

  // Restoring takes the same three places back: the inbox now holds "Buenas", equal to the current
  // greeting, so it follows to "Hola", while "Otro" stays.
  auto deshecho = llamar("dulvo_ingeniero_restaurar", {{"agenteId", "ag"}, {"versionId", id}});
  ASSERT_TRUE(deshecho) << deshecho.error();
  EXPECT_EQ(uno("SELECT greeting FROM dulvo_agentes"), "Hola");
  EXPECT_EQ(uno("SELECT cm_instructions FROM dulvo_agente_config"),
            R"({"facebook":{"comments":{"greeting":"Otro"},"inbox":{"greeting":"Hola"}}})");
  historial = llamar("dulvo_ingeniero_historial", {{"agenteId", "ag"}});
  // The entry is kept and its state changes; it is not removed from the history.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*historial)[0]["estado"], "restaurada");
  // A version already restored is refused, so the same change cannot be undone twice.
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_restaurar", {{"agenteId", "ag"}, {"versionId", id}})),
            "error TL_ING_VERSION_NO_RESTAURABLE");

  // The texts of a restored version can still be downloaded; "anterior" asks for the one from
  // before the change.
  auto ruta =
      llamar("dulvo_ingeniero_descargar_version", {{"agenteId", "ag"}, {"versionId", id}, {"cual", "anterior"}});
  ASSERT_TRUE(ruta) << ruta.error();
  EXPECT_EQ(prueba::leer_archivo(std::get<nlohmann::ordered_json>(*ruta).get<std::string>()), "Hola");
}

TEST_F(ComandosIngeniero, ADocumentsNewTextIsSealedAndItsWholeTextIsReadBack) {
  // The rows are inserted directly, as if the document had already been indexed with a single
  // chunk.
  mundo::escribir(s_.db(),
                  "INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
                  "embedding_chunks, created_at, updated_at) VALUES ('d1', 'ag', 'Precios', '/p', 'text/plain', 8, "
                  "'indexed', 1, ?, ?)",
                  json::array({mundo::HORA, mundo::HORA}));
  mundo::escribir(s_.db(),
                  "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                  "VALUES ('d1', 0, 'Café 100', ?)",
                  json::array({mundo::HORA}));
  // The text comes from the chunk row, and the name is matched without regard to case.
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_documento_texto", {{"agenteId", "ag"}, {"nombre", "precios"}})),
            R"(ok "Café 100")");
  // A null esperado turns the guard off, so the change is applied whatever the stored text is.
  auto r = llamar("dulvo_ingeniero_aplicar", {{"agenteId", "ag"},
                                              {"campo", "documento"},
                                              {"documento", "Precios"},
                                              {"despues", "Café 120"},
                                              {"esperado", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*r).dump(),
            R"({"campo":"documento","documento":"Precios","antes":"Café 100","reindexando":true})");
  const auto fila = mundo::leer(s_.db(), "SELECT * FROM dulvo_documentos").front();
  EXPECT_EQ(fila["embedding_status"], "pending");
  // Counted in bytes: "Café 120" is 9 long, because é takes two.
  EXPECT_EQ(fila["size"], std::string("Café 120").size());
  const std::string ruta = fila["local_path"];
  // The row no longer points at '/p' but at a new file in the data directory's documentos folder,
  // and that file does not show the text in plain form.
  EXPECT_EQ(std::filesystem::path(ruta).parent_path(), hogar_.datos() / "documentos");
  EXPECT_EQ(prueba::leer_archivo(ruta).find("Café"), std::string::npos);

  // Once the indexer has written the new text's chunks, the whole text is the new one.
  mundo::escribir(s_.db(), "DELETE FROM dulvo_documento_chunks");
  // The test does the indexer's part by hand, as nothing in this fixture processes the pending
  // document: the old chunk is removed, the new one added and the row marked indexed again.
  mundo::escribir(s_.db(),
                  "INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                  "VALUES ('d1', 0, 'Café 120', ?)",
                  json::array({mundo::HORA}));
  mundo::escribir(s_.db(), "UPDATE dulvo_documentos SET embedding_status = 'indexed', embedding_chunks = 1");
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_documento_texto", {{"agenteId", "ag"}, {"nombre", "Precios"}})),
            R"(ok "Café 120")");
}

TEST_F(ComandosIngeniero, ArgumentsOfTheWrongKindOrShapeAreRefusedBeforeAnyWrite) {
  struct Caso {
    std::string comando;
    json args;
    std::string empieza;
  };
  // The first two cases have an argument of the wrong type, and the message names the argument and
  // the command. The others have acceptable types but the wrong content: a null draft, chats given
  // as a list, an agent id with a dot and one of 129 characters. These come back with the
  // engineer's own codes.
  const std::vector<Caso> casos = {
      {"dulvo_ingeniero_aplicar_cambio",
       {{"agenteId", 5}, {"campo", "saludo"}, {"documento", ""}, {"despues", "Buenas"}},
       "error invalid args `agenteId` for command `dulvo_ingeniero_aplicar_cambio`"},
      {"dulvo_ingeniero_aplicar",
       {{"agenteId", "ag"}, {"campo", "saludo"}, {"documento", ""}, {"despues", "x"}, {"esperado", 3}},
       "error invalid args `esperado` for command `dulvo_ingeniero_aplicar`"},
      {"dulvo_ingeniero_borrador_guardar",
       {{"agenteId", "ag"}, {"contexto", "c"}, {"datos", nullptr}},
       "error TL_ING_BORRADOR_INVALIDO"},
      {"dulvo_ingeniero_charlas_guardar",
       {{"agenteId", "ag"}, {"datos", json::array()}},
       "error TL_ING_CHARLAS_INVALIDAS"},
      {"dulvo_ingeniero_charlas_leer", {{"agenteId", "a.b"}}, "error TL_ING_SIN_AGENTE"},
      {"dulvo_ingeniero_historial", {{"agenteId", std::string(129, 'a')}}, "error TL_ING_SIN_AGENTE"},
  };
  for (const Caso& c : casos) {
    const std::string r = resumen_de(llamar(c.comando, c.args));
    // Only the beginning is compared, so details after the code or the argument's name may vary.
    EXPECT_TRUE(r.starts_with(c.empieza)) << c.comando << ": " << r;
  }
  EXPECT_EQ(uno("SELECT greeting FROM dulvo_agentes"), "Hola");
  // Not even the folder may appear, which also covers the refused reads in the list above.
  EXPECT_FALSE(std::filesystem::exists(hogar_.datos() / "ingeniero"));

  // A draft saved is read back; an absent one reads null.
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_borrador_leer", {{"agenteId", "ag"}, {"contexto", "c"}})), "ok null");
  // The draft is filed under the agent and the context together, and saving answers null, just as
  // reading an absent draft does. Only the read that follows shows that it was kept.
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_borrador_guardar",
                              {{"agenteId", "ag"}, {"contexto", "c"}, {"datos", {{"texto", "hola"}}}})),
            "ok null");
  EXPECT_EQ(resumen_de(llamar("dulvo_ingeniero_borrador_leer", {{"agenteId", "ag"}, {"contexto", "c"}})),
            R"(ok {"texto":"hola"})");
}

}  // namespace comandos_ingeniero_prueba
