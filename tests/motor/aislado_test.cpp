// The engine run contract without running an engine: plans, the fence profile, the installation set, throw-away
// homes and their purge, image inputs and stream answers.
#include "src/motor/aislado.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using aislado::Cerco;
using aislado::Proveedor;
using Env = std::vector<std::pair<std::string, std::string>>;

const Proveedor CLAUDE{Proveedor::claude};
const Proveedor CODEX{Proveedor::codex};

using prueba::escribir;

// The whole argument list written out, 28 entries, so that a flag added, dropped or moved in the
// plan breaks the comparison. The home appears twice: as the engine's working folder and as the
// place of the file for its last message.
std::vector<std::string> codex_sin_cerco(const std::string& casa) {
  return {"exec",
          "--sandbox",
          "read-only",
          "--skip-git-repo-check",
          "--ephemeral",
          "--ignore-user-config",
          "--ignore-rules",
          "--disable",
          "shell_tool",
          "--disable",
          "unified_exec",
          "--disable",
          "view_image",
          "--disable",
          "apps",
          "--disable",
          "plugins",
          "--disable",
          "image_generation",
          "-c",
          "web_search=\"disabled\"",
          "-c",
          "project_doc_max_bytes=0",
          "-C",
          casa,
          "--output-last-message",
          casa + "/ultimo.txt",
          "-"};
}

// A home below a private temporary folder, so tests never share the holder.
struct ConCasa : ::testing::Test {
  // The order carries the clean-up: members are destroyed from last to first, so the home is
  // released while the temporary folder around it still exists. `c` is the same path as text, for
  // comparing arguments.
  prueba::DirTemporal tmp;
  aislado::Casa casa = aislado::Casa::nueva_en(tmp.ruta()).value();
  std::string c = casa.ruta().string();
};

TEST(Proveedor, IsChosenByNameWithClaudeFirst) {
  // `codex-claude` contains both names and settles the order of the search. Capital letters and a
  // leading folder do not matter, and an unknown or empty name gives no provider.
  struct Caso {
    std::string bin;
    std::optional<Proveedor> p;
  } casos[] = {{"Claude", CLAUDE},
               {"/usr/local/bin/codex", CODEX},
               {"codex-claude", CLAUDE},
               {"gemini", std::nullopt},
               {"", std::nullopt}};
  for (const auto& k : casos) EXPECT_EQ(Proveedor::de_bin(k.bin), k.p) << k.bin;
  EXPECT_EQ(CLAUDE.texto(), "claude");
  EXPECT_EQ(CODEX.texto(), "codex");
}

TEST(PathDelHijo, ListsProgramFolderHomeFoldersAndSystemFoldersOnce) {
  const std::string sistema = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  // The program's folder goes first and is then left out of the system part, as `/usr/local/bin`
  // shows. A bare name has no folder to add, and a program in the root adds `/`. The home is
  // joined as written, so `/h/` gives a double slash. A colon in either path would split one entry
  // into two, so the whole result is empty.
  struct Caso {
    std::string programa, home, esperado;
  } casos[] = {
      {"/usr/local/bin/codex", "/h",
       "/usr/local/bin:/h/.npm-global/bin:/h/.local/bin:/h/bin:/h/.codex/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:"
       "/sbin"},
      {"codex", "/h/", "/h//.npm-global/bin:/h//.local/bin:/h//bin:/h//.codex/bin:" + sistema},
      {"/codex", "/h", "/:/h/.npm-global/bin:/h/.local/bin:/h/bin:/h/.codex/bin:" + sistema},
      {"/a:b/codex", "/h", ""},
      {"/x/codex", "/h:o", ""},
  };
  for (const auto& k : casos) EXPECT_EQ(aislado::path_del_hijo(k.programa, k.home), k.esperado) << k.programa;
}

