/*
 * Runs a node script as a fake cloud and steers it from C++. Construction starts the process and
 * reads one JSON line from its output, which gives the ports and CAs the other methods build on.
 * The program is aimed at HTTPS origins, while switches, sessions and the request log go through
 * curl to a separate plain HTTP port.
 */
#include "tests/apoyo/nube_falsa.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "platform/lanzar.h"
#include "src/nube/tirsa_sesion.h"
#include "tests/apoyo/construccion.h"

namespace prueba {

NubeFalsa::NubeFalsa() {
  const auto guion = std::filesystem::path(raiz_fuentes()) / "tests/fakes/nube/servidor.js";
  const auto hijo = plataforma::lanzar(
      {.programa = "/usr/bin/node", .argv = {guion.string(), dir_.ruta().string()}, .entrada = true});
  if (!hijo) throw std::runtime_error("la nube falsa no arrancó");
  pid_ = hijo->pid;
  entrada_ = hijo->entrada;
  ::close(hijo->errores);
  // Collects the output up to the first newline. A process that ends without writing leaves this
  // empty, and the object check below then throws.
  std::string linea;
  char c;
  while (::read(hijo->salida, &c, 1) == 1 && c != '\n') linea += c;
  ::close(hijo->salida);
  const auto d = nlohmann::json::parse(linea, nullptr, false);
  if (!d.is_object()) throw std::runtime_error("la nube falsa no dijo sus puertos: " + linea);
  hospedado_ = d["hospedado"];
  api_ = d["api"];
  bandeja_ = d["bandeja"];
  control_ = d["control"];
  ca_ = d["ca"];
  ajena_ = d["ajena"];
}

// The close must come before the wait, which would otherwise block. The temporary folder is a
// member, so it goes only after the process has ended.
NubeFalsa::~NubeFalsa() {
  // The end of its input is its signal to leave.
  ::close(entrada_);
  ::waitpid(pid_, nullptr, 0);
}

nube::Origenes NubeFalsa::origenes() const {
  const auto o = [](int p) { return "https://127.0.0.1:" + std::to_string(p); };
  return {o(hospedado_), o(api_), o(bandeja_)};
}

void NubeFalsa::apuntar() const {
  nube::costura::apuntar(origenes());
  nube::costura::usar({.ca = ca_});
}

nlohmann::json NubeFalsa::ajustes() const {
  const auto o = origenes();
  return {{"hospedado", o.hospedado}, {"api", o.api}, {"bandeja", o.bandeja}, {"ca", ca_}};
}

std::expected<void, std::string> apuntar_nube_desde(const std::filesystem::path& archivo) {
  std::ifstream f(archivo);
  // A file that cannot be opened fails here too: the parse gives a discarded value, which is not
  // an object.
  const auto ajustes = nlohmann::json::parse(f, nullptr, false);
  if (!ajustes.is_object()) return std::unexpected("no es un objeto JSON");
  nube::costura::apuntar({ajustes.value("hospedado", ""), ajustes.value("api", ""), ajustes.value("bandeja", "")});
  nube::costura::usar({.ca = ajustes.value("ca", "")});
  return {};
}

nlohmann::json NubeFalsa::control(const std::string& metodo, const std::string& ruta,
                                  const nlohmann::json& cuerpo) const {
  // curl skips its user configuration only when -q comes first. Without -f an HTTP error status
  // still exits with 0, so its body is parsed like any other.
  const auto r = correr({"/usr/bin/curl", "-q", "-sS", "-X", metodo, "--data-binary", "@-",
                         "http://127.0.0.1:" + std::to_string(control_) + ruta},
                        {}, metodo == "GET" ? "" : cuerpo.dump());
  if (r.codigo != 0) throw std::runtime_error("control de la nube falsa: " + r.errores);
  return nlohmann::json::parse(r.salida);
}

void NubeFalsa::ruta(const std::string& servidor, const std::string& metodo, const std::string& ruta,
                     nlohmann::json conmutador) const {
  // These three replace keys of the same name, on a by-value copy that leaves the caller's switch
  // unchanged.
  conmutador["servidor"] = servidor;
  conmutador["metodo"] = metodo;
  conmutador["ruta"] = ruta;
  control("POST", "/ruta", conmutador);
}

int NubeFalsa::contar(const std::string& metodo, const std::string& ruta) const {
  int n = 0;
  for (const auto& p : registro()) n += p["metodo"] == metodo && p["ruta"] == ruta;
  return n;
}

NubeFalsa::Fila NubeFalsa::fila_de_sesion(const std::string& sub) const {
  // The tokens come from the fake, but the expiry is reckoned from this process's clock.
  const nlohmann::json s = sesion(sub);
  return {
      "INSERT OR REPLACE INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at) "
      "VALUES ('local', ?, ?, ?, 'c', 'u')",
      nlohmann::json::array({s["access_token"], s["refresh_token"],
                             tirsa_sesion::rfc3339(std::chrono::system_clock::now() + std::chrono::hours(1))})};
}

// The 'u-1' here matches the default user of fila_de_sesion, so the two rows agree.
NubeFalsa::Fila NubeFalsa::fila_de_cuenta() {
  return {
      "INSERT OR REPLACE INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at, "
      "updated_at) VALUES ('local', 'Ana', 'ana@example.com', 'Tortas', 'v', 'u-1', 'c', 'u')",
      nlohmann::json::array()};
}

}  // namespace prueba
