// External links: the rule agrees with the WHATWG parser of the JavaScript runtime on a table of cases and on
// generated texts, and the command hands exactly the normalised address to the system opener.
#include "src/marco/enlaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "app/registro.h"
#include "platform/abridor.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"
#include "tests/apoyo/construccion.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The case table and the Node script live in this folder, so the table test and the runtime check
// read the same casos_url.json.
const fs::path CARPETA = fs::path(prueba::raiz_fuentes()) / "tests/enlaces";

// A malformed table makes json::parse throw, which fails the test instead of letting it run over
// no cases.
json tabla_enlaces() { return json::parse(prueba::leer_archivo(CARPETA / "casos_url.json")); }

std::string mostrar(const std::optional<std::string>& s) { return s ? *s : "(refused)"; }

TEST(EnlaceExternoValido, AnswersTheTable) {
  for (const auto& caso : tabla_enlaces()) {
    const auto texto = caso["texto"].get<std::string>();
    // A null "abre" means the text must be refused; otherwise "abre" is the exact normalised
    // address. Comparing optionals makes a wrong normalisation fail just as a wrong acceptance
    // does.
    const std::optional<std::string> esperado =
        caso["abre"].is_null() ? std::nullopt : std::optional(caso["abre"].get<std::string>());
    // Dumping the text as JSON keeps quotes and control characters readable in the failure
    // message.
    EXPECT_EQ(enlaces::enlace_externo_valido(texto), esperado) << json(texto).dump();
  }
}

TEST(EnlaceExternoValido, TheTableAgreesWithTheRuntimesUrlParser) {
  // Exit code 0 is taken as agreement. Without this check, a mistake made both in the table and in
  // the rule would go unnoticed.
  const auto r = prueba::correr({"node", (CARPETA / "oraculo.mjs").string(), (CARPETA / "casos_url.json").string()});
  EXPECT_EQ(r.codigo, 0) << r.salida << r.errores;
}

TEST(EnlaceExternoValido, LengthIsCountedInBytesUpTo2048) {
  const std::string base = "https://example.com/";
  // The base is 20 bytes, so 2,028 letters bring the text to exactly 2,048. The address is already
  // in normal form, which is why the next line can expect it back unchanged.
  const std::string a2048 = base + std::string(2048 - base.size(), 'a');
  EXPECT_EQ(enlaces::enlace_externo_valido(a2048), a2048);
  EXPECT_EQ(enlaces::enlace_externo_valido(a2048 + "a"), std::nullopt);
  // Two-byte characters: 2,048 bytes pass, 2,050 do not, although both are fewer characters.
  const std::string n2048 = base + std::string(2048 - base.size(), 'n').replace(0, 4, "ññ");
  // The replacement swaps four one-byte letters for two two-byte ones, so the size must still be
  // 2,048 bytes in 2,046 characters. If the source were saved in another encoding, this would stop
  // the test before it checked the wrong length.
  ASSERT_EQ(n2048.size(), 2048u);
  // Acceptance alone is checked, because the normalised path percent-encodes the two-byte
  // characters and so differs from the input.
  EXPECT_TRUE(enlaces::enlace_externo_valido(n2048));
  // This text has 2,047 characters, so a limit counted in characters would let it pass.
  EXPECT_EQ(enlaces::enlace_externo_valido(n2048 + "ñ"), std::nullopt);
  EXPECT_EQ(enlaces::enlace_externo_valido(""), std::nullopt);
  // The byte 0xff cannot occur in UTF-8; such a text is refused rather than repaired.
  EXPECT_EQ(enlaces::enlace_externo_valido("https://example.com/\xff"), std::nullopt);
}

