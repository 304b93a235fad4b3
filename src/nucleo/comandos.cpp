/*
 * Holds one constant table of command rows and the two functions that read it. At registration a
 * module hands enlazar a name and a handler; enlazar finds the row through buscar and passes the
 * row's mode, fallback and lane to the dispatcher along with the handler. How a command is
 * registered is therefore set by its row, not by the module that implements it. The table never
 * changes at run time, so lookups need no lock.
 */
#include "src/nucleo/comandos.h"

#include <string>

#include "src/nucleo/bitacora.h"

namespace comandos {

namespace {

using despacho::Modo;
using despacho::Reserva;

constexpr Modo S = Modo::Sincrono;
constexpr Modo A = Modo::Asincrono;
// Synchronous commands that never wait and must be answered while another one waits: quitting, the tray, and the
// cancellations, which only flag work in flight.
constexpr despacho::Carril YA = despacho::Carril::Inmediato;

// The leading true marks the text as an error, where the false in valor marks a normal answer. A
// "{}" in the text is not filled in here: it reaches the dispatcher as part of the fallback.
constexpr Reserva fallo(std::string_view texto) { return {true, texto}; }
// The reply is this JSON as written, so its objects list their keys in ascending order like every other answer.
constexpr Reserva valor(std::string_view json) { return {false, json}; }

constexpr Reserva OBRERO_DE_BASE = fallo("obrero de base: {}");
// An ordinary answer, not an error: the interface receives a state object even when the work gave
// no result.
constexpr Reserva ESTADO_DESCONOCIDO = valor(R"({"estado": "desconocido"})");
constexpr Reserva NO_GUARDADO = fallo("No se pudo guardar el archivo.");
constexpr Reserva TIENDA = fallo("TL_TIENDA_CONVERSACION_NO_COMPROBADA");
// Shared by the fourteen asynchronous dulvo_ingeniero rows; the cancel command of that group is
// synchronous and goes without it.
constexpr Reserva INGENIERO = fallo("TL_ING_NO_TERMINO");

}  // namespace

// In a row, {} as the third value means no fallback, and leaving out the fourth gives the common
// lane: {"dulvo_correo_leer", S, {}} is synchronous, without fallback, in Carril::Comun. The size
// must change here and in the header together with the rows. One row too many does not compile,
// but one too few does, and leaves a last entry with an empty name that buscar("") would then
// find.
const std::array<Comando, 81> TABLA = {{
    // Application frame
    {"dulvo_salir_confirmar", S, {}, YA},
    {"dulvo_salir_cancelar", S, {}, YA},
    {"dulvo_bandeja_estado", S, {}, YA},
    {"dulvo_inicio_sesion_leer", S, {}},
    {"dulvo_inicio_sesion_cambiar", S, {}},
    {"dulvo_abrir_enlace", S, {}},
    {"dulvo_actualizacion_aptitud", S, {}},
    {"runtime_info", S, {}},
    {"ui_ready", S, {}},
    {"dulvo_ui_registrar_fallo", S, {}},
    // Encrypted local store
    {"dulvo_db_select", A, OBRERO_DE_BASE},
    {"dulvo_db_execute", A, OBRERO_DE_BASE},
    {"dulvo_db_leer", A, OBRERO_DE_BASE},
    // WhatsApp channel and message pump
    {"dulvo_canal_qr", A, ESTADO_DESCONOCIDO},
    {"dulvo_canal_vincular", A, ESTADO_DESCONOCIDO},
    {"dulvo_canal_pedir_codigo", A, valor(R"({"motivo": "sin_canal", "ok": false})")},
    {"dulvo_canal_cancelar_vinculacion", A, valor(R"({"motivo": "la cancelación no pudo ejecutarse", "ok": false})")},
    {"dulvo_canal_desvincular", A, valor(R"({"motivo": "la desvinculación no pudo ejecutarse", "ok": false})")},
    {"dulvo_canal_recuperar", A, valor(R"({"ok": false})")},
    {"dulvo_canal_perfil_propio", A, valor("null")},
    {"dulvo_canal_foto_perfil", A, valor("null")},
    {"dulvo_transporte_estado", A,
     valor(R"({"credencialMuerta": null, "mensajesPropios": null, "recibiendo": null, "sesionGuardada": null, )"
           R"("vinculado": null})")},
    {"dulvo_motor_cancelar", S, {}, YA},
    // AI engines
    {"dulvo_cli_entorno", S, {}},
    {"dulvo_cli_existe", S, {}},
    {"dulvo_cli_ejecutar", A, fallo("la ejecución del CLI no terminó: {}")},
    {"dulvo_motor_ubicar", S, {}},
    {"dulvo_motor_generar", A, fallo("la generación no terminó: {}")},
    {"dulvo_motor_iniciar_sesion", A, {}},  // only starts the login process: no blocking work to fall back from
    {"dulvo_motor_login_estado", S, {}},
    {"dulvo_motor_login_codigo", S, {}},
    {"dulvo_motor_login_cancelar", S, {}, YA},
    {"dulvo_motor_instalar", S, {}},
    {"dulvo_motor_instalar_progreso", S, {}},
    {"dulvo_estado_ia_comprobar", A, fallo("la comprobación no terminó: {}")},
    {"dulvo_estado_ia_registrar_prueba", A, fallo("el registro de la prueba no terminó: {}")},
    // E-mail
    {"dulvo_correo_leer", S, {}},
    {"dulvo_correo_guardar", A, fallo("correo: el guardado no terminó ({})")},
    {"dulvo_correo_probar", A, fallo("correo: la prueba no terminó ({})")},
    {"dulvo_correo_olvidar", S, {}},
    // Agent files and sealed containers
    {"dulvo_fs_guardar", A, NO_GUARDADO},
    {"dulvo_fs_guardar_binario", A, NO_GUARDADO},
    {"dulvo_fs_leer", A, fallo("No se pudo leer el archivo.")},
    {"dulvo_fs_borrar", S, {}},
    {"dulvo_fs_listar", S, {}},
    // Maker's cloud: store conversations
    {"dulvo_tienda_nube_responder", A, TIENDA},
    {"dulvo_tienda_nube_presentado", A, TIENDA},
    // Documents
    {"dulvo_indexador_estado", S, {}},
    {"dulvo_modelo_reintentar", S, {}},
    // Test bench and configuration engineer
    {"dulvo_probar_agente", A, fallo("la prueba no terminó: {}")},
    {"dulvo_probar_cancelar", S, {}, YA},
    {"dulvo_probar_registrar_rechazo", S, {}},
    {"dulvo_ingeniero_preguntar", A, INGENIERO},
    {"dulvo_ingeniero_cancelar", S, {}, YA},
    {"dulvo_ingeniero_turno_estado", A, INGENIERO},
    {"dulvo_ingeniero_aplicar", A, INGENIERO},
    {"dulvo_ingeniero_documento_texto", A, INGENIERO},
    {"dulvo_ingeniero_descargar", A, INGENIERO},
    {"dulvo_ingeniero_aplicar_cambio", A, INGENIERO},
    {"dulvo_ingeniero_restaurar", A, INGENIERO},
    {"dulvo_ingeniero_historial", A, INGENIERO},
    {"dulvo_ingeniero_descargar_version", A, INGENIERO},
    {"dulvo_ingeniero_comparar", A, INGENIERO},
    {"dulvo_ingeniero_charlas_leer", A, INGENIERO},
    {"dulvo_ingeniero_charlas_guardar", A, INGENIERO},
    {"dulvo_ingeniero_borrador_leer", A, INGENIERO},
    {"dulvo_ingeniero_borrador_guardar", A, INGENIERO},
    // CRM companion link
    {"dulvo_crm_enlace_estado", S, {}},
    {"dulvo_crm_enlace_generar_codigo", S, {}},
    {"dulvo_crm_enlace_cancelar_codigo", S, {}},
    {"dulvo_crm_enlace_aprobar", S, {}},
    {"dulvo_crm_enlace_desemparejar", S, {}},
    {"dulvo_crm_registrar_nube", S, {}},
    {"dulvo_crm_hecho_nube", S, {}},
    {"dulvo_crm_permiso_nube", S, {}},
    {"dulvo_crm_negativa_nube", S, {}},
    {"dulvo_idioma_ui", S, {}},
    // Owner assistants
    {"dulvo_orvia_preguntar", A, fallo("el turno no terminó: {}")},
    {"dulvo_orvia_cancelar", S, {}, YA},
    {"dulvo_reporte_correr", A, fallo("la corrida no terminó: {}")},
    {"dulvo_linkedin_redactar", A, fallo("TL_LINKEDIN_IA_SIN_RESPUESTA")},
}};

// Scans from the top and stops at the first equal name, so a duplicated name would leave its
// second row unreachable. The returned pointer leads into TABLA and stays valid until the program
// ends.
const Comando* buscar(std::string_view nombre) {
  for (const Comando& c : TABLA) {
    if (c.nombre == nombre) return &c;
  }
  return nullptr;
}

// Binding "dulvo_correo_probar", for example, registers it as asynchronous, in the common lane,
// with the error text of its row as fallback.
void enlazar(despacho::Despachador& despachador, std::string_view nombre, despacho::Manejador manejador) {
  const Comando* fila = buscar(nombre);
  // Tested before the registration, which reads through fila; a name without a row leaves the
  // dispatcher unchanged.
  if (fila == nullptr) throw bitacora::Panico("comando fuera de la tabla: " + std::string(nombre));
  despachador.registrar(std::string(nombre), fila->modo, fila->reserva, std::move(manejador), fila->carril);
}

}  // namespace comandos
