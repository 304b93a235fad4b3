// The store client over a real store file, real curl and the fake cloud: whose session it sends, when it sends a
// request again, and how it reads the store's answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/base64.h"
#include "src/nube/origenes.h"
#include "src/nube/tienda.h"
#include "src/nube/tirsa_sesion.h"
#include "tests/apoyo/esquema.h"
#include "tests/apoyo/nube_falsa.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string TIENDA = "/dulvo/v1/store";
const std::string RESUMEN_NUBE = "/dulvo/v1/store/checkout/summary";

// The text in URL-safe Base64, with or without its padding.
std::string b64url(const std::string& texto, bool relleno = false) {
  // The standard encoding comes first and is then adapted. For example, the 13 bytes of
  // {"sub":"u-1"} encode to 20 characters ending in two equals signs, and 18 remain once the
  // padding is dropped.
  std::string b = base64::codificar(texto);
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (!relleno) b.erase(b.find_last_not_of('=') + 1);
  return b;
}
// A token whose payload part is exactly this text.
std::string token_con(const std::string& carga, bool relleno = false) {
  // The first and last parts are fixed, so the tokens built here differ only in their payload.
  return "eyJhbGciOiJIUzI1NiJ9." + b64url(carga, relleno) + ".firma";
}

class TiendaTirsaNube : public prueba::ConNubeFalsa {
 protected:
  // The account goes in before the session and both belong to "u-1", so every test starts from a
  // matching pair and breaks only what it needs to.
  TiendaTirsaNube() {
    verificar("u-1");
    sesion_ = guardar_sesion(nube_->sesion("u-1")["access_token"]);
  }

  void verificar(const std::string& remoto) {
    // The row id is fixed, so a second call replaces the account instead of adding one; tests use
    // this to switch owner. Any non-null verificado_en serves as verified here. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_TRUE(store_.db().execute(
        "INSERT OR REPLACE INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, "
        "updated_at) VALUES ('local', 'Ana', 'ana@example.com', 'Tortas', 'v', ?, 'c', 'u')",
        json::array({remoto})));
  }
  // Stores the access token with a refresh token the fake knows, valid for an hour.
  std::string guardar_sesion(const std::string& access) {
    // Only the refresh token is taken from this new session. A handmade access token can therefore
    // be stored beside a refresh token that the fake will honour.
    const json otra = nube_->sesion("u-1");
    EXPECT_TRUE(store_.db().execute(
        "INSERT OR REPLACE INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) "
        "VALUES ('local', ?, ?, ?, 'c', 'u')",
        json::array({access, otra["refresh_token"], tirsa_sesion::rfc3339(std::chrono::system_clock::now() + 3600s)})));
    // The token is returned as stored, so a test can compare it with the header that was sent or
    // tell the fake to expire it.
    return access;
  }
  int pedidos(const std::string& metodo, const std::string& ruta) const { return nube_->contar(metodo, ruta); }

  prueba::StoreTemporal store_;
  // Built for each use, as the store flow does, once the cloud is aimed at the fake.
  tienda::TirsaNube cliente() { return tienda::TirsaNube::nueva(store_.db()); }
  std::string sesion_;
};

TEST_F(TiendaTirsaNube, ACallGoesOutWithTheSessionOfTheVerifiedAccount) {
  EXPECT_EQ(cliente().cuenta(), "u-1");
  const auto r = cliente().llamar("GET", TIENDA, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["connected"], true);
  const auto registro = nube_->registro();
  // A single entry also shows that a token with an hour left is used as it is, with no refresh
  // beforehand.
  ASSERT_EQ(registro.size(), 1u);
  EXPECT_EQ(registro[0]["servidor"], "api");
  EXPECT_EQ(registro[0]["cabeceras"]["authorization"], "Bearer " + sesion_);
}

TEST_F(TiendaTirsaNube, TheAccountIsTheSessionsOwnOrNothingIsSent) {
  struct Caso {
    std::string token;
    std::string falla;
  };
  // There are two kinds of failure. A payload that decodes to JSON but does not hold exactly the
  // string "u-1" as its "sub" is a mismatch, including a number, another letter case or an array.
  // A payload that cannot be read, such as one with padding or with a plus sign from the standard
  // alphabet, fails the identity check itself.
  const Caso casos[] = {
      {token_con(R"({"sub":"u-2"})"), "La sesión y la cuenta de Tirsa no corresponden a la misma persona"},
      {token_con(R"({"sub":1})"), "La sesión y la cuenta de Tirsa no corresponden a la misma persona"},
      {token_con(R"({"sub":"U-1"})"), "La sesión y la cuenta de Tirsa no corresponden a la misma persona"},
      {token_con(R"(["u-1"])"), "La sesión y la cuenta de Tirsa no corresponden a la misma persona"},
      {token_con(R"({"sub":"u-1"})", true), "No se pudo comprobar la identidad local de la sesión"},
      // Both URL-safe characters ("_" and "-") are read.
      {token_con(R"({"sub":"u-1","p":"???"})"), ""},
      {token_con(R"({"sub":"u-1","p":"~~~?"})"), ""},
      {"sinpuntos", "No se pudo comprobar la identidad local de la sesión"},
      {"a.e30+.b", "No se pudo comprobar la identidad local de la sesión"},
      {"a.bm8gZXMganNvbg.b", "No se pudo comprobar la identidad local de la sesión"},
      // A payload without a second dot runs to the end of the token.
      {"a." + b64url(R"({"sub":"u-1"})"), ""},
  };
  for (const auto& c : casos) {
    guardar_sesion(c.token);
    const auto cuenta = cliente().cuenta();
    if (c.falla.empty()) {
      EXPECT_EQ(cuenta, "u-1") << c.token;
      // Accepted tokens are only read, never used for a call. That is why the request log can be
      // required to be empty after the whole loop.
      continue;
    }
    EXPECT_EQ(prueba::falla(cuenta), c.falla) << c.token;
    // A call gives the same error as asking for the account, so a refused token stops it before
    // anything is sent.
    const auto r = cliente().llamar("GET", TIENDA, std::nullopt);
    ASSERT_FALSE(r) << c.token;
    EXPECT_EQ(r.error(), c.falla);
  }
  EXPECT_TRUE(nube_->registro().empty());
}