// Texts built from the pieces where parsers tend to differ, compared one by one with the runtime's answer.
TEST(EnlaceExternoValido, AgreesWithTheRuntimeOnGeneratedTexts) {
  // Numbers sit at the edges of what a parser accepts: 256 is one above the largest IPv4 octet,
  // 65536 one above the largest port, and 443 is the default port of https. A piece with non-ASCII
  // bytes must be a whole UTF-8 sequence, so that joined texts stay valid for the JSON dump below.
  const std::vector<std::string> piezas = {"https:",
                                           "HTTPS:",
                                           "http:",
                                           "//",
                                           "/",
                                           "\\",
                                           "@",
                                           ":",
                                           "[",
                                           "]",
                                           "::",
                                           "1",
                                           "0",
                                           "0x",
                                           "255",
                                           "256",
                                           "08",
                                           ".",
                                           "..",
                                           "%",
                                           "%2e",
                                           "%2E",
                                           "%41",
                                           "%zz",
                                           "%C3%BC",
                                           "a",
                                           "B",
                                           "xn--",
                                           "\xc3\xbc",
                                           "\xc3\x9f",
                                           "\xe3\x80\x82",
                                           "?",
                                           "#",
                                           "'",
                                           "\"",
                                           "<",
                                           "`",
                                           "{",
                                           "^",
                                           "|",
                                           "443",
                                           "8080",
                                           "65536",
                                           "example",
                                           "com",
                                           "-",
                                           "_",
                                           "~",
                                           "+",
                                           "!",
                                           "$",
                                           "&",
                                           "*",
                                           ";",
                                           "=",
                                           "\xe2\x80\x8b",
                                           "\xef\xbc\xa1",
                                           "ffff",
                                           "::ffff:",
                                           "1.2.3.4"};
  // The seed is fixed and the numbers are reduced with %, not with a standard distribution whose
  // results differ between libraries, so a failing text comes back on the next run.
  std::mt19937 azar(20261216);
  std::vector<std::string> textos;
  for (int i = 0; i < 4000; ++i) {
    std::string t = i % 4 == 0 ? "" : "https://";
    const int n = 1 + static_cast<int>(azar() % 9);
    for (int k = 0; k < n; ++k) t += piezas[azar() % piezas.size()];
    textos.push_back(t);
  }
  prueba::DirTemporal dir;
  // The texts travel in one file to one Node process, since starting Node 4,000 times would be far
  // slower.
  const auto entrada = dir.ruta() / "textos.json";
  std::ofstream(entrada) << json(textos).dump();
  const auto r = prueba::correr({"node", (CARPETA / "oraculo.mjs").string(), "--evaluar", entrada.string()});
  ASSERT_EQ(r.codigo, 0) << r.errores;
  const auto respuestas = json::parse(r.salida);
  // Answers are matched to texts by position, so a missing one would shift the comparisons and
  // lead to reads past the end.
  ASSERT_EQ(respuestas.size(), textos.size());
  int distintas = 0;
  for (std::size_t i = 0; i < textos.size(); ++i) {
    const std::optional<std::string> suya =
        respuestas[i].is_null() ? std::nullopt : std::optional(respuestas[i].get<std::string>());
    const auto nuestra = enlaces::enlace_externo_valido(textos[i]);
    // The one known difference: a host label with non-ASCII letters and punctuation no host name allows is
    // refused here, where the standard encodes it. Refusing more is safe; opening more never is.
    const bool no_ascii = std::any_of(textos[i].begin(), textos[i].end(), [](char c) { return c & 0x80; }) ||
                          textos[i].find("%C3") != std::string::npos;
    // The exception covers one direction. A non-ASCII text that is opened here and refused by the
    // runtime, or opened by both at different addresses, still counts as a difference.
    if (!nuestra && suya && no_ascii) continue;
    // The counter rises just for differing answers, since && stops before it otherwise. Printing
    // ends after 20, but the count goes on and the final check sees the total.
    if (nuestra != suya && ++distintas <= 20) {
      ADD_FAILURE() << json(textos[i]).dump() << ": ours " << mostrar(nuestra) << ", runtime " << mostrar(suya);
    }
  }
  EXPECT_EQ(distintas, 0);
}

// ---- The command ----

