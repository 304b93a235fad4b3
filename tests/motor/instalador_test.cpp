// The engine installer against a release host of its own on 127.0.0.1 (tests/fakes/descargas.js over HTTPS with a
// certificate made here and trusted through CURL_CA_BUNDLE), serving archives, programs and manifests built here.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "app/registro.h"
#include "platform/lanzar.h"
#include "src/motor/instalador.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"
#include "tests/apoyo/descargas.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Held as std::string so the tests can join them to other text with + when they build paths and
// URLs.
const std::string ASSET(instalador::ASSET_CODEX);
const std::string MIEMBRO(instalador::MIEMBRO_CODEX);
const std::string PLATAFORMA(instalador::PLATAFORMA_CLAUDE);

using prueba::escribir;
using prueba::sha256;

// Names in a folder, hidden ones included, sorted because directory order is unspecified. The
// error_code overload turns a folder that doesn't exist into an empty list, so comparing with an
// empty vector passes both for an empty folder and for one never made.
std::vector<std::string> nombres_en(const fs::path& dir) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// The release host: one node process for the whole test program, killed at its end.
using Servidor = prueba::ServidorDescargas;

// Answers only `--version`; called any other way it exits with 64, so a wrong argument shows up as
// a failure.
const char* const CODEX_SANO = "#!/bin/sh\n[ \"$1\" = --version ] && echo 'codex-cli 0.164.0' && exit 0\nexit 64\n";
// With `install` it copies itself to the place where the test looks for the program, so the
// installed copy is this same script and can then answer `--version`.
const char* const CLAUDE_SANO =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "  install) mkdir -p \"$HOME/.local/bin\" && cp \"$0\" \"$HOME/.local/bin/claude\" && echo listo ;;\n"
    "  --version) echo '2.1.3 (Claude Code)' ;;\n"
    "  *) exit 64 ;;\n"
    "esac\n";

class Instalador : public ::testing::Test {
 protected:
  // Runs before any fixture object exists, which the `ca` member relies on: it reads the host's
  // certificate path through `servidor_`. The folder comes first because the host is built on its
  // path, and teardown deletes the two in reverse.
  static void SetUpTestSuite() {
    comun_ = new prueba::DirTemporal;
    servidor_ = new Servidor(comun_->ruta());
  }
  static void TearDownTestSuite() {
    delete servidor_;
    delete comun_;
  }

  // The installation record is global to the process, so each test first waits for a running one
  // and then clears the record under its mutex. Every test therefore starts with no installation
  // known.
  Instalador() {
    comandos::registrar(d);
    esperar_fin();
    std::lock_guard bloqueo(instalador::INSTALACION.mutex);
    instalador::INSTALACION.registro.reset();
  }
  // An installation still running would outlive the environment it reads.
  ~Instalador() override { esperar_fin(); }

  // A release archive with the program as its member and 1 MiB of noise beside it.
  std::string archivo_codex(const std::string& programa, bool miembro_carpeta = false) {
    prueba::DirTemporal dir;
    if (miembro_carpeta) {
      // The member's name becomes a folder with the program inside, so tar finds the name it asks
      // for but what comes out is not a file.
      escribir(dir.ruta() / MIEMBRO / "codex", programa, fs::perms(0755));
    } else if (!programa.empty()) {
      escribir(dir.ruta() / MIEMBRO, programa, fs::perms(0755));
    }
    // Random bytes barely compress, so the archive stays near 1 MiB and a slowed download can be
    // caught half way. The fixed seed gives the same noise on every run.
    std::string ruido(1 << 20, '\0');
    std::mt19937 azar(7);
    for (char& c : ruido) c = static_cast<char>(azar());
    escribir(dir.ruta() / "ruido", ruido);
    std::vector<std::string> args = {"tar",  "-czf", (dir.ruta() / "a.tar.gz").string(), "-C", dir.ruta().string(),
                                     "ruido"};
    // An empty `programa` leaves the member out, and the archive then holds only the noise.
    if (!programa.empty()) args.push_back(MIEMBRO);
    EXPECT_EQ(prueba::correr(args).codigo, 0);
    return prueba::leer_archivo(dir.ruta() / "a.tar.gz");
  }