TEST_F(ConCasa, ClaudePlanIsItsFlagsAndTheOwnersHome) {
  // `LOGNAME` is unset here, so it must take the value of `USER`.
  prueba::Entorno user("USER", "ana"), logname("LOGNAME", std::nullopt);
  // A fence is asked for on purpose: this provider ignores it, so the plan runs the program
  // directly, reports `cercado` as false and writes no profile.
  auto p = aislado::plan(CLAUDE, "/opt/motores/claude", casa, "/casa/ana", 5000, Cerco::bwrap);
  EXPECT_EQ(p.programa, "/opt/motores/claude");
  EXPECT_EQ(p.argv,
            (std::vector<std::string>{"-p", "--output-format", "text", "--no-session-persistence",
                                      "--strict-mcp-config", "--tools", "", "--allowedTools", "", "--setting-sources",
                                      "", "--settings", R"({"hooks":{},"enabledPlugins":{}})"}));
  // `HOME` is the owner's real home, while temporary files go to the throw-away one. The codex
  // plan differs here by also pointing `HOME` at the throw-away home.
  EXPECT_EQ(p.env, (Env{{"PATH", aislado::path_del_hijo("/opt/motores/claude", "/casa/ana")},
                        {"USER", "ana"},
                        {"LOGNAME", "ana"},
                        {"LANG", "en_US.UTF-8"},
                        {"TMPDIR", c},
                        {"HOME", "/casa/ana"}}));
  EXPECT_EQ(p.cwd, casa.ruta());
  EXPECT_EQ(p.ultimo, std::nullopt);
  EXPECT_EQ(p.techo_ms, 5000u);
  EXPECT_FALSE(p.cercado);
  EXPECT_FALSE(fs::exists(casa.ruta() / "perfil.sb"));
}

TEST_F(ConCasa, UserAndLognameFallBack) {
  // `USER` falls back to `USERNAME`, and `LOGNAME` to the user that was found. The bytes 0xFF,
  // 0xFE and 0xFD are not valid UTF-8, so such values are passed on as empty text instead of
  // reaching the child.
  struct Caso {
    std::optional<std::string> user, username, logname;
    std::string u, l;
  } casos[] = {
      {"ana", "x", "root", "ana", "root"},
      {std::nullopt, "beto", std::nullopt, "beto", "beto"},
      {"\xff", "\xfe", "\xfd", "", ""},
  };
  for (const auto& k : casos) {
    prueba::Entorno a("USER", k.user), b("USERNAME", k.username), d("LOGNAME", k.logname);
    auto p = aislado::plan(CLAUDE, "/x/claude", casa, "/h", 1, Cerco::ninguno);
    // Read by position: the plan lists `PATH` first, then `USER` and `LOGNAME`, and an entry added
    // before them would shift these checks.
    EXPECT_EQ(p.env[1], (std::pair<std::string, std::string>{"USER", k.u}));
    EXPECT_EQ(p.env[2], (std::pair<std::string, std::string>{"LOGNAME", k.l}));
  }
}

