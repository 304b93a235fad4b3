// The outcome of every e-mail delivery, settings check and notice preparation, and the small text rules they share:
// the address shape check, the cleaning of failure details, and the masking of secrets. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace correo {

// The 18 outcome codes, in this order; each is known by its name (nombre) in JSON and in the event log.
enum class Codigo : std::uint8_t {
  ok,
  falta,
  servidorRaro,
  dns,
  rechazo,
  timeout,
  tls,
  sinStarttls,
  sinAuth,
  auth,
  sinContrasena,
  otraCuenta,
  remitente,
  destinatario,
  mensaje,
  protocolo,
  red,
  sinConfigurar,
};
std::string_view nombre(Codigo codigo);

struct Desenlace {
  Codigo codigo = Codigo::ok;
  std::string detalle;  // always cleaned by limpiar_detalle
  std::string campo;    // the missing setting's JSON name for falta, else empty
  bool sospechaPuerto = false;
  bool envioIncierto = false;

  // A code with its raw detail text, which is cleaned here.
  static Desenlace de(Codigo codigo, std::string_view detalle = {}, bool sospecha_puerto = false);
  static Desenlace falta(std::string_view campo);
  bool operator==(const Desenlace&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Desenlace& d);

// The mask that replaces a secret or a secret-looking word: "…".
inline constexpr std::string_view MASCARA = "\u2026";

// The cheap shape check of an e-mail address: trimmed, at least 5 bytes, no white space, exactly one "@", a non-empty
// local part and a domain of at least 3 bytes with an inner dot and no "..".
bool parece_correo(std::string_view texto);

// A server reply or error text as one short line: AUTH lines dropped, token-like words masked, lines joined with
// " · ", at most 200 characters.
std::string limpiar_detalle(std::string_view texto);

// The word, or the mask when, once stripped of surrounding punctuation, it is 16 or more Base64 characters.
std::string tapar_si_parece_secreto(std::string_view palabra);

// The text with every occurrence of each non-empty secret masked, also when up to three white-space or control
// characters break it between two of its characters, in any case, written backwards or percent-encoded (every byte,
// or only those a URL reserves): a hostile server can hand the password back in any of these forms.
std::string sin_secretos(std::string_view texto, const std::vector<std::string>& secretos);

}  // namespace correo
