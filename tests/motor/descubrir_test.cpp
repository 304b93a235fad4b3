// Where engine programs are looked for, and which candidate is taken.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "src/motor_descubrir.h"
#include "tests/apoyo/apoyo.h"

namespace {

using Lista = std::vector<std::string>;

TEST(Descubrir, CandidatesFollowPathThenTheFixedFoldersWithoutRepeats) {
  struct Caso {
    std::string cli, home, path;
    Lista esperadas;
  } casos[] = {
      {"claude", "/Users/a", ":/usr/bin:/usr/local/bin/",
       {"/usr/bin/claude", "/usr/local/bin/claude", "/Users/a/.npm-global/bin/claude", "/Users/a/.local/bin/claude",
        "/Users/a/bin/claude", "/Users/a/.codex/bin/claude", "/opt/homebrew/bin/claude"}},
      {"codex", "/h", "",
       {"/h/.npm-global/bin/codex", "/h/.local/bin/codex", "/h/bin/codex", "/h/.codex/bin/codex",
        "/opt/homebrew/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex",
        "/Applications/ChatGPT.app/Contents/Resources/codex", "/h/Applications/ChatGPT.app/Contents/Resources/codex"}},
      // Only the fixed folders expand "~/"; a PATH entry of slashes leaves the bare name; "Codex" is not `codex`.
      {"Codex", "/h", "//\\:~/bin:/opt/x\\",
       {"Codex", "~/bin/Codex", "/opt/x/Codex", "/h/.npm-global/bin/Codex", "/h/.local/bin/Codex", "/h/bin/Codex",
        "/h/.codex/bin/Codex", "/opt/homebrew/bin/Codex", "/usr/local/bin/Codex", "/usr/bin/Codex"}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(motor::candidatas(c.cli, c.home, c.path), c.esperadas) << c.cli << " " << c.path;
  }
}

TEST(Descubrir, TheFirstExecutableFileWinsAndOthersAreSkipped) {
  prueba::DirTemporal dir;
  const auto a = dir.ruta() / "a", b = dir.ruta() / "b", c = dir.ruta() / "c";
  for (const auto& d : {a, b, c}) std::filesystem::create_directories(d);
  std::ofstream(a / "claude") << "#!/bin/sh\n";  // not executable
  std::filesystem::create_directories(b / "claude");
  ::chmod((b / "claude").c_str(), 0755);  // a folder, even with execute bits
  std::ofstream(c / "claude") << "#!/bin/sh\n";
  ::chmod((c / "claude").c_str(), 0700);
  const std::string path = a.string() + ":" + b.string() + ":" + c.string();
  EXPECT_EQ(motor::ubicar("claude", dir.ruta().string(), path), (c / "claude").string());
  EXPECT_EQ(motor::ubicar("claude", dir.ruta().string(), a.string()), std::nullopt);
}

}  // namespace
