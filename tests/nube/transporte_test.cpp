// The curl transport against the fake cloud over real TLS, and against small stand-ins for curl where only a
// misbehaving curl shows the fault (no status line, an early exit).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/nube/origenes.h"
#include "src/nube/transporte.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Most tests send nube::http to the fake and read back what it recorded. Others call
// nube::costura::usar to replace the curl program or the CA; a call gives the whole setting, so a
// test that replaces the program and still has to reach the fake passes its CA again.
class NubeTransporte : public prueba::ConNubeFalsa {
 protected:
  std::string api() const { return nube_->origenes().api; }
  // A bearer the fake's API accepts.
  nube::Cabeceras portador() const {
    // Mints a new session on each call, so a test that compares the header later must keep the
    // value it sent.
    return {{"Authorization", "Bearer " + nube_->sesion("u-1")["access_token"].get<std::string>()}};
  }
  // A stand-in for curl: a shell script in a folder of the test's own.
  std::string curl_falso(const std::string& cuerpo) {
    const auto ruta = dir_.ruta() / "curl";
    // The script is run directly as a program, so it needs the execute permission as well as its
    // first line.
    prueba::escribir(ruta, "#!/bin/sh\n" + cuerpo, fs::perms(0755));
    return ruta.string();
  }

  prueba::DirTemporal dir_;
};

TEST(NubeCitar, EscapesWhatWouldEndOrBendAConfigValueAndKeepsEverythingElse) {
  // Quote, backslash, line feed and carriage return are escaped, since each could end the value or
  // its line in curl's config. A tab and letters beyond ASCII pass unchanged.
  const std::pair<std::string, std::string> casos[] = {
      {"", R"("")"},
      {"a\"b\\c\nd\te", "\"a\\\"b\\\\c\\nd\te\""},
      {"x\r\ny", R"("x\r\ny")"},
      {"ñandú ☂", "\"ñandú ☂\""},
      // A value that tries to add a line of its own stays inside its quotes.
      {"v\"\nurl = \"https://otro", R"("v\"\nurl = \"https://otro")"},
  };
  for (const auto& [texto, citado] : casos) EXPECT_EQ(nube::citar(texto), citado) << texto;
}

TEST_F(NubeTransporte, AGetCarriesItsHeadersAndReadsTheStatusAndTheJsonBody) {
  const auto r = nube::http(api(), "/dulvo/v1/store", "GET", portador());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, 200);
  EXPECT_EQ(r->cuerpo["provider"], "local");
  const auto registro = nube_->registro();
  ASSERT_EQ(registro.size(), 1u);
  EXPECT_EQ(registro[0]["metodo"], "GET");
  EXPECT_EQ(registro[0]["cabeceras"]["accept"], "application/json");
  EXPECT_TRUE(registro[0]["cabeceras"]["authorization"].get<std::string>().starts_with("Bearer ey"));
  // The content type goes with a body, and this GET has none.
  EXPECT_FALSE(registro[0]["cabeceras"].contains("content-type"));
  EXPECT_EQ(registro[0]["cuerpo"], "");
}

TEST_F(NubeTransporte, APostSendsItsBodyAsCompactJson) {
  // The quotes and the line feed must survive two layers, JSON's escapes and then those of curl's
  // config.
  const json cuerpo = {{"arguments", {{"q", "torta \"grande\"\n"}}}, {"conversation_ref", "c-1"}};
  const auto r = nube::http(api(), "/dulvo/v1/store/checkout/products", "POST", portador(), cuerpo);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->estado, 200);
  // The fake sends the body it received back under "datos", so this compares the data after the
  // full round trip.
  EXPECT_EQ(r->cuerpo["datos"], cuerpo);
  const auto p = nube_->registro()[0];
  EXPECT_EQ(p["cabeceras"]["content-type"], "application/json");
  EXPECT_EQ(p["cuerpo"], cuerpo.dump());
}

TEST_F(NubeTransporte, AnyStatusIsAnAnswerAndABodyThatIsNotJsonIsNull) {
  struct Caso {
    json conmutador;
    int estado;
    json cuerpo;
  };
  // An error status is no failure of the transport: the caller must look at estado. Null stands
  // alike for an HTML page, broken JSON and an empty body.
  const Caso casos[] = {
      {{{"crudo", "html502"}}, 502, nullptr},
      {{{"crudo", "json_malo"}}, 200, nullptr},
      {{{"crudo", "vacio"}, {"estado", 204}}, 204, nullptr},
      {{{"estado", 500}, {"cuerpo", {{"detail", "x"}}}}, 500, {{"detail", "x"}}},
      {{{"estado", 401}, {"cuerpo", {1, 2}}}, 401, {1, 2}},
      // A chunked body in small pieces is read whole.
      {{{"lento", true}, {"cuerpo", {{"larga", std::string(300, 'z')}}}}, 200, {{"larga", std::string(300, 'z')}}},
  };
  for (const auto& c : casos) {
    nube_->ruta("api", "GET", "/dulvo/v1/store", c.conmutador);
    const auto r = nube::http(api(), "/dulvo/v1/store", "GET", portador());
    ASSERT_TRUE(r) << c.conmutador << ": " << r.error();
    EXPECT_EQ(r->estado, c.estado) << c.conmutador;
    EXPECT_EQ(r->cuerpo, c.cuerpo) << c.conmutador;
  }
}

