// The login item: the commands' answers and failure codes over a fake, and the real XDG autostart entry they
// write, which the desktop's own validator must accept whatever the executable's path holds.
#include <gtest/gtest.h>

#include <fstream>

#include "app/registro.h"
#include "platform/autoarranque.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/comandos.h"
#include "tests/apoyo/apoyo.h"

namespace {

namespace fs = std::filesystem;

// macOS may run a freshly downloaded app from a temporary path of this kind. A login item pointing
// there would stop working once that path is gone.
constexpr const char* TRASLOCADA_SESION =
    "/private/var/folders/T/AppTranslocation/1A2B/d/Tirsa Dulvo.app/Contents/MacOS/x";
constexpr const char* NORMAL = "/Applications/Tirsa Dulvo.app/Contents/MacOS/tirsa-dulvo";

// An in-memory login item. Every operation notes its name before it may fail, so refused calls
// show up in llamadas too. The failure text is a marker that the tests look for in the log, where
// it must not appear.
class AutoarranqueFalso : public plataforma::Autoarranque {
 public:
  bool encendido = false;
  bool falla_leer = false, falla_activar = false, falla_desactivar = false;
  bool ignora_activar = false;  // the system accepts the change but does not keep it
  std::vector<std::string> llamadas;

  std::expected<bool, std::string> activo() override {
    llamadas.push_back("activo");
    if (falla_leer) return std::unexpected(std::string("detalle del sistema"));
    return encendido;
  }
  std::expected<void, std::string> activar() override {
    llamadas.push_back("activar");
    if (falla_activar) return std::unexpected(std::string("detalle del sistema"));
    if (!ignora_activar) encendido = true;
    return {};
  }
  std::expected<void, std::string> desactivar() override {
    llamadas.push_back("desactivar");
    if (falla_desactivar) return std::unexpected(std::string("detalle del sistema"));
    encendido = false;
    return {};
  }
};

class InicioSesion : public ::testing::Test {
 protected:
  // Sends the log to this test's own folder. Before "::" the compiler looks only for namespaces
  // and types, so the method bitacora() below does not get in the way of the namespace.
  InicioSesion() { EXPECT_TRUE(bitacora::preparar_en(dir_.ruta())); }
  // A missing file reads as empty, so "" means that nothing was logged.
  std::string bitacora() const {
    const auto ruta = dir_.ruta() / "e7c_bitacora.log";
    return fs::exists(ruta) ? prueba::leer_archivo(ruta) : "";
  }
  prueba::DirTemporal dir_;
  AutoarranqueFalso falso_;
};

TEST_F(InicioSesion, FailuresAnswerTheirCodeAndLogOneErrorWithoutDetail) {
  struct Caso {
    const char* nombre;
    // Empty when the program could not find out where it runs from.
    std::optional<std::string> ejecutable;
    // The state asked for, not the state the fake starts in, which is off in every case.
    bool encendido;
    bool falla_leer, falla_activar, falla_desactivar;
    std::string codigo;
    std::vector<std::string> llamadas;
  };
  const std::vector<Caso> casos = {
      {"on from a translocated copy", TRASLOCADA_SESION, true, false, false, false, "ubicacion", {}},
      {"on from an unknown place", std::nullopt, true, false, false, false, "ubicacion", {}},
      {"enable refused", NORMAL, true, false, true, false, "prender", {"activar"}},
      {"disable refused", NORMAL, false, false, false, true, "apagar", {"desactivar"}},
      {"read back refused after a change", NORMAL, true, true, false, false, "leer", {"activar", "activo"}},
  };
  for (const auto& c : casos) {
    // Each case starts without a log, so the count of one line below belongs to it alone. The
    // logger has to create the file again after this.
    fs::remove(dir_.ruta() / "e7c_bitacora.log");
    AutoarranqueFalso f;
    f.falla_leer = c.falla_leer;
    f.falla_activar = c.falla_activar;
    f.falla_desactivar = c.falla_desactivar;
    EXPECT_EQ(escritorio::inicio_sesion_cambiar(f, c.ejecutable, c.encendido), std::unexpected(c.codigo)) << c.nombre;
    // The calls show the order of the checks: a bad location stops before the system is touched, a
    // refused change is not read back, and an accepted one is followed by activo.
    EXPECT_EQ(f.llamadas, c.llamadas) << c.nombre;
    const auto log = bitacora();
    EXPECT_NE(log.find(R"(nivel=ERROR)"), std::string::npos) << c.nombre;
    EXPECT_NE(log.find(R"(evento="inicio_sesion" paso=")" + c.codigo + "\"\n"), std::string::npos) << log;
    // One newline means one entry: a failure must not be logged at two levels.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << c.nombre;
    EXPECT_EQ(log.find("detalle"), std::string::npos) << c.nombre;
  }
}

