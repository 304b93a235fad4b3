// The runtime report and the interface's readiness and failure reports, through the real dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "app/registro.h"
#include "src/marco/informe.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Calls runtime_info, ui_ready and dulvo_ui_registrar_fallo through a real dispatcher, and also
// uses tl::RuntimeInfo and tl::motivo_de_fallo directly. The fixture measures the process once,
// after a temporary home is in place, and hands that record to the app, so the paths in the
// answers fall under hogar_. The tests then compare the answers with the live process and with the
// files left in hogar_.datos(). This list fixes the order of the record's keys as well as their
// names, both in the command's answer and in the written report.
const std::vector<std::string> CLAVES = {"exe",
                                         "path_env",
                                         "launched_from_gui",
                                         "ppid",
                                         "arch",
                                         "pid",
                                         "codesign_flags",
                                         "node_jit",
                                         "node_by_name",
                                         "node_daemon_pid",
                                         "heartbeat_path",
                                         "report_path",
                                         "run_nonce",
                                         "python_probe",
                                         "embeddings_probe",
                                         "embeddings_stage",
                                         "cli_native",
                                         "cli_shebang_gui_path",
                                         "cli_shebang_con_node"};

// Works on ordered_json because it iterates in insertion order; plain json would sort the keys and
// hide a change of order.
std::vector<std::string> claves(const ordered_json& j) {
  std::vector<std::string> v;
  for (const auto& [k, _] : j.items()) v.push_back(k);
  return v;
}

// The whole answer expected from a probe that did not run: exit_code is null rather than 0, and
// the two output texts are empty strings rather than null.
const ordered_json NO_MEDIDO = ordered_json::parse(
    R"j({"program":"(no se encontró no medido: diagnóstico explícito en ninguna ruta absoluta candidata)",)j"
    R"j("launched":false,"exit_code":null,"stdout":"","stderr":""})j");

class Informe : public ::testing::Test {
 protected:
  // The record has to be in the app before a command asks for it, and it is measured here because
  // hogar_ already exists by then.
  void SetUp() override {
    app_.administrar(std::make_shared<tl::RuntimeInfo>(tl::RuntimeInfo::medir()));
    comandos::registrar(d_);
  }

  despacho::Respuesta llamar(const std::string& nombre, json args) {
    return prueba::llamar(d_, nombre, std::move(args));
  }
  ordered_json json_de(const despacho::Respuesta& r) { return std::get<ordered_json>(*r); }

  // Declaration order matters: the temporary home comes first and goes last, and app_ must be
  // built before d_ takes it.
  prueba::HogarTemporal hogar_;
  despacho::App app_;
  despacho::Despachador d_{app_, "tirsa://localhost"};
};

