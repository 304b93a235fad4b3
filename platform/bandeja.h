// The tray icon (StatusNotifierItem through libayatana-appindicator3). Main
// loop only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "src/escritorio.h"

namespace bandeja {

class Bandeja {
 public:
  // `al_abrir` and `al_salir` run on the main loop when the menu items are
  // chosen.
  Bandeja(std::function<void()> al_abrir, std::function<void()> al_salir);
  ~Bandeja();
  Bandeja(const Bandeja&) = delete;
  Bandeja& operator=(const Bandeja&) = delete;

  // Creates the icon on the first call, then replaces its menu, tooltip and
  // icon in place. False on failure.
  bool actualizar(const escritorio::MenuBandeja& menu);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bandeja