TEST_F(ConCasa, CodexPlanForEachFence) {
  // The owner's home is a path below the temporary folder that is never created, so no engine
  // settings of the machine running the tests can leak into the plan.
  const std::string home = tmp.ruta().string() + "/dueno";
  const std::string motor = "/opt/motores/codex";
  const auto e = codex_sin_cerco(c);

  auto sin = aislado::plan(CODEX, motor, casa, home, 1, Cerco::ninguno);
  EXPECT_EQ(sin.programa, motor);
  EXPECT_EQ(sin.argv, e);
  EXPECT_EQ(sin.argv.size(), 28u);
  EXPECT_EQ(sin.ultimo, casa.ruta() / "ultimo.txt");
  EXPECT_FALSE(sin.cercado);
  EXPECT_FALSE(fs::exists(casa.ruta() / "perfil.sb"));
  // `USER` and `LOGNAME` are copied from the result because they depend on whoever runs the tests;
  // their rules have a test of their own. `CODEX_HOME` still points into the owner's home, since
  // `HOME` no longer does.
  EXPECT_EQ(sin.env, (Env{{"PATH", aislado::path_del_hijo(motor, home)},
                          {"USER", sin.env[1].second},
                          {"LOGNAME", sin.env[2].second},
                          {"LANG", "en_US.UTF-8"},
                          {"TMPDIR", c},
                          {"HOME", c},
                          {"CODEX_HOME", home + "/.codex"}}));

  auto mac = aislado::plan(CODEX, motor, casa, home, 1, Cerco::sandbox_exec);
  EXPECT_EQ(mac.programa, "/usr/bin/sandbox-exec");
  // The fence goes in front and the engine's own arguments follow unchanged, so the fenced and
  // unfenced plans cannot drift apart.
  std::vector<std::string> esperado = {"-f", c + "/perfil.sb", motor};
  esperado.insert(esperado.end(), e.begin(), e.end());
  EXPECT_EQ(mac.argv, esperado);
  EXPECT_TRUE(mac.cercado);
  // The file on disk must hold exactly what the profile function returns for the same three paths,
  // and be readable by its owner only.
  EXPECT_EQ(prueba::leer_archivo(casa.ruta() / "perfil.sb"), aislado::perfil_seatbelt(casa.ruta(), home, motor));
  EXPECT_EQ(prueba::modo(casa.ruta() / "perfil.sb"), 0600u);

  auto lin = aislado::plan(CODEX, motor, casa, home, 1, Cerco::bwrap);
  EXPECT_EQ(lin.programa, "/usr/bin/bwrap");
  esperado = aislado::argumentos_bwrap(casa.ruta(), home, motor);
  // `--` ends the options of bwrap. The step through `env -u PWD` takes that variable out before
  // the engine starts, so it sees only the variables that the plan lists.
  esperado.insert(esperado.end(), {"--", "/usr/bin/env", "-u", "PWD", motor});
  esperado.insert(esperado.end(), e.begin(), e.end());
  EXPECT_EQ(lin.argv, esperado);
  EXPECT_TRUE(lin.cercado);
  // The fence changes the program and its arguments, not the environment.
  EXPECT_EQ(lin.env, sin.env);
}

TEST_F(ConCasa, UnwritableProfileLeavesTheRunUnfenced) {
  // A folder with the profile's name makes writing the file fail, even for root. Both fences are
  // tried because both plans depend on that write.
  fs::create_directory(casa.ruta() / "perfil.sb");
  for (Cerco cerco : {Cerco::sandbox_exec, Cerco::bwrap}) {
    auto p = aislado::plan(CODEX, "/x/codex", casa, "/h", 1, cerco);
    // `plan` does not report an error here: it returns the direct command, and `cercado` is the
    // one field that tells the caller there is no fence.
    EXPECT_EQ(p.programa, "/x/codex");
    EXPECT_EQ(p.argv, codex_sin_cerco(c));
    EXPECT_FALSE(p.cercado);
  }
}

TEST(Perfil, EscapesQuotesAndBackslashesInEveryRule) {
  // Each path in the profile stands between double quotes, so a quote or backslash in a home must
  // be escaped or it would end the string early. The program lies inside this home so that its
  // rules carry the same characters.
  const std::string home = R"(/Users/ana "la" \jefa)";
  const std::string programa = home + "/.npm-global/lib/node_modules/@openai/codex/bin/codex.js";
  const auto perfil = aislado::perfil_seatbelt("/var/folders/zz/T/tirsa-dulvo-motor/12-34-0", home, programa);
  // The whole text is compared with a stored copy, so any change to the rules, even in their order
  // or spacing, needs that copy updated as well.
  EXPECT_EQ(perfil, prueba::leer_archivo(fs::path(prueba::raiz_fuentes()) / "tests/motor/golden/perfil_comillas.sb"));
}

