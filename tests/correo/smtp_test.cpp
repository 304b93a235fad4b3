// The SMTP client against real peers on this machine: Debian's aiosmtpd in plain, STARTTLS and implicit-TLS modes
// with a certificate made for the run, and a scripted peer for the misbehaviour a real server never shows.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <latch>
#include <sstream>

#include "base/base64.h"
#include "src/correo/entrega.h"
#include "src/correo/mensaje.h"
#include "tests/correo/pares.h"

namespace {

using correo::Codigo;
using correo::Seguridad;
using prueba_correo::Par;
namespace fs = std::filesystem;

// Mixes lower case, upper case, digits and symbols, so its upper-cased and reversed forms differ
// from the original and each has to be masked in its own right.
constexpr std::string_view CLAVE_SMTP = "s3creta-Clave_9";

// The certificates are shared by the whole suite, while dir_ belongs to a single test. Peers are
// started inside the tests, as each case needs its own mode or script.
class Smtp : public ::testing::Test {
 protected:
  // Constructing Certificados runs openssl twice, so it is done once for the suite. A failing
  // openssl throws here, before a test has started.
  static void SetUpTestSuite() { certs_ = new prueba_correo::Certificados(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as certs_ is null outside them.
  static const prueba_correo::Certificados& certs() { return *certs_; }
  // Trusts the run's certificate (or nothing but the system's roots), as the owner's machine trusts a real CA.
  static prueba::Entorno confiar(std::optional<fs::path> bundle) {
    // OpenSSL reads SSL_CERT_FILE for its default trusted certificates, so the client is steered
    // without a setting of its own. Tests hold the result in a local that lives through the
    // delivery.
    return prueba::Entorno("SSL_CERT_FILE", bundle ? std::optional<std::string>(bundle->string()) : std::nullopt);
  }
  prueba::DirTemporal dir_;

 private:
  static inline prueba_correo::Certificados* certs_ = nullptr;
};

// What Python's own e-mail parser makes of a saved message: the marker header, the decoded subject and sender name,
// and each text part decoded.
nlohmann::json leido_por_python(const std::string& mensaje, const fs::path& dir) {
  // The message goes through a file that Python opens in binary mode, so its line ends reach the
  // parser unchanged. The parsed fields come back as JSON on standard output.
  const fs::path f = dir / "leido.eml";
  prueba::escribir(f, mensaje);
  const auto r = prueba::correr(
      {"/usr/bin/python3", "-c",
       "import email, email.policy, json, sys\n"
       "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
       "partes = [p.get_content() for p in m.walk() if p.get_content_maintype() == 'text']\n"
       "print(json.dumps({'marca': m['X-Tirsa-Dulvo'], 'asunto': str(m['Subject']), 'de': str(m['From']),\n"
       "  'para': str(m['To']), 'tipo': m.get_content_type(), 'partes': partes, 'defectos': len(m.defects)}))\n",
       f.string()});
  // ASSERT cannot be used in a function that returns a value. If Python fails, its error text is
  // recorded here first, and parsing the empty output then throws and ends the test.
  EXPECT_EQ(r.codigo, 0) << r.errores;
  return nlohmann::json::parse(r.salida);
}

struct CasoEntrega {
  const char* nombre;
  const char* modo;
  Seguridad seguridad;
  // The AUTH mechanism the server is told to leave out. With "PLAIN" excluded the client has to
  // use LOGIN. An empty string adds no option to the command line.
  const char* excluir;
};

TEST_F(Smtp, EachSecurityModeAndMechanismDeliversAMessageThatPythonReadsWithItsDotLineIntact) {
  const CasoEntrega casos[] = {
      {"starttls y PLAIN", "starttls", Seguridad::starttls, ""},
      {"starttls y LOGIN", "starttls", Seguridad::starttls, "PLAIN"},
      {"tls implícito", "smtps", Seguridad::tls, ""},
      {"sin cifrar, AUTH en claro", "plain", Seguridad::ninguna, ""},
  };
  const auto confianza = confiar(certs().cert());
  // A line holding only "." ends an SMTP message if it is sent as it stands, and a leading dot is
  // what dot-stuffing alters. The last line adds characters outside ASCII.
  const std::string cuerpo = "Hola,\r\n.\r\n..dos puntos\r\nañadido: ünïcode\r\n";
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new folder for each case, because mensajes_guardados counts from 1.eml and would otherwise
    // pick up the previous case's message.
    prueba::DirTemporal salida;
    // The constructor returns only after the peer has announced its port, so puerto() can be used
    // at once. Declared after salida, the peer is stopped before the folder object is destroyed.
    Par par(prueba_correo::argumentos_aiosmtpd(c.modo, certs(), salida.ruta(), "dueno", std::string(CLAVE_SMTP),
                                               c.excluir));
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), c.seguridad), CLAVE_SMTP,
                                    "Aviso: ¡prueba!", cuerpo, "Sun, 05 Mar 2026 14:07:09 +0000");
    ASSERT_EQ(d.codigo, Codigo::ok) << nlohmann::ordered_json(d).dump();
    const auto guardados = prueba_correo::mensajes_guardados(salida.ruta());
    ASSERT_EQ(guardados.size(), 1u);
    const auto sobre = nlohmann::json::parse(prueba::leer_archivo(salida.ruta() / "1.json"));
    EXPECT_EQ(sobre["de"], "avisos@negocio.test");
    EXPECT_EQ(sobre["para"], nlohmann::json::array({"dueno@negocio.test"}));
    const auto m = leido_por_python(guardados[0], dir_.ruta());
    EXPECT_EQ(m["marca"], "aviso");
    EXPECT_EQ(m["asunto"], "Aviso: ¡prueba!");
    EXPECT_EQ(m["de"], "Negocio <avisos@negocio.test>");
    EXPECT_EQ(m["defectos"], 0);
    ASSERT_EQ(m["partes"].size(), 1u);
    // Python gives the text back with its line ends as written; the "." line came through the dot-stuffing.
    EXPECT_EQ(m["partes"][0], cuerpo);
  }
}

