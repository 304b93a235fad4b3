// The bench's running tests by request id, the public codes of its failures and how they are logged, and the test
// command's own refusals before the bench runs (on a real store, through the command's payload).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/ingeniero/prueba_comandos.h"
#include "src/ingeniero/prueba_registro.h"
#include "src/nucleo/db.h"
#include "tests/cola/mundo_cola.h"

namespace {

using nlohmann::json;

// Pairs failure texts with expected codes to pin both the matching words and the order of the
// rules, since a text can hold the words of two rules at once.
TEST(CodigoPublico, EachFailureTextGetsTheFirstCodeWhoseWordsItHolds) {
  struct Caso {
    std::string fallo;
    std::string_view codigo;
  };
  // The first four rows show that the empty-answer and cancelled texts match whole: one more full
  // stop or a prefix sends them to PREPARACION. The later rows match on words inside the text,
  // whatever their case. A text that fits no rule, the empty one included, also ends as
  // PREPARACION.
  const std::vector<Caso> casos{
      {"el proveedor no devolvió texto", prueba::RESPUESTA_VACIA},
      {"el proveedor no devolvió texto.", prueba::PREPARACION},
      {"TL_PRUEBA_CANCELADA", prueba::CANCELADA},
      {"generación cancelada: TL_PRUEBA_CANCELADA", prueba::PREPARACION},
      {"claude no contestó a tiempo", prueba::IA_SIN_RESPUESTA},
      {"TIMEOUT del motor", prueba::IA_SIN_RESPUESTA},
      {"el cliente agotado", prueba::IA_SIN_RESPUESTA},  // the first rule wins over "cli"
      {"cli ausente para x", prueba::IA_NO_LISTA},
      {"no se encontró el ejecutable de claude", prueba::IA_NO_LISTA},
      {"SESIÓN VENCIDA", prueba::IA_NO_LISTA},  // lower-cased beyond ASCII
      {"Not logged in · Please run /login", prueba::IA_NO_LISTA},
      {"el motor no puede contestar todavía", prueba::IA_NO_LISTA},
      {"no hay agente disponible con id A", prueba::AGENTE_NO_DISPONIBLE},
      {"el agente A no tiene nombre", prueba::AGENTE_NO_DISPONIBLE},
      {"el negocio no tiene nombre", prueba::PREPARACION},
      {"instrucciones del canal: database disk image is malformed", prueba::PREPARACION},
      {"la solicitud de prueba no llegó como datos legibles", prueba::PREPARACION},
      {"la prueba no encontró el estado de datos", prueba::PREPARACION},
      {std::string(prueba::SOLICITUD_INVALIDA), prueba::PREPARACION},
      {"", prueba::PREPARACION},
  };
  for (const auto& c : casos) EXPECT_EQ(prueba::codigo_publico(c.fallo), c.codigo) << c.fallo;
}

// Walks one id through its life: refused when malformed, registered, taken over by a second run
// with the same id, cancelled and released.
TEST(RegistroDePruebas, IdsAreCheckedAndAnOlderRunOfTheSameIdNeverRemovesTheNewer) {
  // One id for each reason to refuse: empty, one character too long, underscore, space, a letter
  // beyond ASCII, and a newline.
  for (const std::string& malo : {std::string(), std::string(129, 'a'), std::string("a_b"), std::string("a b"),
                                  std::string("ñandú"), std::string("a\nb")}) {
    EXPECT_EQ(prueba::registrar_prueba(malo).error(), prueba::SOLICITUD_INVALIDA) << malo;
  }
  // Exactly 128 characters, the longest length accepted, given that 129 was refused above; it also
  // shows that capitals and the hyphen are allowed. The registration is a temporary, so it is
  // already gone when the next line tries to cancel it.
  const std::string largo = std::string(127, 'Z') + "-";
  { ASSERT_TRUE(prueba::registrar_prueba(largo)); }
  EXPECT_FALSE(prueba::dulvo_probar_cancelar(largo)) << "a dropped registration leaves the registry";

  auto primera = prueba::registrar_prueba("id-1");
  ASSERT_TRUE(primera);
  // A copy of the older run's flag, kept so it can be read through its own handle, apart from the
  // registration that is about to be replaced.
  const prueba::Bandera bandera_primera = primera->bandera();
  std::optional<prueba::RegistroPrueba> segunda;
  // Held in an optional so that reset can end this run at a chosen moment, while the older one is
  // still being tested.
  segunda.emplace(*prueba::registrar_prueba("id-1"));
  EXPECT_TRUE(bandera_primera->load()) << "the repeated id stops the older run";
  EXPECT_FALSE(segunda->bandera()->load());

  // Storing an error destroys the older registration after the newer one has taken the id. If its
  // destructor removed the entry by id alone, the cancel on the next line would find nothing.
  primera = std::unexpected(std::string());  // the older run ends late
  EXPECT_TRUE(prueba::dulvo_probar_cancelar("id-1"));
  EXPECT_TRUE(segunda->bandera()->load());
  // The current owner of the id does remove the entry when it ends, so the same cancel that worked
  // above now reports false.
  segunda.reset();
  EXPECT_FALSE(prueba::dulvo_probar_cancelar("id-1"));
  EXPECT_FALSE(prueba::dulvo_probar_cancelar("nunca-registrado"));
}

// Drives the command through its payload on the queue tests' store and reads back the log lines it
// leaves.
class ComandoDePrueba : public prueba_cola::MundoCola {
 protected:
  // The whole last line of the event, level included.
  std::string linea_completa(std::string_view evento) const {
    const std::string log = bitacora();
    // The search runs from the end, so a test that causes several failures reads the newest one.
    // The closing quote in the pattern keeps one event name from matching a longer one that begins
    // with it.
    const auto p = log.rfind("evento=\"" + std::string(evento) + "\"");
    if (p == std::string::npos) return {};
    const auto inicio = log.rfind('\n', p);
    // Without an earlier newline the event is on the log's first line, which starts at 0. For the
    // log "A\nnivel=INFO evento="x"\n", p is 13 and the newline before it is at 1, so the cut
    // starts at 2 and runs 21 characters, to the newline at 23.
    const auto desde = inicio == std::string::npos ? 0 : inicio + 1;
    return log.substr(desde, log.find('\n', p) - desde);
  }

