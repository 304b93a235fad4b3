#include "src/nube/transporte.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "base/escritura.h"
#include "base/json_puente.h"
#include "base/utf8.h"
#include "platform/lanzar.h"
#include "src/nube/origenes.h"

extern char** environ;

namespace nube {

namespace {

const std::string NO_CONSULTA = "No se pudo consultar Tirsa";

// What curl would otherwise take from the environment to change whom it trusts, or to write the TLS session keys
// that protect the bearer tokens to a file.
constexpr std::array<std::string_view, 4> VARIABLES_DE_CONFIANZA = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR",
                                                                    "SSLKEYLOGFILE"};

std::vector<std::string> entorno_de_curl(const Curl& c) {
  std::vector<std::string> r;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view par(*e);
    const auto nombre = par.substr(0, par.find('='));
    bool quitar = false;
    for (auto v : VARIABLES_DE_CONFIANZA) quitar = quitar || nombre == v;
    if (!quitar) r.emplace_back(par);
  }
  if (c.ca) r.push_back("CURL_CA_BUNDLE=" + *c.ca);
  return r;
}

bool con_salto(std::string_view t) { return t.find_first_of("\r\n") != std::string_view::npos; }

std::expected<int, int> esperar(pid_t pid) {
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return estado;
}

}  // namespace

std::string citar(std::string_view texto) {
  std::string r = "\"";
  for (char c : texto) {
    switch (c) {
      case '\\':
        r += "\\\\";
        break;
      case '"':
        r += "\\\"";
        break;
      case '\n':
        r += "\\n";
        break;
      case '\r':
        r += "\\r";
        break;
      default:
        r += c;
    }
  }
  return r + "\"";
}

std::expected<Respuesta, std::string> http(std::string_view base, std::string_view ruta, std::string_view metodo,
                                           const Cabeceras& cabeceras, const std::optional<nlohmann::json>& cuerpo) {
  const std::string url = std::string(base) + std::string(ruta);
  if (!url.starts_with("https://")) return std::unexpected("Origen de Tirsa inválido");

  std::string config = "url = " + citar(url) + "\nrequest = " + citar(metodo) + "\n";
  config += "header = \"Accept: application/json\"\n";
  for (const auto& [nombre, valor] : cabeceras) {
    if (con_salto(nombre) || con_salto(valor)) return std::unexpected("Cabecera inválida");
    config += "header = " + citar(nombre + ": " + valor) + "\n";
  }
  if (cuerpo) {
    config += "header = \"Content-Type: application/json\"\n";
    config += "data-binary = " + citar(cuerpo->dump()) + "\n";
  }

  // "-q" first: curl would otherwise read the user's ~/.curlrc, where one "insecure" line would switch off the
  // certificate checks that guard the bearer tokens.
  const Curl c = curl();
  const auto hijo = plataforma::lanzar(
      {.programa = c.programa,
       .argv = {"-q", "--config", "-", "--silent", "--show-error", "--max-time", "20", "--write-out", "\n%{http_code}"},
       .entrada = true,
       .entorno = entorno_de_curl(c)});
  if (!hijo) return std::unexpected(NO_CONSULTA);

  // A curl that is gone before it read its input fails the write (EPIPE), never the program (SIGPIPE).
  int entrada = hijo->entrada;
  const bool escrito = escritura::escribir_todo(entrada, config).has_value();
  ::close(entrada);
  // Standard error is thrown away: curl's own texts never reach the caller.
  std::string salida;
  plataforma::leer_hasta_el_fin(hijo->salida, hijo->errores, &salida, nullptr);
  const auto fin = esperar(hijo->pid);
  if (!escrito || !fin) return std::unexpected(NO_CONSULTA);
  if (!WIFEXITED(*fin) || WEXITSTATUS(*fin) != 0) return std::unexpected("Tirsa no contestó");

  if (!utf8::valido(salida)) return std::unexpected("Respuesta ilegible de Tirsa");
  const auto salto = salida.rfind('\n');
  if (salto == std::string::npos) return std::unexpected("Respuesta incompleta de Tirsa");
  const std::string codigo = utf8::recortar(std::string_view(salida).substr(salto + 1));
  std::uint16_t estado = 0;
  const auto [fin_codigo, error] = std::from_chars(codigo.data(), codigo.data() + codigo.size(), estado);
  if (codigo.empty() || codigo[0] == '+' || error != std::errc{} || fin_codigo != codigo.data() + codigo.size()) {
    return std::unexpected("Respuesta incompleta de Tirsa");
  }
  const std::string texto = utf8::recortar(std::string_view(salida).substr(0, salto));
  // An answer nested deeper than the program ever walks is refused here, before anything copies or walks it (both
  // recurse once per level); so is one that names a key twice, whose meaning depends on the reader.
  auto lectura = json_puente::leer(texto);
  if (!lectura) return Respuesta{estado, nullptr};
  if (lectura->rechazo) return std::unexpected("Respuesta ilegible de Tirsa");
  return Respuesta{estado, std::move(lectura->valor)};
}

}  // namespace nube
