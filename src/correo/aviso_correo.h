// Notices and reports by e-mail with the owner's stored account: an envelope prepared once per batch from the store
// and the keychain, then one delivery per address, one after the other. Each send blocks for up to 45 s: run it on
// a blocking task or a worker thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "src/correo/config.h"
#include "src/correo/cuenta.h"
#include "src/correo/desenlace.h"
#include "store/tl_db.h"

namespace correo {

struct Sobre {
  Config config;  // as stored; `avisoA` is the owner's notice address
  Clave contrasena;
  std::string fecha;  // one Date for every message of the batch; empty when the store could not give one
};

// The master key when asked for, or the keychain's failure text.
using Maestra = std::function<std::expected<std::string, std::string>()>;

// sinConfigurar (nothing stored, unreadable settings, no keychain key), sinContrasena or otraCuenta on failure. The
// settings are read first: a business without an e-mail account never reaches the keychain.
std::expected<Sobre, Desenlace> preparar_aviso(tl_db::DbOwner& db);
// The same with the master key from `maestra`, asked once the settings are read and only when there are some.
std::expected<Sobre, Desenlace> preparar_aviso_con(tl_db::DbOwner& db, const Maestra& maestra);

// One plain-text notice to `destino` (trimmed and lowercased, in place of avisoA). Success: the server accepted it.
std::expected<void, Desenlace> enviar_aviso(const Sobre& sobre, std::string_view destino, std::string_view asunto,
                                            std::string_view cuerpo);
// One text-and-HTML report likewise.
std::expected<void, Desenlace> enviar_reporte(const Sobre& sobre, std::string_view destino, std::string_view asunto,
                                              std::string_view texto, std::string_view html);

}  // namespace correo
