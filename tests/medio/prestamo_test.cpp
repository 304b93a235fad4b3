// Plain copies of sealed media lent to the channel child, and the start-up sweep of what a crash left behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/canal/medio.h"
#include "src/nucleo/archivos.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
// The key that seals and reopens the files of these tests. The refusal test swaps in 64 eights, so
// the two keys differ in value and not in length.
const std::string CLAVE_PRESTAMO(64, '7');

class Prestamos : public ::testing::Test {
 protected:
  // Seals the content into `medios` and returns its path. A gtest ASSERT cannot sit in a function
  // that returns a value, so a failed store is recorded and the test goes on with an empty path.
  std::string guardar(const std::string& nombre, const std::string& datos) {
    auto ruta = archivos::guardar_con("medios", nombre, datos, CLAVE_PRESTAMO);
    EXPECT_TRUE(ruta) << (ruta ? "" : ruta.error());
    return ruta.value_or("");
  }
  // Built anew for each test, so no loan left by one test is visible to the next.
  prueba::HogarTemporal hogar_;
};

TEST(Huellas, AreTheSha256OfTheBytesAndItsFirst128Bits) {
  EXPECT_EQ(medio::huella_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(medio::huella("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(medio::huella_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Prestamos, ALoanIsAPrivatePlainCopyNamedByContentAndGoesWithItsGuard) {
  const std::string datos = "\x89PNG\r\n\x1a\n una imagen";
  const auto ruta = guardar("foto.png", datos);
  fs::path copia;
  {
    // The inner block sets the lifetime of the loan: the guards end at its closing brace, and only
    // then can the test require the copy to be gone.
    auto p = medio::prestar_hasta(ruta, CLAVE_PRESTAMO, 5'242'880);
    ASSERT_TRUE(p) << p.error();
    copia = p->ruta();
    EXPECT_EQ(copia, hogar_.datos() / "prestamo" / (medio::huella(datos) + ".bin"));
    EXPECT_EQ(prueba::leer_archivo(copia), datos);
    EXPECT_EQ(prueba::modo(copia), 0600u);
    EXPECT_EQ(prueba::modo(copia.parent_path()), 0700u);
    // The same content lent again is the same file.
    auto otra = medio::prestar_hasta(ruta, CLAVE_PRESTAMO, 5'242'880);
    // Both guards name one path and end together, so the second release has to cope with a file
    // that the first may have removed.
    ASSERT_TRUE(otra);
    EXPECT_EQ(otra->ruta(), copia);
  }
  EXPECT_FALSE(fs::exists(copia));
  // A guard whose file is already gone releases silently.
  auto p = medio::prestar_hasta(ruta, CLAVE_PRESTAMO, 5'242'880);
  ASSERT_TRUE(p);
  fs::remove(p->ruta());
}

TEST_F(Prestamos, RefusalsLendNothing) {
  // 16 × 1,048,576 bytes. The ceiling is inclusive: this content is lent, and one byte more is
  // refused.
  const std::string documento(16'777'216, 'd');
  const auto justo = guardar("justo.pdf", documento);
  const auto grande = guardar("grande.pdf", documento + "x");
  const auto vacio = guardar("vacio.ogg", "");
  // The loan is a temporary that ends with this statement, so its copy is gone before the folder
  // is checked below.
  EXPECT_TRUE(medio::prestar_hasta(justo, CLAVE_PRESTAMO, 16'777'216));
  struct Caso {
    std::string ruta, clave, error;
  } casos[] = {
      {grande, CLAVE_PRESTAMO, "el medio " + grande + " pesa más que el techo"},
      {vacio, CLAVE_PRESTAMO, "el medio " + vacio + " está vacío"},
  };
  for (const auto& c : casos) {
    auto p = medio::prestar_hasta(c.ruta, c.clave, 16'777'216);
    ASSERT_FALSE(p) << c.ruta;
    EXPECT_EQ(p.error(), c.error);
  }
  // Under another key the sealed file does not open: the container's own text comes back.
  EXPECT_FALSE(medio::prestar_hasta(justo, std::string(64, '8'), 16'777'216));
  // The existence test comes first because `is_empty` throws on a path that does not exist.
  EXPECT_TRUE(!fs::exists(medio::dir_prestamos()) || fs::is_empty(medio::dir_prestamos()));
}

TEST_F(Prestamos, TheSweepDeletesLeftoverFilesAndKeepsFolders) {
  // Nothing has been lent in this home yet, and that has to count as a successful sweep of zero
  // files, not as an error.
  auto vacio = medio::barrer_prestamos();
  ASSERT_TRUE(vacio) << vacio.error();
  EXPECT_EQ(*vacio, 0u);

  const auto dir = medio::dir_prestamos();
  fs::create_directories(dir / "carpeta");
  std::ofstream(dir / "a.bin") << "a";
  std::ofstream(dir / "b.bin") << "b";
  auto barridos = medio::barrer_prestamos();
  ASSERT_TRUE(barridos) << barridos.error();
  EXPECT_EQ(*barridos, 2u);
  EXPECT_TRUE(fs::is_directory(dir / "carpeta"));
  EXPECT_FALSE(fs::exists(dir / "a.bin"));
}

TEST_F(Prestamos, AnUnlistableFolderFailsTheSweep) {
  // Permission bits do not stop root, so the sweep would succeed and the test would fail for no
  // reason.
  if (geteuid() == 0) GTEST_SKIP() << "root lists any folder";
  const auto dir = medio::dir_prestamos();
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::none);
  auto r = medio::barrer_prestamos();
  // Access is given back before the ASSERT, which leaves the test at once on failure and would
  // leave a closed folder behind.
  fs::permissions(dir, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("prestamo: ")) << r.error();
}

}  // namespace
