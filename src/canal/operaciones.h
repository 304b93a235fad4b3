// The operations the program asks of the live channel child: sends, the event wait, health, session and profile
// questions, and the reading of their replies. Each is one protocol exchange; any thread, never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/canal/protocolo.h"

namespace canal {

struct ResultadoDeEnvio {
  enum class Tipo { Aceptado, EnVuelo, Rechazado, Fallo };
  Tipo tipo;
  std::string texto;  // empty for Aceptado
  bool operator==(const ResultadoDeEnvio&) const = default;
};

// A media file lent to the child for one send.
struct MedioPrestado {
  std::filesystem::path ruta;
  std::string mime;
  std::string nombre;  // a document's file name for the customer; empty when it has none
};

// A location in whole millionths of a degree.
struct Ubicacion {
  std::int64_t lat = 0;
  std::int64_t lng = 0;
  std::optional<std::string> nombre;
  std::optional<std::string> direccion;
};

enum class Salud { Sana, SinRespuesta, Ajena, Caida };

struct Sesion {
  std::optional<std::string> numero;  // ASCII digits only
  std::optional<std::string> clase;   // 1 to 32 letters a-z
  bool operator==(const Sesion&) const = default;
};

struct PerfilPropio {
  std::string numero;  // 6 to 20 ASCII digits
  std::optional<std::string> nombre;
  std::optional<std::string> foto;  // https:// only
  bool operator==(const PerfilPropio&) const = default;
};

std::expected<std::string, std::string> id_de_envio(const Identidad& hijo);
// `clase` (0 imagen, 1 sticker, 2 audio, 3 documento) and `segundos` are read only with a media.
ResultadoDeEnvio enviar_con_medio(const Identidad& hijo, std::string_view jid, std::string_view texto,
                                  std::string_view id, const std::optional<MedioPrestado>& medio, int clase,
                                  std::int64_t segundos);
ResultadoDeEnvio enviar_reaccion(const Identidad& hijo, std::string_view jid, std::string_view emoji,
                                 std::string_view objetivo, bool propia, std::string_view id);
ResultadoDeEnvio enviar_ubicacion(const Identidad& hijo, std::string_view jid, std::string_view id,
                                  const Ubicacion& ubicacion);
std::expected<bool, std::string> esperar_eventos(const Identidad& hijo);
// A child that does not answer is SinRespuesta while its process exists, else Caida.
Salud consultar_salud(const Identidad& hijo);
std::optional<Sesion> consultar_sesion(const Identidad& hijo);
std::optional<std::string> consultar_foto_perfil(const Identidad& hijo, std::string_view jid);
std::optional<PerfilPropio> consultar_perfil_propio(const Identidad& hijo);

// The reading of a send reply (strict exchange already made).
ResultadoDeEnvio leer_envio(const std::expected<nlohmann::json, std::string>& respuesta);
// A picture address: trimmed, 8 to 2,048 bytes, beginning with "https://".
std::optional<std::string> foto_valida(const nlohmann::json& valor);
// A jid worth asking about: 3 to 200 bytes, an at sign, no white space.
bool jid_valido(std::string_view jid);

}  // namespace canal
