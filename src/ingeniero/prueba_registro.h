// The running tests of the bench by request id, so that the interface can stop one, and the stable public codes
// into which every failure of a test is turned (the failure's own text goes to the event log only). Any thread:
// the registry is guarded by its own lock, held for one map operation.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "src/ingeniero/prueba.h"
#include "src/ingeniero/solicitudes.h"

namespace prueba {

inline constexpr std::string_view RESPUESTA_VACIA = "TL_PRUEBA_RESPUESTA_VACIA";
inline constexpr std::string_view IA_SIN_RESPUESTA = "TL_PRUEBA_IA_SIN_RESPUESTA";
inline constexpr std::string_view IA_NO_LISTA = "TL_PRUEBA_IA_NO_LISTA";
inline constexpr std::string_view AGENTE_NO_DISPONIBLE = "TL_PRUEBA_AGENTE_NO_DISPONIBLE";
inline constexpr std::string_view PREPARACION = "TL_PRUEBA_PREPARACION";
inline constexpr std::string_view SOLICITUD_INVALIDA = "TL_PRUEBA_SOLICITUD_INVALIDA";

// One running test: its request id and its cancellation flag.
using RegistroPrueba = solicitudes::Alta;

// Registers a test under `id` (1 to 128 ASCII letters, digits or "-"; otherwise "TL_PRUEBA_SOLICITUD_INVALIDA")
// with a new flag. A test already running under the same id is flagged: the newer request takes the id over.
std::expected<RegistroPrueba, std::string> registrar_prueba(std::string_view id);

// Flags the running test of that id; whether there was one.
bool dulvo_probar_cancelar(const std::string& solicitud_id);

// The public code of a failure text: the six the interface knows.
std::string_view codigo_publico(std::string_view fallo);

// The public code, after logging the failure with its own text: "prueba_cancelada" (INFO) for a stopped test,
// otherwise "prueba_no_preparada" (AVISO).
std::string registrar_fallo(std::string_view fallo);

// A failure text the interface did not recognise: logged as "prueba_rechazo_frontera" (AVISO); answers its code.
std::string dulvo_probar_registrar_rechazo(const std::string& detalle);

}  // namespace prueba
