// The system opener: hands an address to the user's default browser (xdg-open), outside the application's window.
#pragma once

#include <string>

namespace plataforma {

class Abridor {
 public:
  virtual ~Abridor() = default;
  // Starts the opener with the address as its only argument, detached: no standard streams, no wait for it (it is
  // reaped in the background). False only when it could not be started.
  virtual bool abrir(const std::string& direccion) = 0;
};

// xdg-open, found through PATH. Lives for the whole process.
Abridor& abridor_del_sistema();

}  // namespace plataforma
