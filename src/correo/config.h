// The business's one outgoing e-mail account: its settings record, how it is normalised and checked, and how it is
// read from and written as JSON. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/correo/desenlace.h"

namespace correo {

// How the traffic to the server is protected; written "tls", "starttls", "ninguna".
enum class Seguridad : std::uint8_t { tls, starttls, ninguna };
std::string_view nombre(Seguridad seguridad);
// The stored word read leniently: "tls" and "ninguna" as themselves, anything else as starttls.
Seguridad seguridad_de(std::string_view palabra);

struct Config {
  std::string servidor;
  std::uint16_t puerto = 0;
  Seguridad seguridad = Seguridad::starttls;
  std::string usuario;
  std::string remitente;
  std::string nombre;
  std::string avisoA;

  // servidor, remitente and avisoA trimmed and lowercased (full Unicode); usuario and nombre trimmed.
  Config normalizada() const;
  // Checks the normalised copy, stopping at the first fault: falta with `campo`, or servidorRaro.
  std::optional<Desenlace> revisar() const;
  bool operator==(const Config&) const = default;
};

// Every key but `nombre` is required; unknown keys are ignored; `seguridad` must be one of its three words and
// `puerto` an integer in 0..65535; the record may also come as an array of its seven values in field order. A
// mismatch throws despacho::ErrorJson. Keys given twice never reach here: the command bridge refuses them.
void from_json(const nlohmann::json& j, Seguridad& s);
void from_json(const nlohmann::json& j, Config& c);
void to_json(nlohmann::ordered_json& j, const Config& c);

}  // namespace correo
