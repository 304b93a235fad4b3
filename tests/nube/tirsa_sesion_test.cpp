// The native side's cloud session on a real store file, refreshed through real curl against the fake cloud, whose
// refresh tokens rotate and are refused when reused.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/nube/origenes.h"
#include "src/nube/tirsa_sesion.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using tirsa_sesion::Ahora;

// Recorded requests carry their path together with the query, so counting and comparing them needs
// this whole text. The switches set with nube_->ruta name the path alone.
const std::string REFRESCO = "/auth/v1/token?grant_type=refresh_token";

// The key as the interface's sign-in module defines it, read here independently of the program.
std::string clave_de_la_interfaz() {
  const auto texto = prueba::leer_archivo(std::filesystem::path(prueba::raiz_fuentes()) / "ui/src/nube/cuenta.ts");
  const std::string aguja = "export const SUPABASE_PUBLICABLE = '";
  // find gives where the needle starts; adding its length makes i the first character after the
  // opening quote, and the slice then ends just before the next quote.
  const auto i = texto.find(aguja) + aguja.size();
  return texto.substr(i, texto.find('\'', i) - i);
}

std::string en(std::chrono::seconds s) { return tirsa_sesion::rfc3339(std::chrono::system_clock::now() + s); }

// Each test puts a row in the store, asks a module's session for a token and then looks at two
// things: what the row holds now and how many refresh requests the fake recorded. The count is
// what tells a token served from the row apart from one fetched from the cloud.
class TirsaSesion : public prueba::ConNubeFalsa {
 protected:
  // Stores a session the fake knows, with the given expiry text; gives what the fake minted.
  json guardar(const std::string& expira_en) {
    // The id is fixed, so a second call replaces the earlier row and the table keeps one. The
    // texts 'c' and 'u' are markers: a refresh must leave created_at as 'c' and write a real time
    // over 'u'.
    const json s = nube_->sesion("u-1");
    const auto r = store_.db().execute(
        "INSERT OR REPLACE INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) "
        "VALUES ('local', ?, ?, ?, 'c', 'u')",
        json::array({s["access_token"], s["refresh_token"], expira_en}));
    // EXPECT and not ASSERT, because an ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(r) << r.error();
    return s;
  }
  // Gives every column, so comparing two results shows a change to any of them. A failed select
  // and an empty table both give null.
  json fila() {
    const auto f = store_.db().select("SELECT * FROM dulvo_sesion", json::array());
    return f && !f->empty() ? f->front() : json();
  }
  int refrescos() const { return nube_->contar("POST", REFRESCO); }

  prueba::StoreTemporal store_;
};

TEST(TirsaSesionTiempos, AnExpiryIsValidOnlyMoreThanSixtySecondsAhead) {
  // The present moment is passed in, so the limits do not depend on the clock. With 10:00:00 UTC
  // as now, 09:01:01-01:00 is 10:01:01 UTC, 61 s ahead and valid, while 11:01:00+01:00 is 10:01:00
  // UTC, exactly 60 s and not valid. Text that cannot be read as a time with an offset counts as
  // expired, not as an error; a lower-case t and z are still read.
  const Ahora ahora = std::chrono::sys_days(std::chrono::year(2026) / 12 / 17) + 10h;
  const std::pair<std::string, bool> casos[] = {
      {"2026-12-17T10:01:00+00:00", false},  // exactly 60 s
      {"2026-12-17T10:01:00.001Z", true},
      {"2026-12-17T10:01:01Z", true},
      {"2026-12-17T09:01:01-01:00", true},
      {"2026-12-17T11:01:00+01:00", false},
      {"2026-12-17t10:05:00z", true},
      {"2026-12-17T09:00:00Z", false},
      {"", false},
      {"mañana", false},
      {"2026-12-17T10:05:00", false},
      {"2026-12-17 10:05:00Z", false},
      {"2026-02-30T10:05:00Z", false},
      {"2026-12-17T10:05:00.Z", false},
      {"2026-12-17T10:05:00+0100", false},
  };
  for (const auto& [texto, valido] : casos) EXPECT_EQ(tirsa_sesion::vigente(texto, ahora), valido) << texto;
}

