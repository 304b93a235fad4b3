// The one way the program talks HTTPS to the maker's cloud: a run of the system's curl per request, with the whole
// request (URL, method, headers with their tokens, body) written to curl's standard input as a configuration file,
// so that nothing secret ever shows in a process listing. Certificate and host checks are curl's and always on.
// Any thread; each call blocks its thread for at most curl's own 20 s ceiling.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nube {

using Cabeceras = std::vector<std::pair<std::string, std::string>>;

// Any status is an answer, 401 and 500 included: judging it is the caller's business. The body is JSON null when it
// was empty or not JSON.
struct Respuesta {
  std::uint16_t estado = 0;
  nlohmann::json cuerpo;
};

// The text as a quoted value of a curl configuration file: backslash, double quote, line feed and carriage return
// escaped; every other character as it is.
std::string citar(std::string_view texto);

// One HTTPS request to `base` + `ruta` (joined as they are). With a body, it goes as compact JSON. Failures:
// "Origen de Tirsa inválido", "Cabecera inválida" (no process started), "No se pudo consultar Tirsa" (curl not
// started, fed or waited for), "Tirsa no contestó" (curl failed: network, certificate, the 20 s ceiling),
// "Respuesta ilegible de Tirsa" (not UTF-8, JSON nested deeper than json_puente::PROFUNDIDAD_MAXIMA, or a key given
// twice in one object), "Respuesta incompleta de Tirsa" (no status line).
std::expected<Respuesta, std::string> http(std::string_view base, std::string_view ruta, std::string_view metodo,
                                           const Cabeceras& cabeceras,
                                           const std::optional<nlohmann::json>& cuerpo = std::nullopt);

}  // namespace nube
