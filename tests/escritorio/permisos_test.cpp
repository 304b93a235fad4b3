// The plug-in permission table of the window "main".
#include "shell/permisos.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using shell::permisos::comprobar;
// The window's name and whether its page is local: the one caller that is granted anything in
// these tests.
constexpr shell::permisos::Llamador LLAMADOR_PRINCIPAL{"main", true};

// Besides commands that are simply not granted, the list holds near misses of a granted one: a
// capital W, a trailing space, an empty name. Matching is therefore exact, with no trimming or
// folding of case.
TEST(Permisos, CommandsOutsideTheGrantAreRefusedWithTheAclText) {
  for (const char* c :
       {"plugin:process|exit", "plugin:window|close", "plugin:window|destroy", "plugin:window|set_focus",
        "plugin:webview|create_webview", "plugin:shell|execute", "plugin:notification|cancel",
        "plugin:autostart|enable", "plugin:window-state|save_window_state", "plugin:window|set_size",
        "plugin:window|set_position", "plugin:window|set_decorations", "plugin:window|set_always_on_top",
        "plugin:Window|set_title", "plugin:window|set_title ", "plugin:", "plugin:nada"}) {
    const auto r = comprobar(c, LLAMADOR_PRINCIPAL);
    // Must stop the test, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error(), "Command " + std::string(c) + " not allowed by ACL");
  }
}

TEST(Permisos, GrantedCommandsPassOnlyForTheMainWindowsLocalPage) {
  for (const char* c :
       {"plugin:window|set_title", "plugin:window|set_badge_count", "plugin:window|show", "plugin:process|restart",
        "plugin:webview|set_webview_zoom", "plugin:updater|download_and_install", "plugin:app|version",
        "plugin:event|listen", "plugin:menu|set_as_app_menu", "plugin:resources|close"}) {
    const auto r = comprobar(c, LLAMADOR_PRINCIPAL);
    ASSERT_TRUE(r) << c;
    ASSERT_NE(*r, nullptr);
    // The pointer leads to the table's row for this very command, not merely to some row that
    // allows it.
    EXPECT_EQ((*r)->comando, c);
    // Each call breaks one condition and keeps the other, so neither the window's name nor the
    // local page is enough alone.
    EXPECT_FALSE(comprobar(c, {"otra", true})) << c;
    EXPECT_FALSE(comprobar(c, {"main", false})) << c;
  }
  EXPECT_EQ((*comprobar("plugin:shell|open", LLAMADOR_PRINCIPAL))->alcance, 1);
}

// There are three outcomes: an error means refused, a pointer means granted by that row, and a
// null pointer means the table has no say. Even an unknown name passes here from a foreign window,
// so a null must not be read as proof that the command exists or is granted.
TEST(Permisos, TheProgramsOwnCommandsAreNotConsulted) {
  for (const char* c : {"dulvo_db_select", "ui_ready", "runtime_info", "no_existe"}) {
    const auto r = comprobar(c, {"otra", false});
    ASSERT_TRUE(r) << c;
    EXPECT_EQ(*r, nullptr);
  }
}

TEST(Permisos, TheResolvedTableHoldsTheGrantedCommandsOfEachModule) {
  std::map<std::string, int> por_modulo;
  for (const auto& p : shell::permisos::PERMITIDOS) {
    const std::string_view c = p.comando;
    // 7 is the length of "plugin:". In "plugin:window|show" the bar is at 13, so 13 - 7 = 6
    // characters give "window".
    por_modulo[std::string(c.substr(7, c.find('|') - 7))]++;
    EXPECT_EQ(p.ventana, "main");
  }
  // Compares modules and counts both ways, 105 rows in all. Granting or withdrawing a command,
  // repeating a row or adding a module fails here until the numbers are changed on purpose.
  EXPECT_EQ(por_modulo, (std::map<std::string, int>{{"app", 8},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"notification", 3},
                                                    {"path", 8},
                                                    {"process", 1},
                                                    {"resources", 1},
                                                    {"shell", 1},
                                                    {"tray", 12},
                                                    {"updater", 4},
                                                    {"webview", 5},
                                                    {"window", 31}}));
}

// An address opens only if both checks accept it. The match must cover the whole text: one refused
// case merely begins with an allowed host name, another carries an allowed address in its path,
// and a third ends in a newline.
TEST(Permisos, OpenNeedsTheLinkPatternAndTheScope) {
  struct Caso {
    const char* url;
    bool abre;
  };
  for (const Caso& c : std::vector<Caso>{
           {"https://www.belmo.com", true},
           {"https://belmo.com/", true},
           {"https://belmo.com/descargas/tirsa.dmg", true},
           {"https://bandeja.belmo.com/", true},
           {"https://bandeja.belmo.com/chat/1?x=y", true},
           {"https://bandeja.belmo.com", false},      // the inbox host needs a "/"
           {"https://belmo.com", false},              // the bare domain is in the scope only with a path
           {"https://www.belmo.com/precios", false},  // the pattern allows it; the scope does not
           {"https://belmo.com/con espacio", false},
           {"http://belmo.com/", false},
           {"https://belmo.com.evil.example/", false},
           {"https://evil.example/https://belmo.com/", false},
           {"https://belmo.com/\n", false},
       }) {
    EXPECT_EQ(shell::permisos::abrir_permitido(c.url), c.abre) << c.url;
  }
}

}  // namespace

// The origin must be followed by "/" or the end of the address. A longer host name or an added
// port shares the same beginning but is a different origin, and an empty address has none. A
// request for microphone and camera together is refused whole, not reduced to the microphone.
TEST(Permisos, ThePageGetsTheMicrophoneAloneAndThePositionOnlyOnItsOwnOrigin) {
  using shell::permisos::pedido_web_permitido;
  using shell::permisos::PedidoWeb;
  const struct {
    PedidoWeb pedido;
    const char* uri;
    bool permitido;
  } casos[] = {
      {PedidoWeb::microfono, "tirsa://localhost/index.html", true},
      {PedidoWeb::posicion, "tirsa://localhost/", true},
      {PedidoWeb::microfono, "tirsa://localhost", true},
      {PedidoWeb::camara, "tirsa://localhost/index.html", false},
      {PedidoWeb::microfono_y_camara, "tirsa://localhost/index.html", false},
      {PedidoWeb::pantalla, "tirsa://localhost/index.html", false},
      {PedidoWeb::otro, "tirsa://localhost/index.html", false},
      {PedidoWeb::microfono, "tirsa://localhost.ajeno.com/", false},
      {PedidoWeb::microfono, "tirsa://localhost:8080/", false},
      {PedidoWeb::posicion, "https://bandeja.belmo.com/", false},
      {PedidoWeb::posicion, "", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pedido_web_permitido(c.pedido, c.uri), c.permitido) << c.uri << " " << static_cast<int>(c.pedido);
  }
}