TEST(Perfil, LinkedEngineFolderGivesTwoVariants) {
  prueba::DirTemporal dir;
  const auto home = dir.ruta() / "casa";
  fs::create_directories(dir.ruta() / "real-codex");
  fs::create_directories(home);
  // The engine folder is reached through a link, so it has two names: the one under the home and
  // the real one.
  fs::create_directory_symlink(dir.ruta() / "real-codex", home / ".codex");
  const auto perfil = aislado::perfil_seatbelt(dir.ruta() / "t", home.string(), "/opt/x/codex");
  const auto real = fs::canonical(dir.ruta() / "real-codex").string();
  // Rules written for only one of the names would not cover an access made through the other, so
  // the folder, its `auth.json` and its `.tmp` must each appear under both.
  for (const auto& v : {(home / ".codex").string(), real}) {
    EXPECT_NE(perfil.find("(deny file-read-data (subpath \"/Users\") (subpath \"/tmp\")"), std::string::npos);
    EXPECT_NE(perfil.find(" (subpath \"" + v + "\")"), std::string::npos) << v;
    EXPECT_NE(perfil.find("(literal \"" + v + "/auth.json\")"), std::string::npos) << v;
    EXPECT_NE(perfil.find("(subpath \"" + v + "/.tmp\")"), std::string::npos) << v;
  }
}

TEST(Instalacion, RootsAndInterpreters) {
  prueba::DirTemporal dir;
  // The temporary folder may itself lie behind a link, as on macOS, where `/var` leads to
  // `/private/var`. The expected paths start from the real one so that they compare equal.
  const auto home = fs::canonical(dir.ruta()) / "casa";
  fs::create_directories(home);

  // An application bundle is readable as a whole.
  auto app = aislado::instalacion_de("/Applications/X.app/Contents/MacOS/x", home.string());
  // The readable folder is cut at the `.app` component, three levels above the program, since the
  // bundle keeps its libraries and resources beside the `MacOS` folder.
  EXPECT_EQ(app.dirs, std::vector<fs::path>{"/Applications/X.app"});
  EXPECT_EQ(app.files, std::vector<fs::path>{"/Applications/X.app/Contents/MacOS/x"});

  // A script run through env: env and the first matching program on the child's search path, with its real file.
  const auto bin = fs::canonical(dir.ruta()) / "bin";
  // The first line names `env`, so the interpreter to look for is its argument `node`; the words
  // after it, here `--flag`, are not part of the name.
  escribir(bin / "motor", "#!/usr/bin/env node --flag\nconsole.log(1)\n", fs::perms(0755));
  escribir(bin / "node-real", "", fs::perms(0755));
  // The script's own folder comes first on the child's search path, so this `node` wins over one
  // installed on the machine. Being a link, it also shows that both the link and its target are
  // listed.
  fs::create_symlink(bin / "node-real", bin / "node");
  auto guion = aislado::instalacion_de((bin / "motor").string(), home.string());
  EXPECT_EQ(guion.dirs, std::vector<fs::path>{bin});
  EXPECT_EQ(guion.files, (std::vector<fs::path>{bin / "motor", "/usr/bin/env", bin / "node", bin / "node-real"}));

  // The npm package of codex inside the home stays, reached through its link in .npm-global/bin.
  const auto paquete = home / ".npm-global/lib/node_modules/@openai/codex";
  escribir(paquete / "bin/codex.js", "#!/bin/sh\n", fs::perms(0755));
  fs::create_directories(home / ".npm-global/bin");
  fs::create_symlink(paquete / "bin/codex.js", home / ".npm-global/bin/codex");
  auto npm = aislado::instalacion_de((home / ".npm-global/bin/codex").string(), home.string());
  // The folder opened is the package, not `.npm-global/bin`, which holds the link, nor anything
  // wider inside the home. The program is listed as link and as real file, and so is its
  // interpreter.
  EXPECT_EQ(npm.dirs, std::vector<fs::path>{paquete});
  EXPECT_EQ(npm.files, (std::vector<fs::path>{home / ".npm-global/bin/codex", paquete / "bin/codex.js", "/bin/sh",
                                              fs::canonical("/bin/sh")}));

  // A program in ~/.local/bin: the folder is not opened, the file is.
  escribir(home / ".local/bin/claude",
           "\x7f"
           "ELF",
           fs::perms(0755));
  // The file starts with the ELF mark and not with `#!`, so no interpreter is added. The mark is
  // written as two literals because `\x7fE` would be read as a single escape.
  auto local = aislado::instalacion_de((home / ".local/bin/claude").string(), home.string());
  EXPECT_TRUE(local.dirs.empty());
  EXPECT_EQ(local.files, std::vector<fs::path>{home / ".local/bin/claude"});

  // A folder that holds the home (here: the file system root or the home's parent) is never opened.
  escribir(dir.ruta() / "claude", "", fs::perms(0755));
  EXPECT_TRUE(aislado::instalacion_de((fs::canonical(dir.ruta()) / "claude").string(), home.string()).dirs.empty());
  EXPECT_TRUE(aislado::instalacion_de("/claude", home.string()).dirs.empty());
}

