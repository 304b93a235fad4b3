// The permission table of the shell's plug-in commands: which
// `plugin:<module>|<command>` names the window "main" may invoke, fixed when
// the program is built. The program's own commands are not subject to it.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace shell::permisos {

struct Permitido {
  std::string_view comando;  // "plugin:window|set_title"
  std::string_view ventana;  // window-label pattern
  int alcance;               // 0: none; 1: the scope of the open command
};
// The resolved table: 104 commands, sorted by name.
extern const std::array<Permitido, 105> PERMITIDOS;

// Scope 1: the URL patterns `plugin:shell|open` may open ("*" stands for any
// run of characters).
extern const std::array<std::string_view, 3> ALCANCE_ABRIR;

struct Llamador {
  std::string_view ventana;  // label of the calling window
  bool local;                // the page is served from the embedded assets
};

// Null for a command of the program's own (no "plugin:" prefix: not consulted);
// the table's entry for a permitted plug-in command; otherwise "Command <name>
// not allowed by ACL".
std::expected<const Permitido*, std::string> comprobar(std::string_view comando, const Llamador& llamador);

// Whether `plugin:shell|open` may open this address: it matches the configured
// open pattern as a whole and an allowed entry of scope 1.
bool abrir_permitido(std::string_view url);

// What the page asks the web view for: a capture device (by kind) or the device's position.
enum class PedidoWeb { microfono, camara, microfono_y_camara, pantalla, posicion, otro };

// Whether the page at `uri` gets what it asks for: voice notes need the microphone alone and the location dialog
// the position, and only our own page may have them. Cameras, screens and anything else are refused.
bool pedido_web_permitido(PedidoWeb pedido, std::string_view uri);

}  // namespace shell::permisos
