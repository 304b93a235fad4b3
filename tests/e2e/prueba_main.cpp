// The real shell over a test page, with five test-only commands:
// `prueba_guion` (the scenario from TL_E2E_GUION, JSON), `prueba_informe`
// (appends its payload as one JSON line to TL_E2E_INFORME), `prueba_eco`
// (answers its payload, raw bytes included), `prueba_senal` (answers once
// the test has made the file {"nombre": …} in the folder TL_E2E_SENALES) and
// `prueba_emitir` (sends the page the event "prueba://bytes" whose text holds
// a byte that is not UTF-8).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/arranque.h"
#include "app/cascaron.h"
#include "src/nucleo/aviso.h"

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
  d.registrar("prueba_emitir", despacho::Modo::Sincrono, {}, [](const despacho::Llamada& l) {
    if (auto* emisor = l.app().estado<aviso::Emisor>()) {
      emisor->emitir("prueba://bytes", {{"texto", std::string{'a', '\xff', 'b'}}});
    }
    return exito(nullptr);
  });
  // The page's way to wait for the test's word; gives up after a minute, so a failing test does not hang the page.
  d.registrar("prueba_senal", despacho::Modo::Asincrono, {}, [](const despacho::Llamada& l) -> despacho::Respuesta {
    const char* carpeta = std::getenv("TL_E2E_SENALES");
    const auto* carga = std::get_if<nlohmann::json>(&l.carga());
    const std::string nombre = carga != nullptr && carga->is_object() ? carga->value("nombre", "") : "";
    if (carpeta == nullptr || nombre.empty()) return std::unexpected(std::string("sin señal"));
    const auto archivo = std::filesystem::path(carpeta) / nombre;
    const auto fin = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(archivo)) {
      if (std::chrono::steady_clock::now() > fin) return std::unexpected("la señal " + nombre + " no llegó");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exito(nullptr);
  });
}

}  // namespace

int main() {
  return tl::run([](despacho::App& app, bool segunda) -> int {
    cascaron::correr(app, segunda, shell::activos::tabla_embebida(), registrar);
  });
}
