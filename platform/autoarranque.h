// The login item: an XDG autostart entry that starts the application when the user logs in to the desktop. The
// setting lives only in that file, never in the program's store. Every call may run on any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plataforma {

// What the login-item commands need of the system. Errors carry the system's detail, which callers drop.
class Autoarranque {
 public:
  virtual ~Autoarranque() = default;
  virtual std::expected<bool, std::string> activo() = 0;
  virtual std::expected<void, std::string> activar() = 0;
  virtual std::expected<void, std::string> desactivar() = 0;
};

// The entry `<nombre>.desktop` in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), found anew at each call.
// It starts `ejecutable` (by default the running executable, /proc/self/exe) with no arguments.
class AutoarranqueXdg : public Autoarranque {
 public:
  explicit AutoarranqueXdg(std::string nombre, std::optional<std::filesystem::path> ejecutable = {});
  // On: the file exists and neither hides the entry nor turns it off.
  std::expected<bool, std::string> activo() override;
  // Writes the entry whole (replacing any earlier one) through a temporary file and a rename.
  std::expected<void, std::string> activar() override;
  // Removes the entry; an entry already gone is success.
  std::expected<void, std::string> desactivar() override;

  std::expected<std::filesystem::path, std::string> archivo() const;

 private:
  std::string nombre_;
  std::optional<std::filesystem::path> ejecutable_;
};

// A path as one argument of an Exec line: always quoted, with the characters that are special inside quotes
// escaped, "%" doubled, and then the backslashes doubled again by the rules of string values. Nothing for a path
// that is not valid UTF-8 or holds a control character, which no entry can carry.
std::optional<std::string> argumento_exec(std::string_view ruta);

}  // namespace plataforma