TEST(TirsaSesionTiempos, TimesAreWrittenInUtcWithAZeroOffsetAndAFractionOnlyWhenThereIsOne) {
  using namespace std::chrono;
  const Ahora dia = sys_days(year(2026) / 3 / 5);
  EXPECT_EQ(tirsa_sesion::rfc3339(dia + 7h + 8min + 9s), "2026-03-05T07:08:09+00:00");
  // The fraction takes three, six or nine digits, the fewest that lose nothing: 120 ms gives .120,
  // 5 us needs six digits and 7 ns needs nine.
  EXPECT_EQ(tirsa_sesion::rfc3339(dia + 9s + 120ms), "2026-03-05T00:00:09.120+00:00");
  EXPECT_EQ(tirsa_sesion::rfc3339(dia + 9s + 5us), "2026-03-05T00:00:09.000005+00:00");
  EXPECT_EQ(tirsa_sesion::rfc3339(dia + 9s + 7ns), "2026-03-05T00:00:09.000000007+00:00");
  // Half a second before the epoch the count is negative. The seconds must be rounded down, to
  // 23:59:59 plus .500; cutting towards zero would land on 1970.
  EXPECT_EQ(tirsa_sesion::rfc3339(sys_days(year(1969) / 12 / 31) + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
}

TEST(TirsaSesionClave, TheKeyIsTheTextAfterTheFirstDefinitionUpToItsClosingQuote) {
  // A definition that is missing, empty, unclosed or in double quotes gives no key at all, never a
  // partial one.
  const std::pair<std::string, std::optional<std::string>> casos[] = {
      {"x\nexport const SUPABASE_PUBLICABLE = 'sb_a';\nexport const SUPABASE_PUBLICABLE = 'sb_b';", "sb_a"},
      {"export const SUPABASE_PUBLICABLE = '';", std::nullopt},
      {"export const SUPABASE_PUBLICABLE = 'sin cierre", std::nullopt},
      {"export const SUPABASE_PUBLICABLE = \"sb_a\";", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [fuente, clave] : casos) EXPECT_EQ(tirsa_sesion::clave_publicable(fuente), clave) << fuente;
  // Checks the independent reader against the real source, since the next test relies on its slice
  // to judge the apikey header.
  EXPECT_EQ(clave_de_la_interfaz().size(), 46u);
}

TEST_F(TirsaSesion, AnExpiredSessionIsRefreshedOnceWithTheInterfacesKeyAndStoredWithAZeroOffset) {
  const json viejo = guardar(en(-10s));
  const auto t = tienda::tirsa_sesion.token(store_.db());
  ASSERT_TRUE(t) << t.error();
  const auto registro = nube_->registro();
  // Stops here on any other count, because the lines below index the first request.
  ASSERT_EQ(registro.size(), 1u);
  EXPECT_EQ(registro[0]["metodo"], "POST");
  EXPECT_EQ(registro[0]["ruta"], REFRESCO);
  EXPECT_EQ(registro[0]["cabeceras"]["apikey"], clave_de_la_interfaz());
  // The whole object is compared, so an additional field in the body would fail as well as a wrong
  // token.
  EXPECT_EQ(json::parse(registro[0]["cuerpo"].get<std::string>()), json({{"refresh_token", viejo["refresh_token"]}}));
  const json f = fila();
  EXPECT_EQ(f["access_token"], *t);
  EXPECT_NE(*t, viejo["access_token"]);
  EXPECT_NE(f["refresh_token"], viejo["refresh_token"]);
  EXPECT_TRUE(f["expira_en"].get<std::string>().ends_with("+00:00")) << f["expira_en"];
  EXPECT_TRUE(f["updated_at"].get<std::string>().ends_with("+00:00")) << f["updated_at"];
  // The marker survives, so the refresh updates the row in place instead of inserting a new one.
  EXPECT_EQ(f["created_at"], "c");
  // The stored pair now serves without another request.
  EXPECT_EQ(tienda::tirsa_sesion.token(store_.db()), *t);
  EXPECT_EQ(refrescos(), 1);
}

TEST_F(TirsaSesion, OnlyAnExpiryMoreThanSixtySecondsAwayIsUsedAsItIs) {
  // The row is judged a moment after this text is built. 61 s leaves one second for that; the 60 s
  // used below has already dropped under the limit by then.
  const json s = guardar(en(61s));
  EXPECT_EQ(tienda::tirsa_sesion.token(store_.db()), s["access_token"].get<std::string>());
  EXPECT_EQ(refrescos(), 0);
  guardar(en(60s));
  ASSERT_TRUE(tienda::tirsa_sesion.token(store_.db()));
  EXPECT_EQ(refrescos(), 1);
  // An empty expiry leads to a refresh, not to a failure.
  guardar("");
  ASSERT_TRUE(tienda::tirsa_sesion.token(store_.db()));
  EXPECT_EQ(refrescos(), 2);
}

TEST_F(TirsaSesion, ATokenRefusedByTheCloudIsRefreshedUnlessSomebodyAlreadyDidIt) {
  const json s = guardar(en(3600s));
  // The second argument is the token the cloud refused. It differs from the stored one, so the row
  // has been renewed since, and the stored token is returned without a request.
  EXPECT_EQ(agenda::tirsa_sesion.token_tras_401(store_.db(), "otro"), s["access_token"].get<std::string>());
  EXPECT_EQ(refrescos(), 0);
  // Now the refused token is the stored one. It is refreshed although its expiry is an hour away:
  // the cloud's refusal outweighs the stored time.
  const auto t = agenda::tirsa_sesion.token_tras_401(store_.db(), s["access_token"].get<std::string>());
  ASSERT_TRUE(t) << t.error();
  EXPECT_NE(*t, s["access_token"]);
  EXPECT_EQ(refrescos(), 1);
}

TEST_F(TirsaSesion, ARefreshAnswerThatCannotBeStoredLeavesTheRowAsItWas) {
  // Whole seconds, so that the expires_at sent at the end can be compared exactly with the text
  // stored.
  const auto ahora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const json par = {{"access_token", "a2"}, {"refresh_token", "r2"}};
  // Adds the given fields to a copy of the good pair, so that these cases fail by their expiry and
  // not for want of a token.
  const auto con = [&](json extra) {
    json c = par;
    c.update(extra);
    return c;
  };
  struct Caso {
    json conmutador;
    std::string falla;
  };
  // An expiry must be a whole number within range: 400,000,000,000 s is about 12,700 years, and an
  // expires_at of 300,000,000,000 falls after the year 9999. The access token is checked before
  // the refresh token, each with its own text. An HTML 502 reads like a 400, as an expired
  // session.
  const Caso casos[] = {
      {{{"cuerpo", con({{"expires_at", 1.5}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", con({{"expires_in", 3600.5}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", con({{"expires_in", "3600"}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", par}}, "Tirsa no informó el vencimiento de la sesión"},
      // Beyond the times that can be written, either way.
      {{{"cuerpo", con({{"expires_in", 9'000'000'000'000'000'000ULL}})}},
       "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", con({{"expires_in", 400'000'000'000LL}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", con({{"expires_in", -400'000'000'000LL}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", con({{"expires_at", 300'000'000'000LL}})}}, "Tirsa no informó el vencimiento de la sesión"},
      {{{"cuerpo", {{"refresh_token", "r2"}, {"expires_in", 60}}}}, "Tirsa no confirmó la sesión"},
      {{{"cuerpo", {{"access_token", ""}, {"refresh_token", "r2"}, {"expires_in", 60}}}},
       "Tirsa no confirmó la sesión"},
      {{{"cuerpo", {{"access_token", "a2"}, {"expires_in", 60}}}}, "Tirsa no confirmó el refresh de la sesión"},
      {{{"cuerpo", {1, 2}}}, "Tirsa no confirmó la sesión"},
      {{{"estado", 400}, {"cuerpo", {{"error", "invalid_grant"}}}}, "La sesión de Tirsa venció; volvé a conectarla"},
      {{{"crudo", "html502"}}, "La sesión de Tirsa venció; volvé a conectarla"},
      {{{"crudo", "no_utf8"}}, "Respuesta ilegible de Tirsa"},
      {{{"cortar", true}, {"cuerpo", con({{"expires_in", 60}})}}, "Tirsa no contestó"},
  };
  for (const auto& c : casos) {
    // Each round needs its own expired row, or the session would serve the stored token and never
    // meet the switch.
    guardar(en(-1s));
    const json antes = fila();
    nube_->ruta("hospedado", "POST", "/auth/v1/token", c.conmutador);
    const auto t = tienda::tirsa_sesion.token(store_.db());
    ASSERT_FALSE(t) << c.conmutador;
    EXPECT_EQ(t.error(), c.falla) << c.conmutador;
    EXPECT_EQ(fila(), antes) << c.conmutador;
  }
  // An "expires_at" out of range gives way to a usable "expires_in".
  guardar(en(-1s));
  nube_->ruta("hospedado", "POST", "/auth/v1/token",
              {{"cuerpo", con({{"expires_at", 300'000'000'000LL}, {"expires_in", 120}})}});
  ASSERT_EQ(tienda::tirsa_sesion.token(store_.db()), "a2");
  // Only validity is checked, as the stored time depends on when the answer arrived; 120 s clears
  // the 60 s margin.
  EXPECT_TRUE(tirsa_sesion::vigente(fila()["expira_en"].get<std::string>(), std::chrono::system_clock::now()));
  guardar(en(-1s));
  nube_->ruta("hospedado", "POST", "/auth/v1/token", {{"cuerpo", con({{"expires_at", ahora + 7200}})}});
  ASSERT_EQ(tienda::tirsa_sesion.token(store_.db()), "a2");
  // expires_at is an absolute moment, so it must be stored exactly, whatever time the answer took.
  EXPECT_EQ(fila()["expira_en"],
            tirsa_sesion::rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(ahora + 7200))));
}

TEST_F(TirsaSesion, WithoutASessionRowNothingIsAsked) {
  // No row is a failure with a text for the user, and it comes before any request, also after a
  // 401.
  EXPECT_EQ(prueba::falla(tienda::tirsa_sesion.token(store_.db())), "Conectá tu cuenta de Tirsa para usar Agenda");
  EXPECT_EQ(prueba::falla(tienda_nube::sesion.token_tras_401(store_.db(), "x")),
            "Conectá tu cuenta de Tirsa para usar Agenda");
  EXPECT_EQ(refrescos(), 0);
}

TEST_F(TirsaSesion, WhenTheInterfaceRefreshedMeanwhileItsTokenWinsWhateverOurRequestBrought) {
  guardar(en(-1s));
  // The fake records the request but holds its answer, which opens the gap in which the interface
  // can write.
  nube_->ruta("hospedado", "POST", "/auth/v1/token", {{"retener", true}});
  std::expected<std::string, std::string> t;
  std::thread hilo([&] { t = tienda::tirsa_sesion.token(store_.db()); });
  // The request must have arrived before the row changes. Were the row updated earlier, the
  // session could find a valid token and send nothing.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return refrescos() == 1; }));
  // The interface stores its own refresh (another pair, valid for an hour) before our answer comes back.
  const json interfaz = nube_->sesion("u-1");
  ASSERT_TRUE(store_.db().execute("UPDATE dulvo_sesion SET access_token=?, refresh_token=?, expira_en=?",
                                  json::array({interfaz["access_token"], interfaz["refresh_token"], en(3600s)})));
  nube_->control("POST", "/soltar", {{"servidor", "hospedado"}, {"metodo", "POST"}, {"ruta", "/auth/v1/token"}});
  hilo.join();
  ASSERT_TRUE(t) << t.error();
  // The held answer brings a good pair too, but the row no longer holds the token that was sent,
  // so that pair is dropped and the stored one returned.
  EXPECT_EQ(*t, interfaz["access_token"]);
  EXPECT_EQ(fila()["refresh_token"], interfaz["refresh_token"]);
}

TEST_F(TirsaSesion, EightThreadsOfOneModuleMakeOneRefresh) {
  guardar(en(-1s));
  std::vector<std::expected<std::string, std::string>> tokens(8);
  std::vector<std::thread> hilos;
  // t is a reference, so each thread writes its own element. The vector is not resized while they
  // run, and it is read only after the joins.
  for (auto& t : tokens) hilos.emplace_back([&] { t = tienda::tirsa_sesion.token(store_.db()); });
  for (auto& h : hilos) h.join();
  std::set<std::string> distintos;
  for (const auto& t : tokens) {
    ASSERT_TRUE(t) << t.error();
    distintos.insert(*t);
  }
  EXPECT_EQ(distintos.size(), 1u);
  // The threads that came second took the pair the first one stored. Another request with the old
  // refresh token would have been refused.
  EXPECT_EQ(refrescos(), 1);
  EXPECT_EQ(fila()["access_token"], *tokens[0]);
}

TEST_F(TirsaSesion, ModulesRefreshingAtOnceAgreeOnTheOnePairThatWasStored) {
  const json viejo = guardar(en(-1s));
  // Both requests reach the fake with the same old token before either answer returns; the first is answered and
  // stored, then the second meets a refresh token already used.
  nube_->ruta("hospedado", "POST", "/auth/v1/token", {{"retener", true}});
  // Each is written by one thread and read after its join.
  std::expected<std::string, std::string> a, b;
  std::thread ha([&] { a = tienda::tirsa_sesion.token(store_.db()); });
  std::thread hb([&] { b = agenda::tirsa_sesion.token(store_.db()); });
  ASSERT_TRUE(prueba::esperar_hasta([&] { return refrescos() == 2; }));
  // With "una" each release lets a single held answer go, which fixes the order of the two.
  const json soltar = {{"servidor", "hospedado"}, {"metodo", "POST"}, {"ruta", "/auth/v1/token"}, {"una", true}};
  nube_->control("POST", "/soltar", soltar);
  // The second answer is a refusal. It may go out only once the first pair is in the row, because
  // that new pair is what the refused module falls back on.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return fila()["refresh_token"] != viejo["refresh_token"]; }));
  nube_->control("POST", "/soltar", soltar);
  ha.join();
  hb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(fila()["access_token"], *a);
  // Two requests, unlike the eight threads above: the single refresh holds within a module, and
  // between modules it is the row that settles the result.
  EXPECT_EQ(refrescos(), 2);
}

}  // namespace