TEST(Casa, NamesHomesByPidTimeAndSequenceAndDeletesThemOnRelease) {
  prueba::DirTemporal tmp;
  fs::path primera, segunda;
  {
    auto a = aislado::Casa::nueva_en(tmp.ruta());
    auto b = aislado::Casa::nueva_en(tmp.ruta());
    ASSERT_TRUE(a && b);
    primera = a->ruta();
    segunda = b->ruta();
    // The name is process id, time and sequence. The process id keeps two processes apart and the
    // sequence keeps apart two homes made in the same instant, as these may be.
    const std::regex forma(std::to_string(getpid()) + "-[0-9]+-([0-9]+)");
    std::smatch ma, mb;
    // The names are kept in variables because an `smatch` refers to the string it was matched
    // against, and that string must live as long as the match is read.
    const auto na = primera.filename().string(), nb = segunda.filename().string();
    ASSERT_TRUE(std::regex_match(na, ma, forma));
    ASSERT_TRUE(std::regex_match(nb, mb, forma));
    EXPECT_EQ(std::stoull(mb[1]), std::stoull(ma[1]) + 1);
    EXPECT_EQ(primera.parent_path(), tmp.ruta() / "tirsa-dulvo-motor");
    EXPECT_EQ(prueba::modo(primera), 0700u);
    EXPECT_EQ(prueba::modo(primera.parent_path()), 0700u);

    escribir(primera / "ultimo.txt", "x");
    escribir(primera / "propio.txt", "x");
    fs::create_directory(primera / "sub");
    // Three entries are there: two files and a folder. Of the two expected paths only `ultimo.txt`
    // exists, so 3 - 1 = 2 are foreign; an expected file that was never written changes nothing.
    EXPECT_EQ(a->entradas_ajenas({primera / "ultimo.txt", primera / "./perfil.sb"}), 2u);
    fs::remove_all(segunda);  // already gone at release: nothing to report
    // A home that has vanished counts as empty instead of failing, and its release at the end of
    // the block must pass quietly too.
    EXPECT_EQ(b->entradas_ajenas({}), 0u);
  }
  EXPECT_FALSE(fs::exists(primera));
  EXPECT_FALSE(fs::exists(segunda));
  // Only the homes go. The folder that holds them is shared by other runs and stays.
  EXPECT_TRUE(fs::is_directory(tmp.ruta() / "tirsa-dulvo-motor"));
}

