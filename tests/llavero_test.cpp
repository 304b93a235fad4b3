// The master key in the real Secret Service of the test session (TL_USA_LLAVERO: one program at a time).
#include "src/nucleo/llavero.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <thread>

#include "base/rutas.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/llavero_bloqueado.h"

namespace {

const std::string SERVICIO(tl::IDENTIFICADOR);
const std::string CUENTA(llavero::CUENTA);

// What any other program of the session sees in the keychain.
std::string secret_tool_lookup() {
  return prueba::correr({"secret-tool", "lookup", "service", SERVICIO, "account", CUENTA}).salida;
}

// The item lives in a service shared by the tests, so it is cleared on both sides of each one. The
// clearing in SetUp also covers an earlier run that ended before its TearDown. If the keychain
// cannot be opened, the assertion in SetUp keeps the test body from running with a null llavero_.
class Llavero : public ::testing::Test {
 protected:
  void SetUp() override {
    prueba::correr({"secret-tool", "clear", "service", SERVICIO, "account", CUENTA});
    auto l = plataforma::llavero_por_omision(dir_.ruta());
    ASSERT_TRUE(l) << l.error();
    llavero_ = std::move(*l);
  }
  void TearDown() override { prueba::correr({"secret-tool", "clear", "service", SERVICIO, "account", CUENTA}); }