TEST_F(Smtp, AReportArrivesAsTwoAlternativesWithTheReportMarker) {
  const auto confianza = confiar(certs().cert());
  prueba::DirTemporal salida;
  Par par(prueba_correo::argumentos_aiosmtpd("smtps", certs(), salida.ruta(), "dueno", std::string(CLAVE_SMTP)));
  const auto d = correo::entregar_html(prueba_correo::config_para(par.puerto(), Seguridad::tls), CLAVE_SMTP, "Reporte",
                                       "ventas: 3", "<p>ventas: <b>3</b></p>", "");
  ASSERT_EQ(d.codigo, Codigo::ok) << nlohmann::ordered_json(d).dump();
  // at(0) throws if the server saved nothing, so an empty folder fails the test instead of being
  // read out of range.
  const auto m = leido_por_python(prueba_correo::mensajes_guardados(salida.ruta()).at(0), dir_.ruta());
  EXPECT_EQ(m["marca"], "reporte");
  EXPECT_EQ(m["tipo"], "multipart/alternative");
  // The order matters: in multipart/alternative the last part is the preferred one, so plain text
  // comes first and HTML second.
  EXPECT_EQ(m["partes"], nlohmann::json::array({"ventas: 3", "<p>ventas: <b>3</b></p>"}));
}

TEST_F(Smtp, TheServersCertificateMustBeTrustedAndNameTheServer) {
  // Shared by the three blocks on purpose, so that the count at the end covers the two refused
  // deliveries as well as the accepted one.
  prueba::DirTemporal salida;
  {
    SCOPED_TRACE("not trusted");
    // Without the run's bundle, the self-signed certificate has no trusted issuer and verification
    // must fail.
    const auto confianza = confiar(std::nullopt);
    Par par(prueba_correo::argumentos_aiosmtpd("smtps", certs(), salida.ruta()));
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::tls), "", "a", "b", "");
    EXPECT_EQ(d.codigo, Codigo::tls);
    EXPECT_NE(d.detalle.find("certificate verify failed"), std::string::npos) << d.detalle;
  }
  {
    SCOPED_TRACE("trusted, but made for another name");
    // The trusted bundle is the very certificate the server will present, so trust is settled and
    // only the name can fail: it covers otro.test, while the client connects to 127.0.0.1.
    const auto confianza = confiar(certs().cert_otro());
    auto args = prueba_correo::argumentos_aiosmtpd("starttls", certs(), salida.ruta());
    // argumentos_aiosmtpd puts in the "srv" pair, so both paths are swapped in the finished
    // arguments. Certificate and key must change together, as a key that does not match its
    // certificate cannot serve TLS.
    std::replace(args.begin(), args.end(), certs().cert().string(), certs().cert_otro().string());
    std::replace(args.begin(), args.end(), certs().llave().string(), certs().llave_otro().string());
    Par par(args);
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::starttls), "", "a", "b", "");
    EXPECT_EQ(d.codigo, Codigo::tls) << d.detalle;
  }
  {
    SCOPED_TRACE("an address checked against the certificate's IP entry");
    const auto confianza = confiar(certs().cert());
    // No credentials are given to the server, which goes with the empty password handed to
    // entregar below.
    Par par(prueba_correo::argumentos_aiosmtpd("smtps", certs(), salida.ruta()));
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::tls), "", "a", "b", "");
    EXPECT_EQ(d.codigo, Codigo::ok) << d.detalle;
  }
  EXPECT_EQ(prueba_correo::mensajes_guardados(salida.ruta()).size(), 1u) << "only the verified server got a message";
}

