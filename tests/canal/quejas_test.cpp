// Start-failure kinds and the child's complaints: their rendering, classification and collection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "src/canal/acompanante.h"
#include "src/canal/canal.h"
#include "src/canal/registro_wa.h"
#include "tests/apoyo/apoyo.h"

namespace {

using canal::Motivo;

// Pins the texts that start failures and a child's complaints turn into, then how those complaints
// are gathered. The first three tests run tables through functions that take a value or a string,
// with no process involved. The last two push bytes through a real pipe: a Queja drains the read
// end while the test writes to the other end. Whether that write end is already closed decides if
// leer_tras_cierre finishes at the end of the stream or gives up after a wait.
TEST(Motivo, EtiquetaYRenderizado) {
  struct Caso {
    Motivo motivo;
    std::string_view etiqueta;
    std::string depurado;
  };
  const Caso casos[] = {
      {Motivo::de(Motivo::Tipo::SinNode), "sin_node", "SinNode"},
      {Motivo::de(Motivo::Tipo::SinSidecar), "sin_sidecar", "SinSidecar"},
      {Motivo::de(Motivo::Tipo::Directorio, "no se pudo crear /x: \"sin\" permiso\\\n"), "directorio",
       R"(Directorio("no se pudo crear /x: \"sin\" permiso\\\n"))"},
      {Motivo::de(Motivo::Tipo::NoSpawnea, "No such file or directory"), "no_spawnea",
       R"(NoSpawnea("No such file or directory"))"},
      {Motivo::sin_handshake(true), "sin_handshake", "SinHandshake { publicado: true }"},
      {Motivo::sin_handshake(false), "sin_handshake", "SinHandshake { publicado: false }"},
      {Motivo::murio_al_arrancar(1), "murio_al_arrancar", "MurioAlArrancar { codigo: Some(1) }"},
      {Motivo::murio_al_arrancar(std::nullopt), "murio_al_arrancar", "MurioAlArrancar { codigo: None }"},
      {Motivo::puerto_ocupado(0), "puerto_ocupado", "PuertoOcupado { puerto: 0 }"},
      {Motivo::de(Motivo::Tipo::SinAzar), "sin_azar", "SinAzar"},
      {Motivo::de(Motivo::Tipo::SinClaveSesion), "sin_clave_sesion", "SinClaveSesion"},
  };
  for (const Caso& c : casos) {
    // The label names the kind alone, so both sin_handshake rows share one, while the debug text
    // also carries the payload, with quotes, backslashes and line feeds escaped.
    EXPECT_EQ(canal::etiqueta(c.motivo), c.etiqueta);
    EXPECT_EQ(canal::depurar(c.motivo), c.depurado);
  }
}

TEST(QuejaPublicable, ElOrdenDeLasReglasDecide) {
  struct Caso {
    std::string texto;
    std::string_view categoria;
  };
  // Several rows fit more than one rule. The first text holds both the diary complaint and "canal:
  // falta", and the diary wins; the token and key rows must likewise win over the general
  // variable_ausente. The port rule needs "canal: puerto " and "ocupado" in either order, so
  // "puerto 5000 libre" falls through to otra.
  const Caso casos[] = {
      {"", "otra"},
      {"canal: el diario de 3h no abre\ncanal: falta X", "diario_no_abre"},
      {"canal: falta el directorio de estado absoluto", "directorio_ausente"},
      {"canal: no se pudieron leer los secretos de stdin", "secretos_ilegibles"},
      {"canal: falta el token del puerto de control", "token_ausente"},
      {"canal: falta la clave de sesión", "clave_ausente"},
      {"canal: puerto 5000 ocupado", "puerto_ocupado"},
      {"algo ocupado y luego canal: puerto ", "puerto_ocupado"},
      {"canal: puerto 5000 libre", "otra"},
      {"canal: servidor de control: EACCES", "servidor_control"},
      {"canal: falta TL_CANAL_NONCE", "variable_ausente"},
      {"Error: NODE_MODULE_VERSION 108", "modulo_incompatible"},
      {"code: 'ERR_MODULE_NOT_FOUND'", "modulo_no_encontrado"},
      {"SyntaxError: Unexpected token", "sintaxis"},
      {"TypeError: x is not a function", "tipo"},
      {"canal:falta X", "otra"},
  };
  for (const Caso& c : casos) EXPECT_EQ(registro_wa::queja_publicable(c.texto).categoria, c.categoria) << c.texto;
}

TEST(QuejaPublicable, CuentaLasLineasQueNoSonSoloBlancosUnicode) {
  struct Caso {
    std::string texto;
    std::uint64_t lineas;
  };
  const Caso casos[] = {
      {"", 0},
      {"a\n\r\n  \nb", 2},
      {"uno\r\ndos\r\n", 2},
      {"a\n\u00A0\u00A0\nb", 2},                  // no-break spaces
      {"a\n\u3000\nb", 2},                        // ideographic space
      {"a\n\u2003\t\u2003\r\nb", 2},              // em spaces around a tab
      {"\u2028\u2029\n\u0085\n\u202F\u205F", 0},  // line and paragraph separators, next line, narrow spaces
      {"\u00A0x\u3000\n\u200B", 2},               // a word between spaces; a zero-width space is no white space
  };
  // For example, "a\n\r\n  \nb" splits into four lines, and the two in the middle hold nothing but
  // blanks, which leaves 2.
  for (const Caso& c : casos) EXPECT_EQ(registro_wa::queja_publicable(c.texto).lineas, c.lineas) << c.texto;
}

TEST(Queja, GuardaLosPrimeros2048BytesYCortaConReemplazo) {
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  auto q = canal::Queja::nueva();
  canal::Queja::drenar(q, tubo[0]);
  // 2,047 ASCII bytes, then a two-byte character cut by the limit, then much more.
  std::string texto = "  " + std::string(2045, 'x') + "ñ" + std::string(3000, 'y');
  ASSERT_EQ(write(tubo[1], texto.data(), texto.size()), static_cast<ssize_t>(texto.size()));
  close(tubo[1]);
  const std::string leido = q->leer_tras_cierre();
  // The two leading blanks are trimmed from the result yet count towards the limit: 2 + 2045 =
  // 2047, so byte 2048 is the first half of "ñ" and becomes U+FFFD. Had they not counted, the
  // whole "ñ" would have fitted.
  EXPECT_EQ(leido, std::string(2045, 'x') + "\xEF\xBF\xBD");
}

TEST(Queja, UnFlujoAbiertoSeLeeTras300ms) {
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  auto q = canal::Queja::nueva();
  canal::Queja::drenar(q, tubo[0]);
  ASSERT_EQ(write(tubo[1], "parcial\n", 8), 8);
  // Each read of a stream left open gives what the collector has kept by then.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return q->leer_tras_cierre() == "parcial"; }));
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(q->leer_tras_cierre(), "parcial");
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(300));
  // The write end stays open until here, because closing it earlier would end the stream and with
  // it the wait being timed.
  close(tubo[1]);
}

}  // namespace
