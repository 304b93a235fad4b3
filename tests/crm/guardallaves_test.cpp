// The link key in the real Secret Service of the test session (TL_USA_LLAVERO): what the keychain tool of the same
// session sees, replacement, deletion, and the failures that must not read as success.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/rutas.h"
#include "src/enlace_crm/crm_local_app.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/llavero_bloqueado.h"

namespace {

// Service and account are the two attributes the key is filed under. The tests search by this same
// pair, so a key stored under others would show up as an empty lookup.
const std::string SERVICIO_ENLACE(tl::IDENTIFICADOR);
const std::string CUENTA_ENLACE(crm_local_app::CUENTA_ENLACE);
// Two distinct values, so that a replacement can be told from a write that left the old key in
// place.
const std::string LLAVE_A(64, 'a');
const std::string LLAVE_B(64, 'b');

// Returns standard output exactly as printed and ignores the exit code; with no matching item the
// text is empty.
std::string buscar_con_secret_tool() {
  return prueba::correr({"secret-tool", "lookup", "service", SERVICIO_ENLACE, "account", CUENTA_ENLACE}).salida;
}

// Searches twice and joins the error stream of one run to the standard output of the other, so the
// count does not depend on which stream carries the "secret = " lines. One such line counts as one
// item.
std::size_t items_con_secret_tool() {
  const auto salida =
      prueba::correr({"secret-tool", "search", "--all", "service", SERVICIO_ENLACE, "account", CUENTA_ENLACE}).errores +
      prueba::correr({"secret-tool", "search", "--all", "service", SERVICIO_ENLACE, "account", CUENTA_ENLACE}).salida;
  std::size_t n = 0;
  for (std::size_t p = salida.find("secret = "); p != std::string::npos; p = salida.find("secret = ", p + 1)) ++n;
  return n;
}

struct Guardallaves : ::testing::Test {
  void SetUp() override {
    // The result is dropped because having nothing to clear is normal here. TearDown repeats this,
    // so no key stays behind in the session.
    prueba::correr({"secret-tool", "clear", "service", SERVICIO_ENLACE, "account", CUENTA_ENLACE});
  }
  void TearDown() override { SetUp(); }
  crm_local_app::LlaveroDelSistema llavero;
};

TEST_F(Guardallaves, StoresReplacesAndDeletesOneItemThatOtherProgramsSee) {
  // The result has two layers: the outer one says whether the keychain could be read, the inner
  // one whether a key is there. An absent key is a successful read of nothing.
  auto nada = llavero.leer();
  ASSERT_TRUE(nada) << nada.error();
  EXPECT_FALSE(nada->has_value());
  ASSERT_TRUE(llavero.borrar());  // nothing to delete is success

  ASSERT_TRUE(llavero.guardar(LLAVE_A));
  EXPECT_EQ(buscar_con_secret_tool(), LLAVE_A);
  ASSERT_TRUE(llavero.guardar(LLAVE_B));
  EXPECT_EQ(buscar_con_secret_tool(), LLAVE_B);
  // A lookup yields one secret even if guardar had added a second item, so the count is what
  // proves a replacement.
  EXPECT_EQ(items_con_secret_tool(), 1u);
  auto leida = llavero.leer();
  ASSERT_TRUE(leida && leida->has_value());
  EXPECT_EQ((*leida)->texto(), LLAVE_B);

  ASSERT_TRUE(llavero.borrar());
  EXPECT_EQ(buscar_con_secret_tool(), "");
  EXPECT_FALSE(llavero.leer()->has_value());
}

TEST_F(Guardallaves, AKeyStoredByAnotherProgramIsReadOnlyAsText) {
  // The bytes 0xff 0xfe can never occur in UTF-8, so the item exists but cannot be read as text.
  // That must come back as an error, not as an absent key.
  const auto r = prueba::correr(
      {"secret-tool", "store", "--label=x", "service", SERVICIO_ENLACE, "account", CUENTA_ENLACE}, {}, "\xff\xfe");
  ASSERT_EQ(r.codigo, 0) << r.errores;
  auto leida = llavero.leer();
  ASSERT_FALSE(leida);
  EXPECT_EQ(leida.error(), "la llave del enlace no es texto");
  // A replacement mends it.
  ASSERT_TRUE(llavero.guardar(LLAVE_A));
  EXPECT_EQ(llavero.leer().value()->texto(), LLAVE_A);
}

TEST(GuardallavesBloqueado, ALockedKeychainFailsEveryOperationInsteadOfPassingForDone) {
  if (!prueba::en_llavero_propio("GuardallavesBloqueado")) return;
  crm_local_app::LlaveroDelSistema llavero;
  // The key is stored before locking, so there is a real item to delete, replace and read when the
  // operations are refused.
  ASSERT_TRUE(llavero.guardar(LLAVE_A));
  // A fatal assertion inside a helper leaves just the helper; this wrapper ends the test too, so
  // the checks below never run against an open keychain.
  ASSERT_NO_FATAL_FAILURE(prueba::bloquear_llavero());

  // Both operations have run, deletion first, before the loop body checks either result.
  for (const auto& r : {llavero.borrar(), llavero.guardar(LLAVE_B)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "llavero: el llavero está bloqueado");
  }
  auto leida = llavero.leer();
  ASSERT_FALSE(leida);
  EXPECT_EQ(leida.error(), "llavero: el llavero está bloqueado");
}

}  // namespace
