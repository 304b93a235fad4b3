// The e-mail client's pure rules: the outcome record, the address check, detail cleaning and secret masking, the
// account record's reading and checks, dot-stuffing and the composed messages.
#include <gtest/gtest.h>

#include "base/json_puente.h"
#include "src/correo/config.h"
#include "src/correo/desenlace.h"
#include "src/correo/mensaje.h"
#include "src/correo/sesion.h"
#include "src/nucleo/despacho.h"
#include "tests/apoyo/esquema.h"

namespace {

using correo::Codigo;
using correo::Seguridad;
using nlohmann::json;
// What the cleaning and masking functions leave in place of hidden text: one character, three
// bytes in UTF-8.
const std::string M = "\u2026";

TEST(Desenlace, EveryCodeHasItsNameAndTheRecordKeepsItsKeyOrder) {
  // A name's position here is its enumerator's numeric value: index 0 is "ok", 16 is "red", 17 is
  // "sinConfigurar". A code inserted in the middle of Codigo needs its name at the same place
  // here, and one added at the end needs its name appended, because the loop runs over this list
  // and not over the enum.
  const std::vector<std::string> nombres = {
      "ok",        "falta",        "servidorRaro", "dns",       "rechazo",       "timeout",
      "tls",       "sinStarttls",  "sinAuth",      "auth",      "sinContrasena", "otraCuenta",
      "remitente", "destinatario", "mensaje",      "protocolo", "red",           "sinConfigurar"};
  for (std::size_t i = 0; i < nombres.size(); ++i) EXPECT_EQ(correo::nombre(static_cast<Codigo>(i)), nombres[i]);
  auto d = correo::Desenlace::de(Codigo::red, "se cortó", true);
  d.envioIncierto = true;
  // Compared as text through ordered_json because plain nlohmann::json sorts its keys and would
  // hide a change of order.
  EXPECT_EQ(nlohmann::ordered_json(d).dump(),
            R"({"codigo":"red","detalle":"se cortó","campo":"","sospechaPuerto":true,"envioIncierto":true})");
  // falta() puts its argument in "campo", not in "detalle", so the interface can tell which field
  // to point at.
  EXPECT_EQ(nlohmann::ordered_json(correo::Desenlace::falta("avisoA")).dump(),
            R"({"codigo":"falta","detalle":"","campo":"avisoA","sospechaPuerto":false,"envioIncierto":false})");
}

TEST(Direccion, TheShapeCheckTakesTheSmallestAddressAndRefusesBrokenDomains) {
  // Blanks around the address are tolerated, blanks inside it are not, and the no-break space
  // counts as one. The domain needs a dot with something on both sides, so "a@bcd", "a@.bc",
  // "a@bc." and "a@b..c" all fail. Letters outside ASCII are accepted.
  const std::pair<const char*, bool> casos[] = {
      {"a@b.c", true},   {"  a@b.c\t", true},     {"a@.bc", false},   {"a@bc.", false},
      {"a@b..c", false}, {"a@b@c.d", false},      {"a b@c.d", false}, {"a@bcd", false},
      {"@bb.cc", false}, {"a@b.c\u00a0x", false}, {"a@bc", false},    {"dueño@negocio.test", true},
  };
  for (const auto& [texto, bien] : casos) EXPECT_EQ(correo::parece_correo(texto), bien) << texto;
}

TEST(Detalle, CleaningDropsAuthLinesMasksTokensJoinsAndCuts) {
  // The AUTH line and the empty line vanish before joining, so no separator is left at the end.
  EXPECT_EQ(correo::limpiar_detalle("mx.test listo\r\n\r\nAUTH PLAIN LOGIN\n"), "mx.test listo");
  EXPECT_EQ(correo::limpiar_detalle("a\nb"), "a \u00b7 b");
  // The token has 20 characters. The brackets and the comma stuck to it go with it, since the
  // whole word is replaced.
  EXPECT_EQ(correo::limpiar_detalle("clave (QUJDREVGR0hJSktMTU5P), mal"), "clave " + M + " mal");
  // The same text cut to 15 characters is too short to count as a token.
  EXPECT_EQ(correo::limpiar_detalle("ficha QUJDREVGR0hJSkt corta"), "ficha QUJDREVGR0hJSkt corta");
  // Length alone does not make a token: these words have 21 and 20 characters, but the hyphen and
  // the ñ keep them readable.
  EXPECT_EQ(correo::limpiar_detalle("abcdefghij-klmnopqrst y abcdefghijñklmnopqrs"),
            "abcdefghij-klmnopqrst y abcdefghijñklmnopqrs");
  std::string larga;
  for (int i = 0; i < 100; ++i) larga += "ab-";
  // 300 characters come in and the first 200 stay. The hyphens keep the long run from being masked
  // as a token first.
  EXPECT_EQ(correo::limpiar_detalle(larga), larga.substr(0, 200));
  EXPECT_EQ(correo::limpiar_detalle("ñ" + larga), "ñ" + larga.substr(0, 199)) << "characters, not bytes";
}

TEST(Secretos, APasswordIsMaskedEvenWhenBrokenByUpToThreeBlanksInAnyCaseBackwardsOrPercentEncoded) {
  const std::vector<std::string> s = {"hunter2"};
  EXPECT_EQ(correo::sin_secretos("clave hunter2 mal", s), "clave " + M + " mal");
  // A line feed and two spaces make three blanks, the most that may split the secret. The "!" lies
  // outside the match and stays.
  EXPECT_EQ(correo::sin_secretos("hun\n  ter2!", s), M + "!");
  // One blank more, four in all, and the text is left alone.
  EXPECT_EQ(correo::sin_secretos("hun\n   ter2", s), "hun\n   ter2");
  // Adjacent occurrences are masked one by one, so two copies give two marks.
  EXPECT_EQ(correo::sin_secretos("HUNTER2 y hunter2hunter2", s), M + " y " + M + M);
  EXPECT_EQ(correo::sin_secretos("al revés 2retnuh.", s), "al revés " + M + ".");
  EXPECT_EQ(correo::sin_secretos("cifrada %68%75%6e%74%65%72%32 ok", s), "cifrada " + M + " ok");
  // This secret mixes characters that percent-encoding changes with letters whose case and bytes
  // lie outside ASCII.
  const std::vector<std::string> rara = {"cl@ve/Ñandú&9"};
  EXPECT_EQ(correo::sin_secretos("CL@VE/ÑANDÚ&9", rara), M);
  // Only some characters are encoded here, unlike the fully encoded case above, and Ñ appears as
  // its two UTF-8 bytes, %C3%91. Both spellings have to match.
  EXPECT_EQ(correo::sin_secretos("[cl%40ve%2F%C3%91and%C3%BA%269]", rara), "[" + M + "]");
  // The reversal goes by characters: reversing bytes would break Ñ and ú and never match this
  // text.
  EXPECT_EQ(correo::sin_secretos("9&údnaÑ/ev@lc", rara), M);
  EXPECT_EQ(correo::sin_secretos("clave", rara), "clave");
  EXPECT_EQ(correo::sin_secretos("sin nada", {"", "zz"}), "sin nada");
  // The secrets are applied in turn, each to what the previous one left.
  EXPECT_EQ(correo::sin_secretos("aXb", {"X", M + "b"}), "a" + M);
}

TEST(Puntos, ALineOfOneDotIsDoubledAndEverythingElseStays) {
  // In SMTP a line holding a single dot ends the message, so without the extra dot the text after
  // it would be lost.
  EXPECT_EQ(correo::escapar_puntos("a\r\n.\r\nb\r\n"), "a\r\n..\r\nb\r\n");
  // The rule covers each line that begins with a dot, not just the lone one: ".x" becomes "..x"
  // and ".." becomes "...".
  EXPECT_EQ(correo::escapar_puntos(".x\r\n..\r\n"), "..x\r\n...\r\n");
  EXPECT_EQ(correo::escapar_puntos("a.\r\nb .\r\n"), "a.\r\nb .\r\n");
  EXPECT_EQ(correo::escapar_puntos("x\n.y"), "x\n.y") << "only CRLF ends a line";
}

correo::Config leer_config(std::string_view texto) {
  // Text that is not JSON gives no result, and JSON the reader refuses gives one with "rechazo"
  // set. Both are turned into ErrorJson, the one type the refusal cases below catch.
  const auto l = json_puente::leer(texto);
  if (!l || l->rechazo) throw despacho::ErrorJson(l ? l->rechazo->detalle : "not JSON");
  return despacho::leer<correo::Config>(l->valor);
}

TEST(Cuenta, TheRecordReadsByKeyOrAsAnArrayAndRefusesWhatItCannotTake) {
  const auto c = leer_config(
      R"({"servidor":"smtp.x.test","puerto":587,"seguridad":"starttls","usuario":"u","remitente":"a@b.cc","avisoA":"c@d.ee","otra":1})");
  // The missing "nombre" reads as empty and the unknown key "otra" is ignored.
  EXPECT_EQ(c, (correo::Config{"smtp.x.test", 587, Seguridad::starttls, "u", "a@b.cc", "", "c@d.ee"}));
  // In the array form the position decides the field, in the order of the record's members, so
  // "nombre" comes sixth, before "avisoA".
  EXPECT_EQ(leer_config(R"(["h.test",465,"tls","u","a@b.cc","N","c@d.ee"])"),
            (correo::Config{"h.test", 465, Seguridad::tls, "u", "a@b.cc", "N", "c@d.ee"}));
  // Each text is paired with a fragment that must appear in the error. 65536 is the first port
  // beyond the 16-bit range.
  const std::pair<const char*, const char*> malos[] = {
      {R"({"puerto":1,"seguridad":"tls","usuario":"u","remitente":"r","avisoA":"a"})", "missing field `servidor`"},
      {R"({"servidor":"s","puerto":65536,"seguridad":"tls","usuario":"u","remitente":"r","avisoA":"a"})",
       "up to 65535"},
      {R"({"servidor":"s","puerto":-1,"seguridad":"tls","usuario":"u","remitente":"r","avisoA":"a"})", "unsigned"},
      {R"({"servidor":"s","puerto":1,"seguridad":"ssl","usuario":"u","remitente":"r","avisoA":"a"})",
       "unknown variant `ssl`"},
      {R"({"servidor":"s","servidor":"t","puerto":1,"seguridad":"tls","usuario":"u","remitente":"r","avisoA":"a"})",
       "duplicate field `servidor`"},
  };
  for (const auto& [texto, error] : malos) {
    try {
      (void)leer_config(texto);
      ADD_FAILURE() << "read: " << texto;
    } catch (const despacho::ErrorJson& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
  }
  // Writing gives every field, the empty "nombre" included, and "seguridad" as its word. The
  // unknown key read above does not come back.
  EXPECT_EQ(nlohmann::ordered_json(c).dump(),
            R"({"servidor":"smtp.x.test","puerto":587,"seguridad":"starttls","usuario":"u","remitente":"a@b.cc",)"
            R"("nombre":"","avisoA":"c@d.ee"})");
}

TEST(Cuenta, NormalisingTrimsAndLowersAndTheCheckNamesTheFirstFaultyField) {
  const correo::Config base{" SMTP.Ñandú.test ", 587, Seguridad::starttls, " Dueño ", " A@B.CC ", " N ", " C@D.EE "};
  // The server and both addresses are trimmed and lowered, Ñ included. The user and the display
  // name are only trimmed, since their case may matter.
  EXPECT_EQ(base.normalizada(),
            (correo::Config{"smtp.ñandú.test", 587, Seguridad::starttls, "Dueño", "a@b.cc", "N", "c@d.ee"}));
  // An empty result means no fault. The record is checked here with its blanks and capitals still
  // in place, so revisar() does not need normalizada() to run first.
  EXPECT_FALSE(base.revisar());
  struct Caso {
    std::function<void(correo::Config&)> cambio;
    Codigo codigo;
    const char* campo;
  };
  // A field of blanks counts as missing, and so does port 0. A malformed address also answers
  // "falta" with its field, while a strange server has a code of its own and names no field. The
  // last case breaks two fields, and the user is reported because it is checked before "avisoA".
  const Caso casos[] = {
      {[](auto& c) { c.servidor = "  "; }, Codigo::falta, "servidor"},
      {[](auto& c) { c.servidor = "u@smtp.test"; }, Codigo::servidorRaro, ""},
      {[](auto& c) { c.servidor = "smtp.test/x"; }, Codigo::servidorRaro, ""},
      {[](auto& c) { c.puerto = 0; }, Codigo::falta, "puerto"},
      {[](auto& c) { c.usuario = ""; }, Codigo::falta, "usuario"},
      {[](auto& c) { c.remitente = "nadie"; }, Codigo::falta, "remitente"},
      {[](auto& c) { c.avisoA = "a@b"; }, Codigo::falta, "avisoA"},
      {[](auto& c) { c.usuario = "", c.avisoA = ""; }, Codigo::falta, "usuario"},
  };
  for (const auto& caso : casos) {
    // A fresh copy for each case, so that one case's fault does not reach the next.
    correo::Config c = base;
    caso.cambio(c);
    const auto d = c.revisar();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->codigo, caso.codigo);
    EXPECT_EQ(d->campo, caso.campo);
  }
}

const correo::Config CUENTA_TEXTOS{"smtp.test",           587, Seguridad::starttls, "u",
                                   "avisos@negocio.test", "",  "dueno@negocio.test"};

TEST(Composicion, TheNoticeHasItsHeadersInOrderAndABase64Body) {
  correo::Config c = CUENTA_TEXTOS;
  // An empty date leaves out the Date header altogether, and an empty name gives the bare address
  // in From. The subject keeps its encoded-word wrapping even when there is nothing in it.
  EXPECT_EQ(correo::armar_mensaje(c, "", "", ""),
            "From: avisos@negocio.test\r\nTo: dueno@negocio.test\r\nSubject: =?UTF-8?B?"
            "?=\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\nX-Tirsa-Dulvo: aviso\r\n"
            "\r\n");
  c.nombre = "Ana";
  EXPECT_EQ(correo::armar_mensaje(c, "Hola", "x", "Sun, 05 Mar 2026 14:07:09 +0000"),
            "From: =?UTF-8?B?QW5h?= <avisos@negocio.test>\r\nTo: dueno@negocio.test\r\n"
            "Subject: =?UTF-8?B?SG9sYQ==?=\r\nDate: Sun, 05 Mar 2026 14:07:09 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\nX-Tirsa-Dulvo: aviso\r\n"
            "\r\neA==\r\n");
  // A line break typed into the name or the subject stays inside the encoded word: no header can be smuggled in.
  c.nombre = "Ana\r\nBcc: x@y.z";
  const auto m = correo::armar_mensaje(c, "a\r\nBcc: x@y.z", "b", "");
  EXPECT_EQ(m.find("Bcc"), std::string::npos);
}

TEST(Composicion, BodiesAreCutIntoLinesOf76) {
  EXPECT_EQ(correo::cuerpo_base64(""), "");
  // 57 bytes are 19 groups of three, which give 76 base64 characters: exactly one full line, plus
  // its CRLF.
  const auto uno = correo::cuerpo_base64(std::string(57, 'a'));
  EXPECT_EQ(uno.size(), 78u);
  EXPECT_TRUE(uno.ends_with("\r\n"));
  // The 58th byte opens a second line of four characters, two of them padding, so the total is 76
  // + 2 + 4 + 2 = 84.
  const auto dos = correo::cuerpo_base64(std::string(58, 'a'));
  EXPECT_EQ(dos.substr(76, 2), "\r\n");
  EXPECT_EQ(dos.size(), 76u + 2 + 4 + 2);
}

TEST(Composicion, TheReportHasTwoPartsAndEndsWithTheClosingBoundary) {
  const auto m = correo::armar_mensaje_alterno(CUENTA_TEXTOS, "R", "t", "", "");
  // The boundary contains "_" and "-", which standard base64 does not use, so no line of an
  // encoded body can be taken for it.
  EXPECT_NE(m.find("Content-Type: multipart/alternative; boundary=\"=_tirsa-dulvo-reporte\"\r\n"
                   "X-Tirsa-Dulvo: reporte\r\n\r\n--=_tirsa-dulvo-reporte\r\n"),
            std::string::npos);
  // The HTML body is empty, so the closing boundary, marked by its final "--", follows the blank
  // line after the part's headers directly.
  EXPECT_TRUE(
      m.ends_with("Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  "--=_tirsa-dulvo-reporte--\r\n"));
}

TEST(Composicion, TheDateComesFromTheStoresClock) {
  prueba::StoreTemporal store;
  const auto f = correo::fecha_rfc(store.db());
  ASSERT_TRUE(f) << f.error();
  // "Www, DD Mmm YYYY HH:MM:SS +0000"
  ASSERT_EQ(f->size(), 31u) << *f;
  EXPECT_EQ(f->substr(3, 2), ", ");
  EXPECT_TRUE(f->ends_with(" +0000"));
  // SQLite's 'now' is in UTC, like the +0000 of the header, and %d is padded to two digits like
  // the day at offset 5.
  const auto hoy = store.db().select("SELECT strftime('%d', 'now') AS d", json::array());
  ASSERT_TRUE(hoy);
  EXPECT_EQ(f->substr(5, 2), (*hoy)[0]["d"].get<std::string>());
}

}  // namespace
