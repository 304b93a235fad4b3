// The interface language kept in the CRM link's row, on a real store with the interface's schema, and the command
// that stores it, through the real dispatcher.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/registro.h"
#include "src/canal/dedup.h"
#include "src/crm/crm_local.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/esquema.h"

namespace {

using nlohmann::json;

// Two times five minutes apart, so that an update can be seen in updated_at.
constexpr std::string_view AHORA_IDIOMA = "2026-03-01T10:00:00.000Z";
constexpr std::string_view LUEGO_IDIOMA = "2026-03-01T10:05:00.000Z";

// Gives the row as JSON, or null unless there is exactly one, so a missing or doubled row fails
// the caller's comparison.
json fila_idioma(tl_db::DbOwner& db) {
  auto f = db.select("SELECT * FROM dulvo_enlace_crm", json::array());
  EXPECT_TRUE(f) << f.error();
  return f && f->size() == 1 ? json(f->front()) : json(nullptr);
}

// Reads the link's state in a transaction. If that fails the test is marked as failed and goes on
// with a default state.
crm_local::EstadoEnlace leer_enlace(tl_db::DbOwner& db) {
  auto e = dedup::en_transaccion(db, [](tl_db::Conexion& c) { return crm_local::estado_en(c); });
  EXPECT_TRUE(e) << e.error();
  return e.value_or(crm_local::EstadoEnlace{});
}

// Characters outside the ASCII letters, digits and dash are dropped, not replaced: "pt_BR" gives
// "ptBR" and "español" gives "espaol". Eleven letters are cut to eight. If nothing remains, the
// request is refused.
TEST(CrmIdioma, KeepsOnlyLettersDigitsAndDashesUpToEight) {
  struct Caso {
    std::string pedido;
    std::string guardado;  // empty: refused
  } casos[] = {
      {"fr", "fr"},        {"es-ES", "es-ES"}, {"pt_BR", "ptBR"}, {"español", "espaol"}, {"abcdefghijk", "abcdefgh"},
      {" zh CN ", "zhCN"}, {"ñáé", ""},        {"", ""},          {"__ __", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pedido);
    // Every case has a store of its own, so the check that a refusal leaves no row cannot be upset
    // by an earlier case.
    prueba::StoreTemporal s;
    auto r = crm_local::poner_idioma(s.db(), c.pedido, AHORA_IDIOMA);
    if (c.guardado.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "idioma inválido");
      EXPECT_TRUE(s.db().select("SELECT 1 FROM dulvo_enlace_crm", json::array())->empty());
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(fila_idioma(s.db())["idioma_ui"], c.guardado);
    }
  }
}

TEST(CrmIdioma, TheFirstSettingCreatesTheUnpairedRow) {
  prueba::StoreTemporal s;
  // Reading before any row exists gives the default state; the row appears with the first language
  // set.
  EXPECT_EQ(leer_enlace(s.db()), crm_local::EstadoEnlace{});
  ASSERT_TRUE(crm_local::poner_idioma(s.db(), "it", AHORA_IDIOMA));
  // The whole row is compared, so a column added to the table has to be added here too.
  EXPECT_EQ(fila_idioma(s.db()), json({{"id", "local"},
                                       {"estado", "sin_emparejar"},
                                       {"huella", ""},
                                       {"seq_salida", 0},
                                       {"seq_entrada", 0},
                                       {"nonce", 0},
                                       {"idioma_ui", "it"},
                                       {"emparejado_at", nullptr},
                                       {"updated_at", AHORA_IDIOMA}}));
}

TEST(CrmIdioma, ChangingTheLanguageLeavesThePairingAlone) {
  prueba::StoreTemporal s;
  // The values go in by position and must follow the table's column order: id, state, fingerprint,
  // outgoing and incoming sequence, nonce, language, pairing time, update time.
  ASSERT_TRUE(
      s.db().execute("INSERT INTO dulvo_enlace_crm VALUES ('local', 'emparejado', 'a1b2c3d4e5f60718', 7, 3, "
                     "42, 'es', '2026-02-01T09:00:00.000Z', ?)",
                     json::array({AHORA_IDIOMA})));
  ASSERT_TRUE(crm_local::poner_idioma(s.db(), "zh", LUEGO_IDIOMA));
  // Just the language and the update time differ from the inserted row. Resetting the sequences or
  // the nonce here would disturb an existing pairing.
  EXPECT_EQ(fila_idioma(s.db()), json({{"id", "local"},
                                       {"estado", "emparejado"},
                                       {"huella", "a1b2c3d4e5f60718"},
                                       {"seq_salida", 7},
                                       {"seq_entrada", 3},
                                       {"nonce", 42},
                                       {"idioma_ui", "zh"},
                                       {"emparejado_at", "2026-02-01T09:00:00.000Z"},
                                       {"updated_at", LUEGO_IDIOMA}}));
}

