// The stored account: the single row 'local' of dulvo_correo and its password, sealed at rest under a key derived
// for this purpose only and bound to the server and user it was typed for, so that a password never reaches another
// server. Each operation runs on the caller's thread; the save's read, upsert and password change are one
// transaction under the thread's lease. Failures are texts beginning "correo: " unless passed on from the clock,
// the key derivation or the sealing.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/correo/config.h"
#include "store/tl_db.h"

namespace correo {

struct Leida {
  Config config;
  bool tiene = false;  // a sealed password is stored
  std::string probado_en;
};

// The password in clear, wiped when dropped.
class Clave {
 public:
  // Takes the text over and wipes the one it came from (a short text lives inside the string object itself, which
  // a move would leave behind).
  explicit Clave(std::string&& texto);
  ~Clave();
  Clave(Clave&& otra) noexcept;
  Clave& operator=(Clave&&) = delete;
  Clave(const Clave&) = delete;
  const std::string& texto() const { return texto_; }

 private:
  std::string texto_;
};

struct Ninguna {};  // no password stored
struct Ajena {};    // a password is stored but does not open for these settings
using Guardada = std::variant<Ninguna, Clave, Ajena>;

// The stored settings, leniently decoded; nothing when none are stored.
std::expected<std::optional<Leida>, std::string> leer(tl_db::DbOwner& db);
// The stored password as seen from `config` (which need not be the stored settings).
std::expected<Guardada, std::string> contrasena_guardada(tl_db::DbOwner& db, std::string_view maestra,
                                                         const Config& config);
// Saves the settings; a given password (the empty one included) replaces the stored one; without one, the stored
// password stays unless the server or the user changed, when it is dropped. All or nothing.
std::expected<void, std::string> guardar(tl_db::DbOwner& db, const Config& config,
                                         const std::optional<std::string>& contrasena, std::string_view maestra);
// Deletes settings and password; nothing stored is no failure.
std::expected<void, std::string> olvidar(tl_db::DbOwner& db);
// Records the time of a successful test on the stored row, if any.
std::expected<void, std::string> marcar_probado(tl_db::DbOwner& db);

}  // namespace correo