TEST_F(NubeTransporte, AnAnswerThatIsNotUtf8OrThatBreaksOffIsAFailure) {
  // Bytes that are not UTF-8 are a failure, unlike readable text that is not JSON, which gives a
  // null body.
  nube_->ruta("api", "GET", "/dulvo/v1/store", {{"crudo", "no_utf8"}});
  EXPECT_EQ(prueba::falla(nube::http(api(), "/dulvo/v1/store", "GET", portador())), "Respuesta ilegible de Tirsa");
  nube_->ruta("api", "GET", "/dulvo/v1/store", {{"cortar", true}, {"cuerpo", {{"a", std::string(200, 'a')}}}});
  EXPECT_EQ(prueba::falla(nube::http(api(), "/dulvo/v1/store", "GET", portador())), "Tirsa no contestó");
}

TEST_F(NubeTransporte, BadRequestsStartNoProcess) {
  const auto marca = dir_.ruta() / "arrancado";
  nube::costura::usar({.programa = curl_falso("touch '" + marca.string() + "'\nexec /usr/bin/curl \"$@\"\n")});
  struct Caso {
    std::string base;
    nube::Cabeceras cabeceras;
    std::string falla;
  };
  const Caso casos[] = {
      {api(), {{"Authorization", "Bearer a\nb"}}, "Cabecera inválida"},
      {api(), {{"Authorization", "Bearer a\rb"}}, "Cabecera inválida"},
      {api(), {{"X\nY", "v"}}, "Cabecera inválida"},
      {"http://127.0.0.1:1", {}, "Origen de Tirsa inválido"},
      {"HTTPS://127.0.0.1:1", {}, "Origen de Tirsa inválido"},
      {"", {}, "Origen de Tirsa inválido"},
  };
  for (const auto& c : casos) {
    const auto r = nube::http(c.base, "/dulvo/v1/store", "GET", c.cabeceras);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error(), c.falla) << c.base;
  }
  // No mark means that curl was not started; the empty record below shows that nothing reached the
  // fake either.
  EXPECT_FALSE(fs::exists(marca));
  EXPECT_TRUE(nube_->registro().empty());
}

TEST_F(NubeTransporte, NoSecretReachesCurlsArgumentsAndTheArgumentsAreExactlyTheseOnes) {
  const auto args = dir_.ruta() / "args", entrada = dir_.ruta() / "entrada";
  // Writes down the arguments, each followed by a bar, and copies standard input to a file on its
  // way to the real curl, so the request is truly made while both are captured.
  nube::costura::usar({.programa = curl_falso("printf '%s|' \"$@\" > '" + args.string() + "'\ntee '" +
                                              entrada.string() + "' | /usr/bin/curl \"$@\"\n"),
                       .ca = nube_->ca()});
  const auto cabeceras = portador();
  const auto r = nube::http(api(), "/dulvo/v1/store/checkout/summary", "POST", cabeceras, json{{"secreto", "s3"}});
  ASSERT_TRUE(r) << r.error();
  // curl heeds -q only as its first argument. The write-out puts the status on a line of its own
  // after the body, which is how the two are told apart.
  EXPECT_EQ(prueba::leer_archivo(args),
            "-q|--config|-|--silent|--show-error|--max-time|20|--write-out|\n%{http_code}|");
  const std::string config = prueba::leer_archivo(entrada);
  // The bearer and the body travel here, through standard input, where a list of running processes
  // does not show them. The CA appears neither here nor among the arguments.
  EXPECT_EQ(config,
            "url = \"" + api() + "/dulvo/v1/store/checkout/summary\"\nrequest = \"POST\"\n" +
                "header = \"Accept: application/json\"\nheader = \"" + cabeceras[0].first + ": " + cabeceras[0].second +
                "\"\nheader = \"Content-Type: application/json\"\ndata-binary = \"{\\\"secreto\\\":\\\"s3\\\"}\"\n");
}