class AbrirEnlace : public ::testing::Test {
 protected:
  AbrirEnlace() {
    // A stand-in for xdg-open that records each run's arguments, one per line, in a file of its own that appears
    // whole.
    fs::create_directories(llamadas_);
    // The script writes to a dot file named after its shell's process id, then renames it within
    // the folder, so concurrent runs do not share a file and a reader never meets half of one.
    prueba::escribir(dir_.ruta() / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + llamadas_.string() +
                         "/.$$\"\nmv \"" + llamadas_.string() + "/.$$\" \"" + llamadas_.string() + "/$$\"\n",
                     fs::perms(0755));
    comandos::registrar(despachador_);
  }
  // What the opener's finished runs received, in no particular order.
  std::vector<std::string> llamadas() const {
    std::vector<std::string> r;
    for (const auto& f : fs::directory_iterator(llamadas_)) {
      // A name starting with a dot belongs to a run that is still writing.
      if (!f.path().filename().string().starts_with(".")) r.push_back(prueba::leer_archivo(f.path()));
    }
    return r;
  }
  // The runs once one of them received `argumentos`.
  std::vector<std::string> llamadas_tras(const std::string& argumentos) const {
    // The match is on a run's whole record, so an extra argument would add a line and not count.
    // The list is then read again in full, which lets the caller notice additional runs.
    prueba::esperar_hasta([&] { return std::ranges::count(llamadas(), argumentos) > 0; });
    return llamadas();
  }
  despacho::Respuesta abrir(const std::string& url) {
    return prueba::llamar(despachador_, "dulvo_abrir_enlace", {{"url", url}});
  }

  // Declared first because llamadas_ and path_ are built from it; members are destroyed in reverse
  // order, so the folder outlives them.
  prueba::DirTemporal dir_;
  const fs::path llamadas_ = dir_.ruta() / "llamadas";
  // The folder comes first so that its xdg-open hides an installed one. The system folders stay
  // because the script itself needs mv.
  prueba::Entorno path_{"PATH", dir_.ruta().string() + ":/usr/bin:/bin"};
  despacho::App app_;
  despacho::Despachador despachador_{app_, "tirsa://localhost"};
};

TEST_F(AbrirEnlace, TheOpenerReceivesOnlyTheNormalisedAddress) {
  EXPECT_EQ(abrir("HTTPS://Example.COM"), despacho::Exito(nullptr));
  EXPECT_EQ(llamadas_tras("https://example.com/\n"), std::vector<std::string>{"https://example.com/\n"});
}

TEST_F(AbrirEnlace, ARefusedTextNeverReachesTheOpener) {
  for (const char* url : {"http://example.com", "https://u:p@example.com", " https://example.com", "file:///etc/passwd",
                          "https://example.com/\xc2\xa0"}) {
    // A leading space is refused, not trimmed, although the rest of that address is valid.
    EXPECT_EQ(abrir(url), std::unexpected(std::string("enlace_no_permitido"))) << url;
  }
  // Openers start in call order, each before its command answers: a later, valid address reaching the opener marks
  // the point by which a refused one would have reached it too.
  EXPECT_EQ(abrir("https://example.com/fin"), despacho::Exito(nullptr));
  EXPECT_EQ(llamadas_tras("https://example.com/fin\n"), std::vector<std::string>{"https://example.com/fin\n"});
}

TEST_F(AbrirEnlace, AnOpenerThatCannotStartAnswersEnlaceNoSeAbrio) {
  // Nothing creates "vacia", so no xdg-open can be found there. The address is valid, which leaves
  // the failed start as the reason for the error.
  prueba::Entorno sin_abridor("PATH", (dir_.ruta() / "vacia").string());
  EXPECT_EQ(abrir("https://example.com"), std::unexpected(std::string("enlace_no_se_abrio")));
}

TEST_F(AbrirEnlace, UsesTheOpenerRegisteredAsState) {
  struct Falso : plataforma::Abridor {
    std::vector<std::string> abiertos;
    bool abrir(const std::string& d) override {
      abiertos.push_back(d);
      return true;
    }
  };
  auto falso = std::make_shared<Falso>();
  // The interface is named explicitly so that the fake is registered as a plataforma::Abridor and
  // not under its own type.
  app_.administrar<plataforma::Abridor>(falso);
  // The zeros shorten to ::1, port 443 is dropped as the default of https, and a/../b collapses to
  // b. No waiting is needed afterwards, because the fake records the address during the call.
  EXPECT_EQ(abrir("https://[0:0::1]:443/a/../b"), despacho::Exito(nullptr));
  EXPECT_EQ(falso->abiertos, std::vector<std::string>{"https://[::1]/b"});
}

}  // namespace
