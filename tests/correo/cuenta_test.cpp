// The stored account on a real encrypted store: the password rests sealed and bound to server and user, and a save
// keeps, replaces or drops it as the account changes.
#include <gtest/gtest.h>

#include "src/correo/cuenta.h"
#include "tests/apoyo/esquema.h"

namespace {

using correo::Seguridad;
using nlohmann::json;

// The key is passed as 64 characters. The sealing test's second key, 'f' repeated 64 times, has
// the same length, so only its value can make the opening fail.
constexpr std::string_view MAESTRA_CUENTA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The server and the notice address are already lower case and free of outer spaces, so tests can
// compare what leer returns directly with this value. The capital in "Dueno" matters: the user
// keeps its case, and "dueno" counts as another account.
const correo::Config CUENTA{"smtp.negocio.test",   587,       Seguridad::starttls, "Dueno",
                            "avisos@negocio.test", "Negocio", "dueno@negocio.test"};

// Folds an error and the three outcomes of contrasena_guardada into one string, so that a single
// comparison tells them apart. An empty stored password gives "clave " and so cannot be confused
// with "ninguna".
std::string clave_de(tl_db::DbOwner& db, const correo::Config& c) {
  auto g = correo::contrasena_guardada(db, MAESTRA_CUENTA, c);
  if (!g) return "fallo: " + g.error();
  if (std::holds_alternative<correo::Ninguna>(*g)) return "ninguna";
  if (std::holds_alternative<correo::Ajena>(*g)) return "ajena";
  return "clave " + std::get<correo::Clave>(*g).texto();
}

TEST(CuentaGuardada, AFirstSaveWithoutPasswordReadsBackNormalisedAndWithoutPassword) {
  prueba::StoreTemporal s;
  // value() throws on a failed read, so nullopt here means that no account is stored, not that the
  // read went wrong.
  EXPECT_EQ(correo::leer(s.db()).value(), std::nullopt);
  correo::Config escrita = CUENTA;
  // Trimming and lower-casing have to happen inside guardar or leer, because the test later
  // compares the read account with CUENTA without normalising anything itself.
  escrita.servidor = "  SMTP.Negocio.TEST ";
  escrita.avisoA = "Dueno@Negocio.test ";
  ASSERT_TRUE(correo::guardar(s.db(), escrita, std::nullopt, MAESTRA_CUENTA));
  const auto l = correo::leer(s.db()).value();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->config, CUENTA);
  EXPECT_FALSE(l->tiene);
  EXPECT_EQ(l->probado_en, "");
  EXPECT_EQ(clave_de(s.db(), CUENTA), "ninguna");
}

TEST(CuentaGuardada, ThePasswordRestsSealedAndOpensOnlyForItsServerAndUser) {
  prueba::StoreTemporal s;
  ASSERT_TRUE(correo::guardar(s.db(), CUENTA, "hunter2-secreto", MAESTRA_CUENTA));
  // Looks at the stored bytes directly instead of going through the API. The cast makes instr
  // search for bytes within bytes, and 0 means not found. A NULL envelope would give NULL, which
  // is not equal to 0, so a password that was never stored fails the check too.
  const auto f = s.db().select(
      "SELECT instr(contrasena_sobre, CAST(? AS BLOB)) AS en_claro, length(contrasena_sobre) AS largo "
      "FROM dulvo_correo",
      json::array({"hunter2-secreto"}));
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0]["en_claro"], 0);
  // The password has 15 bytes, so the envelope must be at least 21 bytes longer than what it
  // seals.
  EXPECT_GE((*f)[0]["largo"].get<int>(), 36);
  EXPECT_EQ(clave_de(s.db(), CUENTA), "clave hunter2-secreto");
  correo::Config otra = CUENTA;
  otra.usuario = "dueno";
  EXPECT_EQ(clave_de(s.db(), otra), "ajena") << "a user differing only in case is another account";
  otra = CUENTA;
  otra.servidor = "smtp.otro.test";
  EXPECT_EQ(clave_de(s.db(), otra), "ajena");
  // leer takes no master key, so tiene tells only that a password is stored, not that it can be
  // opened.
  EXPECT_TRUE(correo::leer(s.db()).value()->tiene);
  EXPECT_EQ(clave_de(s.db(), CUENTA).substr(0, 5), "clave");
  const std::string otra_maestra(64, 'f');
  // A wrong master key is a successful call that yields Ajena, not an error, which is why g must
  // hold a value before the variant is examined.
  auto g = correo::contrasena_guardada(s.db(), otra_maestra, CUENTA);
  ASSERT_TRUE(g);
  EXPECT_TRUE(std::holds_alternative<correo::Ajena>(*g)) << "another master key opens nothing";
}

