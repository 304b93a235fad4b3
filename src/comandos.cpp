#include "src/comandos.h"

#include <string>

#include "src/archivos.h"
#include "src/bitacora.h"
#include "src/bombeo.h"
#include "src/cli.h"
#include "src/crm_local_app.h"
#include "src/db.h"
#include "src/desanclaje.h"
#include "src/enlaces.h"
#include "src/escritorio.h"
#include "src/informe.h"
#include "src/instalador.h"
#include "src/motor.h"
#include "src/motor_login.h"

namespace comandos {

namespace {

using despacho::Modo;
using despacho::Reserva;

constexpr Modo S = Modo::Sincrono;
constexpr Modo A = Modo::Asincrono;

constexpr Reserva fallo(std::string_view texto) { return {true, texto}; }
constexpr Reserva valor(std::string_view json) { return {false, json}; }

constexpr Reserva OBRERO_DE_BASE = fallo("obrero de base: {}");
constexpr Reserva ESTADO_DESCONOCIDO = valor(R"({"estado": "desconocido"})");
constexpr Reserva NO_GUARDADO = fallo("No se pudo guardar el archivo.");
constexpr Reserva TIENDA = fallo("TL_TIENDA_CONVERSACION_NO_COMPROBADA");
constexpr Reserva INGENIERO = fallo("TL_ING_NO_TERMINO");

}  // namespace

const std::array<Comando, 81> TABLA = {{
    // Application frame
    {"dulvo_salir_confirmar", S, {}},
    {"dulvo_salir_cancelar", S, {}},
    {"dulvo_bandeja_estado", S, {}},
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
    {"dulvo_canal_pedir_codigo", A, valor(R"({"ok": false, "motivo": "sin_canal"})")},
    {"dulvo_canal_cancelar_vinculacion", A, valor(R"({"ok": false, "motivo": "la cancelación no pudo ejecutarse"})")},
    {"dulvo_canal_desvincular", A, valor(R"({"ok": false, "motivo": "la desvinculación no pudo ejecutarse"})")},
    {"dulvo_canal_recuperar", A, valor(R"({"ok": false})")},
    {"dulvo_canal_perfil_propio", A, valor("null")},
    {"dulvo_canal_foto_perfil", A, valor("null")},
    {"dulvo_transporte_estado", A,
     valor(R"({"vinculado": null, "sesionGuardada": null, "recibiendo": null, "mensajesPropios": null, )"
           R"("credencialMuerta": null})")},
    {"dulvo_motor_cancelar", S, {}},
    // AI engines
    {"dulvo_cli_entorno", S, {}},
    {"dulvo_cli_existe", S, {}},
    {"dulvo_cli_ejecutar", A, fallo("la ejecución del CLI no terminó: {}")},
    {"dulvo_motor_ubicar", S, {}},
    {"dulvo_motor_generar", A, fallo("la generación no terminó: {}")},
    {"dulvo_motor_iniciar_sesion", A, {}},  // only starts the login process: no blocking work to fall back from
    {"dulvo_motor_login_estado", S, {}},
    {"dulvo_motor_login_codigo", S, {}},
    {"dulvo_motor_login_cancelar", S, {}},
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
    {"dulvo_probar_cancelar", S, {}},
    {"dulvo_probar_registrar_rechazo", S, {}},
    {"dulvo_ingeniero_preguntar", A, INGENIERO},
    {"dulvo_ingeniero_cancelar", S, {}},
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
    {"dulvo_orvia_cancelar", S, {}},
    {"dulvo_reporte_correr", A, fallo("la corrida no terminó: {}")},
    {"dulvo_linkedin_redactar", A, fallo("TL_LINKEDIN_IA_SIN_RESPUESTA")},
}};

const Comando* buscar(std::string_view nombre) {
  for (const Comando& c : TABLA) {
    if (c.nombre == nombre) return &c;
  }
  return nullptr;
}

void enlazar(despacho::Despachador& despachador, std::string_view nombre, despacho::Manejador manejador) {
  const Comando* fila = buscar(nombre);
  if (fila == nullptr) throw bitacora::Panico("comando fuera de la tabla: " + std::string(nombre));
  despachador.registrar(std::string(nombre), fila->modo, fila->reserva, std::move(manejador));
}

void registrar(despacho::Despachador& despachador) {
  // Each implementation is bound here with comandos::enlazar as it is built.
  escritorio::registrar(despachador);
  enlaces::registrar(despachador);
  desanclaje::registrar(despachador);

  // What the interface learns about the process, and what it reports back about itself.
  enlazar(despachador, "runtime_info",
          despacho::manejador(tl::runtime_info, despacho::estado<tl::RuntimeInfo>("state")));
  enlazar(despachador, "ui_ready",
          despacho::manejador(tl::ui_ready, despacho::estado<tl::RuntimeInfo>("state"),
                              despacho::arg<nlohmann::json>("themeProbe"), despacho::arg<std::string>("versionShown")));
  enlazar(despachador, "dulvo_ui_registrar_fallo",
          despacho::manejador(tl::dulvo_ui_registrar_fallo, despacho::arg<std::string>("clase"),
                              despacho::arg<std::string>("detalle")));

  // Encrypted local store: the interface's SQL, run on the blocking pool.
  using Parametros = std::vector<nlohmann::json>;
  enlazar(despachador, "dulvo_db_select",
          despacho::manejador(db::dulvo_db_select, despacho::estado<db::EstadoDb>(), despacho::arg<std::string>("sql"),
                              despacho::arg<Parametros>("params"), despacho::opcional<std::string>("transaccion")));
  enlazar(despachador, "dulvo_db_execute",
          despacho::manejador(db::dulvo_db_execute, despacho::estado<db::EstadoDb>(), despacho::arg<std::string>("sql"),
                              despacho::arg<Parametros>("params"), despacho::opcional<std::string>("transaccion")));
  enlazar(despachador, "dulvo_db_leer",
          despacho::manejador(db::dulvo_db_leer, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::vector<db::ConsultaLectura>>("consultas")));

  // WhatsApp channel: linking, unlinking and the transport state, each body on the blocking pool.
  enlazar(despachador, "dulvo_canal_qr", despacho::manejador(bombeo::dulvo_canal_qr));
  enlazar(despachador, "dulvo_canal_vincular", despacho::manejador(bombeo::dulvo_canal_vincular));
  enlazar(despachador, "dulvo_canal_pedir_codigo",
          despacho::manejador(bombeo::dulvo_canal_pedir_codigo, despacho::arg<std::string>("numero")));
  enlazar(despachador, "dulvo_canal_cancelar_vinculacion",
          despacho::manejador(bombeo::dulvo_canal_cancelar_vinculacion));
  enlazar(despachador, "dulvo_canal_desvincular", despacho::manejador(bombeo::dulvo_canal_desvincular));
  enlazar(despachador, "dulvo_canal_perfil_propio", despacho::manejador(bombeo::dulvo_canal_perfil_propio));
  enlazar(despachador, "dulvo_canal_foto_perfil",
          despacho::manejador(bombeo::dulvo_canal_foto_perfil, despacho::arg<std::string>("jid")));
  enlazar(despachador, "dulvo_canal_recuperar", despacho::manejador(bombeo::dulvo_canal_recuperar));
  enlazar(despachador, "dulvo_transporte_estado", despacho::manejador(bombeo::dulvo_transporte_estado));

  // Command-line programs: the narrow door to the engines' status commands.
  enlazar(despachador, "dulvo_cli_entorno", despacho::manejador(cli::dulvo_cli_entorno));
  enlazar(despachador, "dulvo_cli_existe",
          despacho::manejador(cli::dulvo_cli_existe, despacho::arg<std::string>("ruta")));
  enlazar(despachador, "dulvo_cli_ejecutar",
          despacho::manejador(cli::dulvo_cli_ejecutar, despacho::arg<std::string>("ruta"),
                              despacho::arg<std::vector<std::string>>("argv"),
                              despacho::arg<std::uint64_t>("timeoutMs")));

  // AI engines: the owner's engine test, recorded in the engine's health row.
  enlazar(despachador, "dulvo_motor_generar",
          despacho::manejador(motor::dulvo_motor_generar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("bin"), despacho::arg<std::string>("ruta"),
                              despacho::arg<std::string>("prompt"), despacho::arg<std::uint64_t>("timeoutMs")));

  // AI engines: where an engine is, and its health as the interface shows it.
  enlazar(despachador, "dulvo_motor_ubicar",
          despacho::manejador(motor::dulvo_motor_ubicar, despacho::arg<std::string>("cli")));
  enlazar(despachador, "dulvo_estado_ia_comprobar",
          despacho::manejador(motor::dulvo_estado_ia_comprobar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("cli"), despacho::arg<bool>("forzarSesion")));
  enlazar(despachador, "dulvo_estado_ia_registrar_prueba",
          despacho::manejador(motor::dulvo_estado_ia_registrar_prueba, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("cli"), despacho::arg<bool>("termino")));

  // AI engines: installing one by verified download, and signing it in.
  enlazar(despachador, "dulvo_motor_instalar",
          despacho::manejador(instalador::dulvo_motor_instalar, despacho::arg<std::string>("cli")));
  enlazar(despachador, "dulvo_motor_instalar_progreso", despacho::manejador(instalador::dulvo_motor_instalar_progreso));
  enlazar(despachador, "dulvo_motor_iniciar_sesion",
          despacho::manejador(motor::dulvo_motor_iniciar_sesion, despacho::arg<std::string>("cli")));
  enlazar(despachador, "dulvo_motor_login_estado", despacho::manejador(motor::dulvo_motor_login_estado));
  enlazar(despachador, "dulvo_motor_login_codigo",
          despacho::manejador(motor::dulvo_motor_login_codigo, despacho::arg<std::string>("codigo")));
  enlazar(despachador, "dulvo_motor_login_cancelar", despacho::manejador(motor::dulvo_motor_login_cancelar));

  // Sealed file containers.
  enlazar(despachador, "dulvo_fs_leer",
          despacho::manejador(archivos::dulvo_fs_leer, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("ruta")));
  enlazar(despachador, "dulvo_fs_guardar",
          despacho::manejador(archivos::dulvo_fs_guardar, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("nombre"), despacho::arg<nlohmann::json>("bytes")));
  enlazar(despachador, "dulvo_fs_guardar_binario",
          despacho::manejador(archivos::dulvo_fs_guardar_binario, despacho::carga()));
  enlazar(despachador, "dulvo_fs_listar",
          despacho::manejador(archivos::dulvo_fs_listar, despacho::arg<std::string>("contenedor"),
                              despacho::opcional<archivos::Instante>("antesDe")));
  enlazar(despachador, "dulvo_fs_borrar",
          despacho::manejador(archivos::dulvo_fs_borrar, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("ruta")));

  // CRM companion link: the interface language for the texts the link writes.
  enlazar(despachador, "dulvo_idioma_ui",
          despacho::manejador(crm_local_app::dulvo_idioma_ui, despacho::app(), despacho::arg<std::string>("idioma")));
}

}  // namespace comandos
