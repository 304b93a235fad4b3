// Where the engine programs are looked for, and the interface's question about it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "app/registro.h"
#include "src/motor/motor.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;
using Rutas = std::vector<std::string>;

// Writes a file that passes for a program. Left out, permisos gives the owner read, write and
// execute; a caller that wants a file the search must pass over hands in bits without execute.
void programa(const fs::path& p, fs::perms permisos = fs::perms::owner_all) {
  prueba::escribir(p, "#!/bin/sh\n", permisos);
}

TEST(Ubicar, TheCandidatesFollowPathThenTheFixedFoldersWithoutRepeats) {
  // These follow the search order, with /Users/a being the home handed to candidatas below: four
  // folders under the home, then three of the system. The comparison is on whole lists, so a
  // change of order fails as a missing entry does.
  const Rutas fijas_claude = {"/Users/a/.npm-global/bin/claude",
                              "/Users/a/.local/bin/claude",
                              "/Users/a/bin/claude",
                              "/Users/a/.codex/bin/claude",
                              "/opt/homebrew/bin/claude",
                              "/usr/local/bin/claude",
                              "/usr/bin/claude"};
  Rutas fijas_codex;
  // Cuts the six letters of "claude" and keeps the slash: "/usr/bin/claude" has 15 characters, the
  // first 9 stay, and the result is "/usr/bin/codex".
  for (const auto& c : fijas_claude) fijas_codex.push_back(c.substr(0, c.size() - 6) + "codex");
  fijas_codex.push_back("/Applications/ChatGPT.app/Contents/Resources/codex");
  fijas_codex.push_back("/Users/a/Applications/ChatGPT.app/Contents/Resources/codex");
  struct Caso {
    const char* que;
    std::string_view cli, path;
    Rutas esperada;
  } casos[] = {
      {"empty PATH: the fixed folders only", "claude", "", fijas_claude},
      {"codex adds the desktop application's copies", "codex", "", fijas_codex},
      {"entries taken literally, repeats dropped",
       "claude",
       ":/usr/bin:/usr/local/bin/",
       {"/usr/bin/claude", "/usr/local/bin/claude", "/Users/a/.npm-global/bin/claude", "/Users/a/.local/bin/claude",
        "/Users/a/bin/claude", "/Users/a/.codex/bin/claude", "/opt/homebrew/bin/claude"}},
      {"an entry of slashes is the bare name; ~/ is not expanded",
       "claude",
       "//\\:~/x:rel/",
       {"claude", "~/x/claude", "rel/claude", "/Users/a/.npm-global/bin/claude", "/Users/a/.local/bin/claude",
        "/Users/a/bin/claude", "/Users/a/.codex/bin/claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude",
        "/usr/bin/claude"}},
  };
  // In the third case the empty entry before the first colon yields nothing, and the two folders
  // named by PATH keep their early place, so they are missing from the fixed part. In the fourth,
  // the escaped literal holds one backslash, which is trimmed like a slash.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(motor::candidatas(c.cli, "/Users/a", c.path), c.esperada);
  }
  // The extra copies hang on the exact name "codex": another case or a longer name gets none.
  for (std::string_view otro : {"Codex", "claude", "codex2"}) {
    for (const auto& ruta : motor::candidatas(otro, "/Users/a", "")) {
      EXPECT_EQ(ruta.find("ChatGPT"), std::string::npos) << otro;
    }
  }
}

TEST(Ubicar, TheFirstExecutableFileWins) {
  prueba::DirTemporal dir;
  const fs::path a = dir.ruta() / "a", b = dir.ruta() / "b", c = dir.ruta() / "c", hogar = dir.ruta() / "h";
  programa(a / "claude", fs::perms::owner_read | fs::perms::owner_write);  // no execute bit
  fs::create_directories(b / "claude");                                    // a folder
  programa(c / "claude");
  const std::string path = a.string() + ":" + b.string() + ":" + c.string();
  EXPECT_EQ(motor::ubicar("claude", hogar.string(), path), (c / "claude").string());
  programa(hogar / ".local/bin/claude");
  // PATH holds only the file without the execute bit here, so the search has to go on to the fixed
  // folders under the home.
  EXPECT_EQ(motor::ubicar("claude", hogar.string(), a.string()), (hogar / ".local/bin/claude").string());
  EXPECT_EQ(motor::ubicar("claude", hogar.string(), ""), (hogar / ".local/bin/claude").string());
  EXPECT_EQ(motor::ubicar("codex", hogar.string(), path), std::nullopt);
}

TEST(Ubicar, TheInterfaceAsksWithThisProcesssHomeAndPath) {
  prueba::HogarTemporal hogar;
  prueba::DirTemporal bin;
  programa(bin.ruta() / "codex");
  prueba::Entorno path("PATH", bin.ruta().string());
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // The command receives nothing but the cli, so the home and PATH must come from the environment
  // prepared above.
  const auto ubicar = [&d](nlohmann::json cli) { return prueba::llamar(d, "dulvo_motor_ubicar", {{"cli", cli}}); };

  auto r = ubicar("codex");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<0>(*r), (bin.ruta() / "codex").string());
  r = ubicar("claude");
  ASSERT_TRUE(r) << r.error();
  // A known program that is not installed is a successful answer holding null; the error is kept
  // for names that are not providers, as the loop below shows.
  EXPECT_TRUE(std::get<0>(*r).is_null()) << "found nowhere";
  for (const char* otro : {"Claude", "gemini", ""}) {
    r = ubicar(otro);
    ASSERT_FALSE(r) << otro;
    EXPECT_EQ(r.error(), "Ese proveedor no está disponible");
  }
}

}  // namespace