  prueba::DirTemporal dir_;
  std::unique_ptr<plataforma::Llavero> llavero_;
};

// The length is judged before the alphabet: 32 bytes of 0xc3 are wrong in both ways and must be
// reported as 32 long. It counts bytes, not characters. The case of 63 times g and a 0 has the
// right length, so it reaches the alphabet check, and uppercase hex is refused there too.
TEST(Validar, AcceptsOnly64LowercaseHexCharacters) {
  struct Caso {
    std::string clave;
    std::optional<std::string> error;
  } casos[] = {
      {std::string(64, 'a'), std::nullopt},
      {std::string(32, '0') + std::string(32, 'f'), std::nullopt},
      {std::string(64, 'A'), "la clave del llavero no es hexadecimal en minúscula"},
      {std::string(63, 'g') + "0", "la clave del llavero no es hexadecimal en minúscula"},
      {std::string(63, 'a'), "la clave del llavero mide 63 y debería medir 64"},
      {"", "la clave del llavero mide 0 y debería medir 64"},
      {std::string(32, '\xc3'), "la clave del llavero mide 32 y debería medir 64"},
  };
  for (const auto& c : casos) {
    auto r = llavero::validar(c.clave);
    EXPECT_EQ(r.has_value(), !c.error) << c.clave;
    // The check above already reports an unexpected success, so the message is read only when
    // there is an error to read.
    if (c.error && !r) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST_F(Llavero, TheFirstCallCreatesTheKeyAndLaterCallsReadIt) {
  auto creada = llavero::clave_maestra_en(*llavero_);
  ASSERT_TRUE(creada) << creada.error();
  EXPECT_EQ(creada->origen, llavero::Origen::Creada);
  EXPECT_TRUE(llavero::validar(creada->texto));
  // Reading through another program shows that the returned text was really stored, not just
  // generated.
  EXPECT_EQ(secret_tool_lookup(), creada->texto);

  auto leida = llavero::clave_maestra_en(*llavero_);
  ASSERT_TRUE(leida) << leida.error();
  EXPECT_EQ(leida->origen, llavero::Origen::Recuperada);
  EXPECT_EQ(leida->texto, creada->texto);
}

// The cache lasts as long as the process, so Creada can be expected only if no earlier call to
// clave_maestra has filled it.
TEST_F(Llavero, TheProcessCacheAnswersAfterTheFirstSuccess) {
  prueba::HogarTemporal hogar;
  auto primera = llavero::clave_maestra();
  ASSERT_TRUE(primera) << primera.error();
  EXPECT_EQ(primera->origen, llavero::Origen::Creada);
  // Gone from the keychain, still cached: the key never changes within a process.
  prueba::correr({"secret-tool", "clear", "service", SERVICIO, "account", CUENTA});
  auto segunda = llavero::clave_maestra();
  ASSERT_TRUE(segunda);
  EXPECT_EQ(segunda->origen, llavero::Origen::Recuperada);
  EXPECT_EQ(segunda->texto, primera->texto);
}

// The last case is 64 bytes long but not valid UTF-8, and gets its own error instead of the one
// about hexadecimal. The empty case is an item that exists with no content: it must be reported as
// 0 long, not taken for a missing key and filled in.
TEST_F(Llavero, AMalformedItemIsReportedAndLeftUntouched) {
  struct Caso {
    std::string datos, error;
  } casos[] = {
      {std::string(64, 'A'), "la clave del llavero no es hexadecimal en minúscula"},
      {std::string(63, 'a'), "la clave del llavero mide 63 y debería medir 64"},
      {"", "la clave del llavero mide 0 y debería medir 64"},
      {std::string(63, 'a') + "\xff", "la clave guardada no es texto"},
  };
  for (const auto& c : casos) {
    // agregar refuses to replace an item, so the previous case's one has to go first.
    prueba::correr({"secret-tool", "clear", "service", SERVICIO, "account", CUENTA});
    ASSERT_TRUE(llavero_->agregar(SERVICIO, CUENTA, c.datos));
    auto r = llavero::clave_maestra_en(*llavero_);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    auto sigue = llavero_->buscar(SERVICIO, CUENTA);
    // A search can fail, find nothing or find an item: the first half of the condition rules out
    // failure and the second an absent item, which makes the double dereference below valid.
    ASSERT_TRUE(sigue && sigue->has_value());
    EXPECT_EQ(**sigue, c.datos);
  }
}

TEST_F(Llavero, AnExistingItemIsNeverReplaced) {
  const std::string propia(64, 'b');
  ASSERT_TRUE(llavero_->agregar(SERVICIO, CUENTA, propia));
  // This refusal matters to callers that race to create the key: a late one cannot overwrite what
  // another has already handed out.
  EXPECT_FALSE(llavero_->agregar(SERVICIO, CUENTA, std::string(64, 'c')));
  EXPECT_EQ(secret_tool_lookup(), propia);
}

// Each thread opens its own keychain and writes only its own element of a vector that is not
// resized meanwhile, so no lock is needed. A thread that fails leaves its element empty, which
// differs from any stored key.
TEST_F(Llavero, CallersRacingOnAnEmptyKeychainAllEndWithTheSameKey) {
  std::vector<std::string> claves(6);
  std::vector<std::thread> hilos;
  for (size_t i = 0; i < claves.size(); ++i) {
    hilos.emplace_back([&, i] {
      auto propio = plataforma::llavero_por_omision(dir_.ruta());
      if (!propio) return;
      if (auto c = llavero::clave_maestra_en(**propio)) claves[i] = c->texto;
    });
  }
  // All threads must have ended before claves is read, and before hilos is destroyed, since
  // destroying a joinable thread ends the program.
  for (auto& h : hilos) h.join();
  for (const auto& c : claves) EXPECT_EQ(c, secret_tool_lookup());
}

// Holds only in a process where preparar has not run yet; after a failed run the message is a
// different one, as the next test shows.
TEST(Compuerta, ConsumersRefuseTheKeyBeforeTheStartUpStep) {
  EXPECT_FALSE(llavero::clave_lista());
  EXPECT_EQ(llavero::clave_tras_compuerta().error(),
            "7a: se intentó abrir la base sin pasar por el llavero; no se abre");
}

TEST(Compuerta, AFailedStartUpStepClosesTheGate) {
  prueba::HogarTemporal hogar;
  // No bus listens at this path, so the session's keychain cannot be reached and preparar has to
  // fail.
  prueba::Entorno bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto r = llavero::preparar();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("sin llavero por defecto: ")) << r.error();
  EXPECT_EQ(llavero::clave_lista(), false);
  EXPECT_EQ(llavero::clave_tras_compuerta().error(),
            "7a: la clave del llavero falló en el arranque; la base no se abre");
}

TEST_F(Llavero, APassedGateHandsOutTheKey) {
  prueba::HogarTemporal hogar;
  auto origen = llavero::preparar();
  ASSERT_TRUE(origen) << origen.error();
  EXPECT_EQ(llavero::clave_lista(), true);
  // The gate must be passed first: clave_tras_compuerta takes no keychain and relies on what
  // preparar left in the process.
  auto clave = llavero::clave_tras_compuerta();
  ASSERT_TRUE(clave);
  EXPECT_EQ(*clave, secret_tool_lookup());
  EXPECT_FALSE(llavero::fallo_persistencia_local());
}

TEST(LlaveroBloqueado, ALockedKeychainAnswersWithoutAPrompt) {
  // A false answer ends the test before anything is locked.
  if (!prueba::en_llavero_propio("LlaveroBloqueado")) return;
  prueba::DirTemporal dir;
  // A fatal failure inside a helper only returns from that helper; the macro makes it stop this
  // test as well.
  ASSERT_NO_FATAL_FAILURE(prueba::bloquear_llavero());

  auto llavero = plataforma::llavero_por_omision(dir.ruta());
  ASSERT_TRUE(llavero);
  auto r = llavero::clave_maestra_en(**llavero);
  ASSERT_FALSE(r);
  // Opening a locked keychain succeeds; the error comes only when the key is asked for, and it
  // names the lock as the cause.
  EXPECT_EQ(r.error(), "no se pudo guardar ni releer la clave: el llavero está bloqueado");
}

}  // namespace
