// The tray icon (StatusNotifierItem through libayatana-appindicator3). Main
// loop only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bandeja {

// The tray's identifier.
inline constexpr std::string_view BANDEJA = "dulvo-bandeja";

// RGBA image, 4 bytes per pixel.
struct Imagen {
  unsigned ancho = 0, alto = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Imagen&) const = default;
};

// What the tray shows; texts already cut.
struct MenuBandeja {
  std::string titulo, estado, abrir, salir;
  std::optional<Imagen> icono;
};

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
  bool actualizar(const MenuBandeja& menu);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bandeja
