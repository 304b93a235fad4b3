// The four e-mail commands through the real dispatcher, with the master key of the real keychain (TL_USA_LLAVERO:
// one such program at a time), a real encrypted store and a real SMTP server.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "app/registro.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/db.h"
#include "src/nucleo/llavero.h"
#include "tests/apoyo/esquema.h"
#include "tests/correo/pares.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using prueba::PLAZO;
using prueba_correo::Par;

constexpr const char* CLAVE_CORREO = "hunter2-Correo";

// Turns either outcome into one string, so a test can compare the whole answer at once. The
// ordered JSON keeps the fields in the order they were written, which the exact comparisons below
// rely on.
std::string resumen_correo(const despacho::Respuesta& r) {
  if (!r) return "error " + r.error();
  return "ok " + std::get<nlohmann::ordered_json>(*r).dump();
}

// The window as far as quitting and the tray go.
class Ventana final : public escritorio::Anfitrion {
 public:
  void mostrar() override {}
  void esconder() override {}
  void emitir(std::string_view, const json&) override {}
  void salir(int) override {}
  bool actualizar_bandeja(const escritorio::MenuBandeja&) override { return true; }
  std::optional<escritorio::Imagen> icono() const override { return std::nullopt; }
};

class ComandosCorreo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Being static, this home outlives the whole suite, so the keychain prepared just below stays
    // in place for every test. It has to exist before llavero::preparar runs.
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
    certs_ = new prueba_correo::Certificados();
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override {
    // The empty deleter is needed because store_ owns the database; a normal shared_ptr would
    // delete it a second time.
    owner_ = std::shared_ptr<tl_db::DbOwner>(&store_.db(), [](tl_db::DbOwner*) {});
    app_.administrar(std::make_shared<db::EstadoDb>(owner_));
    app_.administrar(std::make_shared<escritorio::EstadoSalida>());
    // The window is registered under the interface type, not as Ventana, because that is the type
    // the state is declared with here.
    app_.administrar<escritorio::Anfitrion>(std::make_shared<Ventana>());
    comandos::registrar(d_);
  }
  std::string llamar(const std::string& nombre, json args) {
    return resumen_correo(prueba::llamar(d_, nombre, std::move(args)));
  }
  // The name is left out on purpose: it is optional and reads back as an empty string.
  static json config(std::uint16_t puerto, const char* seguridad = "starttls", const char* usuario = "dueno") {
    return {{"servidor", "127.0.0.1"},       {"puerto", puerto},
            {"seguridad", seguridad},        {"usuario", usuario},
            {"remitente", "a@negocio.test"}, {"avisoA", "dueno@negocio.test"}};
  }

  static inline prueba_correo::Certificados* certs_ = nullptr;
  // Members are destroyed in reverse order, so the dispatcher and the app go before the store that
  // they reach through owner_. Keep this order.
  prueba::StoreTemporal store_;
  std::shared_ptr<tl_db::DbOwner> owner_;
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(ComandosCorreo, SavingThenReadingRoundTripsAndNeverGivesThePasswordBack) {
  EXPECT_EQ(llamar("dulvo_correo_leer", json::object()),
            R"(ok {"config":null,"tieneContrasena":false,"probadoEn":""})");
  json c = config(587);
  // The host is stored trimmed and in lowercase, as the full answer below shows.
  c["servidor"] = " SMTP.Negocio.test ";
  EXPECT_EQ(llamar("dulvo_correo_guardar", {{"config", c}, {"contrasena", CLAVE_CORREO}}), "ok null");
  const std::string leido = llamar("dulvo_correo_leer", json::object());
  EXPECT_EQ(leido,
            R"(ok {"config":{"servidor":"smtp.negocio.test","puerto":587,"seguridad":"starttls","usuario":"dueno",)"
            R"("remitente":"a@negocio.test","nombre":"","avisoA":"dueno@negocio.test"},"tieneContrasena":true,)"
            R"("probadoEn":""})");
  // Both sides of instr are bytes, so this looks for the password's raw bytes inside the sealed
  // value; 0 means not found.
  const auto f = store_.db().select("SELECT instr(contrasena_sobre, CAST(? AS BLOB)) AS n FROM dulvo_correo",
                                    json::array({CLAVE_CORREO}));
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0]["n"], 0) << "the store holds no plaintext password";

  // Saved again without a password: kept for the same account, dropped for a user changed only in case.
  c["puerto"] = 465;
  // A null password means keep the stored one, and a new port does not change the account.
  EXPECT_EQ(llamar("dulvo_correo_guardar", {{"config", c}, {"contrasena", nullptr}}), "ok null");
  EXPECT_NE(llamar("dulvo_correo_leer", json::object()).find(R"("tieneContrasena":true)"), std::string::npos);
  // User names are compared exactly: "Dueno" is not "dueno", so the password goes instead of being
  // offered to another account.
  c["usuario"] = "Dueno";
  EXPECT_EQ(llamar("dulvo_correo_guardar", {{"config", c}}), "ok null");
  EXPECT_NE(llamar("dulvo_correo_leer", json::object()).find(R"("tieneContrasena":false)"), std::string::npos);

  // Forgetting removes the settings as well as the password, and the read answers as it did at the
  // start.
  EXPECT_EQ(llamar("dulvo_correo_olvidar", json::object()), "ok null");
  EXPECT_EQ(llamar("dulvo_correo_leer", json::object()),
            R"(ok {"config":null,"tieneContrasena":false,"probadoEn":""})");
}