TEST(CuentaGuardada, ASaveKeepsReplacesOrDropsThePasswordAsTheAccountChanges) {
  struct Caso {
    const char* que;
    std::function<void(correo::Config&)> cambio;
    // nullopt hands over no password, so the account change decides whether the old one stays. A
    // string replaces it, and the empty string is itself stored as a password.
    std::optional<std::string> clave;
    const char* queda;
  };
  // Only the normalised server and the exact user decide whether the old password stays. "
  // SMTP.negocio.test" normalises to the stored server and keeps it, while "dueno" in place of
  // "Dueno" drops it. Port, security, sender, name and notice address have no effect.
  const Caso casos[] = {
      {"remitente", [](auto& c) { c.remitente = "otro@negocio.test"; }, std::nullopt, "clave vieja"},
      {"nombre, aviso, puerto y seguridad",
       [](auto& c) {
         c.nombre = "";
         c.avisoA = "x@y.zz";
         c.puerto = 465;
         c.seguridad = Seguridad::tls;
       },
       std::nullopt, "clave vieja"},
      {"servidor con otras letras y espacios", [](auto& c) { c.servidor = " SMTP.negocio.test"; }, std::nullopt,
       "clave vieja"},
      {"usuario en minúsculas", [](auto& c) { c.usuario = "dueno"; }, std::nullopt, "ninguna"},
      {"otro servidor sin clave", [](auto& c) { c.servidor = "mx.test"; }, std::nullopt, "ninguna"},
      {"otro servidor con clave", [](auto& c) { c.servidor = "mx.test"; }, "nueva", "clave nueva"},
      {"clave vacía", [](auto&) {}, "", "clave "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.que);
    prueba::StoreTemporal s;
    ASSERT_TRUE(correo::guardar(s.db(), CUENTA, "vieja", MAESTRA_CUENTA));
    // Set before the change, so the last check of the loop can see that the second save left the
    // mark in place.
    ASSERT_TRUE(correo::marcar_probado(s.db()));
    correo::Config c = CUENTA;
    caso.cambio(c);
    ASSERT_TRUE(correo::guardar(s.db(), c, caso.clave, MAESTRA_CUENTA));
    // c goes in as the case wrote it, outer spaces and capitals included, so contrasena_guardada
    // must also match a server that is not normalised.
    EXPECT_EQ(clave_de(s.db(), c), caso.queda);
    const auto l = correo::leer(s.db()).value();
    EXPECT_EQ(l->config, c.normalizada());
    EXPECT_FALSE(l->probado_en.empty()) << "a later save keeps the time of the last good test";
  }
}

TEST(CuentaGuardada, AnInvalidSaveChangesNothingAndNamesTheField) {
  prueba::StoreTemporal s;
  ASSERT_TRUE(correo::guardar(s.db(), CUENTA, "vieja", MAESTRA_CUENTA));
  correo::Config c = CUENTA;
  // A user made only of blanks is reported as missing.
  c.usuario = " ";
  EXPECT_EQ(correo::guardar(s.db(), c, "nueva", MAESTRA_CUENTA).error(), "correo: falta «usuario» (falta)");
  c = CUENTA;
  c.servidor = "a@b";
  EXPECT_EQ(correo::guardar(s.db(), c, std::nullopt, MAESTRA_CUENTA).error(), "correo: falta «» (servidorRaro)");
  // The first rejected save carried "nueva", so finding "vieja" shows that a refused save does not
  // touch the password either.
  EXPECT_EQ(clave_de(s.db(), CUENTA), "clave vieja");
  EXPECT_EQ(correo::leer(s.db()).value()->config, CUENTA);
}

TEST(CuentaGuardada, ForgettingAndMarkingWithNothingStoredSucceedAndChangeNothing) {
  prueba::StoreTemporal s;
  EXPECT_TRUE(correo::marcar_probado(s.db()));
  EXPECT_TRUE(correo::olvidar(s.db()));
  EXPECT_EQ(correo::leer(s.db()).value(), std::nullopt);
  // With an account stored, olvidar removes settings and password together: leer goes back to
  // nullopt and the password to "ninguna".
  ASSERT_TRUE(correo::guardar(s.db(), CUENTA, "x", MAESTRA_CUENTA));
  ASSERT_TRUE(correo::olvidar(s.db()));
  EXPECT_EQ(correo::leer(s.db()).value(), std::nullopt);
  EXPECT_EQ(clave_de(s.db(), CUENTA), "ninguna");
}

TEST(CuentaGuardada, ARowWrittenByAnotherProgramReadsLeniently) {
  prueba::StoreTemporal s;
  // A table without the schema's checks stands for a row this program would never write.
  ASSERT_TRUE(s.db().execute("DROP TABLE dulvo_correo", json::array()));
  // Apart from id, the columns have no type, so the integer given for the server stays an integer.
  ASSERT_TRUE(
      s.db().execute("CREATE TABLE dulvo_correo (id TEXT PRIMARY KEY, servidor, puerto, seguridad, usuario, "
                     "remitente, nombre, aviso_a, contrasena_sobre, probado_en, created_at, updated_at)",
                     json::array()));
  ASSERT_TRUE(
      s.db().execute("INSERT INTO dulvo_correo VALUES ('local', 5, 70000, 'ssl', 'u', 'r', NULL, 'a', NULL, "
                     "'', '', '')",
                     json::array()));
  const auto l = correo::leer(s.db()).value();
  ASSERT_TRUE(l);
  // Each unusable value falls back on its own without failing the read: the number 5 as server
  // becomes "", port 70000, above the 16-bit maximum of 65535, becomes 0, the unknown 'ssl'
  // becomes starttls, and the NULL name becomes "".
  EXPECT_EQ(l->config, (correo::Config{"", 0, Seguridad::starttls, "u", "r", "", "a"}));
  EXPECT_FALSE(l->tiene);
}

}  // namespace