TEST_F(TiendaTirsaNube, WithoutAVerifiedAccountOrASessionThereIsNoStore) {
  ASSERT_TRUE(store_.db().execute("DELETE FROM dulvo_sesion", json::array()));
  EXPECT_EQ(prueba::falla(cliente().cuenta()), "sin_sesion_tirsa");
  // The session is still missing at this point, yet the answer changes to the account error: the
  // account is checked before the session.
  ASSERT_TRUE(store_.db().execute("UPDATE dulvo_cuenta SET verificado_en = NULL", json::array()));
  EXPECT_EQ(prueba::falla(cliente().cuenta()), "sin_cuenta_tirsa");
  // This account is marked as verified but has an empty remote id, which counts as having no
  // account.
  verificar("");
  EXPECT_EQ(prueba::falla(cliente().llamar("GET", TIENDA, std::nullopt)), "sin_cuenta_tirsa");
  EXPECT_TRUE(nube_->registro().empty());
}

TEST_F(TiendaTirsaNube, APathOutsideTheStoreIsRefusedBeforeAnythingElse) {
  // The first three paths begin with the store's prefix, so matching the prefix is not enough:
  // parent segments and line breaks are refused too. The rest are another area, a missing leading
  // slash and an empty path.
  for (const std::string ruta : {"/dulvo/v1/store/../agenda", "/dulvo/v1/store/checkout/summary\n", "/dulvo/v1/store\r",
                                 "/dulvo/v1/agenda", "dulvo/v1/store", ""}) {
    EXPECT_EQ(prueba::falla(cliente().llamar("GET", ruta, std::nullopt)), "Consulta de tienda inválida") << ruta;
  }
  EXPECT_TRUE(nube_->registro().empty());
}

TEST_F(TiendaTirsaNube, AGetRefusedWithA401IsSentOnceMoreWithAFreshToken) {
  // The 401 is set for one request only, so the repeat reaches the fake's normal answer.
  nube_->ruta("api", "GET", TIENDA, {{"estado", 401}, {"cuerpo", {{"detail", "vencido"}}}, {"veces", 1}});
  const auto r = cliente().llamar("GET", TIENDA, std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["provider"], "local");
  const auto registro = nube_->registro();
  // The three entries are, in order, the refused GET, the token refresh and the repeated GET. The
  // two GETs must carry different tokens.
  ASSERT_EQ(registro.size(), 3u);
  EXPECT_EQ(registro[1]["ruta"], "/auth/v1/token?grant_type=refresh_token");
  EXPECT_NE(registro[2]["cabeceras"]["authorization"], registro[0]["cabeceras"]["authorization"]);
  EXPECT_EQ(pedidos("GET", TIENDA), 2);
}

