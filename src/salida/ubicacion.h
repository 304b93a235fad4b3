// A location to send: the point the interface keeps in a location message's metadata, read strictly, since the
// owner's text travels on to WhatsApp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace salida {

struct UbicacionDeEnvio {
  std::optional<std::string> nombre;     // at most 200 characters, white space collapsed; absent when empty
  std::optional<std::string> direccion;  // likewise
  std::int64_t latitud_e6 = 0;           // millionths of a degree, rounded half away from zero
  std::int64_t longitud_e6 = 0;
  bool operator==(const UbicacionDeEnvio&) const = default;

  // From the message's metadata ({"media":{"raw":{"degreesLatitude", "degreesLongitude", "name"?, "address"?}}});
  // absent metadata reads as empty text.
  static std::expected<UbicacionDeEnvio, std::string> de_metadata(const std::optional<std::string>& metadata);
};

}  // namespace salida
