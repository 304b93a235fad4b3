// Pairing with the companion CRM against its stand-in (tests/fakes/crm.mjs), a real store and the real Secret Service
// of the test session (TL_USA_LLAVERO): the code, the greeting, approval and refusal, expiry on an injected clock,
// cancelling, unpairing, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "src/canal/dedup.h"
#include "src/crm/crm_local.h"
#include "src/crm/emparejamiento.h"
#include "src/crm/enlace.h"
#include "src/enlace_crm/crm_local_app.h"
#include "src/nucleo/bitacora.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The time written into the rows. Expiry does not depend on it but on the fixture's own clock,
// "reloj".
constexpr std::string_view AHORA_EMP = "2026-03-01T10:00:00.000Z";

// Asks the keychain through a separate program, so the tests see what is really stored and not
// what the code under test reports. Without an entry the output is empty, which is why "" below
// means that there is no key.
std::string llave_en_el_llavero() {
  return prueba::correr({"secret-tool", "lookup", "service", std::string(tl::IDENTIFICADOR), "account",
                         std::string(crm_local_app::CUENTA_ENLACE)})
      .salida;
}

// The real keychain, with one operation made to fail on demand.
struct LlaveroConFallas : crm_local::Guardallaves {
  crm_local_app::LlaveroDelSistema real;
  // While set, deletion fails before reaching the keychain, so the key really stays there. Reading
  // and saving go on working.
  bool falla_borrar = false;
  std::expected<std::optional<enlace::Secreto>, std::string> leer() override { return real.leer(); }
  std::expected<void, std::string> guardar(std::string_view llave) override { return real.guardar(llave); }
  std::expected<void, std::string> borrar() override {
    if (falla_borrar) return std::unexpected("llavero: sin permiso");
    return real.borrar();
  }
};

// Holds both sides of the link. The app's side runs in this process on a temporary store; the
// CRM's side is a Node script started anew for each step. They meet only in the mailbox folder,
// and the tests drive the app's side by calling paso() themselves.
struct Emparejamiento : ::testing::Test {
  prueba::StoreTemporal store;
  prueba::DirTemporal dir;
  enlace::Buzon buzon{dir.ruta() / "com.belmo.tirsa-enlace", false};
  // The script's memory between runs: each call is a new process, so what it must remember about
  // the pairing is kept in this file.
  fs::path estado_crm = dir.ruta() / "crm-estado.json";
  LlaveroConFallas llavero;
  // The time that the pairing code sees. It moves only when a test adds to it, so ten minutes pass
  // without waiting.
  std::chrono::steady_clock::time_point reloj = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

  void SetUp() override {
    ASSERT_TRUE(bitacora::preparar_en(dir.ruta()));
    // The keychain is shared by the whole session, unlike the store and the folder, which are new
    // for each test. A key left by an interrupted run would otherwise be found here.
    llavero.real.borrar();
    crm_local::instalar_reloj([this] { return reloj; });
    // The pairing in progress lives in a global of the process, so it has to be cleared, under its
    // lock, before each test.
    std::lock_guard b(crm_local::PENDIENTE.candado);
    crm_local::PENDIENTE.pendiente.reset();
  }
  void TearDown() override {
    // The installed clock holds a pointer to this fixture and must be removed before the fixture
    // is destroyed.
    crm_local::instalar_reloj(nullptr);
    // The follow-up functions go for the same reason: those installed by the last test refer to
    // one of its local variables.
    crm_local::instalar_seguimientos({});
    llavero.real.borrar();
    std::lock_guard b(crm_local::PENDIENTE.candado);
    crm_local::PENDIENTE.pendiente.reset();
  }

  // Runs one step of the CRM's side and returns the JSON it prints. A step that exits with an
  // error is reported with its output and gives null.
  json crm(std::vector<std::string> argumentos) {
    std::vector<std::string> argv = {"node", prueba::raiz_fuentes() + "/tests/fakes/crm.mjs"};
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    const auto r = prueba::correr(argv);
    EXPECT_EQ(r.codigo, 0) << r.errores;
    return r.codigo == 0 ? json::parse(r.salida) : json(nullptr);
  }
  // "falla" asks the script to misbehave: "wrong-code" seals the greeting with another code and
  // "withdraw" takes it back. Empty means an ordinary greeting.
  json crm_emparejar(const std::string& codigo, const std::string& falla = "") {
    return crm({"pair", buzon.raiz.string(), estado_crm.string(), codigo, falla});
  }
  // What the app left for the CRM: the type and body of an answer, and whether the markers for a
  // wrong code or a cancelled pairing are there.
  json crm_respuesta() { return crm({"await-answer", buzon.raiz.string(), estado_crm.string()}); }