TEST_F(TiendaTirsaNube, APostRefusedWithA401IsNeverSentTwice) {
  // This makes the fake refuse the stored token although its local expiry is an hour away, so the
  // client learns of it only from the 401.
  nube_->control("POST", "/vencer", {{"access_token", sesion_}});
  const auto r = cliente().llamar("POST", RESUMEN_NUBE, json{{"conversation_ref", "c"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "La sesión de Tirsa venció");
  // The refused POST is returned to the caller as an error even though the token gets renewed;
  // whether to send it again is the caller's decision.
  EXPECT_EQ(pedidos("POST", RESUMEN_NUBE), 1);
  // The fresh token is stored for the next call, which goes through.
  const auto luego = cliente().llamar("POST", RESUMEN_NUBE, json{{"conversation_ref", "c"}});
  ASSERT_TRUE(luego) << luego.error();
  EXPECT_EQ(pedidos("POST", RESUMEN_NUBE), 2);
  // One refresh across both calls shows that it happened during the failed one and that the second
  // call reused the stored token.
  EXPECT_EQ(pedidos("POST", "/auth/v1/token?grant_type=refresh_token"), 1);
}

TEST_F(TiendaTirsaNube, TheStoresAnswersAreReadAsTheirStatusSays) {
  // An empty resultado means the call must fail with falla; otherwise the answer must equal
  // resultado exactly.
  struct Caso {
    std::string ruta;
    json conmutador;
    std::optional<json> resultado;
    std::string falla;
  };
  const json detalle = {{"detail", {{"code", "out_of_stock"}, {"options", {{"alternativas", {1, 2}}}}}}};
  // For a POST, 403, 404, 409 and 422 are answers from the store, not errors: they become an
  // object with ok false, the code and the options. A missing or empty code, or an unreadable
  // body, becomes "purchase_needs_review" with null options. Status 400 and 500 are errors even
  // with a good detail, and so is a 409 to a GET. A success status still needs a JSON object as
  // its body, so the array [1, 2] is refused.
  const Caso casos[] = {
      {RESUMEN_NUBE,
       {{"estado", 409}, {"cuerpo", {{"detail", {{"code", "price_changed"}}}}}},
       json{{"code", "price_changed"}, {"ok", false}, {"options", nullptr}},
       ""},
      {RESUMEN_NUBE,
       {{"estado", 422}, {"cuerpo", detalle}},
       json{{"code", "out_of_stock"}, {"ok", false}, {"options", {{"alternativas", {1, 2}}}}},
       ""},
      {RESUMEN_NUBE,
       {{"estado", 404}, {"cuerpo", {{"detail", {{"code", ""}}}}}},
       json{{"code", "purchase_needs_review"}, {"ok", false}, {"options", nullptr}},
       ""},
      {RESUMEN_NUBE,
       {{"estado", 403}, {"crudo", "html502"}},
       json{{"code", "purchase_needs_review"}, {"ok", false}, {"options", nullptr}},
       ""},
      {RESUMEN_NUBE,
       {{"estado", 403}, {"cuerpo", {{"detail", "texto"}}}},
       json{{"code", "purchase_needs_review"}, {"ok", false}, {"options", nullptr}},
       ""},
      {RESUMEN_NUBE, {{"estado", 500}, {"cuerpo", detalle}}, {}, "No se pudo comprobar la tienda o la compra en Tirsa"},
      {RESUMEN_NUBE, {{"estado", 400}, {"cuerpo", detalle}}, {}, "No se pudo comprobar la tienda o la compra en Tirsa"},
      {TIENDA, {{"estado", 409}, {"cuerpo", detalle}}, {}, "No se pudo comprobar la tienda o la compra en Tirsa"},
      {RESUMEN_NUBE, {{"cuerpo", {1, 2}}}, {}, "Tirsa no confirmó los datos de la tienda"},
      {RESUMEN_NUBE, {{"crudo", "json_malo"}}, {}, "Tirsa no confirmó los datos de la tienda"},
      {RESUMEN_NUBE, {{"estado", 201}, {"cuerpo", {{"ok", true}}}}, json{{"ok", true}}, ""},
  };
  for (const auto& c : casos) {
    const std::string metodo = c.ruta == TIENDA ? "GET" : "POST";
    nube_->ruta("api", metodo, c.ruta, c.conmutador);
    // A POST sends an empty object as its body, while a GET sends no body at all.
    const auto r =
        cliente().llamar(metodo, c.ruta, metodo == "POST" ? std::optional<json>(json::object()) : std::nullopt);
    if (c.resultado) {
      ASSERT_TRUE(r) << c.conmutador << ": " << r.error();
      EXPECT_EQ(*r, *c.resultado) << c.conmutador;
    } else {
      ASSERT_FALSE(r) << c.conmutador;
      EXPECT_EQ(r.error(), c.falla) << c.conmutador;
    }
  }
}

TEST_F(TiendaTirsaNube, AnAnswerCountsOnlyIfTheAccountIsStillTheSameOne) {
  // The fake holds its answer back until the release below, which leaves a window for changing the
  // account while the request is under way.
  nube_->ruta("api", "GET", TIENDA, {{"retener", true}});
  // A default expected holds a value, so the final check for a failure passes only if the thread
  // really stored an error.
  std::expected<json, std::string> r;
  std::thread hilo([&] { r = cliente().llamar("GET", TIENDA, std::nullopt); });
  // The account may change only after the fake has counted the request; changing it earlier would
  // make the whole call run as "u-2" and succeed without testing anything.
  ASSERT_TRUE(prueba::esperar_hasta([&] { return pedidos("GET", TIENDA) == 1; }));
  // Another owner signs in meanwhile.
  verificar("u-2");
  // Account and session both move to "u-2", so they match each other again. The call must fail
  // because the owner differs from the one it started with, not because of a mismatch.
  guardar_sesion(nube_->sesion("u-2")["access_token"]);
  nube_->control("POST", "/soltar", {{"servidor", "api"}, {"metodo", "GET"}, {"ruta", TIENDA}});
  // The thread writes r, so it has to finish before r is read.
  hilo.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "La cuenta de Tirsa cambió durante la consulta");
}

}  // namespace