TEST_F(Smtp, ADnsNameIsSentAsSniAndCheckedAgainstTheCertificatesNames) {
  if (!prueba_correo::localhost_es_127()) GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 first here";
  prueba::DirTemporal salida;
  const auto confianza = confiar(certs().cert());
  {
    // The client is given "LocalHost" while the certificate says "localhost", so the comparison of
    // names must ignore case.
    Par par(prueba_correo::argumentos_aiosmtpd("smtps", certs(), salida.ruta()));
    const auto d =
        correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::tls, "LocalHost"), "", "a", "b", "");
    EXPECT_EQ(d.codigo, Codigo::ok) << d.detalle;
  }
  // From here the bundle is the "otro" certificate, which the second server also presents. Trust
  // therefore holds, and the mismatch between localhost and otro.test is the one thing left to
  // fail.
  const auto otra = confiar(certs().cert_otro());
  auto args = prueba_correo::argumentos_aiosmtpd("smtps", certs(), salida.ruta());
  std::replace(args.begin(), args.end(), certs().cert().string(), certs().cert_otro().string());
  std::replace(args.begin(), args.end(), certs().llave().string(), certs().llave_otro().string());
  Par par(args);
  const auto d =
      correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::tls, "localhost"), "", "a", "b", "");
  EXPECT_EQ(d.codigo, Codigo::tls);
  EXPECT_NE(d.detalle.find("hostname mismatch"), std::string::npos) << d.detalle;
}

TEST_F(Smtp, AServerWithoutStarttlsOrAClosedPortSuggestsTheWrongPort) {
  const auto confianza = confiar(certs().cert());
  prueba::DirTemporal salida;
  {
    Par par(prueba_correo::argumentos_aiosmtpd("plain", certs(), salida.ruta()));
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), Seguridad::starttls),
                                    std::string(CLAVE_SMTP), "a", "b", "");
    // The server answers normally but does not offer STARTTLS, so the client stops instead of
    // going on in clear. The outcome carries the port hint and an empty detail.
    EXPECT_EQ(d.codigo, Codigo::sinStarttls);
    EXPECT_TRUE(d.sospechaPuerto);
    EXPECT_EQ(d.detalle, "");
  }
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // a{} leaves the port at zero, so bind lets the system choose a free one and getsockname reads
  // it back for the delivery below.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo), 0);
  ::close(s);  // bound, never listening: nothing answers there
  const auto d = correo::entregar(prueba_correo::config_para(ntohs(a.sin_port), Seguridad::tls), "", "a", "b", "");
  // A refused connection has its own code, apart from red, which the scripted peers produce by
  // hanging up after accepting.
  EXPECT_EQ(d.codigo, Codigo::rechazo);
  EXPECT_TRUE(d.sospechaPuerto);
  EXPECT_FALSE(d.detalle.empty());
}

struct CasoCrudo {
  const char* guion;
  Seguridad seguridad;
  const char* clave;
  Codigo codigo;
  // Whether the outcome must say that the message may have been taken all the same. It is true for
  // the two peers that hang up during the data or after the final dot, and false where a 554 reply
  // settles the matter.
  bool incierto;
  bool sospecha;
  // Ten bytes are enough for the other cases. The one that hangs up during the data sets 8u << 20,
  // which is 8388608 bytes.
  std::size_t cuerpo_bytes = 10;
};

