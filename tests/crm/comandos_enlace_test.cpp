// The link's commands as the interface calls them through the dispatcher, on a real store in a home of its own: the
// cloud inbox's recordings (what they answer, what they store, when the window hears "movimiento"), the permission
// words, and the link screen's view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/registro.h"
#include "src/enlace_crm/comandos_enlace.h"
#include "src/enlace_crm/hilo.h"
#include "src/nucleo/aviso.h"
#include "src/nucleo/db.h"
#include "src/seguimiento/permisos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/seguimiento/mundo_seguimiento.h"

namespace {

using Json = nlohmann::json;

// Stands in for the window: keeps each event as its name, a space and its payload's JSON, in the
// order sent, so a test can compare the whole list at once.
struct AvisosAnotados : aviso::Emisor {
  std::vector<std::string> avisos;
  void emitir(std::string_view evento, const Json& carga) override {
    avisos.push_back(std::string(evento) + " " + carga.dump());
  }
};

// A contact with only a name, an e-mail and an Instagram id; the other members are present but
// empty.
const Json CONTACTO_NUBE = {{"nombre", "Ana"},     {"telefono", ""},         {"whatsapp", ""},
                            {"correo", "a@x.com"}, {"facebook_user_id", ""}, {"instagram_user_id", "ig_ana"}};
// Has the exact form AvisosAnotados writes, so it can be compared with its entries directly.
const std::string MOVIMIENTO = R"(dulvo-crm-enlace {"clase":"movimiento"})";

class ComandosDelEnlace : public prueba_seguimiento::MundoSeguimiento {
 protected:
  despacho::App app;
  std::shared_ptr<AvisosAnotados> ventana = std::make_shared<AvisosAnotados>();

  void SetUp() override {
    MundoSeguimiento::SetUp();
    // The store belongs to the fixture, so the shared pointer gets a deleter that does nothing.
    // With the default one the app would delete an object it does not own.
    app.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(&db(), [](tl_db::DbOwner*) {})));
    // Registered under the interface type, which is the type it is looked up by. The test keeps
    // its own pointer to read the notices.
    app.administrar<aviso::Emisor>(ventana);
    // Agent A gets both abilities switched on before any test runs.
    for (const char* clave : {"seguimiento", "crm"}) {
      ejecutar(
          "INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, revision, updated_at) VALUES ('A', ?, 1, "
          "1, ?)",
          Json::array({clave, prueba_seguimiento::AHORA}));
    }
  }
  // Each call builds a new dispatcher over the same app, so whatever must last from one call to
  // the next has to live in the store or in the app's managed state.
  despacho::Respuesta llamar(const std::string& comando, Json args) {
    despacho::Despachador d(app, "tirsa://localhost");
    comandos::registrar(d);
    return prueba::llamar(d, comando, std::move(args));
  }
  // For calls that must succeed. A failure is reported with its error and gives a null value, so
  // the caller's comparison fails as well instead of crashing. The answer is parsed again into
  // plain Json, where key order does not count.
  Json respuesta(const std::string& comando, Json args) {
    auto r = llamar(comando, std::move(args));
    EXPECT_TRUE(r) << r.error();
    return r ? Json::parse(std::get<nlohmann::ordered_json>(*r).dump()) : Json();
  }
  Json permiso(const std::string& palabra, const std::string& conv = "ig_1") {
    return respuesta("dulvo_crm_permiso_nube", {{"agenteId", "A"},
                                                {"canal", "instagram"},
                                                {"conversacionId", conv},
                                                {"contacto", CONTACTO_NUBE},
                                                {"permiso", palabra}});
  }
  // Reads the stored word straight from the link's table functions, not through a command. No
  // permission gives nullopt, and so does a read that fails.
  std::optional<std::string> permiso_guardado(const std::string& conv) {
    auto p = en_tx([&](tl_db::Conexion& c) -> std::expected<std::optional<std::string>, std::string> {
      return crm_seguimiento::permiso_nube(c, "instagram", conv);
    });
    return p.value_or(std::nullopt);
  }
};