  // The link's row as stored, which shows the counters and the language that the view does not
  // carry.
  crm_local::EstadoEnlace fila() {
    auto e = dedup::en_transaccion(store.db(), [](tl_db::Conexion& c) { return crm_local::estado_en(c); });
    EXPECT_TRUE(e) << e.error();
    return e.value_or(crm_local::EstadoEnlace{});
  }
  // Returns the code the user would type into the CRM, or an empty string after reporting the
  // failure.
  std::string empezar() {
    auto v = crm_local::empezar_emparejamiento(store.db(), buzon, AHORA_EMP);
    EXPECT_TRUE(v) << v.error();
    return v && v->codigo ? *v->codigo : "";
  }
  // One round of the app's side: it looks for a greeting and for a pairing that has run out, and
  // says what it found.
  crm_local::Hallazgos paso() {
    auto h = crm_local::paso_de_emparejamiento(store.db(), buzon, llavero, AHORA_EMP);
    EXPECT_TRUE(h) << h.error();
    return h.value_or(crm_local::Hallazgos{});
  }
  std::string bitacora() const {
    return fs::exists(dir.ruta() / "e7c_bitacora.log") ? prueba::leer_archivo(dir.ruta() / "e7c_bitacora.log") : "";
  }
  crm_local::Vista ver() {
    auto v = crm_local::vista(store.db(), buzon);
    EXPECT_TRUE(v) << v.error();
    return v.value_or(crm_local::Vista{});
  }
  // Turns a success into the words "sin fallo", so that a comparison with the expected error fails
  // readably instead of reading an error that is not there.
  std::string fallo_de(const std::expected<crm_local::Vista, std::string>& r) { return r ? "sin fallo" : r.error(); }
  // A whole pairing, approved.
  std::string emparejar() {
    const auto codigo = empezar();
    crm_emparejar(codigo);
    // Approval depends on this pass: until one has seen the greeting, aprobar() answers that the
    // CRM has not greeted.
    EXPECT_TRUE(paso().saludo_llego);
    auto v = crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP);
    EXPECT_TRUE(v) << v.error();
    EXPECT_EQ(crm_respuesta()["tipo"], "aprobado");
    // The key as the CRM's side derives it from the code. Comparing it with the keychain therefore
    // checks that both sides reached the same key.
    return crm({"derive", codigo})["llave"];
  }
};

TEST_F(Emparejamiento, ACodeTypedIntoTheCrmPairsBothSidesAndUnpairingUndoesIt) {
  // The language shares the link's row. It is set first to show at the end that unpairing clears
  // the pairing and leaves this alone.
  ASSERT_TRUE(crm_local::poner_idioma(store.db(), "fr", AHORA_EMP));
  auto inicial = ver();
  EXPECT_EQ(
      inicial.a_json().dump(),
      R"({"estado":"sin_emparejar","crmInstalado":false,"crmPresenteAt":null,"codigo":null,)"
      R"("saludoPendiente":false,"conteo":{"en_espera":0,"enviadas":0,"entregadas":0},)"
      R"("seguimiento":{"recibidos":0,"listos":0,"encolados":0,"enviados":0,"omitidos":0},"apartados":0,"huella":""})");

  const auto codigo = empezar();
  ASSERT_EQ(codigo.size(), 64u);
  EXPECT_EQ(fila().estado, "esperando_codigo");
  // Nobody has typed the code yet, so a pass finds nothing and changes nothing.
  EXPECT_FALSE(paso().saludo_llego);
  crm_emparejar(codigo);
  EXPECT_TRUE(paso().saludo_llego);
  EXPECT_FALSE(paso().saludo_llego);  // told once
  const auto v = ver();
  EXPECT_TRUE(v.saludo_pendiente);
  // The code stays visible while the greeting waits for approval.
  EXPECT_EQ(v.codigo, codigo);

  // Kept to count the nonces used: the approval takes one and the unpairing another, so the row
  // ends at this value plus two. The counter is not set back when the link is undone.
  const auto nonce_antes = fila().nonce;
  auto aprobada = crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP);
  ASSERT_TRUE(aprobada) << aprobada.error();
  const auto suya = crm({"derive", codigo});
  EXPECT_EQ(aprobada->estado, "emparejado");
  EXPECT_EQ(aprobada->huella, suya["huella"]);
  EXPECT_EQ(aprobada->codigo, std::nullopt);
  const auto respuesta = crm_respuesta();
  EXPECT_EQ(respuesta["tipo"], "aprobado");
  EXPECT_EQ(respuesta["cuerpo"], (json{{"app", "tirsa-dulvo"}}));
  EXPECT_EQ(llave_en_el_llavero(), suya["llave"]);
  auto e = fila();
  // Message numbering starts from zero with each approved pairing, in both directions.
  EXPECT_EQ(e.seq_salida, 0);
  EXPECT_EQ(e.seq_entrada, 0);
  EXPECT_EQ(e.nonce, nonce_antes + 1);
  EXPECT_EQ(e.emparejado_at, std::string(AHORA_EMP));
  // The greeting is removed from the inbox once it has been approved.
  EXPECT_TRUE(enlace::nombres_en(buzon.entrada()).empty());

  auto fuera = crm_local::desemparejar(store.db(), buzon, llavero, AHORA_EMP);
  ASSERT_TRUE(fuera) << fuera.error();
  EXPECT_EQ(fuera->estado, "sin_emparejar");
  // The CRM must learn of the unpairing through the link itself, as message number 1, the first
  // after the counters were set to zero.
  const auto recogido = crm({"collect", buzon.raiz.string(), estado_crm.string()});
  ASSERT_EQ(recogido["mensajes"].size(), 1u) << recogido.dump();
  EXPECT_EQ(recogido["mensajes"][0]["tipo"], "desemparejado");
  EXPECT_EQ(recogido["mensajes"][0]["seq"], 1);
  EXPECT_EQ(llave_en_el_llavero(), "");
  e = fila();
  EXPECT_EQ(e.huella, "");
  EXPECT_EQ(e.emparejado_at, std::nullopt);
  EXPECT_EQ(e.nonce, nonce_antes + 2);
  EXPECT_EQ(e.idioma_ui, "fr");
}

