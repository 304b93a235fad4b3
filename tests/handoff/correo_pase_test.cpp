// The e-mail notice of a hand-over through the stored account, with the master key of the real keychain
// (TL_USA_LLAVERO: one such program at a time) and a real SMTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "src/cola/derivar.h"
#include "src/correo/cuenta.h"
#include "src/handoff/avisos.h"
#include "src/nucleo/llavero.h"
#include "tests/correo/pares.h"
#include "tests/handoff/mundo_handoff.h"

namespace {

using nlohmann::json;
using prueba_handoff::AHORA;
using prueba_handoff::CLIENTE;

constexpr const char* CLAVE = "hunter2-Pase";

class CorreoDePase : public prueba_handoff::MundoHandoff {
 protected:
  static void SetUpTestSuite() {
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
    certs_ = new prueba_correo::Certificados();
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  static inline prueba_correo::Certificados* certs_ = nullptr;
};

TEST_F(CorreoDePase, ANewHandOverMailsEveryAddressAfterTheCommitAndLogsEachDelivery) {
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  prueba::DirTemporal salida;
  prueba_correo::Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE));
  auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  ASSERT_TRUE(
      correo::guardar(db(), prueba_correo::config_para(par.puerto(), correo::Seguridad::tls), CLAVE, maestra->texto));

  conversacion(CLIENTE);
  evento({.id = "e1", .conversacion = CLIENTE});
  ajustes({.correos = R"(["Ana@Negocio.test", "no es correo", "beto@negocio.test"])",
           .aviso_correo = "  Un cliente pasó a una persona  ",
           .mensaje = "Te paso"});
  const cola::Tarea tarea{{"A", CLIENTE, prueba_cola::jid_de(CLIENTE)}, std::make_shared<std::atomic<bool>>(false)};
  auto r =
      cola::derivar(db(), tarea, "t_1", {"e1"}, 0, AHORA, "agente", "pide una persona", {}, true, "", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  handoff::esperar_correos();

  const auto guardados = prueba_correo::mensajes_guardados(salida.ruta());
  ASSERT_EQ(guardados.size(), 2u);
  const std::string asunto = "Subject: =?UTF-8?B?" + base64::codificar(handoff::ASUNTO_CORREO) + "?=";
  for (const auto& m : guardados) {
    EXPECT_NE(m.find(asunto), std::string::npos) << m;
    EXPECT_NE(m.find("X-Tirsa-Dulvo: aviso"), std::string::npos);
  }
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "1.json"))["para"], json::array({"ana@negocio.test"}));
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "2.json"))["para"], json::array({"beto@negocio.test"}));
  EXPECT_EQ(veces("handoff_correo_entregado"), 2u);
  EXPECT_EQ(linea("handoff_correo_destinos_invalidos"),
            R"(evento="handoff_correo_destinos_invalidos" configurados=3 descartados=1 al_respaldo=false)");
}

TEST_F(CorreoDePase, AnUnreachableServerEndsAsOneFailureLinePerRecipient) {
  auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  // A port nobody listens on: taken from a server that has already stopped.
  std::uint16_t puerto = 0;
  {
    prueba::DirTemporal salida;
    prueba_correo::Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE));
    puerto = par.puerto();
  }
  ASSERT_TRUE(correo::guardar(db(), prueba_correo::config_para(puerto, correo::Seguridad::tls), CLAVE, maestra->texto));
  handoff::Abierto abierto;
  handoff::despachar_correo(db(), abierto, handoff::PlanDeCorreo{{"ana@negocio.test"}, "texto", 1});
  EXPECT_EQ(abierto.destinos_correo, 1u);
  handoff::esperar_correos();
  EXPECT_EQ(veces("handoff_correo_fallo"), 1u);
  EXPECT_EQ(veces("handoff_correo_entregado"), 0u);
}

}  // namespace