TEST_F(InicioSesion, TheAnswerIsTheStateReadBack) {
  falso_.ignora_activar = true;
  // The system reports success but stays off, and the answer is false: it comes from activo()
  // after the change, not from the value requested.
  EXPECT_EQ(escritorio::inicio_sesion_cambiar(falso_, NORMAL, true), false);
  falso_.ignora_activar = false;
  EXPECT_EQ(escritorio::inicio_sesion_cambiar(falso_, NORMAL, true), true);
  EXPECT_EQ(escritorio::inicio_sesion_leer(falso_), true);
  // Nothing is logged when the calls succeed, not even when the state read back differs from the
  // one asked for.
  EXPECT_EQ(bitacora(), "");
}

// The location matters only for turning on. A user whose copy runs from a temporary or unknown
// place must still be able to remove the item. The second call also finds it already off, which is
// no error.
TEST_F(InicioSesion, TurningOffFromATranslocatedCopyIsAllowed) {
  falso_.encendido = true;
  EXPECT_EQ(escritorio::inicio_sesion_cambiar(falso_, TRASLOCADA_SESION, false), false);
  EXPECT_EQ(escritorio::inicio_sesion_cambiar(falso_, std::nullopt, false), false);
}

TEST_F(InicioSesion, AReadFailureAnswersLeer) {
  falso_.falla_leer = true;
  // The caller gets the short code in place of the system's own text.
  EXPECT_EQ(escritorio::inicio_sesion_leer(falso_), std::unexpected(std::string("leer")));
  EXPECT_NE(bitacora().find(R"(evento="inicio_sesion" paso="leer")"), std::string::npos);
}

// ---- The XDG autostart entry ----

class EntradaXdg : public ::testing::Test {
 protected:
  fs::path archivo() const { return config_.ruta() / "autostart" / "com.belmo.tirsaDulvo.desktop"; }
  // Returns "" for a valid entry, else the validator's exit code and output. A zero exit with text
  // in salida still counts as a failure, so remarks about an otherwise accepted entry fail the
  // test too. It needs desktop-file-validate installed.
  static std::string validar(const fs::path& ruta) {
    const auto r = prueba::correr({"desktop-file-validate", ruta.string()});
    return r.codigo == 0 && r.salida.empty() ? "" : std::to_string(r.codigo) + ": " + r.salida + r.errores;
  }
  // Declared before xdg_, which is built from its path; swapping the two would read a folder that
  // does not exist yet.
  prueba::DirTemporal config_;
  prueba::Entorno xdg_{"XDG_CONFIG_HOME", config_.ruta().string()};
};

TEST_F(EntradaXdg, TheCommandsWriteAValidEntryAndRemoveIt) {
  despacho::App app;
  despacho::Despachador d(app, "tirsa://localhost");
  comandos::registrar(d);
  // With no file in the folder the answer is a plain false, not a failure.
  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_leer", nlohmann::json::object()), despacho::Exito(false));
  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_cambiar", {{"encendido", true}}), despacho::Exito(true));
  ASSERT_TRUE(fs::exists(archivo()));
  EXPECT_EQ(validar(archivo()), "");
  // It starts this very executable.
  const auto exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(prueba::leer_archivo(archivo()).find("\nExec=\"" + exe + "\"\n"), std::string::npos);
  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_leer", nlohmann::json::object()), despacho::Exito(true));
  // Turning it on again replaces the entry.
  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_cambiar", {{"encendido", true}}), despacho::Exito(true));

  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_cambiar", {{"encendido", false}}), despacho::Exito(false));
  EXPECT_FALSE(fs::exists(archivo()));
  // Turning off twice succeeds: an entry that is already missing is the wanted result.
  EXPECT_EQ(prueba::llamar(d, "dulvo_inicio_sesion_cambiar", {{"encendido", false}}), despacho::Exito(false));
  // Without "encendido" the command is refused, not read as false.
  EXPECT_FALSE(prueba::llamar(d, "dulvo_inicio_sesion_cambiar", nlohmann::json::object()).has_value());
}