TEST(Casa, RefusesAHolderThatIsNotARealFolderOfOurs) {
  prueba::DirTemporal tmp;
  fs::create_directory(tmp.ruta() / "otra");
  // The mode is set explicitly because `create_directory` is subject to the umask, and the check
  // below needs exactly 0755 to show that it was not tightened to 0700 through the link.
  chmod((tmp.ruta() / "otra").c_str(), 0755);
  fs::create_directory_symlink(tmp.ruta() / "otra", tmp.ruta() / "tirsa-dulvo-motor");
  const std::string texto =
      "no se pudo crear " + (tmp.ruta() / "tirsa-dulvo-motor").string() + ": no es una carpeta propia";
  auto r = aislado::Casa::nueva_en(tmp.ruta());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), texto);
  EXPECT_EQ(prueba::modo(tmp.ruta() / "otra"), 0755u);  // the link's target was not touched
  EXPECT_TRUE(fs::is_empty(tmp.ruta() / "otra"));

  // Only root can give a folder to another user, so this half is skipped for everyone else. The
  // folder is real this time, and its owner alone must bring the same refusal.
  if (geteuid() == 0) {
    fs::remove(tmp.ruta() / "tirsa-dulvo-motor");
    fs::create_directory(tmp.ruta() / "tirsa-dulvo-motor");
    ASSERT_EQ(chown((tmp.ruta() / "tirsa-dulvo-motor").c_str(), 65534, 65534), 0);
    auto ajena = aislado::Casa::nueva_en(tmp.ruta());
    ASSERT_FALSE(ajena);
    EXPECT_EQ(ajena.error(), texto);
  }
}

TEST(Purga, DeletesOnlyTheMarkedHistoryFolderOfTheCanonicalPath) {
  prueba::DirTemporal tmp;
  // Each character that is not an ASCII letter or digit becomes one dash. It goes by character and
  // not by byte: `ñ` takes two bytes in UTF-8 and still gives a single dash.
  EXPECT_EQ(aislado::slug_de_proyecto("/var/T/año_x/Zé9"), "-var-T-a-o-x-Z-9");

  const auto real = tmp.ruta() / "private/var/T/tirsa-dulvo-motor/12-34-0";
  fs::create_directories(real);
  // Gives one home two spellings, `var/...` and `private/var/...`. They produce different slugs
  // and so two history folders, of which only the one for the canonical path may be deleted.
  fs::create_directory_symlink(tmp.ruta() / "private/var", tmp.ruta() / "var");
  const auto enlazada = tmp.ruta() / "var/T/tirsa-dulvo-motor/12-34-0";
  const auto proyectos = tmp.ruta() / "casa/.claude/projects";
  const auto de_real = proyectos / aislado::slug_de_proyecto(fs::canonical(enlazada));
  const auto de_enlace = proyectos / aislado::slug_de_proyecto(enlazada);
  escribir(de_real / "s.jsonl", "{}");
  escribir(de_enlace / "s.jsonl", "{}");

  // Returns the folder it deleted, so the caller can record it; the twin built from the linked
  // spelling must still be there.
  auto r = aislado::purgar_rastro(proyectos, fs::canonical(enlazada));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, de_real.string());
  EXPECT_FALSE(fs::exists(de_real));
  EXPECT_TRUE(fs::exists(de_enlace));

  // Nothing is left to delete, and that is a success with an empty value, which keeps a repeated
  // purge harmless.
  r = aislado::purgar_rastro(proyectos, fs::canonical(enlazada));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);

  // No such folder exists either, yet the answer is a refusal and not the empty success above: the
  // mark in the name is checked before the disk is looked at.
  r = aislado::purgar_rastro(proyectos, "/tmp/otra-cosa/1-2-3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "me niego a purgar: el directorio de proyecto '-tmp-otra-cosa-1-2-3' no lleva la marca "
            "'tirsa-dulvo-motor', así que no es una casa de este módulo");
}

