// The updater as the interface calls it, through the shell's plug-in commands:
//   "plugin:updater|check" → null, or {version, currentVersion, date, body} of a strictly newer signed version;
//   "plugin:updater|download_and_install" → null once the update last found is installed, with the progress sent
//     as the event "dulvo://actualizacion-progreso": {event: "Started", data: {contentLength}}, then
//     {event: "Progress", data: {chunkLength}} per chunk, then {event: "Finished"}.
// The restart that follows is the shell's "plugin:process|restart". Failures are texts. Thread-safe; one
// installation at a time.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/actualizador/actualizador.h"

namespace actualizador {

inline constexpr std::string_view EVENTO_PROGRESO = "dulvo://actualizacion-progreso";

class Servicio {
 public:
  explicit Servicio(Ajustes ajustes) : ajustes_(std::move(ajustes)) {}

  // Answers one plug-in command; `emitir` sends the progress events. Blocks for the whole download.
  std::expected<nlohmann::json, std::string> atender(std::string_view comando,
                                                     const std::function<void(const nlohmann::json&)>& emitir);

 private:
  Ajustes ajustes_;
  std::mutex mutex_;
  std::optional<manifiesto::Manifiesto> encontrada_;
  std::mutex instalando_;
};

}  // namespace actualizador