TEST_F(ComandosDelEnlace, PermissionWordsAreReadTrimmedAndInAnyCase) {
  struct Caso {
    std::string palabra;
    std::string conv;
    std::optional<std::string> guardado;
  };
  // Each word gets a conversation of its own, because repeating a permission already stored would
  // answer false. The accented, the plain and the English yes are all stored as "si".
  const std::vector<Caso> casos = {
      {" Sí ", "ig_1", "si"}, {"YES", "ig_2", "si"}, {"si", "ig_3", "si"}, {"No", "ig_4", "no"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.palabra);
    // Emptied on each turn so that the comparison below sees this case's notice alone.
    ventana->avisos.clear();
    // true means that something new was recorded, not merely that the word was understood.
    EXPECT_EQ(permiso(c.palabra, c.conv), true);
    EXPECT_EQ(permiso_guardado(c.conv), c.guardado);
    EXPECT_EQ(ventana->avisos, std::vector<std::string>{MOVIMIENTO});
  }
  // The same permission again records nothing and tells the window nothing.
  ventana->avisos.clear();
  // "sí" is written differently from the " Sí " that ig_1 already has, but both are stored as
  // "si", so nothing changes.
  EXPECT_EQ(permiso("sí", "ig_1"), false);
  EXPECT_TRUE(ventana->avisos.empty());

  // An unknown word is an error and not a "no": nothing may be stored for ig_9.
  for (const std::string palabra : {"quizás", " TAL VEZ ", ""}) {
    SCOPED_TRACE(palabra);
    auto r = llamar("dulvo_crm_permiso_nube", {{"agenteId", "A"},
                                               {"canal", "instagram"},
                                               {"conversacionId", "ig_9"},
                                               {"contacto", CONTACTO_NUBE},
                                               {"permiso", palabra}});
    ASSERT_FALSE(r);
    // Cuts the message just after its first ": ", so the three words share one expected prefix
    // whatever follows it.
    EXPECT_EQ(r.error().substr(0, r.error().find(": ") + 2), "permiso inválido: ");
    EXPECT_EQ(permiso_guardado("ig_9"), std::nullopt);
  }
  auto r = llamar("dulvo_crm_permiso_nube", {{"agenteId", "A"},
                                             {"canal", "instagram"},
                                             {"conversacionId", "ig_9"},
                                             {"contacto", CONTACTO_NUBE},
                                             {"permiso", " TAL VEZ "}});
  ASSERT_FALSE(r);
  // The message repeats the word after trimming and lowering, not as it was typed.
  EXPECT_EQ(r.error(), "permiso inválido: tal vez");
}

TEST_F(ComandosDelEnlace, ADenialIsRecordedOnlyForAStopRequestWithAnActiveAgent) {
  // No agent is named here, unlike in the permission command; what counts is whether an active one
  // exists.
  const Json args = {{"canal", "instagram"}, {"conversacionId", "ig_5"}, {"contacto", CONTACTO_NUBE}};
  auto con = [&](const std::string& mensaje) {
    Json a = args;
    a["mensaje"] = mensaje;
    return respuesta("dulvo_crm_negativa_nube", a);
  };
  // An ordinary question answers false without an error and leaves no trace.
  EXPECT_EQ(con("¿tienen la mesa en roble?"), false);
  EXPECT_EQ(permiso_guardado("ig_5"), std::nullopt);
  EXPECT_TRUE(ventana->avisos.empty());

  ejecutar("UPDATE dulvo_agentes SET is_active = 0");
  // The same sentence that is recorded below does nothing while no agent is active.
  EXPECT_EQ(con("no me escribas más"), false);
  EXPECT_EQ(permiso_guardado("ig_5"), std::nullopt);

  ejecutar("UPDATE dulvo_agentes SET is_active = 1");
  EXPECT_EQ(con("no me escribas más"), true);
  EXPECT_EQ(permiso_guardado("ig_5"), "no");
  // One notice for the three calls: the two that answered false sent none.
  EXPECT_EQ(ventana->avisos, std::vector<std::string>{MOVIMIENTO});
}