TEST_F(ConCasa, ImagesAreValidatedBeforeAnythingChanges) {
  // Three ways to fail with one code: a type spelled `jpg` instead of `jpeg`, a type in capitals,
  // and a good type without data.
  for (const auto& img : {aislado::Imagen{"a", "image/jpg", "x"}, aislado::Imagen{"a", "IMAGE/PNG", "x"},
                          aislado::Imagen{"a", "image/png", ""}}) {
    auto p = aislado::plan(CODEX, "/x/codex", casa, "/h", 1, Cerco::ninguno);
    const auto antes = p.argv;
    // The valid image comes first on purpose. If each image were checked and written in turn, its
    // file and arguments would already be there when the second one fails.
    auto r = aislado::con_imagenes(p, "hola", {{"b", "image/png", "png"}, img});
    ASSERT_FALSE(r) << img.tipo_medio;
    EXPECT_EQ(r.error(), "TL_ING_ADJUNTO_TIPO");
    EXPECT_EQ(p.argv, antes);
    EXPECT_TRUE(fs::is_empty(casa.ruta()));
  }
  auto p = aislado::plan(CODEX, "/x/codex", casa, "/h", 1, Cerco::ninguno);
  // Without images the prompt comes back as it is and the plan keeps its arguments.
  auto sin = aislado::con_imagenes(p, "hola", {});
  ASSERT_TRUE(sin);
  EXPECT_EQ(sin->first, "hola");
  EXPECT_TRUE(sin->second.empty());
  EXPECT_EQ(p.argv, codex_sin_cerco(c));
}

