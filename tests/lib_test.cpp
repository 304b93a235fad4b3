// Where the data lives, and the start-up markers.
#include "base/rutas.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/apoyo/apoyo.h"

namespace {

using prueba::Entorno;

// An absolute XDG_DATA_HOME wins over HOME, and an absent HOME gives way to the temporary
// directory. So does a HOME ending in the byte 0xff, which is not valid UTF-8, although home_dir
// returns that same value unchanged.
TEST(DataDir, FollowsXdgThenHomeThenTheTemporaryDirectory) {
  const auto tmp = std::filesystem::temp_directory_path().string();
  struct Caso {
    std::optional<std::string> xdg, home;
    std::string esperado;
  } casos[] = {
      {"/datos/xdg", "/h", "/datos/xdg/com.belmo.tirsaDulvo"},
      {std::nullopt, "/home/ana", "/home/ana/.local/share/com.belmo.tirsaDulvo"},
      {std::nullopt, "/home/ana/", "/home/ana/.local/share/com.belmo.tirsaDulvo"},
      // A relative XDG_DATA_HOME is not to be used.
      {"relativa", "/home/ana", "/home/ana/.local/share/com.belmo.tirsaDulvo"},
      {std::nullopt, std::nullopt, tmp + "/.local/share/com.belmo.tirsaDulvo"},
      {std::nullopt, "/home/\xff", tmp + "/.local/share/com.belmo.tirsaDulvo"},
  };
  for (const auto& c : casos) {
    Entorno xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
    // Normalising both sides makes a doubled slash irrelevant, as when "/home/ana/" is joined to
    // "/.local".
    EXPECT_EQ(std::filesystem::path(tl::data_dir()).lexically_normal().string(),
              std::filesystem::path(c.esperado).lexically_normal().string())
        << c.xdg.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(HomeDir, KeepsAnyBytesAndFallsBackToTheTemporaryDirectory) {
  {
    // The inner block ends this object before the next one is made for the same variable, so the
    // two never overlap.
    Entorno home("HOME", "/home/\xff");
    EXPECT_EQ(tl::home_dir().string(), "/home/\xff");
  }
  Entorno home("HOME", std::nullopt);
  EXPECT_EQ(tl::home_dir(), std::filesystem::temp_directory_path());
}

TEST(Marcas, AreCompactJsonWithSortedKeysAndOwnerOnly) {
  prueba::HogarTemporal hogar;
  tl::marca_llavero({{"llavero_ok", false}, {"motivo", "sin llavero"}});
  // reposo_ok is passed first and expected last, and the null value must stay in the file as null.
  tl::marca_reposo({{"reposo_ok", true}, {"convertidos", 2}, {"permisos_windows", nullptr}});
  tl::marca_prestamo({{"prestamo_ok", true}, {"barridos", 0}});
  EXPECT_EQ(prueba::leer_archivo(hogar.datos() / "e7a_llavero.json"), R"({"llavero_ok":false,"motivo":"sin llavero"})");
  EXPECT_EQ(prueba::leer_archivo(hogar.datos() / "e7b_reposo.json"),
            R"({"convertidos":2,"permisos_windows":null,"reposo_ok":true})");
  EXPECT_EQ(prueba::leer_archivo(hogar.datos() / "e3k_prestamo.json"), R"({"barridos":0,"prestamo_ok":true})");
  EXPECT_EQ(prueba::modo(hogar.datos() / "e7a_llavero.json"), 0600u);

  // A later marker replaces the whole file: motivo from the first call must be gone.
  tl::marca_llavero({{"llavero_ok", true}});
  EXPECT_EQ(prueba::leer_archivo(hogar.datos() / "e7a_llavero.json"), R"({"llavero_ok":true})");
}

TEST(Marcas, AnUncreatableDirectoryWritesNothingAndReportsNothing) {
  prueba::DirTemporal dir;
  std::ofstream(dir.ruta() / "archivo") << "x";
  // The data folder would lie under a regular file, so it cannot be created. The call must still
  // return normally, as an escaping exception would fail the test.
  Entorno xdg("XDG_DATA_HOME", (dir.ruta() / "archivo").string());
  tl::marca_llavero({{"llavero_ok", true}});
  EXPECT_FALSE(std::filesystem::exists(dir.ruta() / "archivo" / "com.belmo.tirsaDulvo"));
}

}  // namespace