TEST_F(ComandosCorreo, ArgumentsThatDoNotReadAsTheirTypesAreRefusedBeforeTheBodyRuns) {
  // The seguridad field accepts only its three known words, and the error lists them.
  json c = config(587, "ssl");
  EXPECT_EQ(llamar("dulvo_correo_guardar", {{"config", c}}),
            "error invalid args `config` for command `dulvo_correo_guardar`: unknown variant `ssl`, expected one of "
            "`tls`, `starttls`, `ninguna`");
  c = config(587);
  // Unlike the name, the user has no default, so a form without it never reaches the sending code.
  c.erase("usuario");
  EXPECT_EQ(llamar("dulvo_correo_probar", {{"config", c}, {"asunto", "a"}, {"cuerpo", "b"}}),
            "error invalid args `config` for command `dulvo_correo_probar`: missing field `usuario`");
  // These arguments do read as their types, so the command itself refuses them. Both the port 0
  // and the blank user are wrong, and the port is the one reported.
  EXPECT_EQ(llamar("dulvo_correo_guardar", {{"config", config(0, "tls", " ")}}),
            "error correo: falta «puerto» (falta)");
  // None of the refused calls may have left a row behind.
  EXPECT_EQ(llamar("dulvo_correo_leer", json::object()),
            R"(ok {"config":null,"tieneContrasena":false,"probadoEn":""})");
}

TEST_F(ComandosCorreo, TheTestMessageUsesTheFormsSettingsAndRecordsOnlyASuccessOfTheStoredAccount) {
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("starttls", *certs_, salida.ruta(), "dueno", CLAVE_CORREO));
  // The password is taken as JSON so that a test can pass either a text or null, where null means
  // the stored one.
  const auto probar = [&](json c, json clave) {
    return llamar("dulvo_correo_probar", {{"config", c}, {"contrasena", clave}, {"asunto", "Prueba"}, {"cuerpo", "."}});
  };
  const std::string ok = R"(ok {"codigo":"ok","detalle":"","campo":"","sospechaPuerto":false,"envioIncierto":false})";
  // Nothing stored: no password is no network at all.
  EXPECT_EQ(probar(config(par.puerto()), nullptr),
            R"(ok {"codigo":"sinContrasena","detalle":"","campo":"","sospechaPuerto":false,"envioIncierto":false})");
  // The answer alone would not prove that nothing was sent; the server's folder does.
  EXPECT_EQ(prueba_correo::mensajes_guardados(salida.ruta()).size(), 0u);
  // With a password typed in the form it delivers, and there is no stored row to mark.
  EXPECT_EQ(probar(config(par.puerto()), CLAVE_CORREO), ok);
  EXPECT_EQ(llamar("dulvo_correo_leer", json::object()),
            R"(ok {"config":null,"tieneContrasena":false,"probadoEn":""})");
  // Fixable problems are answers.
  json raro = config(par.puerto());
  // An unusable host comes back as an ok answer with a code, whereas dulvo_correo_guardar gives
  // its refusal as a command error. The interface can then show the code next to the form.
  raro["servidor"] = "u@127.0.0.1";
  EXPECT_NE(probar(raro, CLAVE_CORREO).find(R"("codigo":"servidorRaro","detalle":"","campo":"")"), std::string::npos);
  EXPECT_NE(probar(config(par.puerto(), "starttls", ""), CLAVE_CORREO)
                .find(R"("codigo":"falta","detalle":"","campo":"usuario")"),
            std::string::npos);

  // From here on there is a stored account, so a success has a row to mark.
  ASSERT_EQ(llamar("dulvo_correo_guardar", {{"config", config(par.puerto())}, {"contrasena", CLAVE_CORREO}}),
            "ok null");
  // The form's user changed but not saved: the stored password is another account's.
  EXPECT_NE(probar(config(par.puerto(), "starttls", "otro"), nullptr).find(R"("codigo":"otraCuenta")"),
            std::string::npos);
  EXPECT_NE(llamar("dulvo_correo_leer", json::object()).find(R"("probadoEn":"")"), std::string::npos);
  // The same settings as the stored ones and no typed password: this is the success that sets
  // probadoEn.
  EXPECT_EQ(probar(config(par.puerto()), nullptr), ok);
  // Drops the leading "ok " to leave plain JSON.
  const auto vista = json::parse(llamar("dulvo_correo_leer", json::object()).substr(3));
  EXPECT_EQ(vista["probadoEn"].get<std::string>().size(), 24u) << vista.dump();
  // One message came from the typed password and one from the stored one; the refused attempts in
  // between delivered nothing.
  EXPECT_EQ(prueba_correo::mensajes_guardados(salida.ruta()).size(), 2u);
}

