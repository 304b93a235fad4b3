// The seams of the test-only executable tirsa-dulvo-ensayo: the release program's code with the updater pointed at
// a test's own server and key (TL_ACTUALIZADOR_ENDPOINT, TL_ACTUALIZADOR_CLAVE) and the window open to
// WebKitWebDriver (TL_AUTOMATIZACION_DE_PRUEBA, which the driver's tests set), with WebKit's simulated capture
// devices (TL_DISPOSITIVOS_SIMULADOS) or its microphone refused (TL_MICROFONO_NEGADO), an embeddings model of the
// test's own trusted by the sizes and digests in the file TL_MODELO_PINES names, and the maker's cloud replaced by a
// fake (TL_NUBE_PRUEBA, a file of
// {"hospedado", "api", "bandeja", "ca", "certificado"}: the core reaches those origins trusting that CA, the window
// reaches them, or the host names of "ventana" through its proxy, trusting the certificate the fake presents, whose
// file "certificado" names).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/costuras.h"
#include "src/nube/origenes.h"
#include "tests/apoyo/nube_falsa.h"
#include "tests/apoyo/pines.h"

namespace cascaron {

namespace {

[[noreturn]] void rechazar(const char* variable, const std::string& motivo) {
  std::cerr << "tirsa-dulvo-ensayo: " << variable << ": " << motivo << "\n";
  std::exit(2);
}

// Before main: the program's set-up already starts threads that read the model.
const bool modelo_propio = [] {
  const char* m = std::getenv("TL_MODELO_PINES");
  if (m == nullptr || *m == '\0') return false;
  if (auto fijado = prueba::fijar_modelo_desde(m); !fijado) rechazar("TL_MODELO_PINES", fijado.error());
  return true;
}();

// Before main as well: the core's first cloud request may come from the set-up's threads.
const std::optional<ventana::NubeDePrueba> nube_propia = []() -> std::optional<ventana::NubeDePrueba> {
  const char* archivo = std::getenv("TL_NUBE_PRUEBA");
  if (archivo == nullptr || *archivo == '\0') return std::nullopt;
  if (auto apuntada = prueba::apuntar_nube_desde(archivo); !apuntada) rechazar("TL_NUBE_PRUEBA", apuntada.error());
  std::ifstream f(archivo);
  const auto ajustes = nlohmann::json::parse(f, nullptr, false);
  const auto ruta = ajustes.value("certificado", "");
  std::ifstream c(ruta);
  std::string pem{std::istreambuf_iterator<char>(c), {}};
  if (pem.empty()) rechazar("TL_NUBE_PRUEBA", "sin certificado legible en \"certificado\": " + ruta);
  // The window may reach the fake under host names of its own, through the test's proxy: {"ventana": {"hospedado",
  // "api", "bandeja", "proxy", "otros"}}, where "otros" names public hosts the proxy leads to the fake as well (the
  // map's tiles); else at the core's origins.
  if (const auto v = ajustes.find("ventana"); v != ajustes.end() && v->is_object()) {
    return ventana::NubeDePrueba{{v->value("hospedado", ""), v->value("api", ""), v->value("bandeja", "")},
                                 std::move(pem),
                                 v->contains("proxy") ? std::optional(v->value("proxy", "")) : std::nullopt,
                                 v->value("otros", std::vector<std::string>{})};
  }
  const auto o = nube::origenes();
  return ventana::NubeDePrueba{{o.hospedado, o.api, o.bandeja}, std::move(pem)};
}();

}  // namespace

Costuras costuras() {
  Costuras c;
  if (const char* e = std::getenv("TL_ACTUALIZADOR_ENDPOINT"); e != nullptr && *e != '\0') c.endpoint_actualizador = e;
  if (const char* k = std::getenv("TL_ACTUALIZADOR_CLAVE"); k != nullptr && *k != '\0') c.clave_actualizador = k;
  c.automatizacion = std::getenv("TL_AUTOMATIZACION_DE_PRUEBA") != nullptr;
  c.dispositivos_simulados = std::getenv("TL_DISPOSITIVOS_SIMULADOS") != nullptr;
  c.microfono_negado = std::getenv("TL_MICROFONO_NEGADO") != nullptr;
  c.nube = nube_propia;
  return c;
}

}  // namespace cascaron