TEST_F(Emparejamiento, AGreetingSealedWithAnotherCodeLeavesTheMarkerAndKeepsTheCode) {
  const auto codigo = empezar();
  crm_emparejar(codigo, "wrong-code");
  const auto h = paso();
  EXPECT_FALSE(h.saludo_llego);
  // The marker tells the CRM that the code typed there was wrong, while the app goes on waiting.
  EXPECT_TRUE(crm_respuesta()["codigo_equivocado"]);
  EXPECT_TRUE(enlace::nombres_en(buzon.entrada()).empty());  // the bad greeting is deleted
  EXPECT_EQ(ver().codigo, codigo);
  EXPECT_FALSE(ver().saludo_pendiente);
  const auto log = bitacora();
  EXPECT_NE(log.find("enlace_crm_codigo_equivocado"), std::string::npos) << log;
  // Not even the first nine characters of the code may reach the log, nor the key derived from it,
  // checked next.
  EXPECT_EQ(log.find(codigo.substr(0, 9)), std::string::npos) << log;
  EXPECT_EQ(log.find(crm({"derive", codigo})["llave"].get<std::string>()), std::string::npos) << log;
  // The right code still pairs.
  crm_emparejar(codigo);
  EXPECT_TRUE(paso().saludo_llego);

  // Starting again replaces the code: a greeting made with the first one no longer opens.
  const auto segundo = empezar();
  EXPECT_NE(segundo, codigo);
  crm_emparejar(codigo);
  EXPECT_FALSE(paso().saludo_llego);
  EXPECT_TRUE(crm_respuesta()["codigo_equivocado"]);
}

