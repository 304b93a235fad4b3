// The keychain: generic passwords addressed by service and account, read and written only in the user's default
// Secret Service collection. Nothing here ever prompts: a locked collection answers with a failure.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plataforma {

class Llavero {
 public:
  virtual ~Llavero() = default;

  // The stored bytes of the item, nullopt when there is none, or a failure text (locked, unreachable).
  virtual std::expected<std::optional<std::string>, std::string> buscar(std::string_view servicio,
                                                                        std::string_view cuenta) = 0;
  // Adds the item. Fails, touching nothing, when one with that service and account is already there or the
  // collection is locked: an existing key is never replaced.
  virtual std::expected<void, std::string> agregar(std::string_view servicio, std::string_view cuenta,
                                                   std::string_view datos) = 0;
  // Stores the bytes as the item's data, replacing an existing item's or adding the item. For secrets that may be
  // renewed; the master key is only ever added.
  virtual std::expected<void, std::string> reemplazar(std::string_view servicio, std::string_view cuenta,
                                                      std::string_view datos) = 0;
  // Deletes every item with that service and account; none is success. A failed deletion is a failure.
  virtual std::expected<void, std::string> borrar(std::string_view servicio, std::string_view cuenta) = 0;
};

// The default collection of the session's Secret Service. Additions are serialised between processes with a lock
// on `cerrojo` (a directory that exists, or nothing when it does not).
std::expected<std::unique_ptr<Llavero>, std::string> llavero_por_omision(const std::filesystem::path& cerrojo);

}  // namespace plataforma