TEST(CrmIdioma, TheRowIsReadLeniently) {
  prueba::StoreTemporal s;
  ASSERT_TRUE(
      s.db().execute("INSERT INTO dulvo_enlace_crm VALUES ('local', 'esperando_codigo', '', 1.5, 2, 3, '', "
                     "'', ?)",
                     json::array({AHORA_IDIOMA})));
  // Fields not assigned here keep their defaults, which is what the odd columns must be read as.
  // The valid sequence 2 and nonce 3 still have to come through.
  crm_local::EstadoEnlace esperado;
  esperado.estado = "esperando_codigo";
  esperado.seq_entrada = 2;
  esperado.nonce = 3;
  EXPECT_EQ(leer_enlace(s.db()), esperado);  // idioma "es", no pairing time, the float sequence read as 0
}

TEST(CrmIdioma, AStoreWithoutTheLinkTableFailsWithTheStoresText) {
  prueba::StoreTemporal s;
  ASSERT_TRUE(s.db().execute("DROP TABLE dulvo_enlace_crm", json::array()));
  auto r = crm_local::poner_idioma(s.db(), "fr", AHORA_IDIOMA);
  ASSERT_FALSE(r);
  // The store's text is searched for, not compared whole, so words around it do not matter.
  EXPECT_NE(r.error().find("no such table: dulvo_enlace_crm"), std::string::npos) << r.error();
}

// A shell of its own: the application handle, optionally with the store's managed state over a fresh store file.
struct BancoIdioma {
  // Without con_estado the constructor stops before opening anything: db stays null, migrado has
  // no effect, and the command finds no managed store.
  explicit BancoIdioma(bool con_estado = true, bool migrado = true) {
    if (!con_estado) return;
    auto o = tl_db::DbOwner::open({.ruta = dir.ruta() / "dulvo.db",
                                   .clave = std::string(prueba::CLAVE_DE_PRUEBA),
                                   .espera_ms = 5000,
                                   .reloj = {}});
    EXPECT_TRUE(o) << o.error();
    // The store is held through a shared pointer because both the managed state and this struct
    // keep it, the latter so that tests can read the row afterwards.
    db = std::shared_ptr<tl_db::DbOwner>(std::move(*o));
    if (migrado) {
      EXPECT_TRUE(prueba::migrar(*db));
    }
    app.administrar(std::make_shared<db::EstadoDb>(db));
  }
  // Builds a dispatcher with the real registrations on every call, so argument checks and error
  // texts are those of the program.
  despacho::Respuesta llamar(json args) {
    despacho::Despachador d(app, "tirsa://localhost");
    comandos::registrar(d);
    return prueba::llamar(d, "dulvo_idioma_ui", std::move(args));
  }

  // Members are destroyed in reverse order, so db and app let go of the store before the temporary
  // folder goes. Keep dir first.
  prueba::DirTemporal dir;
  despacho::App app;
  std::shared_ptr<tl_db::DbOwner> db;
};

TEST(ComandoIdioma, StoresTheLanguageAndAnswersNull) {
  BancoIdioma b;
  auto r = b.llamar({{"idioma", "fr"}});
  ASSERT_TRUE(r) << r.error();
  // Success is a JSON null, not an empty answer; std::get throws if the reply holds another kind
  // of value.
  EXPECT_EQ(std::get<nlohmann::ordered_json>(*r), nullptr);
  const json f = fila_idioma(*b.db);
  EXPECT_EQ(f["idioma_ui"], "fr");
  // The time is the store's own, in the stored form.
  EXPECT_EQ(f["updated_at"].get<std::string>().size(), AHORA_IDIOMA.size());
}

TEST(ComandoIdioma, FailuresComeBackAsTheirTexts) {
  struct Caso {
    const char* caso;
    bool con_estado;
    bool migrado;
    json args;
    std::string contiene;
  } casos[] = {
      {"no managed store", false, false, {{"idioma", "fr"}}, "base no lista"},
      {"a store not yet migrated", true, false, {{"idioma", "fr"}}, "no such table: dulvo_enlace_crm"},
      {"nothing kept", true, true, {{"idioma", "ñ"}}, "idioma inválido"},
      {"not a text", true, true, {{"idioma", 3}}, "invalid args `idioma` for command `dulvo_idioma_ui`: "},
      {"missing", true, true, json::object(), "invalid args `idioma` for command `dulvo_idioma_ui`: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    BancoIdioma b(c.con_estado, c.migrado);
    auto r = b.llamar(c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.contiene), std::string::npos) << r.error();
  }
}

}  // namespace
