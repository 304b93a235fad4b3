// The e-mail notice of a hand-over through the stored account, with the master key of the real keychain
// (TL_USA_LLAVERO: one such program at a time) and a real SMTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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
namespace fs = std::filesystem;

// Given both to the test server and to the stored account, so a login succeeds only if the
// password survives being stored and read back.
constexpr const char* CLAVE_PASE = "hunter2-Pase";

class CorreoDePase : public prueba_handoff::MundoHandoff {
 protected:
  static void SetUpTestSuite() {
    // A function-local static is built before the keychain is prepared and lasts until the process
    // ends, so the temporary home outlives every test of the suite.
    static prueba::HogarTemporal hogar_llavero;
    auto origen = llavero::preparar();
    ASSERT_TRUE(origen) << origen.error();
    certs_ = new prueba_correo::Certificados();
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // Owned by the suite: created once in SetUpTestSuite, shared by the tests and deleted in
  // TearDownTestSuite.
  static inline prueba_correo::Certificados* certs_ = nullptr;
};

TEST_F(CorreoDePase, ANewHandOverMailsEveryAddressAfterTheCommitAndLogsEachDelivery) {
  // OpenSSL reads its trusted certificates from the file named here, so it has to be set before a
  // connection is made to the server that uses the test certificate.
  const auto confianza = prueba::Entorno("SSL_CERT_FILE", certs_->cert().string());
  // Declared before the server so that it is destroyed after it; the server writes its messages
  // into this directory.
  prueba::DirTemporal salida;
  prueba_correo::Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_PASE));
  auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  // The account needs the port of a server that is already running, and the password is stored
  // with the master key from the keychain.
  ASSERT_TRUE(correo::guardar(db(), prueba_correo::config_para(par.puerto(), correo::Seguridad::tls), CLAVE_PASE,
                              maestra->texto));

  conversacion(CLIENTE);
  evento({.id = "e1", .conversacion = CLIENTE});
  ajustes({.correos = R"(["Ana@Negocio.test", "no es correo", "beto@negocio.test"])",
           .aviso_correo = "  Un cliente pasó a una persona  ",
           .mensaje = "Te paso"});
  const cola::Tarea tarea{{"A", CLIENTE, prueba_cola::jid_de(CLIENTE)}, std::make_shared<std::atomic<bool>>(false)};
  // Goes through the whole hand-over of a queued task instead of calling the mail dispatch
  // directly, so the link between the two is tested as well.
  auto r =
      cola::derivar(db(), tarea, "t_1", {"e1"}, 0, AHORA, "agente", "pide una persona", {}, true, "", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  // Deliveries are not finished when derivar returns; without this wait the files and log lines
  // below might not exist yet.
  handoff::esperar_correos();

  const auto guardados = prueba_correo::mensajes_guardados(salida.ruta());
  ASSERT_EQ(guardados.size(), 2u);
  // The subject travels as a base64 encoded word, the mail format for header text outside ASCII,
  // so the raw message has to be searched for that form.
  const std::string asunto = "Subject: =?UTF-8?B?" + base64::codificar(handoff::ASUNTO_CORREO) + "?=";
  for (const auto& m : guardados) {
    EXPECT_NE(m.find(asunto), std::string::npos) << m;
    EXPECT_NE(m.find("X-Tirsa-Dulvo: aviso"), std::string::npos);
  }
  // Each address gets a message of its own, in list order, so no recipient sees the others. The
  // capital letter of the first one is gone.
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "1.json"))["para"], json::array({"ana@negocio.test"}));
  EXPECT_EQ(json::parse(prueba::leer_archivo(salida.ruta() / "2.json"))["para"], json::array({"beto@negocio.test"}));
  EXPECT_EQ(veces("handoff_correo_entregado"), 2u);
  // Three configured and one discarded; the fallback stays off because two valid addresses remain.
  // The line gives counts and not the rejected text.
  EXPECT_EQ(linea("handoff_correo_destinos_invalidos"),
            R"(evento="handoff_correo_destinos_invalidos" configurados=3 descartados=1 al_respaldo=false)");
}

TEST_F(CorreoDePase, AnUnreachableServerEndsAsOneFailureLinePerRecipient) {
  auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  // A port nobody listens on: taken from a server that has already stopped.
  std::uint16_t puerto = 0;
  {
    // Leaving this block stops the server, so the port taken from it no longer has a listener when
    // the mail goes out.
    prueba::DirTemporal salida;
    prueba_correo::Par par(prueba_correo::argumentos_aiosmtpd("smtps", *certs_, salida.ruta(), "dueno", CLAVE_PASE));
    puerto = par.puerto();
  }
  ASSERT_TRUE(
      correo::guardar(db(), prueba_correo::config_para(puerto, correo::Seguridad::tls), CLAVE_PASE, maestra->texto));
  handoff::Abierto abierto;
  handoff::despachar_correo(db(), abierto, handoff::PlanDeCorreo{{"ana@negocio.test"}, "texto", 1});
  // Counts recipients handed over for sending, not deliveries: it is already 1 although the
  // attempt is bound to fail.
  EXPECT_EQ(abierto.destinos_correo, 1u);
  handoff::esperar_correos();
  EXPECT_EQ(veces("handoff_correo_fallo"), 1u);
  EXPECT_EQ(veces("handoff_correo_entregado"), 0u);
}

