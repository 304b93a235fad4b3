// The channel child's control protocol: JSON lines on a fresh loopback connection per request, in which both sides
// prove that they know the control token (HMAC-SHA256 keyed with it). One request is five lines:
//   child   {"reto"}                          its fresh challenge
//   program {"op","prueba","reto"}            its own challenge and its proof over both challenges and the operation
//   child   {"prueba"}                        its proof over the same fields
//   program {"parametros","prueba"}           the parameters as compact JSON text, proved together with the above
//   child   {"cuerpo","prueba"}               the reply as JSON text, proved together with everything before it
// The parameters leave only once the child has proved the token, and the proofs cover the exact texts, so a reply
// can be neither forged, replayed nor altered. Every call may run on any thread and never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace canal {

struct Respondio {
  nlohmann::json respuesta;
  std::uint64_t ms = 0;
  std::string linea;
};
struct NoEsElCanal {
  std::string linea;
};
struct Silencio {
  std::string linea;
};
using Retorno = std::variant<Respondio, NoEsElCanal, Silencio>;

// The parameters of an operation, by name.
using Parametros = std::vector<std::pair<std::string, nlohmann::json>>;

// What a request needs to reach the live child and to recognise its replies.
struct Identidad {
  std::uint16_t puerto = 0;
  std::string nonce;
  std::uint32_t pid = 0;
  std::string token;
};

// The proof of one step: lowercase hex HMAC-SHA256 keyed with the token's 64 characters as ASCII over the label and
// then the step's fields (child challenge, program challenge, operation, and later the parameters' and the reply's
// texts), each written as its byte length in decimal, 0x1F and its bytes.
std::string prueba(std::string_view token, std::string_view etiqueta, std::initializer_list<std::string_view> campos);
// Compares two texts in time that depends only on their lengths.
bool iguales(std::string_view a, std::string_view b);

// One exchange on a fresh connection to 127.0.0.1:puerto.
Retorno viaje(std::uint16_t puerto, std::string_view token, std::string_view op, const Parametros& params = {});
// The exchange, with the reply required to name this child's nonce and pid and not to refuse: the reply object or
// one of the four texts "`op`: el canal no responde" and so on.
std::expected<nlohmann::json, std::string> cuerpo_del_canal(const Identidad& hijo, std::string_view op,
                                                            const Parametros& params = {});
// The reply's "motivo" when it is a text, else "sin motivo".
std::string motivo_de(const nlohmann::json& respuesta);
// True when the reply names this nonce and this pid (a whole number below 2^32).
bool es_del_hijo(const nlohmann::json& respuesta, std::string_view nonce, std::uint32_t pid);

// `bytes` random bytes from the system's generator as lowercase hex (challenges and tokens); nothing when the
// generator fails.
std::optional<std::string> azar_hex(std::size_t bytes);

// Reading what the child wrote. Its JSON is outside input: a member of the wrong type reads as absent.
// The member `clave` of an object; null when `objeto` is no object or lacks it.
const nlohmann::json* miembro(const nlohmann::json& objeto, std::string_view clave);
// The member when it is a text.
std::optional<std::string> texto_de_miembro(const nlohmann::json& objeto, std::string_view clave);
// An unsigned whole number up to `tope` from a JSON integer (never a fraction, never a text).
std::optional<std::uint64_t> entero_hasta(const nlohmann::json& valor, std::uint64_t tope);

}  // namespace canal
