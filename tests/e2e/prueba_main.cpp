// The real shell over a test page, with three test-only commands:
// `prueba_guion` (the scenario from TL_E2E_GUION, JSON), `prueba_informe`
// (appends its payload as one JSON line to TL_E2E_INFORME) and `prueba_eco`
// (answers its payload, raw bytes included).
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/cascaron.h"
#include "app/arranque.h"

namespace {

despacho::Respuesta exito(nlohmann::ordered_json j) { return despacho::Exito(std::in_place_index<0>, std::move(j)); }

void registrar(despacho::Despachador& d) {
  d.registrar("prueba_guion", despacho::Modo::Sincrono, {}, [](const despacho::Llamada&) {
    const char* g = std::getenv("TL_E2E_GUION");
    return exito(nlohmann::ordered_json::parse(g != nullptr ? g : "{}"));
  });
  d.registrar("prueba_informe", despacho::Modo::Sincrono, {}, [](const despacho::Llamada& l) {
    static std::mutex m;
    std::lock_guard bloqueo(m);
    const char* ruta = std::getenv("TL_E2E_INFORME");
    if (ruta != nullptr && std::holds_alternative<nlohmann::json>(l.carga())) {
      std::ofstream(ruta, std::ios::app) << std::get<nlohmann::json>(l.carga()).dump() << "\n";
    }
    return exito(nullptr);
  });
  d.registrar("prueba_eco", despacho::Modo::Asincrono, {}, [](const despacho::Llamada& l) -> despacho::Respuesta {
    if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&l.carga())) {
      return despacho::Exito(std::in_place_index<1>, *b);
    }
    return exito(nlohmann::ordered_json(std::get<nlohmann::json>(l.carga())));
  });
}

}  // namespace

int main() {
  return tl::run([](despacho::App& app, bool segunda) -> int {
    cascaron::correr(app, segunda, shell::activos::tabla_embebida(), registrar);
  });
}
