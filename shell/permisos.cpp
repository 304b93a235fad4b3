/*
 * Decides what a page may ask of the shell, in three separate checks. comprobar looks a plug-in
 * command up in a sorted table and hands back its entry; abrir_permitido tests an address against
 * a pattern and then a short list of globs; pedido_web_permitido tests a web-view request against
 * the page's origin. The tables are constant, and a plug-in command, address or request that fits
 * no rule is refused. comprobar does not evaluate an entry's scope, so the open command needs
 * abrir_permitido as well.
 */
#include "shell/permisos.h"

#include <algorithm>

#include "base/patron.h"
#include "shell/config.h"

namespace shell::permisos {

namespace {
constexpr std::string_view M = "main";
}

// Rows must stay in byte order of the command, because comprobar searches by halving; "_" sorts
// before "s", so set_as_window_menu precedes set_as_windows_menu_for_nsapp. The size must follow
// the number of rows: a larger one would add empty names at the end and break the order.
const std::array<Permitido, 105> PERMITIDOS = {{
    {"plugin:app|bundle_type", M, 0},
    {"plugin:app|identifier", M, 0},
    {"plugin:app|name", M, 0},
    {"plugin:app|register_listener", M, 0},
    {"plugin:app|remove_listener", M, 0},
    {"plugin:app|shell_version", M, 0},
    {"plugin:app|supports_multiple_windows", M, 0},
    {"plugin:app|version", M, 0},
    {"plugin:event|emit", M, 0},
    {"plugin:event|emit_to", M, 0},
    {"plugin:event|listen", M, 0},
    {"plugin:event|unlisten", M, 0},
    {"plugin:image|from_bytes", M, 0},
    {"plugin:image|from_path", M, 0},
    {"plugin:image|new", M, 0},
    {"plugin:image|rgba", M, 0},
    {"plugin:image|size", M, 0},
    {"plugin:menu|append", M, 0},
    {"plugin:menu|create_default", M, 0},
    {"plugin:menu|get", M, 0},
    {"plugin:menu|insert", M, 0},
    {"plugin:menu|is_checked", M, 0},
    {"plugin:menu|is_enabled", M, 0},
    {"plugin:menu|items", M, 0},
    {"plugin:menu|new", M, 0},
    {"plugin:menu|popup", M, 0},
    {"plugin:menu|prepend", M, 0},
    {"plugin:menu|remove", M, 0},
    {"plugin:menu|remove_at", M, 0},
    {"plugin:menu|set_accelerator", M, 0},
    {"plugin:menu|set_as_app_menu", M, 0},
    {"plugin:menu|set_as_help_menu_for_nsapp", M, 0},
    {"plugin:menu|set_as_window_menu", M, 0},
    {"plugin:menu|set_as_windows_menu_for_nsapp", M, 0},
    {"plugin:menu|set_checked", M, 0},
    {"plugin:menu|set_enabled", M, 0},
    {"plugin:menu|set_icon", M, 0},
    {"plugin:menu|set_text", M, 0},
    {"plugin:menu|text", M, 0},
    {"plugin:notification|is_permission_granted", M, 0},
    {"plugin:notification|notify", M, 0},
    {"plugin:notification|request_permission", M, 0},
    {"plugin:path|basename", M, 0},
    {"plugin:path|dirname", M, 0},
    {"plugin:path|extname", M, 0},
    {"plugin:path|is_absolute", M, 0},
    {"plugin:path|join", M, 0},
    {"plugin:path|normalize", M, 0},
    {"plugin:path|resolve", M, 0},
    {"plugin:path|resolve_directory", M, 0},
    {"plugin:process|restart", M, 0},
    {"plugin:resources|close", M, 0},
    {"plugin:shell|open", M, 1},
    {"plugin:tray|get_by_id", M, 0},
    {"plugin:tray|new", M, 0},
    {"plugin:tray|remove_by_id", M, 0},
    {"plugin:tray|set_icon", M, 0},
    {"plugin:tray|set_icon_as_template", M, 0},
    {"plugin:tray|set_icon_with_as_template", M, 0},
    {"plugin:tray|set_menu", M, 0},
    {"plugin:tray|set_show_menu_on_left_click", M, 0},
    {"plugin:tray|set_temp_dir_path", M, 0},
    {"plugin:tray|set_title", M, 0},
    {"plugin:tray|set_tooltip", M, 0},
    {"plugin:tray|set_visible", M, 0},
    {"plugin:updater|check", M, 0},
    {"plugin:updater|download", M, 0},
    {"plugin:updater|download_and_install", M, 0},
    {"plugin:updater|install", M, 0},
    {"plugin:webview|get_all_webviews", M, 0},
    {"plugin:webview|internal_toggle_devtools", M, 0},
    {"plugin:webview|set_webview_zoom", M, 0},
    {"plugin:webview|webview_position", M, 0},
    {"plugin:webview|webview_size", M, 0},
    {"plugin:window|activity_name", M, 0},
    {"plugin:window|available_monitors", M, 0},
    {"plugin:window|current_monitor", M, 0},
    {"plugin:window|cursor_position", M, 0},
    {"plugin:window|get_all_windows", M, 0},
    {"plugin:window|inner_position", M, 0},
    {"plugin:window|inner_size", M, 0},
    {"plugin:window|internal_toggle_maximize", M, 0},
    {"plugin:window|is_always_on_top", M, 0},
    {"plugin:window|is_closable", M, 0},
    {"plugin:window|is_decorated", M, 0},
    {"plugin:window|is_enabled", M, 0},
    {"plugin:window|is_focused", M, 0},
    {"plugin:window|is_fullscreen", M, 0},
    {"plugin:window|is_maximizable", M, 0},
    {"plugin:window|is_maximized", M, 0},
    {"plugin:window|is_minimizable", M, 0},
    {"plugin:window|is_minimized", M, 0},
    {"plugin:window|is_resizable", M, 0},
    {"plugin:window|is_visible", M, 0},
    {"plugin:window|monitor_from_point", M, 0},
    {"plugin:window|outer_position", M, 0},
    {"plugin:window|outer_size", M, 0},
    {"plugin:window|primary_monitor", M, 0},
    {"plugin:window|scale_factor", M, 0},
    {"plugin:window|scene_identifier", M, 0},
    {"plugin:window|set_badge_count", M, 0},
    {"plugin:window|set_title", M, 0},
    {"plugin:window|show", M, 0},
    {"plugin:window|theme", M, 0},
    {"plugin:window|title", M, 0},
}};

const std::array<std::string_view, 3> ALCANCE_ABRIR = {
    "https://www.belmo.com",
    "https://bandeja.belmo.com/*",
    "https://belmo.com/*",
};

namespace {

// Glob match where "*" stands for any run of characters.
bool coincide(std::string_view patron, std::string_view texto) {
  const auto estrella = patron.find('*');
  if (estrella == std::string_view::npos) return patron == texto;
  const auto prefijo = patron.substr(0, estrella);
  // substr shortens itself to the text's length, so a text shorter than the prefix compares
  // unequal here and remove_prefix below cannot run past the end.
  if (texto.substr(0, prefijo.size()) != prefijo) return false;
  patron.remove_prefix(estrella + 1);
  texto.remove_prefix(prefijo.size());
  // The bound includes texto.size(), so a star can also stand for nothing and a trailing star can
  // swallow the whole rest.
  for (std::size_t i = 0; i <= texto.size(); ++i) {
    if (coincide(patron, texto.substr(i))) return true;
  }
  return false;
}

}  // namespace

// A null result is a success, so callers must tell it apart from both an entry and an error. The
// returned pointer refers to the static table and needs no release.
std::expected<const Permitido*, std::string> comprobar(std::string_view comando, const Llamador& llamador) {
  if (!comando.starts_with("plugin:")) return nullptr;
  const auto it = std::lower_bound(PERMITIDOS.begin(), PERMITIDOS.end(), comando,
                                   [](const Permitido& p, std::string_view c) { return p.comando < c; });
  // lower_bound gives the first name not below the one sought, hence the equality test:
  // "plugin:window|set" lands on "plugin:window|set_badge_count" and is refused. A wrong window or
  // a page that is not local gets the same message as an unknown command.
  if (it != PERMITIDOS.end() && it->comando == comando && llamador.local && coincide(it->ventana, llamador.ventana)) {
    return &*it;
  }
  return std::unexpected("Command " + std::string(comando) + " not allowed by ACL");
}

bool abrir_permitido(std::string_view url) {
  // Built on the first call and reused by later ones.
  static const patron::Patron patron("abrir", PATRON_ABRIR);
  // A text the pattern cannot read (not UTF-8) is not opened either.
  if (!patron.entero(url).value_or(false)) return false;
  return std::any_of(ALCANCE_ABRIR.begin(), ALCANCE_ABRIR.end(),
                     [url](std::string_view p) { return coincide(p, url); });
}

bool pedido_web_permitido(PedidoWeb pedido, std::string_view uri) {
  // The kind is settled before the address is looked at, so microphone and camera together are
  // refused even to our own page.
  if (pedido != PedidoWeb::microfono && pedido != PedidoWeb::posicion) return false;
  // The origin as a whole: "tirsa://localhost.example" or "tirsa://localhost:1" are someone else's.
  return uri == ORIGEN || (uri.starts_with(ORIGEN) && uri.substr(ORIGEN.size()).starts_with('/'));
}

}  // namespace shell::permisos
