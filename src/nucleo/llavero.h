// The master key: 32 random bytes as 64 lowercase hexadecimal characters, kept in the user's keychain (the Secret
// Service) under service com.belmo.tirsaDulvo and account uuytd-guctlm-l9. Created on the first start, read on
// every later one, cached for the life of the process. No call ever shows a prompt.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/llavero_sistema.h"

namespace llavero {

inline constexpr std::string_view CUENTA = "uuytd-guctlm-l9";

enum class Origen { Creada, Recuperada };
std::string_view nombre(Origen origen);  // "Creada" or "Recuperada"

struct Clave {
  std::string texto;
  Origen origen;
};

// The key, from the process cache or the default keychain. A failure is not cached: the next call asks again.
std::expected<Clave, std::string> clave_maestra();
// Reads or creates the item in the given keychain, with no cache.
std::expected<Clave, std::string> clave_maestra_en(plataforma::Llavero& llavero);
// Checks the form of a key text: 64 characters, 0-9 and a-f.
std::expected<void, std::string> validar(std::string_view clave);
// The start-up step: obtains the key once and records in the gate whether that worked.
std::expected<Origen, std::string> preparar();

// The start-up gate: unset until preparar() ran, then whether the key was obtained at start-up.
std::optional<bool> clave_lista();
// The key for a consumer that must pass the gate (the store opening, the sealed containers): the gate's failure
// texts when preparar() never ran or failed, else clave_maestra()'s key text.
std::expected<std::string, std::string> clave_tras_compuerta();

// A local-persistence failure to report at start-up; nothing fills it on this platform.
std::optional<std::string> fallo_persistencia_local();

}  // namespace llavero
