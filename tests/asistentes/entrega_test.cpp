// A report taken to its destinations: e-mails through the program's SMTP client to the real aiosmtpd on 127.0.0.1
// with STARTTLS, read back with Python's email module, and WhatsApp notices queued in the outbox of a real store, once
// per run.
#include "src/asistentes/entrega.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/utf8.h"
#include "tests/apoyo/esquema.h"
#include "tests/correo/pares.h"

namespace {

// A fixture holds a temporary store with one agent, a skill without destinations and a finished
// report, and hands them to reportes::entregar_con. A test fills the destination lists, starts the
// mail server if it needs an account, and calls entregar. It then compares the returned deliveries
// and failures with what the server saved and what the outbox holds. The mail account is saved and
// read with the same master key, so con_servidor has to run before entregar for mail to go out.
constexpr std::string_view MAESTRA_ENTREGA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr const char* CLAVE_SMTP_ENTREGA = "clave-del-negocio";
const reportes::Fecha DESDE_ENTREGA{2024, 5, 1};
const reportes::Fecha HASTA_ENTREGA{2024, 5, 7};
// The e-mail subject and the WhatsApp notice both carry this text, so it must change together with
// the two dates above.
const std::string DETALLE_CR = "2024-05-01 – 2024-05-07 · hora de Costa Rica (UTC−6)";

// Subject, content types and the decoded parts of a saved message, as a mail reader sees them.
nlohmann::json correo_leido(const std::filesystem::path& eml) {
  // The default policy makes Python decode encoded headers and bodies, so the tests compare plain
  // text. The path travels as an argument and needs no quoting inside the script.
  const auto r = prueba::correr({"python3", "-c",
                                 "import sys, json, email, email.policy\n"
                                 "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), "
                                 "policy=email.policy.default)\n"
                                 "print(json.dumps({'asunto': str(m['subject']), 'tipo': m.get_content_type(), "
                                 "'partes': [[p.get_content_type(), p.get_content()] for p in m.iter_parts()]}))",
                                 eml.string()});
  EXPECT_EQ(r.codigo, 0) << r.errores;
  // With exceptions turned off, unreadable output gives a discarded value; callers check is_object
  // before they index it.
  return nlohmann::json::parse(r.salida, nullptr, false);
}

}  // namespace