TEST_F(Informe, RuntimeInfoAnswersTheMeasuredProcessWithItsKeysInOrder) {
  auto r = llamar("runtime_info", json::object());
  ASSERT_TRUE(r) << r.error();
  const auto j = json_de(r);
  EXPECT_EQ(claves(j), CLAVES);
  EXPECT_EQ(j["pid"], static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(j["ppid"], static_cast<std::uint32_t>(getppid()));
  // The flag is expected to be exactly "the parent is process 1", so the test computes it instead
  // of assuming a value.
  EXPECT_EQ(j["launched_from_gui"], getppid() == 1);
  // /proc/self/exe is a link kept by the kernel; canonical resolves it to the real path of the
  // test program, which is what the record must hold.
  EXPECT_EQ(j["exe"], std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(j["report_path"], (hogar_.datos() / "e1f_report.json").string());
  EXPECT_EQ(j["codesign_flags"], "no medido: diagnóstico explícito");
  // Null and the empty string are different answers here: these three keys must be null, while the
  // three in the next loop must be "".
  for (const char* nulo : {"node_jit", "node_daemon_pid", "embeddings_probe"}) EXPECT_TRUE(j[nulo].is_null());
  for (const char* vacio : {"heartbeat_path", "run_nonce", "embeddings_stage"}) EXPECT_EQ(j[vacio], "");
  for (const char* sonda :
       {"node_by_name", "python_probe", "cli_native", "cli_shebang_gui_path", "cli_shebang_con_node"}) {
    EXPECT_EQ(j[sonda], NO_MEDIDO) << sonda;
    EXPECT_EQ(claves(j[sonda]), claves(NO_MEDIDO)) << sonda;
  }
  // The record never changes: a second call answers the same.
  EXPECT_EQ(json_de(llamar("runtime_info", json::object())), j);
}

TEST_F(Informe, PathEnvIsEmptyWhenPathIsUnsetOrNotUtf8) {
  // The first value removes PATH altogether; the second contains the byte 0xFF, which can never
  // occur in UTF-8. Both must be measured as the empty string rather than fail.
  for (std::optional<std::string> valor : {std::optional<std::string>(), std::optional<std::string>("/bin:\xff")}) {
    prueba::Entorno path("PATH", valor);
    EXPECT_EQ(tl::RuntimeInfo::medir().path_env, "");
  }
  prueba::Entorno path("PATH", "/usr/bin:/bin");
  EXPECT_EQ(tl::RuntimeInfo::medir().path_env, "/usr/bin:/bin");
}

TEST_F(Informe, TheReportIsPrettyPrintedOwnerOnlyAndReplacesAnOlderOne) {
  const auto info = tl::RuntimeInfo::medir();
  const std::filesystem::path ruta = info.report_path;
  // The older report is much longer and open to everybody, so a write that did not truncate would
  // leave a tail of x, and one that kept the file's mode would fail the 0600 check.
  prueba::escribir(ruta, std::string(10000, 'x'), std::filesystem::perms::all);
  info.escribir_reporte();
  const auto texto = prueba::leer_archivo(ruta);
  // The file must equal the same record serialized with a two-space indent, byte for byte, with no
  // newline after the last brace.
  EXPECT_EQ(texto, ordered_json(info).dump(2));
  EXPECT_TRUE(texto.starts_with("{\n  \"exe\": ")) << texto;
  EXPECT_TRUE(texto.ends_with("\n}")) << texto;
  EXPECT_NE(texto.find("\n  \"node_by_name\": {\n    \"program\": "), std::string::npos) << texto;
  EXPECT_EQ(claves(ordered_json::parse(texto)), CLAVES);
  EXPECT_EQ(prueba::modo(ruta), 0600u);
}

TEST_F(Informe, AReportThatCannotBeWrittenIsIgnored) {
  // With a plain file in place of the data folder, the report's parent directory cannot exist.
  prueba::escribir(hogar_.datos(), "a file where the folder should be");
  const auto info = tl::RuntimeInfo::medir();
  info.escribir_reporte();  // must neither throw nor create anything
  EXPECT_TRUE(std::filesystem::is_regular_file(hogar_.datos()));
}

TEST_F(Informe, UiReadyWritesTheMarkerAndTheLastCallWins) {
  const auto ruta = hogar_.datos() / "e1a_ui_ready.json";
  const json tema = {{"light", {{"theme", "light"}}}, {"dark", {{"theme", "dark"}}}, {"switches", true}};
  auto primera = llamar("ui_ready", {{"themeProbe", tema}, {"versionShown", "v1.2.3"}});
  ASSERT_TRUE(primera) << primera.error();
  EXPECT_EQ(json_de(primera), ruta.string());

  // A null theme and an empty version are valid arguments: they are written as null and "" and not
  // refused.
  auto segunda = llamar("ui_ready", {{"themeProbe", nullptr}, {"versionShown", ""}});
  ASSERT_TRUE(segunda) << segunda.error();
  const auto* info = app_.estado<tl::RuntimeInfo>();
  // The marker is compact JSON with its keys in alphabetical order. The path goes through dump()
  // so that it is quoted and escaped as JSON. Full equality also shows that nothing of the longer
  // first marker remains.
  EXPECT_EQ(prueba::leer_archivo(ruta), R"({"arch":")" + info->arch + R"(","exe":)" + json(info->exe).dump() +
                                            R"(,"pid":)" + std::to_string(getpid()) +
                                            R"(,"theme":null,"ui_rendered":true,"version_shown":""})");
  EXPECT_EQ(prueba::modo(ruta), 0600u);
}

TEST_F(Informe, UiReadyFailuresComeBackAsText) {
  // A regular file where the data directory should be: the folder cannot be made.
  prueba::escribir(hogar_.datos(), "x");
  auto sin_carpeta = llamar("ui_ready", {{"themeProbe", 1}, {"versionShown", "v"}});
  ASSERT_FALSE(sin_carpeta);
  // The expected text is built from the error code, so it follows the system library's own
  // wording.
  EXPECT_EQ(sin_carpeta.error(), std::make_error_code(std::errc::not_a_directory).message());

  // A folder where the marker should be: the write fails.
  std::filesystem::remove(hogar_.datos());
  // This makes the data folder valid again but puts a directory at the marker's path, so the
  // failure moves from making the folder to opening the file.
  std::filesystem::create_directories(hogar_.datos() / "e1a_ui_ready.json");
  auto sin_archivo = llamar("ui_ready", {{"themeProbe", 1}, {"versionShown", "v"}});
  ASSERT_FALSE(sin_archivo);
  EXPECT_EQ(sin_archivo.error(), std::make_error_code(std::errc::is_a_directory).message());

  // A missing argument is reported by name; only the start of the message is fixed.
  auto sin_version = llamar("ui_ready", {{"themeProbe", 1}});
  ASSERT_FALSE(sin_version);
  EXPECT_TRUE(sin_version.error().starts_with("invalid args `versionShown` for command `ui_ready`"))
      << sin_version.error();
}

TEST_F(Informe, FailureReportsAreLoggedUnderTheirClassOrAsUnknown) {
  ASSERT_TRUE(bitacora::preparar_en(hogar_.datos()));
  // Class names must match exactly. A capital letter, a trailing space, an empty name and a name
  // that merely begins like the fallback all end up under ui_fallo_desconocido, and the call still
  // succeeds.
  struct Caso {
    std::string clase;
    std::string evento;
  } casos[] = {
      {"inbox_ficha", "inbox_ficha"},
      {"web_sitio", "web_sitio"},
      {"activacion_documentos_quitar", "activacion_documentos_quitar"},
      {"Inbox_ficha", "ui_fallo_desconocido"},
      {"inbox_ficha ", "ui_fallo_desconocido"},
      {"", "ui_fallo_desconocido"},
      {"ui_fallo_desconocido_x", "ui_fallo_desconocido"},
  };
  std::string esperado;
  for (const auto& c : casos) {
    auto r = llamar("dulvo_ui_registrar_fallo", {{"clase", c.clase}, {"detalle", "falló " + c.clase}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(json_de(r).is_null());
    // The detail is expected only in the form bitacora::tapado gives it, never as the plain text
    // that was sent. The line starts with a space because the loop below cuts just before the
    // first one.
    esperado += " nivel=AVISO pid=" + std::to_string(getpid()) + " evento=\"" + c.evento +
                "\" motivo=" + bitacora::tapado("pii", "falló " + c.clase) + "\n";
  }
  std::string log = prueba::leer_archivo(hogar_.datos() / "e7c_bitacora.log");
  // Drop each line's timestamp, which the test cannot know.
  std::string sin_ts;
  // Each pass takes one line with its newline and keeps it from its first space on. This relies on
  // the timestamp having no space and on every line ending in a newline.
  for (std::size_t i = 0; i < log.size();) {
    const auto fin = log.find('\n', i);
    const auto linea = log.substr(i, fin - i + 1);
    sin_ts += linea.substr(linea.find(' '));
    i = fin + 1;
  }
  EXPECT_EQ(sin_ts, esperado);
}

// The limit counts characters, not bytes: the first cut keeps 3,000 bytes, and a text at or under
// 2,000 characters comes back unchanged.
TEST(MotivoDeFallo, KeepsTheFirst2000CharactersWithoutSplittingOne) {
  std::string acentos;
  for (int i = 0; i < 2500; ++i) acentos += (i % 2 == 0) ? "é" : "a";
  const auto cortado = tl::motivo_de_fallo(acentos);
  EXPECT_EQ(cortado, acentos.substr(0, 1000 * 3));  // 1000 "é" (2 bytes) and 1000 "a"
  // The emoji is character 2,000 and takes four bytes, so it must be kept whole while the "y"
  // after it is dropped. Counting UTF-16 units would leave no room for it.
  const std::string emoji = std::string(1999, 'x') + "😀" + "y";
  EXPECT_EQ(tl::motivo_de_fallo(emoji), std::string(1999, 'x') + "😀");
  // The last of these is 2,001 bytes long but exactly 2,000 characters, so it must not be cut.
  for (const std::string& entero : {std::string(), std::string(2000, 'z'), std::string(1999, 'z') + "ñ"}) {
    EXPECT_EQ(tl::motivo_de_fallo(entero), entero);
  }
}

}  // namespace