TEST_F(Smtp, MisbehavingPeersEndInTheirOwnOutcomeAndNeverKillTheProcess) {
  // The two "continuaciones" scripts sit on either side of a limit on the length of a reply: the
  // first still delivers and the second ends in protocolo. The same hang-up on connect is red in
  // clear but tls with implicit TLS, since there it interrupts the handshake.
  const CasoCrudo casos[] = {
      {"continuaciones-499", Seguridad::ninguna, "x", Codigo::ok, false, false},
      {"continuaciones-500", Seguridad::ninguna, "x", Codigo::protocolo, false, false},
      {"sin-fin-de-linea", Seguridad::ninguna, "x", Codigo::protocolo, false, false},
      {"250-pelado", Seguridad::ninguna, "", Codigo::ok, false, false},
      {"cierra-al-conectar", Seguridad::ninguna, "", Codigo::red, false, true},
      {"cierra-al-conectar", Seguridad::tls, "", Codigo::tls, false, true},
      {"cierra-tras-punto", Seguridad::ninguna, "x", Codigo::red, true, true},
      {"554-tras-punto", Seguridad::ninguna, "x", Codigo::mensaje, false, false},
      {"starttls-454", Seguridad::starttls, "x", Codigo::tls, false, false},
      // Several megabytes, so that the write is still going when the peer hangs up: EPIPE, not SIGPIPE.
      {"cierra-en-datos", Seguridad::ninguna, "x", Codigo::red, true, false, 8u << 20},
      // The reply injected before the upgrade would read as the EHLO reply over TLS and hide AUTH (sinAuth).
      {"inyeccion", Seguridad::starttls, "x", Codigo::ok, false, false},
  };
  const auto confianza = confiar(certs().cert());
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.guion) + " / " + std::string(correo::nombre(c.seguridad)));
    prueba::DirTemporal dir;
    Par par(prueba_correo::argumentos_crudo(c.guion, certs(), dir.ruta() / "registro"));
    const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), c.seguridad), c.clave, "a",
                                    std::string(c.cuerpo_bytes, 'x'), "");
    EXPECT_EQ(d.codigo, c.codigo) << nlohmann::ordered_json(d).dump();
    EXPECT_EQ(d.envioIncierto, c.incierto);
    // The port hint is left unchecked for a red outcome that is not uncertain. In this table that
    // is only "cierra-al-conectar" without TLS.
    if (c.codigo != Codigo::red || c.incierto) {
      EXPECT_EQ(d.sospechaPuerto, c.sospecha);
    }
  }
}

TEST_F(Smtp, APasswordThatAServerEchoesIsMaskedInEveryForm) {
  prueba::DirTemporal dir;
  Par par(prueba_correo::argumentos_crudo("eco-clave", certs(), dir.ruta() / "registro"));
  const auto config = prueba_correo::config_para(par.puerto(), Seguridad::ninguna);
  const auto d = correo::entregar(config, CLAVE_SMTP, "a", "b", "");
  EXPECT_EQ(d.codigo, Codigo::auth);
  // The AUTH PLAIN token is the base64 of a zero byte, the user, another zero byte and the
  // password. Each zero byte is built with std::string(1, '\0') because a literal would end at it.
  // The token is another form of the password, so it must not show up in the detail either.
  const std::string ficha =
      base64::codificar(std::string(1, '\0') + "dueno" + std::string(1, '\0') + std::string(CLAVE_SMTP));
  EXPECT_EQ(d.detalle.find(CLAVE_SMTP), std::string::npos) << d.detalle;
  EXPECT_EQ(d.detalle.find(ficha), std::string::npos) << d.detalle;
  // Only the secret is replaced by the ellipsis. The server's words around it stay, so the detail
  // still tells why the login failed.
  EXPECT_NE(d.detalle.find("credenciales \u2026 no valen"), std::string::npos) << d.detalle;
}

TEST_F(Smtp, APasswordHandedBackUpperCasedReversedOrPercentEncodedIsMaskedToo) {
  // The second password holds '@', '/', '&', a space and letters outside ASCII, which
  // percent-encoding rewrites, so its encoded form differs from the plain text.
  for (const std::string& clave : {std::string(CLAVE_SMTP), std::string("cl@ve/Ñandú&9 x")}) {
    prueba::DirTemporal dir;
    Par par(prueba_correo::argumentos_crudo("eco-formas", certs(), dir.ruta() / "registro"));
    const auto config = prueba_correo::config_para(par.puerto(), Seguridad::ninguna);
    const auto d = correo::entregar(config, clave, "a", "b", "");
    EXPECT_EQ(d.codigo, Codigo::auth);
    // Each label must be followed directly by the ellipsis, which shows that the form handed back
    // after it was masked while the label itself survived.
    for (const char* etiqueta : {"mayusculas \u2026", "reves \u2026", "bytes \u2026", "url \u2026"}) {
      EXPECT_NE(d.detalle.find(etiqueta), std::string::npos) << etiqueta << " in " << d.detalle;
    }
  }
}

