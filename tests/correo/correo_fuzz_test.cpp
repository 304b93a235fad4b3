// Fuzzing of the e-mail client's readers of outside input for a fixed time (TL_FUZZ_SEGUNDOS, default 3) from a
// fixed seed (TL_FUZZ_SEMILLA): the SMTP reply reader over a real socket, and the account record as the interface
// sends it. Every input must leave them standing with their invariants.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/correo/config.h"
#include "src/correo/sesion.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/fuzz.h"

namespace {

using correo::Codigo;

// The session is given this list to hide, and the test then looks for each entry in everything it
// returns.
const std::vector<std::string> SECRETOS = {"hunter2", "aHVudGVyMg==", "AGT6TK4fAHx8boIownC="};

// Starting points include bare LF line ends, codes without text, and a secret split by a line
// break.
const std::vector<std::string> RESPUESTAS = {
    "220 mx.test ESMTP\r\n", "250-mx.test\r\n250-AUTH PLAIN LOGIN\r\n250-STARTTLS\r\n250 8BITMIME\r\n",
    "250\r\n354 go\r\n",     "535-5.7.8 hunter2\r\n535 5.7.8 ficha (aHVudGVyMg==)\r\n",
    "250-a\n250-b\n250 c\n", "hun\r\n  ter2\r\n",
};

TEST(CorreoFuzz, TheReplyReaderKeepsItsLimitsAndNeverShowsASecret) {
  prueba::CorridaFuzz corrida(3, 20261230);
  const prueba::Mutador mutar({"\r\n", "\n", "250-", "250 ", "-", " ", "\xff", "hunter2", "hun\n ter2", "\u2026",
                               std::string(1, '\0'), std::string(600, '-'), std::string(3000, 'x')},
                              RESPUESTAS, 12'000);
  std::string entrada;
  long vueltas = 0;
  while (corrida.sigue()) {
    // Every 40 rounds the input starts again from a sample; in between, each mutation builds on
    // the previous one, so inputs drift far without losing the shape of a reply for good.
    if (vueltas++ % 40 == 0) entrada = RESPUESTAS[corrida.azar() % RESPUESTAS.size()];
    entrada = mutar(corrida.azar, entrada);
    int par[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
    // The whole input is sent before anyone reads, so it has to fit in the socket's buffer; the
    // 12,000 limit keeps it small. The writing end is then closed, so the reader meets the end of
    // the stream instead of waiting for more.
    ASSERT_EQ(::send(par[1], entrada.data(), entrada.size(), MSG_NOSIGNAL), static_cast<ssize_t>(entrada.size()));
    ::close(par[1]);
    correo::Sesion sesion(correo::Cano{par[0]}, correo::Reloj::now() + std::chrono::seconds(10), SECRETOS, true);
    // One input can hold many replies. The loop reads on until an error, and the bound keeps a
    // reader that never fails from running forever.
    for (int i = 0; i < 1000; ++i) {
      auto r = sesion.leer_respuesta();
      if (!r) {
        const auto& d = r.error();
        EXPECT_TRUE(d.codigo == Codigo::protocolo || d.codigo == Codigo::red) << correo::nombre(d.codigo);
        // The limit is in code points, not bytes, hence the decoding.
        EXPECT_LE(utf8::decodificar(d.detalle).size(), 200u);
        for (const auto& s : SECRETOS) EXPECT_EQ(d.detalle.find(s), std::string::npos) << d.detalle;
        break;
      }
      EXPECT_LE(r->codigo, 999);
      EXPECT_TRUE(utf8::valido(r->texto));
      // At most 499 line breaks means at most 500 lines in one reply.
      EXPECT_LE(std::count(r->texto.begin(), r->texto.end(), '\n'), 499);
      for (const auto& s : SECRETOS) EXPECT_EQ(r->texto.find(s), std::string::npos) << r->texto;
    }
    // Stops at the first bad input and prints the seed with it, so the run can be repeated.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(entrada);
      return;
    }
  }
}

// The samples cover the object form, the positional array form, and a record without a name that
// has spaces, capitals and a non-ASCII host.
const std::vector<std::string> CUENTAS = {
    R"({"servidor":"smtp.x.test","puerto":587,"seguridad":"starttls","usuario":"u","remitente":"a@b.cc","nombre":"N","avisoA":"c@d.ee"})",
    R"(["h.test",465,"tls","u","a@b.cc","N","c@d.ee"])",
    R"({"servidor":" SMTP.Ñ.test ","puerto":25,"seguridad":"ninguna","usuario":" u ","remitente":"A@B.CC","avisoA":"x"})",
};

TEST(CorreoFuzz, TheAccountRecordReadsOrIsRefusedAndWhatReadsRoundTrips) {
  prueba::CorridaFuzz corrida(3, 20261231);
  const prueba::Mutador mutar({"\"puerto\":", "65535", "65536", "-1", "1.5", "\"tls\"", "\"ssl\"", "null", "[", "]",
                               "{", "}", ",", "\"servidor\":\"a\"", "\"nombre\":1", "\\u0000", "\u00a0", "@", "."},
                              CUENTAS, 2'000);
  std::string texto;
  long vueltas = 0;
  while (corrida.sigue()) {
    if (vueltas++ % 40 == 0) texto = CUENTAS[corrida.azar() % CUENTAS.size()];
    texto = mutar(corrida.azar, texto);
    const auto l = json_puente::leer(texto);
    // Text that is not acceptable JSON is a valid outcome; only what parses goes on to the record.
    if (!l || l->rechazo) continue;
    correo::Config c;
    try {
      c = despacho::leer<correo::Config>(l->valor);
    } catch (const despacho::ErrorJson&) {
      continue;
    }
    const correo::Config n = c.normalizada();
    // Normalizing twice must equal normalizing once, or a record would change each time it is
    // saved.
    EXPECT_EQ(n.normalizada(), n);
    const auto revisada = n.revisar();
    if (revisada) {
      EXPECT_TRUE(revisada->codigo == Codigo::falta || revisada->codigo == Codigo::servidorRaro);
    } else {
      EXPECT_TRUE(correo::parece_correo(n.remitente) && correo::parece_correo(n.avisoA));
    }
    // The replace handler is needed because the default one throws on invalid UTF-8, which
    // mutation can produce.
    const auto escrito = nlohmann::ordered_json(c).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto releido = json_puente::leer(escrito);
    ASSERT_TRUE(releido && !releido->rechazo);
    // Replaced bytes cannot come back equal, so the exact round trip is asked only of valid input.
    if (utf8::valido(texto)) {
      EXPECT_EQ(despacho::leer<correo::Config>(releido->valor), c);
    }
    // The detail cleaner gets the raw mutated text, whether or not it made a usable account.
    const std::string limpio = correo::limpiar_detalle(texto);
    EXPECT_EQ(limpio.find('\n'), std::string::npos);
    EXPECT_LE(utf8::decodificar(limpio).size(), 200u);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << corrida.semilla << ", input " << testing::PrintToString(texto);
      return;
    }
  }
}

}  // namespace
