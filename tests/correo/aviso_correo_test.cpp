// Notices and reports with the stored account: the envelope is prepared once from the store, and each send goes to
// its own address over its own connection.
#include <gtest/gtest.h>

#include "src/correo/aviso_correo.h"
#include "tests/apoyo/esquema.h"
#include "tests/correo/pares.h"

namespace {

using correo::Codigo;
using correo::Seguridad;
using nlohmann::json;
using prueba_correo::Par;

// Saving and preparing share this one key, so a password stored by a test can be opened again by
// preparar().
constexpr std::string_view MAESTRA_AVISO = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* CLAVE_AVISO = "clave-del-negocio";

class AvisoCorreo : public ::testing::Test {
 protected:
  // The certificates are made once for the suite and shared through a static pointer, while each
  // test gets a store of its own.
  static void SetUpTestSuite() { certs_ = new prueba_correo::Certificados(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  std::expected<correo::Sobre, correo::Desenlace> preparar() {
    return correo::preparar_aviso_con(store_.db(),
                                      [] { return std::expected<std::string, std::string>(MAESTRA_AVISO); });
  }
  static inline prueba_correo::Certificados* certs_ = nullptr;
  prueba::StoreTemporal store_;
};

TEST_F(AvisoCorreo, APreparationFailsWithTheCodeThatSaysWhatIsMissing) {
  // The keychain is asked only once there are settings: a business without an account never reaches it.
  int pedidas = 0;
  // This key source counts its calls and always fails, which shows both whether the keychain was
  // asked and how its error travels.
  const correo::Maestra sin_llavero = [&]() -> std::expected<std::string, std::string> {
    ++pedidas;
    return std::unexpected(std::string("llavero: no hay"));
  };
  auto r = preparar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().codigo, Codigo::sinConfigurar);
  EXPECT_EQ(r.error().detalle, "");
  // The count stays at 0 because missing settings end the preparation before the key source is
  // called.
  EXPECT_EQ(correo::preparar_aviso_con(store_.db(), sin_llavero).error(), correo::Desenlace::de(Codigo::sinConfigurar));
  EXPECT_EQ(pedidas, 0);

  const auto config = prueba_correo::config_para(25, Seguridad::starttls);
  // Passing nullopt saves the settings without a password, which leads to the sinContrasena case
  // below.
  ASSERT_TRUE(correo::guardar(store_.db(), config, std::nullopt, MAESTRA_AVISO));
  // A keychain failure has the same code as missing settings; only the detail tells them apart.
  EXPECT_EQ(correo::preparar_aviso_con(store_.db(), sin_llavero).error(),
            correo::Desenlace::de(Codigo::sinConfigurar, "llavero: no hay"));
  EXPECT_EQ(pedidas, 1);
  EXPECT_EQ(preparar().error(), correo::Desenlace::de(Codigo::sinContrasena));
  ASSERT_TRUE(correo::guardar(store_.db(), config, CLAVE_AVISO, MAESTRA_AVISO));
  // The settings changed behind the settings command's back: the password belongs to the old user.
  ASSERT_TRUE(store_.db().execute("UPDATE dulvo_correo SET usuario = 'otro'", json::array()));
  // The password was saved for the previous user, so it is refused rather than sent under another
  // name.
  EXPECT_EQ(preparar().error(), correo::Desenlace::de(Codigo::otraCuenta));
}

TEST_F(AvisoCorreo, EachSendGoesToItsTrimmedLowercasedAddressWithTheEnvelopesOneDate) {
  // The client has to trust the test server's certificate. The variable must be set before the
  // sends, hence the named object that lasts for the whole test.
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_AVISO));
  ASSERT_TRUE(correo::guardar(store_.db(), prueba_correo::config_para(par.puerto(), Seguridad::tls), CLAVE_AVISO,
                              MAESTRA_AVISO));
  auto sobre = preparar();
  ASSERT_TRUE(sobre) << json(nlohmann::ordered_json(sobre.error())).dump();
  ASSERT_FALSE(sobre->fecha.empty());
  ASSERT_TRUE(correo::enviar_aviso(*sobre, "  Ana@Negocio.TEST ", "Traspaso", "texto"));
  ASSERT_TRUE(correo::enviar_reporte(*sobre, "beto@negocio.test", "Reporte", "t", "<p>h</p>"));
  // A destination that is no address fails before any connection.
  const auto malo = correo::enviar_aviso(*sobre, "nadie", "x", "y");
  ASSERT_FALSE(malo);
  // The error names the settings field avisoA, not the text that was passed.
  EXPECT_EQ(malo.error(), correo::Desenlace::falta("avisoA"));

  const auto guardados = prueba_correo::mensajes_guardados(salida.ruta());
  // Two stored messages for three calls: the bad address left nothing on the server.
  ASSERT_EQ(guardados.size(), 2u);
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "1.json"))["para"], json::array({"ana@negocio.test"}));
  EXPECT_NE(guardados[0].find("To: ana@negocio.test\r\n"), std::string::npos);
  // The date is fixed when the envelope is prepared, so both messages must carry the same one
  // however far apart they are sent.
  const std::string fecha = "Date: " + sobre->fecha + "\r\n";
  EXPECT_NE(guardados[0].find(fecha), std::string::npos);
  EXPECT_NE(guardados[1].find(fecha), std::string::npos);
  EXPECT_NE(guardados[1].find("X-Tirsa-Dulvo: reporte"), std::string::npos);
}

}  // namespace