TEST_F(Emparejamiento, APairingExpiresAfterSixHundredWholeSecondsOrWhenLostByARestart) {
  empezar();
  // 600,999 ms are 600 whole seconds, and the pairing is still alive at that point.
  reloj += std::chrono::milliseconds(600'999);
  EXPECT_FALSE(paso().estado_cambio);
  EXPECT_EQ(fila().estado, "esperando_codigo");
  // One more millisecond makes 601 whole seconds, which is past the limit. The fraction is dropped
  // before comparing.
  reloj += std::chrono::milliseconds(1);
  EXPECT_TRUE(paso().estado_cambio);
  EXPECT_EQ(fila().estado, "sin_emparejar");
  EXPECT_EQ(ver().codigo, std::nullopt);
  EXPECT_TRUE(crm_respuesta()["emparejamiento_cancelado"]);

  // A pairing lost by a restart is cancelled by the first pass, without a marker when no greeting is left.
  fs::remove(buzon.salida() / "emparejamiento-cancelado");
  empezar();
  {
    // Imitates a restart: the code in memory is gone, while the stored row still says
    // "esperando_codigo".
    std::lock_guard b(crm_local::PENDIENTE.candado);
    crm_local::PENDIENTE.pendiente.reset();
  }
  EXPECT_TRUE(paso().estado_cambio);
  EXPECT_EQ(fila().estado, "sin_emparejar");
  EXPECT_FALSE(crm_respuesta()["emparejamiento_cancelado"]);
}

TEST_F(Emparejamiento, ApprovalNeedsAGreetingThatIsStillThere) {
  // Three failures are told apart in this test: no pairing begun, no greeting yet, and a greeting
  // that has disappeared.
  EXPECT_EQ(fallo_de(crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP)), "sin_emparejamiento_pendiente");
  const auto codigo = empezar();
  EXPECT_EQ(fallo_de(crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP)), "tirsa_crm_no_saludo");
  // Approving too early costs nothing; the same code goes on being valid.
  EXPECT_EQ(ver().codigo, codigo);
  // A greeting the CRM withdrew before any pass saw it leaves nothing behind.
  crm_emparejar(codigo, "withdraw");
  EXPECT_FALSE(paso().saludo_llego);
  EXPECT_FALSE(crm_respuesta()["codigo_equivocado"]);
  crm_emparejar(codigo);
  ASSERT_TRUE(paso().saludo_llego);
  // The greeting vanishes after a pass has seen it, so the app believes one is pending while its
  // file is gone.
  for (const auto& n : enlace::nombres_en(buzon.entrada())) fs::remove(buzon.entrada() / n);
  EXPECT_EQ(fallo_de(crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP)), "tirsa_crm_retiro_el_saludo");
  // The failed approval also drops the pending mark, and no key is stored, so the link is back to
  // waiting for a greeting.
  EXPECT_FALSE(ver().saludo_pendiente);
  EXPECT_EQ(llave_en_el_llavero(), "");
  // The CRM's next greeting can still be approved.
  crm_emparejar(codigo);
  EXPECT_TRUE(paso().saludo_llego);
  auto v = crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->estado, "emparejado");
}

TEST_F(Emparejamiento, RefusingFallsBackToThePairingThereWas) {
  // A first pairing refused: unpaired, and the CRM is told.
  crm_emparejar(empezar());
  paso();
  // The fourth argument is the user's decision: false refuses the greeting.
  auto r = crm_local::aprobar(store.db(), buzon, llavero, false, AHORA_EMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, "sin_emparejar");
  EXPECT_EQ(crm_respuesta()["tipo"], "rechazado");

  // A re-pairing refused while paired keeps the pairing, its key and its fingerprint.
  const auto llave = emparejar();
  // A second pairing runs on top of a finished one from here on. Until it is approved, the first
  // one's key and fingerprint must survive.
  const auto huella = fila().huella;
  crm_emparejar(empezar());
  paso();
  r = crm_local::aprobar(store.db(), buzon, llavero, false, AHORA_EMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, "emparejado");
  EXPECT_EQ(r->huella, huella);
  EXPECT_EQ(llave_en_el_llavero(), llave);

  // So does a cancelled one.
  crm_emparejar(empezar());
  // Cancelled before any pass has looked at the new greeting.
  r = crm_local::cancelar_emparejamiento(store.db(), buzon, llavero, AHORA_EMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, "emparejado");
  EXPECT_EQ(llave_en_el_llavero(), llave);
  EXPECT_TRUE(crm_respuesta()["emparejamiento_cancelado"]);
}

TEST_F(Emparejamiento, AnApprovalThatFailsPutsTheWorkingKeyBack) {
  const auto llave = emparejar();
  crm_emparejar(empezar());
  ASSERT_TRUE(paso().saludo_llego);
  // The answer cannot be written: the CRM's folder has become a link.
  fs::remove_all(buzon.salida());
  fs::create_directory_symlink(dir.ruta(), buzon.salida());
  auto r = crm_local::aprobar(store.db(), buzon, llavero, true, AHORA_EMP);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "la carpeta del enlace es un enlace simbólico");
  // The keychain holds the first pairing's key, not the one derived from the second code.
  // Otherwise the old link, which the next pass restores, would have lost its key.
  EXPECT_EQ(llave_en_el_llavero(), llave);
  // The failure leaves the row waiting; it is the following pass that settles it.
  EXPECT_EQ(fila().estado, "esperando_codigo");
  // The next pass finds no pairing in memory and falls back to the old one.
  EXPECT_TRUE(paso().estado_cambio);
  EXPECT_EQ(fila().estado, "emparejado");
}