TEST_F(Smtp, ASilentServerEndsInTimeoutAtTheDeadlineInClearAndInTheTlsHandshake) {
  // In clear the client is left waiting for the server's greeting, with TLS for the handshake. The
  // same deadline has to end both waits.
  for (const auto seguridad : {Seguridad::ninguna, Seguridad::tls}) {
    SCOPED_TRACE(correo::nombre(seguridad));
    prueba::DirTemporal dir;
    Par par(prueba_correo::argumentos_crudo("silencio", certs(), dir.ruta() / "registro"));
    const auto config = prueba_correo::config_para(par.puerto(), seguridad);
    // The deadline also bounds the resolution before the server is reached, which a loaded machine can take
    // hundreds of milliseconds to start, and a deadline reached there is the resolution's failure.
    const auto r = correo::entregar_o_fallar(config, "", "x\r\n", correo::Reloj::now() + std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, Codigo::timeout) << r.error().detalle;
  }
  // A deadline already past: no network at all.
  const auto r =
      correo::entregar_o_fallar(prueba_correo::config_para(1, Seguridad::ninguna), "", "x\r\n", correo::Reloj::now());
  ASSERT_FALSE(r);
  // Compares the whole outcome, not just its code, so it must equal what Desenlace::de builds from
  // timeout alone, with nothing added along the way.
  EXPECT_EQ(r.error(), correo::Desenlace::de(Codigo::timeout));
}

TEST(Resolucion, AtMostFourResolutionsRunAtOnceAndAFifthFailsAtOnce) {
  // Holds each call of lento until count_down, so the slots stay taken for as long as the test
  // needs and do not depend on timing.
  std::latch soltar(1);
  const correo::Resolutor lento =
      [&soltar](const std::string&, const std::string&) -> std::expected<std::vector<correo::Direccion>, std::string> {
    soltar.wait();
    return std::unexpected(std::string("tarde"));
  };
  // Resolutions of earlier tests in this process may still be handing their slots back.
  ASSERT_TRUE(prueba::esperar_hasta([] { return correo::RESOLVEDORES.en_curso.load() == 0; }));
  // Each waits only a moment; its thread keeps the slot until the resolver returns.
  for (int i = 0; i < 4; ++i) {
    // The deadline of 20 ms passes while the latch is closed, so the caller gives up with dns and
    // an empty detail: the resolver has not yet supplied any text.
    const auto r = correo::resolver("lento.test", 25, correo::Reloj::now() + std::chrono::milliseconds(20), lento);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().codigo, Codigo::dns);
    EXPECT_EQ(r.error().detalle, "");
  }
  // The four callers have returned, yet the count is still 4: a slot belongs to the resolver's
  // thread and not to the call that started it.
  EXPECT_EQ(correo::RESOLVEDORES.en_curso.load(), 4u);
  // The deadline is 30 seconds away and the latch is still closed, so an early failure here can
  // only come from the lack of a free slot.
  const auto quinta = correo::resolver("otro.test", 25, correo::Reloj::now() + std::chrono::seconds(30), lento);
  ASSERT_FALSE(quinta);
  EXPECT_EQ(quinta.error().codigo, Codigo::dns);
  soltar.count_down();
  // lento refers to soltar by reference, so the latch must outlive the waiting threads. This wait
  // also frees the slots that the last resolution needs.
  EXPECT_TRUE(prueba::esperar_hasta([] { return correo::RESOLVEDORES.en_curso.load() == 0; }));
  const auto error = correo::resolver(
      "x.test", 25, correo::Reloj::now() + std::chrono::seconds(30),
      [](const std::string&, const std::string&) -> std::expected<std::vector<correo::Direccion>, std::string> {
        return std::unexpected(std::string("Name or service not known"));
      });
  ASSERT_FALSE(error);
  // When the resolver itself reports an error in time, its text becomes the detail, unlike the
  // empty detail of a wait that ran out.
  EXPECT_EQ(error.error().detalle, "Name or service not known");
}

}  // namespace