TEST_F(ComandosCorreo, QuittingAndTheTrayAnswerWhileATestMessageAndASettingsReadWait) {
  prueba::DirTemporal dir;
  // Held by pointer so that the server can be taken down in the middle of the test.
  auto par = std::make_unique<Par>(prueba_correo::argumentos_crudo("silencio", *certs_, dir.ruta() / "registro"));
  auto prueba_envio = prueba::enviar(
      d_, "dulvo_correo_probar",
      {{"config", config(par->puerto(), "ninguna")}, {"contrasena", "x"}, {"asunto", "a"}, {"cuerpo", "b"}});
  // Waiting for the server's record makes sure the test message is already on the network before
  // the rest goes on.
  ASSERT_TRUE(prueba::esperar_hasta([&] {
    return std::filesystem::exists(dir.ruta() / "registro") && !prueba::leer_archivo(dir.ruta() / "registro").empty();
  })) << "the test message never reached the server";
  // This thread holds the store's lease, so the read waits on it.
  ASSERT_TRUE(owner_->execute("BEGIN IMMEDIATE", json::array()));
  // Gives the lease back when an ASSERT leaves the test early. After the explicit ROLLBACK further
  // down, this second one has nothing to undo, which is why its result is dropped.
  struct Soltar {
    tl_db::DbOwner& db;
    ~Soltar() { (void)db.execute("ROLLBACK", json::array()); }
  } soltar{*owner_};
  auto lectura = prueba::enviar(d_, "dulvo_correo_leer", json::object());
  // Without this wait the read might not have started yet, and the checks below would say nothing
  // about a blocked one.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return owner_->esperando() >= 1; })) << "the read never met the lease";

  auto bandeja = prueba::enviar(
      d_, "dulvo_bandeja_estado",
      {{"textos", {{"titulo", "T"}, {"estado", "E"}, {"abrir", "A"}, {"salir", "S"}}}, {"contestando", true}});
  auto cancelar = prueba::enviar(d_, "dulvo_salir_cancelar", json::object());
  // The waits are bounded, so a dispatcher stuck behind the two blocked commands fails the test
  // instead of hanging it.
  ASSERT_EQ(bandeja.wait_for(PLAZO), std::future_status::ready);
  ASSERT_EQ(cancelar.wait_for(PLAZO), std::future_status::ready);
  EXPECT_EQ(resumen_correo(bandeja.get()), "ok null");
  EXPECT_EQ(resumen_correo(cancelar.get()), "ok null");
  // Both slow commands must still be pending here. Otherwise the quick answers might have come
  // after them and not while they waited.
  EXPECT_EQ(lectura.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(prueba_envio.wait_for(0s), std::future_status::timeout);

  ASSERT_TRUE(owner_->execute("ROLLBACK", json::array()));
  // With the lease released the read completes with its normal answer: the wait cost it time but
  // no error.
  EXPECT_EQ(resumen_correo(lectura.get()), R"(ok {"config":null,"tieneContrasena":false,"probadoEn":""})");
  par.reset();  // the server goes away: the waiting test message ends at once
  EXPECT_NE(resumen_correo(prueba_envio.get()).find(R"("codigo":"red")"), std::string::npos);
}

}  // namespace