// The quitting program of the test below, run as a program of its own: five hand-overs' e-mails queued on a server
// that never answers, one of them already held there, and the program ends as a quit ends it.
TEST_F(CorreoDePase, ProgramaQueSaleConAvisosRetenidos) {
  const char* puerto = std::getenv("TL_PRUEBA_SALIDA_PUERTO");
  const char* registro = std::getenv("TL_PRUEBA_SALIDA_REGISTRO");
  const char* marca = std::getenv("TL_PRUEBA_SALIDA_MARCA");
  // In an ordinary run of the suite these variables are absent and the test skips itself; only the
  // child process started below has them.
  if (puerto == nullptr || registro == nullptr || marca == nullptr) {
    GTEST_SKIP() << "run only by QuittingDoesNotWaitForNoticeEmailsHeldByASlowServer";
  }
  auto maestra = llavero::clave_maestra();
  ASSERT_TRUE(maestra) << maestra.error();
  ASSERT_TRUE(correo::guardar(
      db(), prueba_correo::config_para(static_cast<std::uint16_t>(std::atoi(puerto)), correo::Seguridad::tls),
      CLAVE_PASE, maestra->texto));
  for (int i = 0; i < 5; ++i) {
    handoff::Abierto abierto;
    handoff::despachar_correo(db(), abierto, handoff::PlanDeCorreo{{"ana@negocio.test"}, "texto", 1});
    ASSERT_EQ(abierto.destinos_correo, 1u);
  }
  // Without a connection already held by the server, the program could end before any mail was in
  // progress and the test would prove nothing.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return prueba::leer_archivo(registro).contains("conectado"); }));
  // Written last, so the parent knows that only the exit remains. There is deliberately no call to
  // esperar_correos here.
  prueba::escribir(marca, "saliendo");
}

TEST_F(CorreoDePase, QuittingDoesNotWaitForNoticeEmailsHeldByASlowServer) {
  prueba::DirTemporal dir;
  prueba_correo::Par par(prueba_correo::argumentos_crudo("silencio", *certs_, dir.ruta() / "registro"));
  // On Linux this link names the running executable, so the child is the same test binary with a
  // filter for a single test.
  const std::string programa = fs::read_symlink("/proc/self/exe").string();
  const std::string filtro = "--gtest_filter=CorreoDePase.ProgramaQueSaleConAvisosRetenidos";
  std::vector<std::string> entorno = {"TL_PRUEBA_SALIDA_PUERTO=" + std::to_string(par.puerto()),
                                      "TL_PRUEBA_SALIDA_REGISTRO=" + (dir.ruta() / "registro").string(),
                                      "TL_PRUEBA_SALIDA_MARCA=" + (dir.ruta() / "marca").string()};
  // The inherited variables are added after the three of this test, so a lookup that takes the
  // first match finds these.
  for (char** e = environ; *e != nullptr; ++e) entorno.emplace_back(*e);
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, because growing the vector could move the
  // strings and leave them dangling.
  for (auto& e : entorno) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(programa.c_str()), const_cast<char*>(filtro.c_str()), nullptr};
  // All arguments are built before the fork, so the child has only execve and _exit left to call,
  // which is safe even if other threads held locks at that moment.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int estado = 0;
  bool terminado = false;
  // Remembers the end of the child, because waitpid can collect it only once; a later call would
  // no longer return its pid.
  const auto termino = [&] {
    if (!terminado) terminado = ::waitpid(pid, &estado, WNOHANG) == pid;
    return terminado;
  };
  // Up to the moment it quits: its start, the notices queued, one held by the server.
  EXPECT_TRUE(prueba::esperar_hasta([&] { return fs::exists(dir.ruta() / "marca") || termino(); }));
  // Each held notice would keep it for up to 45 s per recipient; quitting has a few seconds of its own.
  const bool a_tiempo = prueba::esperar_hasta(termino, std::chrono::seconds(10));
  // A child that is still running is killed and collected, so that it does not outlive the test.
  if (!a_tiempo) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &estado, 0);
  }
  EXPECT_TRUE(a_tiempo) << "the program still waited for its notice e-mails";
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  // A skipped test also exits with 0, so the mark is what proves that the child really queued its
  // notices.
  EXPECT_TRUE(fs::exists(dir.ruta() / "marca"));
}

}  // namespace