TEST_F(ConCasa, CodexImagesAreOwnerOnlyFilesNamedRightAfterExec) {
  // A fenced plan, because `exec` is then the fourth argument and not the first: the place for the
  // images has to be found by that word, not by a fixed position.
  auto p = aislado::plan(CODEX, "/x/codex", casa, "/h", 1, Cerco::sandbox_exec);
  auto r = aislado::con_imagenes(p, "mirá", {{"a", "image/png", "PNG!"}, {"b", "image/jpeg", "JPEG"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first, "mirá");
  const auto png = casa.ruta() / "imagen-1.png", jpg = casa.ruta() / "imagen-2.jpg";
  // Files are numbered from 1 in the order given and take their extension from the type, so
  // `image/jpeg` becomes `.jpg`. The list lets the caller know which files were added to the home.
  EXPECT_EQ(r->second, (std::vector<fs::path>{png, jpg}));
  const std::vector<std::string> inicio = {"-f",         c + "/perfil.sb", "/x/codex",   "exec",     "--image",
                                           png.string(), "--image",        jpg.string(), "--sandbox"};
  EXPECT_TRUE(std::equal(inicio.begin(), inicio.end(), p.argv.begin()));
  // 3 for the fence and the engine, 28 for the engine's own arguments and 4 for two pairs of
  // `--image` and path.
  EXPECT_EQ(p.argv.size(), 3u + 28u + 4u);
  EXPECT_EQ(prueba::modo(png), 0600u);
  EXPECT_EQ(prueba::modo(jpg), 0600u);
  EXPECT_EQ(prueba::leer_archivo(jpg), "JPEG");
}

TEST_F(ConCasa, ClaudeImagesTravelInOneStreamMessage) {
  auto p = aislado::plan(CLAUDE, "/x/claude", casa, "/h", 1, Cerco::ninguno);
  auto r = aislado::con_imagenes(p, "¿qué ves?", {{"a", "image/png", "ab"}, {"b", "image/webp", "abc"}});
  ASSERT_TRUE(r) << r.error();
  // The value after `--output-format` is replaced where it stands, `text` becoming `stream-json`;
  // the flags for the input are appended at the end.
  EXPECT_EQ(p.argv[2], "stream-json");
  EXPECT_EQ(std::vector<std::string>(p.argv.end() - 5, p.argv.end()),
            (std::vector<std::string>{"--settings", R"({"hooks":{},"enabledPlugins":{}})", "--input-format",
                                      "stream-json", "--verbose"}));
  // One JSON object on one line, closed by a line break, with the text before the images. The keys
  // are in alphabetical order because the JSON type sorts them. In base64 `ab` becomes `YWI=`,
  // padded to four characters, and `abc` fills its four exactly as `YWJj`.
  EXPECT_EQ(r->first, R"({"message":{"content":[{"text":"¿qué ves?","type":"text"},)"
                      R"({"source":{"data":"YWI=","media_type":"image/png","type":"base64"},"type":"image"},)"
                      R"({"source":{"data":"YWJj","media_type":"image/webp","type":"base64"},"type":"image"}],)"
                      R"("role":"user"},"type":"user"})"
                      "\n");
  // The images travel inside the prompt, so no file is listed and none is left in the home.
  EXPECT_TRUE(r->second.empty());
  EXPECT_TRUE(fs::is_empty(casa.ruta()));

  // Both edits look for a known argument in the plan. When it is missing they return an error that
  // names it, instead of sending a prompt the engine was not told to expect.
  aislado::Plan roto = p;
  roto.argv = {"-p"};
  EXPECT_EQ(aislado::con_imagenes(roto, "x", {{"a", "image/png", "a"}}).error(),
            "el plan de claude no trae --output-format");
  roto.proveedor = CODEX;
  EXPECT_EQ(aislado::con_imagenes(roto, "x", {{"a", "image/png", "a"}}).error(), "el plan de codex no trae exec");
}

TEST(Stream, TakesTheLastResultObject) {
  // Lines that are not JSON objects of type `result` are skipped, before or after the answer. The
  // last result decides even when it is an error: the earlier `vieja` is not brought back. A
  // result that is not text gives an empty answer, and only a boolean `is_error` counts, so the
  // string `"true"` does not hide `sí`.
  struct Caso {
    std::string salida, respuesta;
  } casos[] = {
      {"{\"type\":\"result\",\"is_error\":false,\"result\":\"hola\"}\r\nbasura\n{no json\n\n", "hola"},
      {"{\"type\":\"result\",\"result\":\"vieja\"}\n{\"type\":\"result\",\"is_error\":true,\"result\":\"x\"}\n", ""},
      {"{\"type\":\"assistant\"}\n[1,2]\n\"result\"\n", ""},
      {"  {\"type\":\"result\",\"result\":42}  ", ""},
      {"{\"type\":\"result\",\"is_error\":\"true\",\"result\":\"sí\"}\n{\"type\":\"system\"}", "sí"},
      {"", ""},
  };
  for (const auto& k : casos) EXPECT_EQ(aislado::resultado_de_stream(k.salida), k.respuesta) << k.salida;
}

TEST(Traza, DescribesThePlanInItsKeyOrder) {
  prueba::DirTemporal tmp;
  auto casa = aislado::Casa::nueva_en(tmp.ruta()).value();
  auto p = aislado::plan(CODEX, "/x/codex", casa, "/h", 1, Cerco::ninguno);
  auto t = aislado::traza(p, "  exec  ");
  auto j = aislado::a_json(t);
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  // The order is part of the contract, so the keys are collected by walking the object; comparing
  // two objects key by key would not show a change of order.
  EXPECT_EQ(claves, (std::vector<std::string>{"proveedor", "ruta", "argv", "cwd", "claves_env", "prompt_en_argv",
                                              "prompt_bytes", "casa_marcada", "entradas_en_casa", "rastro_purgado",
                                              "cercado"}));
  // Only the names of the variables are traced, sorted, and not their values or the order in which
  // the plan holds them.
  EXPECT_EQ(j["claves_env"],
            (nlohmann::ordered_json{"CODEX_HOME", "HOME", "LANG", "LOGNAME", "PATH", "TMPDIR", "USER"}));
  EXPECT_EQ(j["prompt_en_argv"], true);  // "exec" is an argument: the check is textual
  // Counts the prompt as given, blanks included: 2 + 4 + 2. The search among the arguments uses
  // the trimmed text, which is why `exec` is found.
  EXPECT_EQ(j["prompt_bytes"], 8);
  EXPECT_EQ(j["casa_marcada"], true);
  EXPECT_TRUE(j["rastro_purgado"].is_null());
  // A blank prompt trims to nothing, and empty text would be found inside any argument, so it has
  // to be answered as not present.
  EXPECT_EQ(aislado::traza(p, " \n").prompt_en_argv, false);
}

}  // namespace