namespace {

// The command lines the raw peer read, its first line ("conectado") left out.
std::vector<std::string> ordenes(const fs::path& registro) {
  // Keeps each line up to its first space, or the whole line if it has none, as with base64 lines.
  // For AUTH it adds the six characters after the verb, so "AUTH PLAIN" followed by a token gives
  // "AUTH PLAIN" and the token is dropped.
  std::vector<std::string> r;
  std::istringstream f(prueba::leer_archivo(registro));
  std::string l;
  std::getline(f, l);
  while (std::getline(f, l)) r.push_back(l.substr(0, l.find(' ')) + (l.starts_with("AUTH") ? l.substr(4, 6) : ""));
  return r;
}

struct CasoDialogo {
  const char* guion;
  Seguridad seguridad;
  const char* clave;
  Codigo codigo;
  bool sospecha;
  std::vector<std::string> ordenes;  // each command's verb (and the AUTH mechanism), base64 lines included
};

TEST_F(Smtp, TheDialogueFollowsWhatTheServerOffers) {
  // "WA==" is the body "X" in base64. In the LOGIN case "ZHVlbm8=" is the user "dueno" and "eA=="
  // the password "x". An empty password ends in sinContrasena when the server offers AUTH but
  // delivers when it does not. "solo-helo" makes the client fall back to HELO, which cannot
  // announce STARTTLS.
  const CasoDialogo casos[] = {
      // No encryption asked: STARTTLS is never sent, AUTH goes in clear.
      {"normal",
       Seguridad::ninguna,
       "x",
       Codigo::ok,
       false,
       {"EHLO", "AUTH PLAIN", "MAIL", "RCPT", "DATA", "WA==", "", ".", "QUIT"}},
      {"normal", Seguridad::ninguna, "", Codigo::sinContrasena, false, {"EHLO"}},
      {"sin-auth", Seguridad::ninguna, "x", Codigo::sinAuth, false, {"EHLO"}},
      {"sin-auth",
       Seguridad::ninguna,
       "",
       Codigo::ok,
       false,
       {"EHLO", "MAIL", "RCPT", "DATA", "WA==", "", ".", "QUIT"}},
      {"auth-igual-login",
       Seguridad::ninguna,
       "x",
       Codigo::ok,
       false,
       {"EHLO", "AUTH LOGIN", "ZHVlbm8=", "eA==", "MAIL", "RCPT", "DATA", "WA==", "", ".", "QUIT"}},
      {"auth-cram",
       Seguridad::ninguna,
       "x",
       Codigo::ok,
       false,
       {"EHLO", "AUTH PLAIN", "MAIL", "RCPT", "DATA", "WA==", "", ".", "QUIT"}},
      {"solo-helo", Seguridad::starttls, "x", Codigo::sinStarttls, true, {"EHLO", "HELO"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.guion) + " / " + std::string(correo::nombre(c.seguridad)) + " / clave «" + c.clave +
                 "»");
    prueba::DirTemporal dir;
    {
      Par par(prueba_correo::argumentos_crudo(c.guion, certs(), dir.ruta() / "registro"));
      const auto d = correo::entregar(prueba_correo::config_para(par.puerto(), c.seguridad), c.clave, "a", "X", "");
      EXPECT_EQ(d.codigo, c.codigo) << nlohmann::ordered_json(d).dump();
      EXPECT_EQ(d.sospechaPuerto, c.sospecha);
    }  // the peer is gone: its log is complete
    auto vistas = ordenes(dir.ruta() / "registro");
    // The message's header lines between DATA and its body are not the dialogue's concern.
    const auto datos = std::find(vistas.begin(), vistas.end(), "DATA");
    if (datos != vistas.end()) {
      // Erasing stops just before the body, so "WA==" stays in the list. If the body never came,
      // all that follows DATA is erased and the comparison fails, since each expected list with
      // DATA also has "WA==".
      const auto cuerpo = std::find(datos, vistas.end(), "WA==");
      vistas.erase(datos + 1, cuerpo);
    }
    // Compares the full sequence, so a command that is extra, missing or out of order fails the
    // case even if the outcome code is right.
    EXPECT_EQ(vistas, c.ordenes);
  }
}

}  // namespace
