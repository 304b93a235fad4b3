// Where the program and the user's data live, and the start-up markers.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace tl {

// The bundle identifier: it names the data directory, the login item and the keychain service.
inline constexpr std::string_view IDENTIFICADOR = "com.belmo.tirsaDulvo";

// The application's data directory: $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>, else the same under the
// system's temporary directory when HOME is unset or not valid UTF-8. Only computes the path (the folder is made by
// escritura::asegurar_dir); computed anew at each call, from any thread.
std::filesystem::path data_dir();

// The system's temporary directory (TMPDIR and its kin), or /tmp when it cannot be told.
std::filesystem::path temporal_dir();

// The user's home folder: HOME as the system gives it (any bytes), or the temporary directory when it is unset.
std::filesystem::path home_dir();

// The running executable's own path, read from /proc/self/exe, or why it could not be read.
std::expected<std::filesystem::path, std::error_code> ruta_ejecutable();

// Start-up markers: each writes the value as compact JSON with sorted keys as the whole content of its file in the
// data directory, owner-only and atomically. Failures are ignored: a marker is diagnostic only.
void marca_llavero(const nlohmann::json& valor);   // e7a_llavero.json
void marca_reposo(const nlohmann::json& valor);    // e7b_reposo.json
void marca_prestamo(const nlohmann::json& valor);  // e3k_prestamo.json

// The marker writer behind the three above, for the markers that other modules own.
void escribir_marca(std::string_view archivo, const nlohmann::json& valor);

}  // namespace tl