class EntregaDeReporte : public ::testing::Test {
 protected:
  // Runs once before the first fixture is built, which matters because the member confianza_ reads
  // certs_ during construction.
  static void SetUpTestSuite() { certs_ = new prueba_correo::Certificados(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  EntregaDeReporte() {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(
        store_.db().execute("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at) "
                            "VALUES ('a1','Panadería Lirio','claude',1,'h','h')",
                            nlohmann::json::array()));
    skill_.nombre = "Ventas";
    skill_.zona_iana = "America/Costa_Rica";
    // Both lists are JSON text. They start empty, so a test reaches only the channels it fills in.
    skill_.destino_email = "[]";
    skill_.destino_whatsapp = "[]";
  }
  // The account on the test's server, STARTTLS on a plain port.
  void con_servidor() {
    // The server comes first because the account saved next needs its port. Both sides get the
    // same password.
    par_.emplace(prueba_correo::argumentos_aiosmtpd("starttls", *certs_, salida_.ruta(), "dueno", CLAVE_SMTP_ENTREGA));
    ASSERT_TRUE(correo::guardar(store_.db(), prueba_correo::config_para(par_->puerto(), correo::Seguridad::starttls),
                                CLAVE_SMTP_ENTREGA, MAESTRA_ENTREGA));
  }
  // The key identifies the run: calling again with the same one repeats that run, and another key
  // makes a new run. The time passed at the end stays the same in both cases.
  reportes::Entrega entregar(const std::string& clave = "reporte:r1:2024-05-08T06:00:00.000Z") {
    return reportes::entregar_con(
        [this] {
          return correo::preparar_aviso_con(store_.db(),
                                            [] { return std::expected<std::string, std::string>(MAESTRA_ENTREGA); });
        },
        store_.db(), "a1", skill_, generado_, DESDE_ENTREGA, HASTA_ENTREGA, clave, "2024-05-08T06:00:00.000Z");
  }
  // Expects a query that gives one row with a number in its first column. A failed query returns
  // -1, which no count can equal.
  std::int64_t cuenta(const std::string& sql) {
    const auto f = store_.db().select(sql, nlohmann::json::array());
    EXPECT_TRUE(f) << sql;
    return f ? (*f)[0].begin()->get<std::int64_t>() : -1;
  }

  static inline prueba_correo::Certificados* certs_ = nullptr;
  prueba::StoreTemporal store_;
  prueba::DirTemporal salida_;
  // Stays empty in tests that need no mail server, and the store then has no mail account.
  std::optional<prueba_correo::Par> par_;
  // OpenSSL reads its trusted certificates from the file named by this variable, so the client can
  // verify the test server's own certificate.
  const prueba::Entorno confianza_{"SSL_CERT_FILE", certs_->cert().string()};
  reportes::Skill skill_;
  // The heading, bold text and table give each output format something to convert, and the tests
  // look for the results.
  reportes::Reporte generado_{"## Resumen\n\nVendimos **mucho**.\n\n| Día | Pedidos |\n|---|---|\n| lunes | 3 |", 0};
};

TEST_F(EntregaDeReporte, EachAddressGetsOneHtmlMessageWithTheMarkdownAsItsPlainAlternative) {
  con_servidor();
  ASSERT_TRUE(
      store_.db().execute("INSERT INTO dulvo_cuenta (id, nombre, email, empresa, created_at, updated_at) "
                          "VALUES ('local', 'Dueña', 'd@negocio.test', 'Panadería Lirio', 'h', 'h')",
                          nlohmann::json::array()));
  // The first address has outer spaces and capitals; it must be delivered trimmed and in lower
  // case.
  skill_.destino_email = R"([" Ana@Negocio.test ", "beto@negocio.test"])";
  const auto r = entregar();
  EXPECT_EQ(r.entregado_a, (std::vector<std::string>{"correo:ana@negocio.test", "correo:beto@negocio.test"}));
  EXPECT_TRUE(r.fallos.empty());
  ASSERT_EQ(prueba_correo::mensajes_guardados(salida_.ruta()).size(), 2U);
  for (const char* eml : {"1.eml", "2.eml"}) {
    const auto m = correo_leido(salida_.ruta() / eml);
    ASSERT_TRUE(m.is_object()) << eml;
    EXPECT_EQ(m["asunto"], "Ventas — " + DETALLE_CR);
    EXPECT_EQ(m["tipo"], "multipart/alternative");
    ASSERT_EQ(m["partes"].size(), 2U);
    EXPECT_EQ(m["partes"][0][0], "text/plain");
    // The plain part must equal the Markdown source, apart from whitespace at its ends.
    EXPECT_EQ(nlohmann::json(utf8::recortar(m["partes"][0][1].get<std::string>())), generado_.texto);
    EXPECT_EQ(m["partes"][1][0], "text/html");
    const std::string html = m["partes"][1][1];
    for (const std::string pieza :
         {"Panadería Lirio", "Ventas", "hora de Costa Rica", "<table", "<strong>mucho</strong>", "2024-05-07"})
      EXPECT_NE(html.find(pieza), std::string::npos) << pieza;
  }
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 0);
}

TEST_F(EntregaDeReporte, UnusableAndSurplusDestinationsAreCountedAndTheRestStillTried) {
  con_servidor();
  std::string doce = "[";
  // Only the first item goes without a leading comma, which keeps the result a valid JSON list.
  for (int i = 1; i <= 12; ++i) doce += (i > 1 ? ",\"c" : "\"c") + std::to_string(i) + "@negocio.test\"";
  doce += "]";
  // In the first case both spellings are one address after trimming and lowering, so the
  // duplicate, the bare word and the number make three invalid entries. Text that is not a JSON
  // list gives neither deliveries nor failures.
  const struct {
    std::string lista;
    std::vector<std::string> entregado_a;
    std::vector<std::string> fallos;
  } casos[] = {
      {R"([" A@x.test ", "a@x.test", "palabra", 7])", {"correo:a@x.test"}, {"correo: 3 destino(s) inválido(s)"}},
      {"no es json", {}, {}},
      {R"({"a": "a@x.test"})", {}, {}},
      {doce, {}, {"correo: 2 destino(s) más allá del tope"}},
  };
  // The server's folder keeps the messages of earlier cases, so the expected total accumulates: 1,
  // 1, 1 and then 11.
  std::size_t enviados = 0;
  for (const auto& c : casos) {
    skill_.destino_email = c.lista;
    const auto r = entregar();
    auto esperado = c.entregado_a;
    // The limit is ten, so c1 to c10 are delivered and the last two of the twelve are reported as
    // surplus.
    if (c.lista == doce)
      for (int i = 1; i <= 10; ++i) esperado.push_back("correo:c" + std::to_string(i) + "@negocio.test");
    EXPECT_EQ(r.entregado_a, esperado) << c.lista;
    EXPECT_EQ(r.fallos, c.fallos) << c.lista;
    enviados += esperado.size();
    EXPECT_EQ(prueba_correo::mensajes_guardados(salida_.ruta()).size(), enviados) << c.lista;
  }
}

TEST_F(EntregaDeReporte, WithoutAnAccountTheWhatsappPartStillRunsOncePerRun) {
  skill_.destino_email = R"(["ana@negocio.test"])";
  // Reduced to digits, the first number equals the second, so one notice is queued and the repeat
  // counts as invalid.
  skill_.destino_whatsapp = R"(["+506 8888 1111", "50688881111"])";
  const auto r = entregar();
  EXPECT_EQ(r.entregado_a, std::vector<std::string>{"whatsapp:50688881111:encolado"});
  EXPECT_EQ(r.fallos, (std::vector<std::string>{"correo: sinConfigurar", "whatsapp: 1 destino(s) inválido(s)"}));
  // The joins follow the outbox row to its conversation, contact and messages; a single result row
  // means the notice made one message in one conversation.
  const auto filas = store_.db().select(
      "SELECT c.status, k.name, m.content FROM dulvo_outbox o JOIN dulvo_conversaciones c ON c.id = o.conversacion_id "
      "JOIN dulvo_contactos k ON k.id = c.contacto_id JOIN dulvo_mensajes m ON m.conversacion_id = c.id",
      nlohmann::json::array());
  ASSERT_TRUE(filas) << filas.error();
  ASSERT_EQ(filas->size(), 1U);
  EXPECT_EQ((*filas)[0]["status"], "aviso");
  EXPECT_EQ((*filas)[0]["name"], "Reportes de Orvia");
  EXPECT_TRUE((*filas)[0]["content"].get<std::string>().starts_with("📊 *Ventas* · " + DETALLE_CR + "\n\n*Resumen*"))
      << (*filas)[0]["content"];

  // The same run again adopts its notice; another run queues one more.
  EXPECT_EQ(entregar().entregado_a, std::vector<std::string>{"whatsapp:50688881111:encolado"});
  // The repeated call reports the notice as queued again, yet the outbox still has one row.
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 1);
  // Recipient and text are unchanged here, so the new key alone causes the second row.
  entregar("reporte:r1:2024-05-09T06:00:00.000Z");
  EXPECT_EQ(cuenta("SELECT count(*) FROM dulvo_outbox"), 2);
}