// Two layers of escaping meet in Exec. Inside the quotes a backslash goes before a double quote,
// backtick, dollar sign or backslash; then the file format doubles every backslash. So $ becomes
// \$ and then \\$, and a single backslash ends up as four. A percent sign is doubled because it
// would otherwise start a field code. The expected texts are raw strings, exactly as they stand in
// the file.
TEST_F(EntradaXdg, AnyExecutablePathStaysOneArgument) {
  struct Caso {
    std::string ruta;
    std::string exec;
  };
  const std::vector<Caso> casos = {
      {"/opt/tirsa/tirsa-dulvo", R"("/opt/tirsa/tirsa-dulvo")"},
      {"/home/ana/Mis programas/Tirsa Dulvo", R"("/home/ana/Mis programas/Tirsa Dulvo")"},
      {"/home/ana/100%/tirsa", R"("/home/ana/100%%/tirsa")"},
      {"/home/ana/\"x\"/tirsa", R"("/home/ana/\\"x\\"/tirsa")"},
      {"/home/ana/$HOME/`id`/tirsa", R"("/home/ana/\\$HOME/\\`id\\`/tirsa")"},
      {"/home/ana/a\\b/tirsa", R"("/home/ana/a\\\\b/tirsa")"},
      {"/home/ana/ñandú;&|/tirsa", R"("/home/ana/ñandú;&|/tirsa")"},
  };
  for (const auto& c : casos) {
    plataforma::AutoarranqueXdg entrada("com.belmo.tirsaDulvo", c.ruta);
    ASSERT_TRUE(entrada.activar()) << c.ruta;
    const auto texto = prueba::leer_archivo(archivo());
    // The newlines on both sides pin the whole line, so nothing may follow the closing quote as a
    // second argument.
    EXPECT_NE(texto.find("\nExec=" + c.exec + "\n"), std::string::npos) << texto;
    EXPECT_EQ(validar(archivo()), "") << c.ruta;
    EXPECT_EQ(entrada.activo(), true);
  }
  // A path no entry can carry is refused and the earlier entry is kept.
  for (const std::string ruta : {"/home/ana/a\nb", "/home/ana/\xff"}) {
    plataforma::AutoarranqueXdg entrada("com.belmo.tirsaDulvo", ruta);
    // A newline would end the Exec line early, and the byte 0xff is not valid UTF-8. The refusal
    // must come before the file is touched: the entry of the last case above still validates.
    EXPECT_FALSE(entrada.activar());
    EXPECT_EQ(validar(archivo()), "");
  }
}

TEST_F(EntradaXdg, AnEntryTheDesktopTurnedOffCountsAsOff) {
  plataforma::AutoarranqueXdg entrada("com.belmo.tirsaDulvo", fs::path("/opt/tirsa/tirsa-dulvo"));
  // No activar has run yet, and ofstream does not create folders.
  fs::create_directories(archivo().parent_path());
  // Either key turns the entry off, with or without spaces around "=". In the last case Hidden
  // stands in another group, so it says nothing about the entry itself. Exec=t is not this
  // program's path, yet the entry counts as on: the command is not compared.
  const std::vector<std::pair<std::string, bool>> casos = {
      {"[Desktop Entry]\nType=Application\nName=T\nExec=t\n", true},
      {"[Desktop Entry]\nType=Application\nName=T\nExec=t\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nName=T\nExec=t\nX-GNOME-Autostart-enabled = false\n", false},
      {"[Desktop Entry]\nType=Application\nName=T\nExec=t\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& [texto, activo] : casos) {
    std::ofstream(archivo()) << texto;
    EXPECT_EQ(entrada.activo(), activo) << texto;
  }
  // Turning it on again replaces the turned-off entry with ours.
  ASSERT_TRUE(entrada.activar());
  EXPECT_EQ(entrada.activo(), true);
}

TEST_F(EntradaXdg, AnUnreadableEntryIsAFailureNotOff) {
  plataforma::AutoarranqueXdg entrada("com.belmo.tirsaDulvo", fs::path("/opt/tirsa/tirsa-dulvo"));
  fs::create_directories(archivo());  // a folder where the file should be
  // This tests the expected value, not the bool inside it: an answer of "off" would hold a value
  // and fail the check.
  EXPECT_FALSE(entrada.activo());
  EXPECT_FALSE(entrada.activar());
  // The folder is empty, so a plain filesystem remove would delete it and report success; it must
  // be left alone and reported.
  EXPECT_FALSE(entrada.desactivar());
}

TEST(EntradaXdgSinEntorno, FallsBackToTheHomeConfigFolder) {
  prueba::DirTemporal hogar;
  prueba::Entorno home("HOME", hogar.ruta().string());
  // The XDG rules accept only absolute paths here, so a relative one is ignored as if it were
  // unset.
  prueba::Entorno xdg("XDG_CONFIG_HOME", "relativa/no/cuenta");
  plataforma::AutoarranqueXdg entrada("com.belmo.tirsaDulvo");
  EXPECT_EQ(entrada.archivo(), hogar.ruta() / ".config/autostart/com.belmo.tirsaDulvo.desktop");
}

}  // namespace