TEST_F(NubeTransporte, WhatCurlPrintsIsReadStrictly) {
  struct Caso {
    std::string guion;
    std::optional<int> estado;
    std::string falla;
  };
  // What follows the last line feed is the status and what precedes it is the body. Spaces around
  // the status are allowed, but a line feed after it leaves an empty status. 65535 passes and
  // 70000 does not. A complete output still fails when curl ends with an error, as with exit 28,
  // or by a signal. The scripts first drain their input, so that the writing side finishes
  // normally.
  const Caso casos[] = {
      {"cat > /dev/null; printf '{\"a\":1}'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf '{}\\nabc'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf '{}\\n70000'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf '{}\\n-1'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf '{}\\n'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf ' {\"a\":1} \\n 404 \\n'", {}, "Respuesta incompleta de Tirsa"},
      {"cat > /dev/null; printf ' {\"a\":1} \\n 404 '", 404, ""},
      {"cat > /dev/null; printf '\\n65535'", 65535, ""},
      {"cat > /dev/null; printf '\\377\\n200'", {}, "Respuesta ilegible de Tirsa"},
      {"cat > /dev/null; printf '{}\\n200'; exit 28", {}, "Tirsa no contestó"},
      {"cat > /dev/null; kill -9 $$", {}, "Tirsa no contestó"},
      // Nested past what any walk of it may go, or naming a key twice: refused before anything copies it.
      {"cat > /dev/null; head -c 100000 /dev/zero | tr '\\0' '['; head -c 100000 /dev/zero | tr '\\0' ']'; "
       "printf '\\n200'",
       {},
       "Respuesta ilegible de Tirsa"},
      {"cat > /dev/null; printf '{\"a\":1,\"a\":2}\\n200'", {}, "Respuesta ilegible de Tirsa"},
      {"cat > /dev/null; printf '[{\"a\":[1]}]\\n200'", 200, ""},
  };
  for (const auto& c : casos) {
    nube::costura::usar({.programa = curl_falso(c.guion + "\n")});
    const auto r = nube::http(api(), "/x", "GET", {});
    if (c.estado) {
      ASSERT_TRUE(r) << c.guion << ": " << r.error();
      EXPECT_EQ(r->estado, *c.estado);
    } else {
      ASSERT_FALSE(r) << c.guion;
      EXPECT_EQ(r.error(), c.falla) << c.guion;
    }
  }
}

TEST_F(NubeTransporte, ACurlThatLeavesBeforeReadingItsInputDoesNotEndTheProgram) {
  nube::costura::usar({.programa = curl_falso("exit 0\n")});
  // Far more than a pipe holds, so the write meets a closed pipe.
  const auto r = nube::http(api(), "/x", "POST", {}, json{{"relleno", std::string(4 << 20, 'r')}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo consultar Tirsa");
  // A program that cannot be started gives the same text as one that left early.
  nube::costura::usar({.programa = (dir_.ruta() / "no-existe").string()});
  EXPECT_EQ(prueba::falla(nube::http(api(), "/x", "GET", {})), "No se pudo consultar Tirsa");
}

TEST_F(NubeTransporte, OnlyTheCaTheProgramGivesIsTrustedNotTheEnvironmentNorACurlrc) {
  // Gives the test a home of its own, so the .curlrc written below is the one curl finds.
  prueba::HogarTemporal hogar;
  // The user's curl settings would switch the certificate checks off, and the environment would trust the fake.
  prueba::escribir(hogar.hogar() / ".curlrc", "insecure\n");
  prueba::Entorno ca("CURL_CA_BUNDLE", nube_->ca());
  prueba::Entorno archivo("SSL_CERT_FILE", nube_->ca());
  // Both would work on a curl that heeds them.
  const auto con_curlrc = prueba::correr({"/usr/bin/curl", "-sS", "-o", "/dev/null", api() + "/dulvo/v1/store"},
                                         {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ""}});
  EXPECT_EQ(con_curlrc.codigo, 0) << con_curlrc.errores;
  // The two runs are controls, one for each setting: the first has the variables emptied and only
  // the .curlrc, the second skips the .curlrc with -q and has only the variables. Without them,
  // the failures below could come from settings that never worked.
  const auto con_entorno = prueba::correr({"/usr/bin/curl", "-q", "-sS", "-o", "/dev/null", api() + "/dulvo/v1/store"});
  EXPECT_EQ(con_entorno.codigo, 0) << con_entorno.errores;
  // Clears the requests of the two controls, so that the last check counts the program's own
  // alone.
  nube_->reiniciar();

  nube::costura::usar({});
  EXPECT_EQ(prueba::falla(nube::http(api(), "/dulvo/v1/store", "GET", {})), "Tirsa no contestó");
  // Naming a CA is not enough: one that does not vouch for the fake's certificate fails as well.
  nube::costura::usar({.ca = nube_->ajena()});
  EXPECT_EQ(prueba::falla(nube::http(api(), "/dulvo/v1/store", "GET", {})), "Tirsa no contestó");
  // The certificate is refused during the handshake, before any request or header is sent.
  EXPECT_TRUE(nube_->registro().empty());
}

TEST_F(NubeTransporte, AServerThatNeverAnswersEndsInCurlsCeiling) {
  // The fake takes the request and stays silent, so the end comes from curl's --max-time, seen in
  // the argument list above. The caller gets the same text as for a connection cut short.
  nube_->ruta("api", "GET", "/dulvo/v1/store", {{"colgar", true}});
  const auto r = nube::http(api(), "/dulvo/v1/store", "GET", portador());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Tirsa no contestó");
}

}  // namespace