TEST_F(EntregaDeReporte, AnUnknownZoneSaysLocalTimeAndALineBreakInTheNameStaysInTheSubject) {
  con_servidor();
  skill_.zona_iana = "Marte/Olimpo";
  // Written raw into the header, this line break would end the subject and start a Bcc header.
  skill_.nombre = "Ventas\r\nBcc: otro@x.test";
  skill_.destino_email = R"(["ana@negocio.test"])";
  EXPECT_EQ(reportes::detalle_de(skill_, DESDE_ENTREGA, HASTA_ENTREGA),
            "2024-05-01 – 2024-05-07 · hora local del negocio");
  ASSERT_EQ(entregar().entregado_a, std::vector<std::string>{"correo:ana@negocio.test"});
  const std::string crudo = prueba_correo::mensajes_guardados(salida_.ruta()).at(0);
  // The search runs on the raw message, where an injected header would stand at the start of a
  // line.
  EXPECT_EQ(crudo.find("\nBcc:"), std::string::npos);
  // The recipients recorded by the server are checked as well, since a hidden copy need not show
  // in the message text.
  const auto para = nlohmann::json::parse(prueba::leer_archivo(salida_.ruta() / "1.json"))["para"];
  EXPECT_EQ(para, nlohmann::json::array({"ana@negocio.test"}));
}

// The e-mail as a mail client shows it: its HTML part rendered by Debian's Chromium headless, kept as a picture in
// TL_CAPTURAS (else the test's folder) for a person to look at.
TEST_F(EntregaDeReporte, TheHtmlPartRendersToAPicture) {
  con_servidor();
  skill_.destino_email = R"(["ana@negocio.test"])";
  generado_.texto =
      "## Resumen\n\nVendimos **mucho** esta semana.\n\n- Pan: 120\n- Café: 80\n\n| Día | Pedidos |\n"
      "|---|---|\n| lunes | 3 |\n| martes | 9 |";
  ASSERT_EQ(entregar().entregado_a.size(), 1U);
  const auto m = correo_leido(salida_.ruta() / "1.eml");
  ASSERT_TRUE(m.is_object());
  const char* capturas = std::getenv("TL_CAPTURAS");
  const std::filesystem::path dir = capturas != nullptr ? std::filesystem::path(capturas) : salida_.ruta();
  std::filesystem::create_directories(dir);
  const auto html = salida_.ruta() / "reporte.html";
  // Index 1 is the HTML alternative; Chromium needs it as a file to open.
  prueba::dejar(html, m["partes"][1][1].get<std::string>());
  const auto png = dir / "reporte-correo.png";
  const auto r = prueba::correr({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                 "--window-size=720,900", "--screenshot=" + png.string(), "file://" + html.string()});
  ASSERT_EQ(r.codigo, 0) << r.errores;
  ASSERT_TRUE(std::filesystem::exists(png));
  // The exit code and the file's existence say nothing about its content, so a minimum size rules
  // out a nearly empty picture.
  EXPECT_GT(std::filesystem::file_size(png), 10'000U);
}
