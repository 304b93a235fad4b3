#include "src/ingeniero/prueba_registro.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

namespace prueba {

namespace {

constexpr std::size_t ID_DE_SOLICITUD_MAXIMO = 128;

struct PruebasEnCurso {
  std::mutex mutex;
  std::map<std::string, Bandera, std::less<>> banderas;
};

// The process's running tests, created on first use and kept for the process's life.
PruebasEnCurso& pruebas_en_curso() {
  static PruebasEnCurso* registro = new PruebasEnCurso;
  return *registro;
}

bool id_de_solicitud_valido(std::string_view id) {
  if (id.empty() || id.size() > ID_DE_SOLICITUD_MAXIMO) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool contiene_alguna_de(std::string_view texto, std::initializer_list<std::string_view> agujas) {
  return std::ranges::any_of(agujas, [&](std::string_view a) { return texto.contains(a); });
}

}  // namespace

RegistroPrueba::~RegistroPrueba() {
  if (!bandera_) return;  // moved from
  auto& r = pruebas_en_curso();
  std::lock_guard cerrojo(r.mutex);
  if (const auto it = r.banderas.find(id_); it != r.banderas.end() && it->second == bandera_) r.banderas.erase(it);
}

std::expected<RegistroPrueba, std::string> registrar_prueba(std::string_view id) {
  if (!id_de_solicitud_valido(id)) return std::unexpected(std::string(SOLICITUD_INVALIDA));
  auto bandera = std::make_shared<std::atomic<bool>>(false);
  auto& r = pruebas_en_curso();
  {
    std::lock_guard cerrojo(r.mutex);
    auto [it, nueva] = r.banderas.try_emplace(std::string(id), bandera);
    if (!nueva) {
      it->second->store(true);
      it->second = bandera;
    }
  }
  return RegistroPrueba(std::string(id), std::move(bandera));
}

bool dulvo_probar_cancelar(const std::string& solicitud_id) {
  auto& r = pruebas_en_curso();
  std::lock_guard cerrojo(r.mutex);
  const auto it = r.banderas.find(solicitud_id);
  if (it == r.banderas.end()) return false;
  it->second->store(true);
  return true;
}

std::string_view codigo_publico(std::string_view fallo) {
  if (fallo == "el proveedor no devolvió texto") return RESPUESTA_VACIA;
  if (fallo == CANCELADA) return CANCELADA;
  const std::string t = utf8::minusculas(fallo);
  if (contiene_alguna_de(t, {"no contestó", "agotado", "timeout"})) return IA_SIN_RESPUESTA;
  if (contiene_alguna_de(t, {"motor no puede", "ejecutable", "cli", "proveedor con contrato", "sesión", "sesion",
                             "autentic", "login", "not logged in", "logged out"})) {
    return IA_NO_LISTA;
  }
  if (t.contains("no hay agente disponible") || (t.contains("agente") && t.contains("no tiene nombre"))) {
    return AGENTE_NO_DISPONIBLE;
  }
  return PREPARACION;
}

std::string registrar_fallo(std::string_view fallo) {
  const std::string_view codigo = codigo_publico(fallo);
  const bool cancelada = codigo == CANCELADA;
  bitacora::evento(cancelada ? bitacora::Nivel::Info : bitacora::Nivel::Aviso,
                   cancelada ? "prueba_cancelada" : "prueba_no_preparada",
                   {{"codigo", bitacora::Texto{std::string(codigo)}}, {"motivo", bitacora::Texto{std::string(fallo)}}});
  return std::string(codigo);
}

std::string dulvo_probar_registrar_rechazo(const std::string& detalle) {
  const std::string_view codigo = codigo_publico(detalle);
  bitacora::evento(bitacora::Nivel::Aviso, "prueba_rechazo_frontera",
                   {{"codigo", bitacora::Texto{std::string(codigo)}}, {"motivo", bitacora::Texto{detalle}}});
  return std::string(codigo);
}

}  // namespace prueba
