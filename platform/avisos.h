// Desktop notifications: the window's notices shown by the session's notification server (libnotify).
#pragma once

#include <string>

namespace plataforma {

class Avisos {
 public:
  virtual ~Avisos() = default;
  // Whether a notification server can be reached; the page's permission question gets this answer.
  virtual bool disponible() = 0;
  // Shows one notice; false when the server refused it or could not be reached.
  virtual bool mostrar(const std::string& titulo, const std::string& cuerpo) = 0;
};

// The session's server through libnotify, set up on first use. Called on the GTK main loop only.
Avisos& avisos_del_escritorio();

}  // namespace plataforma