  // Sources on the local host: `caso` names the release folders, `modos` the host's serving modes.
  instalador::Fuentes fuentes(const std::string& caso, const std::string& huella, const std::string& modos = "") {
    // The mode goes in front of the release path, as in /lento/redir/codex/sano. The digest is
    // pinned for the Codex asset alone; Claude's comes from its manifest, so its tests pass an
    // empty one.
    return {servidor_->url(modos + "/codex/" + caso), servidor_->url(modos + "/claude/" + caso), {{ASSET, huella}}};
  }
  // Publishes a `claude` release: its latest version text, its manifest and its program.
  void release_claude(const std::string& caso, const std::string& latest, const std::string& manifiesto,
                      const std::string& programa) {
    // The manifest and the program always sit under 2.1.3, whatever `latest` says; a case with
    // another text there is expected to fail on that text.
    servidor_->publicar("claude/" + caso + "/latest", latest);
    servidor_->publicar("claude/" + caso + "/2.1.3/manifest.json", manifiesto);
    servidor_->publicar("claude/" + caso + "/2.1.3/" + PLATAFORMA + "/claude", programa);
  }
  std::string manifiesto(const std::string& huella) {
    // The size of 1 matches none of the programs served. The healthy install still reports the
    // program's real length as its total, so that figure does not come from here.
    return json{{"version", "2.1.3"}, {"platforms", {{PLATAFORMA, {{"checksum", huella}, {"size", 1}}}}}}.dump();
  }

  // Going from ordered_json to json sorts the keys, so the dumps compared in the tests do not
  // depend on the order the command writes them in.
  json progreso() {
    auto r = prueba::llamar(d, "dulvo_motor_instalar_progreso", json::object());
    EXPECT_TRUE(r);
    return r ? json(std::get<nlohmann::ordered_json>(*r)) : json();
  }
  // Folds both outcomes into one value: true or false from the command, or the text of its error.
  json instalar(const std::string& cli) {
    auto r = prueba::llamar(d, "dulvo_motor_instalar", {{"cli", cli}});
    return r ? json(std::get<nlohmann::ordered_json>(*r)) : json(r.error());
  }
  // Polls until the installation ends; `cada` sees every view on the way.
  json esperar_fin(const std::function<void(const json&)>& cada = {}) {
    // Reads the state directly, without the dispatcher. Running out of time adds a test failure
    // and still returns the last view seen.
    json v;
    const bool fin = prueba::esperar_hasta([&] {
      // Cleared on each poll, so an error or an empty answer leaves it null instead of keeping the
      // previous view. Null means there is nothing to wait for and ends the polling at once.
      v = json();
      {
        auto r = instalador::dulvo_motor_instalar_progreso();
        if (r && *r) v = instalador::a_json(**r);
      }
      if (v.is_null()) return true;
      // Called before the end is checked, so the final view passes through it too.
      if (cada) cada(v);
      return v["fase"] == "listo" || v["fase"] == "fallo";
    });
    if (!fin) ADD_FAILURE() << "la instalación no terminó: " << v.dump();
    return v;
  }
  std::string fallo() {
    // The text is copied out while the lock is held, since the installation may write the same
    // record.
    std::lock_guard bloqueo(instalador::INSTALACION.mutex);
    return instalador::INSTALACION.registro ? instalador::INSTALACION.registro->fallo : "(sin registro)";
  }

  static inline prueba::DirTemporal* comun_ = nullptr;
  static inline Servidor* servidor_ = nullptr;

  // Declared first because the paths below are derived from it and members are built in order.
  // They are destroyed in reverse, after the destructor's body has waited for the installation, so
  // the environment is not restored under a running one.
  prueba::HogarTemporal hogar;
  prueba::Entorno ca{"CURL_CA_BUNDLE", servidor_->cert()};
  prueba::Entorno path{"PATH", "/usr/bin:/bin"};
  despacho::App app;
  despacho::Despachador d{app, "tirsa://localhost"};
  const fs::path motores = hogar.datos() / "motores";
  const fs::path codex = hogar.hogar() / ".codex/bin/codex";
  const fs::path claude = hogar.hogar() / ".local/bin/claude";
};

