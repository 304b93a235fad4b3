/*
 * Holds the process-wide table of running tests and sorts failure texts into public codes.
 * Registering and cancelling reach the same table, which is how a cancel from another thread sets
 * the flag a running test holds. The sorting goes by wording, so rephrasing a failure message
 * elsewhere can change its code.
 */
#include "src/ingeniero/prueba_registro.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"
#include "src/nucleo/bitacora.h"

namespace prueba {

namespace {

// The process's running tests, created on first use and kept for the process's life.
solicitudes::EnCurso& pruebas_en_curso() {
  // Never deleted, so a registration dropped late in process exit can still reach it.
  static auto* registro = new solicitudes::EnCurso;
  return *registro;
}

bool contiene_alguna_de(std::string_view texto, std::initializer_list<std::string_view> agujas) {
  return std::ranges::any_of(agujas, [&](std::string_view a) { return texto.contains(a); });
}

}  // namespace

std::expected<RegistroPrueba, std::string> registrar_prueba(std::string_view id) {
  auto alta = pruebas_en_curso().registrar(id);
  if (!alta) return std::unexpected(std::string(SOLICITUD_INVALIDA));
  return std::move(*alta);
}

bool dulvo_probar_cancelar(const std::string& solicitud_id) { return pruebas_en_curso().cancelar(solicitud_id); }

// The first match wins, so the order of the checks matters: "CLI timeout" contains both "timeout"
// and "cli" and gives IA_SIN_RESPUESTA because the timeout words are tried first. The two exact
// comparisons use the text as received, the rest its lowercase form.
std::string_view codigo_publico(std::string_view fallo) {
  if (fallo == "el proveedor no devolvió texto") return RESPUESTA_VACIA;
  if (fallo == CANCELADA) return CANCELADA;
  const std::string t = utf8::minusculas(fallo);
  if (contiene_alguna_de(t, {"no contestó", "agotado", "timeout"})) return IA_SIN_RESPUESTA;
  if (contiene_alguna_de(t, {"motor no puede", "ejecutable", "cli", "proveedor con contrato", "sesión", "sesion",
                             "autentic", "login", "not logged in", "logged out"})) {
    return IA_NO_LISTA;
  }
  // The word "agente" alone is too common to decide; it counts only together with "no tiene
  // nombre".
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

// Unlike registrar_fallo, this logs at Aviso even when the code is CANCELADA.
std::string dulvo_probar_registrar_rechazo(const std::string& detalle) {
  const std::string_view codigo = codigo_publico(detalle);
  bitacora::evento(bitacora::Nivel::Aviso, "prueba_rechazo_frontera",
                   {{"codigo", bitacora::Texto{std::string(codigo)}}, {"motivo", bitacora::Texto{detalle}}});
  return std::string(codigo);
}

}  // namespace prueba