  std::expected<std::string, std::string> probar(const despacho::Carga& carga) {
    return prueba::dulvo_probar_agente(app_, carga);
  }

  // Puts the store within the command's reach. The pointer is built over an empty shared_ptr, so
  // it counts no references and dropping it doesn't destroy the fixture's store. Tests that need a
  // state must call this before probar.
  void con_estado() {
    // The store outlives the handle; the state only borrows it.
    app_.administrar(std::make_shared<db::EstadoDb>(std::shared_ptr<tl_db::DbOwner>(std::shared_ptr<void>(), &db())));
  }

  // A well-formed request with the given keys laid over it: an existing key is replaced and a new
  // one is added, so {"modo", "x"} gives a request with one field too many.
  static json solicitud(json cambios = json::object()) {
    json s{{"agenteId", "A"},
           {"mensaje", "hola"},
           {"historial", json::array()},
           {"canal", nullptr},
           {"solicitudId", "s-1"}};
    s.update(cambios);
    return s;
  }

  despacho::App app_;
};

// Sends one request per kind of refusal and checks both sides: the caller gets a single general
// code, while the log keeps the particular text.
TEST_F(ComandoDePrueba, FailuresBeforeTheBenchAnswerTheirCodeAndLogTheirOwnText) {
  struct Caso {
    despacho::Carga carga;
    bool estado;
    std::string motivo;  // what the log keeps
  };
  // The two rows without a state come first because nothing in the test takes the state away once
  // given. The first is unreadable and also has no state, and the expected text shows that the
  // body is judged first. The array row holds four values where five are expected.
  const std::vector<Caso> casos{
      {std::vector<std::uint8_t>{'{', '}'}, false, "la solicitud de prueba no llegó como datos legibles"},
      {solicitud(), false, "la prueba no encontró el estado de datos"},
      {solicitud({{"modo", "x"}}), true,
       "la solicitud de prueba no tiene la forma esperada: unknown field `modo`, expected one of `agenteId`, "
       "`mensaje`, `historial`, `canal`, `solicitudId`"},
      {json::array({"A", "hola", json::array(), nullptr}), true,
       "la solicitud de prueba no tiene la forma esperada: invalid length 4, expected struct SolicitudPrueba with 5 "
       "elements"},
      {solicitud({{"solicitudId", std::string(129, 'a')}}), true, std::string(prueba::SOLICITUD_INVALIDA)},
      {solicitud({{"solicitudId", "a_b"}}), true, std::string(prueba::SOLICITUD_INVALIDA)},
      {solicitud({{"mensaje", "   "}}), true, std::string(prueba::MENSAJE_VACIO)},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    const auto& c = casos[i];
    if (c.estado) con_estado();
    const auto r = probar(c.carga);
    EXPECT_EQ(r, std::unexpected(std::string(prueba::PREPARACION))) << c.motivo;
    const std::string l = linea_completa("prueba_no_preparada");
    EXPECT_TRUE(l.contains("nivel=AVISO")) << l;
    EXPECT_TRUE(l.contains(R"(codigo="TL_PRUEBA_PREPARACION")")) << l;
    // The expected text goes through the same masking as the logged one, so the comparison holds
    // without the log having to show the text itself.
    EXPECT_TRUE(l.ends_with(" motivo=" + bitacora::tapado("pii", c.motivo))) << c.motivo << "\n" << l;
    EXPECT_EQ(veces("prueba_no_preparada"), i + 1) << "each failure is logged once";
  }
  // The last row carries the valid id "s-1" and fails on its blank message, so a registration left
  // behind by a refused request would show up here.
  EXPECT_FALSE(prueba::dulvo_probar_cancelar("s-1")) << "nothing stays registered";
}

TEST_F(ComandoDePrueba, TheRequestKeepsAnEmptyChannelAndReadsANullOneAsNone) {
  // The base request already has a null channel. The two readings must stay apart: null becomes no
  // value, and "" becomes a present but empty one.
  const auto nulo = prueba::solicitud_desde_cuerpo(solicitud());
  ASSERT_TRUE(nulo) << nulo.error();
  EXPECT_EQ(nulo->canal, std::nullopt);
  const auto vacio = prueba::solicitud_desde_cuerpo(solicitud({{"canal", ""}}));
  ASSERT_TRUE(vacio) << vacio.error();
  EXPECT_EQ(vacio->canal, std::optional<std::string>(""));
}

TEST_F(ComandoDePrueba, AnUnknownAgentIsAnEngineNotReadyAndACancelIsLoggedAtInfo) {
  con_estado();
  // The agent is missing, yet the code is the engine's: the failure text begins with "cli
  // ausente", and the public code is chosen from those words.
  EXPECT_EQ(probar(solicitud({{"agenteId", "X"}})), std::unexpected(std::string(prueba::IA_NO_LISTA)));
  EXPECT_TRUE(linea_completa("prueba_no_preparada").ends_with(bitacora::tapado("pii", "cli ausente para X")))
      << bitacora();

  // A cancel is logged under an event of its own and at INFO, since the user asked for it; the
  // function hands back the code it was given.
  EXPECT_EQ(prueba::registrar_fallo(prueba::CANCELADA), prueba::CANCELADA);
  const std::string l = linea_completa("prueba_cancelada");
  EXPECT_TRUE(l.contains("nivel=INFO")) << l;
  EXPECT_TRUE(l.contains(R"(codigo="TL_PRUEBA_CANCELADA")")) << l;

  // An empty code from outside is not passed on: the rejection is logged and answered as
  // PREPARACION.
  EXPECT_EQ(prueba::dulvo_probar_registrar_rechazo(""), prueba::PREPARACION);
  const std::string rechazo = linea_completa("prueba_rechazo_frontera");
  EXPECT_TRUE(rechazo.contains("nivel=AVISO")) << rechazo;
  EXPECT_TRUE(rechazo.contains(R"(codigo="TL_PRUEBA_PREPARACION")")) << rechazo;
}

}  // namespace
