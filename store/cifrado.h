// One-time conversion of a store found in plain SQLite into an encrypted one with the same content, all or nothing.
// Runs on the caller's thread while nothing else in the process uses the store file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tl_db {

struct Conversion {
  std::int64_t user_version = 0;
  std::int64_t tablas = 0;
};

// Nothing when the file is absent, unreadable, shorter than 16 bytes or not a plain SQLite file; otherwise converts
// it through "<store>.cifrando" (the store's extension "db" becoming "db.cifrando"), compared with the plain store
// before one durable rename replaces it, and gives the figures compared. Every failure text begins "migración: ";
// after any failure before the rename the plain store is untouched.
std::expected<std::optional<Conversion>, std::string> cifrar_en_sitio(const std::filesystem::path& ruta,
                                                                      std::string_view clave);

}  // namespace tl_db