TEST_F(Emparejamiento, UnpairingWaitsForTheNoticeAndNeverForgetsAKeyItCouldNotDelete) {
  const auto llave = emparejar();
  // The notice cannot be deposited: the link stays revoking, with its key, and the number is kept for the retry.
  fs::rename(buzon.raiz, dir.ruta() / "aparte");
  // The link leads to the very same folder, so its contents can still be reached. What stops the
  // deposit is that the path is a symbolic link.
  fs::create_directory_symlink(dir.ruta() / "aparte", buzon.raiz);
  // Two attempts give the same result: the first reserves number 1 and the second uses it again
  // instead of moving to 2.
  for (int vez = 0; vez < 2; ++vez) {
    auto r = crm_local::desemparejar(store.db(), buzon, llavero, AHORA_EMP);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->estado, "revocando");
    EXPECT_EQ(fila().seq_salida, 1);
    EXPECT_EQ(llave_en_el_llavero(), llave);
  }
  const auto log = bitacora();
  EXPECT_NE(log.find("enlace_crm_revocacion_pendiente"), std::string::npos) << log;
  EXPECT_EQ(log.find(llave), std::string::npos) << log;
  // Removes just the link, not the folder behind it, which then goes back to its place.
  fs::remove(buzon.raiz);
  fs::rename(dir.ruta() / "aparte", buzon.raiz);

  // A keychain that does not delete leaves the row as it was.
  llavero.falla_borrar = true;
  // The notice can be deposited now, but the key cannot be deleted. The error is passed on and the
  // row stays in "revocando", so the unpairing can be tried again.
  auto r = crm_local::desemparejar(store.db(), buzon, llavero, AHORA_EMP);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "llavero: sin permiso");
  EXPECT_EQ(fila().estado, "revocando");
  EXPECT_EQ(fila().seq_salida, 1);
  // The notice did go out, which shows the order of the steps: the CRM is told first and the key
  // is deleted afterwards.
  const auto recogido = crm({"collect", buzon.raiz.string(), estado_crm.string()});
  ASSERT_EQ(recogido["mensajes"].size(), 1u);
  EXPECT_EQ(recogido["mensajes"][0]["seq"], 1);

  llavero.falla_borrar = false;
  r = crm_local::desemparejar(store.db(), buzon, llavero, AHORA_EMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, "sin_emparejar");
  EXPECT_EQ(llave_en_el_llavero(), "");
  // The retry told the CRM again under the same number.
  const auto otra_vez = crm({"collect", buzon.raiz.string(), estado_crm.string()});
  // The CRM receives the notice a second time with number 1, so a repeated attempt leaves no gap
  // in the numbering.
  ASSERT_EQ(otra_vez["mensajes"].size(), 1u);
  EXPECT_EQ(otra_vez["mensajes"][0]["seq"], 1);

  // Without a key there is nothing to tell the CRM.
  r = crm_local::desemparejar(store.db(), buzon, llavero, AHORA_EMP);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(crm({"collect", buzon.raiz.string(), estado_crm.string()})["mensajes"].empty());
}

TEST_F(Emparejamiento, TheViewShowsPresenceInstallationAndSetAsideFiles) {
  // Gives the test a home of its own, so that a CRM installed on the machine does not change the
  // first answer.
  prueba::HogarTemporal hogar;
  EXPECT_FALSE(ver().crm_instalado);
  // The CRM counts as installed when its desktop entry is in the "applications" folder beside the
  // app's data folder.
  prueba::escribir(tl::data_dir().parent_path() / "applications" / "tirsa-crm.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(ver().crm_instalado);
  crm({"presence", buzon.raiz.string(), "1767225600"});
  EXPECT_EQ(ver().crm_presente_at, 1767225600u);
  prueba::escribir(buzon.raiz / "presente-tirsa-crm", "abc");
  // Content that is not a number reads as no presence, not as an error.
  EXPECT_EQ(ver().crm_presente_at, std::nullopt);
  // The ending ".rechazado" is what makes a file in the inbox count as set aside.
  prueba::escribir(buzon.entrada() / "00000000000000000001-x.enlace.rechazado", "");
  EXPECT_EQ(ver().apartados, 1u);
  // Two reservations give consecutive counters.
  const auto a = crm_local::reservar_nonce(store.db(), AHORA_EMP), b = crm_local::reservar_nonce(store.db(), AHORA_EMP);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*b, *a + 1);
}

