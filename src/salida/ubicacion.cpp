#include "src/salida/ubicacion.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace salida {

using nlohmann::json;

namespace {

std::expected<std::int64_t, std::string> coordenada(const json& raw, const char* clave, double tope) {
  const auto it = raw.find(clave);
  if (it == raw.end() || !it->is_number())
    return std::unexpected(std::string("la ubicación no trae una ") + clave + " válida");
  const double grados = it->get<double>();
  if (!std::isfinite(grados) || std::fabs(grados) > tope) {
    return std::unexpected(std::string("la ubicación no trae una ") + clave + " válida");
  }
  // std::llround rounds half away from zero.
  return static_cast<std::int64_t>(std::llround(grados * 1'000'000.0));
}

std::expected<std::optional<std::string>, std::string> rotulo(const json& raw, const char* clave) {
  const auto it = raw.find(clave);
  if (it == raw.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("la ubicación trae un ") + clave + " que no es texto");
  std::u32string limpio;
  bool blanco = false;
  for (char32_t cp : utf8::decodificar(it->get_ref<const std::string&>())) {
    if (utf8::es_blanco(cp)) {
      blanco = true;
      continue;
    }
    if (blanco && !limpio.empty()) limpio.push_back(U' ');
    blanco = false;
    limpio.push_back(cp);
  }
  if (limpio.size() > 200) return std::unexpected(std::string("la ubicación trae un ") + clave + " demasiado largo");
  if (limpio.empty()) return std::nullopt;
  return utf8::codificar(limpio);
}

}  // namespace

std::expected<UbicacionDeEnvio, std::string> UbicacionDeEnvio::de_metadata(const std::optional<std::string>& metadata) {
  const json doc = json::parse(metadata.value_or(""), nullptr, false);
  if (doc.is_discarded()) return std::unexpected(std::string("la ubicación no se puede leer"));
  const json* raw = nullptr;
  if (doc.is_object()) {
    if (const auto media = doc.find("media"); media != doc.end() && media->is_object()) {
      if (const auto r = media->find("raw"); r != media->end() && r->is_object()) raw = &*r;
    }
  }
  if (raw == nullptr) return std::unexpected(std::string("la ubicación no trae su punto"));
  UbicacionDeEnvio u;
  auto lat = coordenada(*raw, "degreesLatitude", 90.0);
  if (!lat) return std::unexpected(lat.error());
  auto lng = coordenada(*raw, "degreesLongitude", 180.0);
  if (!lng) return std::unexpected(lng.error());
  u.latitud_e6 = *lat;
  u.longitud_e6 = *lng;
  auto nombre = rotulo(*raw, "name");
  if (!nombre) return std::unexpected(nombre.error());
  auto direccion = rotulo(*raw, "address");
  if (!direccion) return std::unexpected(direccion.error());
  u.nombre = std::move(*nombre);
  u.direccion = std::move(*direccion);
  return u;
}

}  // namespace salida
