// The interface's commands for the outgoing e-mail account: read, save, test and forget. Reading and forgetting hold
// the store for one statement; saving and testing may wait on the keychain and the network and run on the
// dispatcher's blocking pool.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/correo/config.h"
#include "src/correo/desenlace.h"
#include "src/nucleo/db.h"

namespace correo {

// The answer of dulvo_correo_leer, keys in this order.
struct Vista {
  std::optional<Config> config;
  bool tieneContrasena = false;
  std::string probadoEn;
};
void to_json(nlohmann::ordered_json& j, const Vista& v);

std::expected<Vista, std::string> dulvo_correo_leer(db::EstadoDb& estado);
std::expected<void, std::string> dulvo_correo_guardar(db::EstadoDb& estado, Config config,
                                                      std::optional<std::string> contrasena);
// Problems the owner can fix in the form and every delivery outcome are answers; only store and keychain failures
// are failures.
std::expected<Desenlace, std::string> dulvo_correo_probar(db::EstadoDb& estado, Config config,
                                                          std::optional<std::string> contrasena, std::string asunto,
                                                          std::string cuerpo);
std::expected<void, std::string> dulvo_correo_olvidar(db::EstadoDb& estado);

}  // namespace correo