TEST_F(Instalador, CodexIsDownloadedWithProgressVerifiedAndThenAnswersItsVersion) {
  const auto archivo = archivo_codex(CODEX_SANO);
  servidor_->publicar("codex/sano/" + ASSET, archivo);
  // Slowly, and behind a redirect whose own Content-Length is not the archive's.
  ASSERT_EQ(instalador::comenzar("codex", fuentes("sano", sha256(archivo), "/lento/redir")), true);
  // While it runs, the same engine is followed and the other refused; neither starts anything.
  EXPECT_EQ(instalar("codex"), true);
  EXPECT_EQ(instalar("claude"), false);

  bool a_medias = false;
  const auto fin = esperar_fin([&](const json& v) {
    // Both bounds are strict, so neither the first view nor a complete one counts as half way. The
    // total must already be the archive's at that point, not the length of the redirect's own
    // body.
    if (v["fase"] == "descargando" && v["hechos"] > 0 && v["hechos"] < archivo.size()) {
      a_medias = true;
      EXPECT_EQ(v["total"], archivo.size());
    }
  });
  EXPECT_TRUE(a_medias) << "no view showed the download under way";
  EXPECT_EQ(fin.dump(),
            json({{"cli", "codex"}, {"fase", "listo"}, {"hechos", archivo.size()}, {"total", archivo.size()}}).dump());
  EXPECT_EQ(prueba::modo(codex), 0755u);
  EXPECT_EQ(prueba::correr({codex.string(), "--version"}).salida, "codex-cli 0.164.0\n");
  EXPECT_EQ(nombres_en(motores), std::vector<std::string>{}) << "the archive and its noise are gone";
  EXPECT_EQ(prueba::modo(motores), 0700u);
}

TEST_F(Instalador, AnArchiveThatMissesItsPinnedDigestIsDeletedUnopenedAndANewRequestStartsOver) {
  const auto archivo = archivo_codex(CODEX_SANO);
  servidor_->publicar("codex/ajeno/" + ASSET, archivo);
  // The digest of the archive plus one byte: well formed, but not this archive's.
  ASSERT_EQ(instalador::comenzar("codex", fuentes("ajeno", sha256(archivo + "x"))), true);
  // After the mismatch the bytes done go back to 0 while the total keeps the archive's size.
  EXPECT_EQ(esperar_fin().dump(),
            json({{"cli", "codex"}, {"fase", "fallo"}, {"hechos", 0}, {"total", archivo.size()}}).dump());
  EXPECT_EQ(fallo(), "la descarga de ChatGPT no coincide con la huella fijada");
  EXPECT_EQ(nombres_en(motores), std::vector<std::string>{}) << "no download left, nothing extracted";
  EXPECT_FALSE(fs::exists(codex));

  // From a host that does not say the size: the view starts over with no total and shows the bytes as they come.
  ASSERT_EQ(instalador::comenzar("codex", fuentes("ajeno", sha256(archivo), "/sinlargo/lento")), true);
  // The slow mode keeps the download going long enough for these two reads to land before it ends.
  EXPECT_EQ(progreso()["fase"], "descargando");
  EXPECT_EQ(progreso()["total"], 0);
  bool creciendo = false;
  const auto fin = esperar_fin([&](const json& v) {
    if (v["fase"] == "descargando" && v["hechos"] > 0) creciendo = true;
    // Holds for each view, the final one included: an unknown size stays 0 and is not filled in
    // from the bytes received.
    EXPECT_EQ(v["total"], 0);
  });
  EXPECT_TRUE(creciendo);
  EXPECT_EQ(fin["fase"], "listo");
  EXPECT_TRUE(fs::exists(codex));
}