TEST_F(ComandosDelEnlace, CloudOpportunitiesAndFactsAreRecordedAndAnnounced) {
  // The fields common to the calls below; each copy adds or changes what its case needs.
  const Json base = {{"agenteId", "A"},
                     {"canal", "instagram"},
                     {"conversacionId", "ig_7"},
                     {"contacto", CONTACTO_NUBE},
                     {"turnoId", "t1"}};
  // An interest the link rejects records nothing and runs nothing.
  Json mala = base;
  mala["interes"] = {{"motivo", "curiosidad"}, {"resumen", ""}, {"productos", Json::array()}};
  // The answer is a plain false, so the caller learns that nothing was recorded without having to
  // handle an error.
  EXPECT_EQ(respuesta("dulvo_crm_registrar_nube", mala), false);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_oportunidades"), 0);
  EXPECT_TRUE(ventana->avisos.empty());

  // The interest as an object or as an array of its fields.
  Json buena = base;
  // By position the fields are reason, summary and products.
  buena["interes"] = Json::array({"precio", "cuánto sale", Json::array({"mesa"})});
  EXPECT_EQ(respuesta("dulvo_crm_registrar_nube", buena), true);
  // The row can be read without a filter because the rejected call left none behind. The product
  // list is stored as JSON text, and a new opportunity starts in "en_espera", waiting to be sent.
  EXPECT_EQ(fila("SELECT canal, nube_conversacion_id, motivo, resumen, productos, estado FROM dulvo_crm_oportunidades"),
            (Json{{"canal", "instagram"},
                  {"nube_conversacion_id", "ig_7"},
                  {"motivo", "precio"},
                  {"resumen", "cuánto sale"},
                  {"productos", R"(["mesa"])"},
                  {"estado", "en_espera"}}));
  EXPECT_EQ(ventana->avisos, std::vector<std::string>{MOVIMIENTO});

  // A fact is tied to its conversation alone: neither agent nor turn is given.
  EXPECT_EQ(respuesta("dulvo_crm_hecho_nube",
                      {{"canal", "instagram"}, {"conversacionId", "ig_7"}, {"hecho", "pase"}, {"detalle", "a Rosa"}}),
            true);
  EXPECT_EQ(cuenta("SELECT COUNT(*) FROM dulvo_crm_hechos WHERE hecho = 'pase'"), 1);
  // The list was not cleared since the opportunity, so this is its notice plus the fact's.
  EXPECT_EQ(ventana->avisos.size(), 2u);

  // The interface's contact has no WhatsApp member: absent members read as empty. A member that is not text is
  // refused by the dispatcher before the command runs.
  Json sin_campos = buena;
  // Another conversation, so that the query below finds this row and not the one of ig_7.
  sin_campos["conversacionId"] = "ig_8";
  sin_campos["contacto"].erase("whatsapp");
  sin_campos["contacto"].erase("telefono");
  EXPECT_EQ(respuesta("dulvo_crm_registrar_nube", sin_campos), true);
  // The two erased members come back as empty strings, and the text has all six keys in a fixed
  // order.
  EXPECT_EQ(fila("SELECT contacto_json FROM dulvo_crm_oportunidades WHERE nube_conversacion_id = 'ig_8'"),
            (Json{{"contacto_json", R"({"nombre":"Ana","telefono":"","whatsapp":"","correo":"a@x.com",)"
                                    R"("facebook_user_id":"","instagram_user_id":"ig_ana"})"}}));
  Json mal_tipado = buena;
  mal_tipado["contacto"]["correo"] = 5;
  auto r = llamar("dulvo_crm_registrar_nube", mal_tipado);
  ASSERT_FALSE(r);
  // The error names the argument as a whole, "contacto", so the wrong type is found while the
  // arguments are being read.
  EXPECT_NE(r.error().find("invalid args `contacto`"), std::string::npos) << r.error();
}

TEST_F(ComandosDelEnlace, TheLinkScreenReadsTheViewAndFailsWithoutAStore) {
  const Json v = respuesta("dulvo_crm_enlace_estado", Json::object());
  EXPECT_EQ(v["estado"], "sin_emparejar");
  EXPECT_EQ(v["conteo"]["entregadas"], 0);

  // An app with nothing managed in it, so the commands find no store.
  despacho::App sin_base;
  despacho::Despachador d(sin_base, "tirsa://localhost");
  comandos::registrar(d);
  // The last case carries a word that is not a valid permission and still answers "base no lista":
  // the store is looked for before the word is judged.
  for (const auto& [comando, args] :
       std::vector<std::pair<std::string, Json>>{{"dulvo_crm_enlace_estado", Json::object()},
                                                 {"dulvo_crm_enlace_aprobar", {{"aceptar", true}}},
                                                 {"dulvo_crm_permiso_nube",
                                                  {{"agenteId", "A"},
                                                   {"canal", "instagram"},
                                                   {"conversacionId", "x"},
                                                   {"contacto", CONTACTO_NUBE},
                                                   {"permiso", "talvez"}}}}) {
    SCOPED_TRACE(comando);
    auto r = prueba::llamar(d, comando, args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "base no lista");
  }
}

}  // namespace