TEST_F(Emparejamiento, ApprovalAndClosingSendAgainWhatWasNeverAcknowledged) {
  // An ASSERT inside a lambda leaves the lambda only, so after a failed statement the test itself
  // goes on.
  const auto exec = [&](std::string_view sql) {
    auto r = store.db().execute(std::string(sql), json::array());
    ASSERT_TRUE(r) << r.error();
  };
  exec(
      "INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) VALUES ('ag', 'Ana', 'claude', 1, "
      "'t', 't')");
  // One opportunity for each state: o1 waiting and without a number, o2 sent as 4 but not
  // acknowledged, o3 delivered as 5.
  for (const auto* fila :
       {"('o1', 'c1', 'en_espera', NULL)", "('o2', 'c2', 'enviada', 4)", "('o3', 'c3', 'entregada', 5)"})
    exec(std::string("INSERT INTO dulvo_crm_oportunidades (id, canal, nube_conversacion_id, agente_id, motivo, estado, "
                     "seq, turno_id, created_at, updated_at) SELECT column1, 'web', column2, 'ag', 'compra', column3, "
                     "column4, 't1', 't', 't' FROM (VALUES ") +
         fila + ")");
  // A fact about the delivered opportunity, itself sent as 6 and never acknowledged.
  exec(
      "INSERT INTO dulvo_crm_hechos (id, oportunidad_id, hecho, estado, seq, enviada_at, created_at, updated_at) "
      "VALUES ('h1', 'o3', 'pase', 'enviada', 6, 't', 't', 't')");
  // The follow-ups, installed from above, are asked for their counts and to re-queue their own rows.
  int requeridos = 0;
  // The first function supplies the "seguimiento" part of the view. The second runs whenever the
  // link sends unacknowledged work back to the queue, and here it just counts its calls.
  crm_local::instalar_seguimientos(
      {[](tl_db::Conexion&) -> std::expected<nlohmann::ordered_json, std::string> {
         return nlohmann::ordered_json{
             {"recibidos", 7}, {"listos", 0}, {"encolados", 0}, {"enviados", 0}, {"omitidos", 0}};
       },
       [&](tl_db::Conexion&) -> std::expected<void, std::string> {
         ++requeridos;
         return {};
       }});
  const auto v = ver();
  // The counts cover opportunities alone: h1 is also "enviada", and yet "enviadas" is 1.
  EXPECT_EQ(v.a_json()["conteo"].dump(), R"({"en_espera":1,"enviadas":1,"entregadas":1})");
  EXPECT_EQ(v.a_json()["seguimiento"]["recibidos"], 7);

  emparejar();
  const auto despues = store.db().select(
      "SELECT id, estado, seq FROM dulvo_crm_oportunidades UNION ALL SELECT id, estado, seq FROM dulvo_crm_hechos "
      "ORDER BY id",
      json::array());
  ASSERT_TRUE(despues) << despues.error();
  // o2 and h1 return to "en_espera" and lose their numbers, which belonged to the old numbering.
  // o3 was acknowledged, so it keeps its state and its 5.
  EXPECT_EQ(json(*despues).dump(),
            R"([{"estado":"en_espera","id":"h1","seq":null},{"estado":"en_espera","id":"o1","seq":null},)"
            R"({"estado":"en_espera","id":"o2","seq":null},{"estado":"entregada","id":"o3","seq":5}])");
  EXPECT_EQ(requeridos, 1);

  // Marks o1 as sent through the new link and not acknowledged, so that closing has something to
  // take back.
  exec("UPDATE dulvo_crm_oportunidades SET estado = 'enviada', seq = 1 WHERE id = 'o1'");
  {
    // cerrar_enlace() is called with the round's lock already held by the caller.
    std::lock_guard ronda(crm_local::RONDA);
    auto c = crm_local::cerrar_enlace(store.db(), buzon, llavero, AHORA_EMP);
    ASSERT_TRUE(c) << c.error();
  }
  // o1 joins o2 in the queue, which makes two waiting, and o3 is still delivered.
  EXPECT_EQ(ver().a_json()["conteo"].dump(), R"({"en_espera":2,"enviadas":0,"entregadas":1})");
  EXPECT_EQ(requeridos, 2);
  EXPECT_EQ(fila().estado, "sin_emparejar");
  EXPECT_EQ(llave_en_el_llavero(), "");
}

}  // namespace