TEST_F(Instalador, CodexFailuresSayWhatWentWrongAndLeaveNoProgramBehind) {
  const std::string hex_ajeno(64, 'a');
  struct Caso {
    // In `falta` nothing is published, so curl exits with 22, its code for an HTTP error status.
    // In `http` it exits with 1, unsupported protocol, and not with 7, failed to connect: the
    // plain http address is turned down before any connection.
    std::string nombre;
    std::string archivo;                // published under the case's folder unless empty
    std::optional<std::string> huella;  // none: the archive's own
    std::string base;                   // instead of the local host's, when set
    std::string error;                  // the failure, or its beginning
  } casos[] = {
      {"sin_miembro", archivo_codex(""), std::nullopt, "", "la extracción del paquete falló: /usr/bin/tar: "},
      {"carpeta", archivo_codex(CODEX_SANO, true), std::nullopt, "", "el paquete no traía el programa esperado"},
      {"muere", archivo_codex("#!/bin/sh\necho arrancando\nkill -9 $$\n"), std::nullopt, "",
       "el programa instalado no contestó (sin exit): arrancando"},
      {"exit3", archivo_codex("#!/bin/sh\necho '  versión\n\n rota' >&2\nexit 3\n"), std::nullopt, "",
       "el programa instalado no contestó (exit=3): versión rota"},
      {"falta", "", hex_ajeno, "", "descarga fallida (curl Some(22)): curl: (22) "},
      {"http", "", hex_ajeno, "http://127.0.0.1:9/codex", "descarga fallida (curl Some(1)): "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    if (!c.archivo.empty()) servidor_->publicar("codex/" + c.nombre + "/" + ASSET, c.archivo);
    auto f = fuentes(c.nombre, c.huella.value_or(sha256(c.archivo)));
    if (!c.base.empty()) f.codex = c.base;
    // Unlike `comenzar`, this returns the outcome itself, so there is nothing to poll.
    const auto r = instalador::instalar("codex", f);
    ASSERT_FALSE(r);
    // The program's output arrives on one line: in `exit3`, "  versión", a blank line and " rota"
    // become "versión rota".
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // An expected text ending in ": " is only the lead-in to a cause that comes from tar or curl,
    // so something must follow it.
    if (c.error.ends_with(": ")) {
      EXPECT_GT(r.error().size(), c.error.size()) << "the cause is missing";
    }
    EXPECT_FALSE(fs::exists(motores / ("." + ASSET + ".parcial")));
    EXPECT_FALSE(fs::exists(codex));
    // Each case starts without the folder, so a leftover from one cannot pass for the work of the
    // next.
    fs::remove_all(motores);
  }
}

TEST_F(Instalador, AnAssetWithoutAPinnedDigestIsRefusedBeforeAnythingIsFetched) {
  const auto archivo = archivo_codex(CODEX_SANO);
  servidor_->publicar("codex/sin_huella/" + ASSET, archivo);
  // The host and its request log are shared by the whole suite, so only the requests under this
  // case's folder are kept. The log is read anew on each call.
  const auto de_este_caso = [] {
    std::vector<std::string> r;
    for (const auto& p : servidor_->pedidos()) {
      if (p.find("/codex/sin_huella/") != std::string::npos) r.push_back(p);
    }
    return r;
  };
  // An empty digest is no digest, as is an asset missing from the table.
  for (const auto& huellas : {std::vector<std::pair<std::string, std::string>>{{ASSET, ""}},
                              std::vector<std::pair<std::string, std::string>>{{"otro.tar.gz", sha256(archivo)}}}) {
    auto f = fuentes("sin_huella", "");
    f.huellas = huellas;
    ASSERT_EQ(instalador::comenzar("codex", f), true);
    // A total of 0 agrees with the empty request list below: the size was never learned.
    EXPECT_EQ(esperar_fin().dump(), json({{"cli", "codex"}, {"fase", "fallo"}, {"hechos", 0}, {"total", 0}}).dump());
    EXPECT_EQ(fallo(), "el paquete no tiene huella fijada");
    EXPECT_EQ(de_este_caso(), std::vector<std::string>{}) << "not even the size was asked for";
    EXPECT_EQ(nombres_en(motores), std::vector<std::string>{}) << "no partial download was ever made";
    EXPECT_FALSE(fs::exists(codex));
  }
  // The same release with its digest pinned is fetched from that host and installed.
  ASSERT_EQ(instalador::comenzar("codex", fuentes("sin_huella", sha256(archivo))), true);
  EXPECT_EQ(esperar_fin()["fase"], "listo") << fallo();
  EXPECT_EQ(de_este_caso(),
            (std::vector<std::string>{"HEAD /codex/sin_huella/" + ASSET, "GET /codex/sin_huella/" + ASSET}));
  EXPECT_TRUE(fs::exists(codex));
}

TEST_F(Instalador, ClaudeIsVerifiedAgainstItsManifestAndInstallsItselfAfterOldDownloadsAreSwept) {
  // An upper-case digest in the manifest is as good as a lower-case one.
  std::string huella = sha256(CLAUDE_SANO);
  // Only the letters a to f change; digits pass through toupper as they are.
  for (char& c : huella) c = static_cast<char>(std::toupper(c));
  // The blanks around the version must be trimmed before it can name the release folder.
  release_claude("sano", " 2.1.3\n", manifiesto(huella), CLAUDE_SANO);
  // The first two names start with .claude- and are swept although their versions differ from the
  // one being installed. The third lacks that prefix and must survive.
  escribir(motores / ".claude-1.0.0.parcial", "viejo");
  escribir(motores / ".claude-2.0.0.parcial.tmp", "viejo");
  escribir(motores / "ajeno.parcial", "de otro");

  ASSERT_EQ(instalador::comenzar("claude", fuentes("sano", "")), true);
  EXPECT_EQ(esperar_fin().dump(), json({{"cli", "claude"},
                                        {"fase", "listo"},
                                        {"hechos", std::strlen(CLAUDE_SANO)},
                                        {"total", std::strlen(CLAUDE_SANO)}})
                                      .dump())
      << fallo();
  // Works only if the download was run with `install`, since that is what puts the script at this
  // path.
  EXPECT_EQ(prueba::correr({claude.string(), "--version"}).salida, "2.1.3 (Claude Code)\n");
  EXPECT_EQ(nombres_en(motores), std::vector<std::string>{"ajeno.parcial"});
}

TEST_F(Instalador, ClaudeFailuresSayWhatWentWrong) {
  const std::string sano = sha256(CLAUDE_SANO);
  // Killed by a signal, so there is no exit code to report and the message says "señal" in its
  // place.
  const std::string senal = "#!/bin/sh\necho preparando\nkill -9 $$\n";
  // Succeeds without installing anything: exit code 0 alone is not taken as proof that the program
  // is there.
  const std::string nada = "#!/bin/sh\nexit 0\n";
  // The 36 x's expected fit a cut at 60 characters of the trimmed text, made before runs of blanks
  // shrink to one: 24 characters up to the first x, plus 36. The accented letter counts as one.
  const std::string larga = "  nueva\t\tversión  pronto: " + std::string(80, 'x') + "\n";
  struct Caso {
    // `corta` has 63 hex digits and `no_hex` has 64 characters ending in g, so both count as no
    // digest at all. `distinta` is well formed but wrong, and its message shows the first 16
    // digits of the computed digest, then of the published one.
    std::string nombre, latest, manifiesto, programa, error;
    // False where the message ends in the JSON parser's own words, so only its beginning is
    // compared.
    bool exacto = true;
  } casos[] = {
      {"corta", "2.1.3", manifiesto(sano.substr(1)), CLAUDE_SANO,
       "el manifiesto de 2.1.3 no trae huella para " + PLATAFORMA},
      {"no_hex", "2.1.3", manifiesto(sano.substr(1) + "g"), CLAUDE_SANO,
       "el manifiesto de 2.1.3 no trae huella para " + PLATAFORMA},
      {"distinta", "2.1.3", manifiesto(std::string(64, 'b')), CLAUDE_SANO,
       "la descarga de Claude 2.1.3 no coincide con la huella publicada (" + sano.substr(0, 16) +
           "… ≠ bbbbbbbbbbbbbbbb…)"},
      {"version", "2.x.3", manifiesto(sano), CLAUDE_SANO,
       "el servicio de descargas no contestó una versión (dijo: 2.x.3)"},
      {"larga", larga, manifiesto(sano), CLAUDE_SANO,
       "el servicio de descargas no contestó una versión (dijo: nueva versión pronto: " + std::string(36, 'x') + ")"},
      {"ilegible", "2.1.3", "{no es json", CLAUDE_SANO, "el manifiesto de 2.1.3 no se pudo leer: ", false},
      {"senal", "2.1.3", manifiesto(sha256(senal)), senal, "la preparación de Claude falló (exit=señal): preparando"},
      {"nada", "2.1.3", manifiesto(sha256(nada)), nada, "terminó sin dejar el programa donde la app lo busca"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    release_claude(c.nombre, c.latest, c.manifiesto, c.programa);
    const auto r = instalador::instalar("claude", fuentes(c.nombre, ""));
    ASSERT_FALSE(r);
    if (c.exacto) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(nombres_en(motores), std::vector<std::string>{}) << "no download is left behind";
    EXPECT_FALSE(fs::exists(claude));
  }
}

TEST_F(Instalador, AnUnknownEngineIsRefusedAndTheStateStaysAsItWas) {
  EXPECT_EQ(instalar("gemini"), "Ese proveedor no está disponible");
  // Engine names are matched with their case: "codex" is known, "Codex" is not.
  EXPECT_EQ(instalar("Codex"), "Ese proveedor no está disponible");
  EXPECT_TRUE(progreso().is_null());
}

TEST(InstaladorVersion, OnlyThreeNumberedPartsWithAnOptionalSuffixAreAVersion) {
  // A dash with nothing after it still passes, as in 0.0.0-.
  for (const char* v : {"2.1.3", "2.1.3-beta.1", "10.20.300", "0.0.0-"})
    EXPECT_TRUE(instalador::version_valida(v)) << v;
  // In 2.1.-3 the dash comes where the third number should be, so that part is empty. The slash in
  // 2.1.3-rc/1 would add a level to the release path, where the version is a single folder.
  for (const char* v : {"2.1", "2.x.3", "2.1.x", "2.1.3-rc/1", "2.1.3.4", ".1.3", "2..3", "2.1.-3", "", "v2.1.3"}) {
    EXPECT_FALSE(instalador::version_valida(v)) << v;
  }
}

}  // namespace
