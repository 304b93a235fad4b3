/*
 * Binds the command names that the interface calls to the C++ functions that answer them. Each
 * binding pairs a name with a handler, and the handler lists where the function's parameters come
 * from: managed state, the application handle, a named field of the call, or the whole payload.
 * Nothing is executed here; the dispatcher runs a function when a call with its name arrives. The
 * managed state that the handlers ask for is registered in `tl::run` before the shell is built.
 * Long work is often split into a start, a status query and a cancellation, which are separate
 * commands.
 */
#include "app/registro.h"

#include <string>
#include <vector>

#include "src/asistentes/corrida_manual.h"
#include "src/asistentes/linkedin_redactor.h"
#include "src/asistentes/orvia_vuelo.h"
#include "src/bandeja_nube/comandos_nube.h"
#include "src/canal/comandos_canal.h"
#include "src/cola/comandos_cola.h"
#include "src/correo/comandos_correo.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/indexador_estado.h"
#include "src/enlace_crm/comandos_enlace.h"
#include "src/enlace_crm/crm_local_app.h"
#include "src/ingeniero/ingeniero_aplicar.h"
#include "src/ingeniero/ingeniero_comparar.h"
#include "src/ingeniero/ingeniero_local.h"
#include "src/ingeniero/ingeniero_turno_comandos.h"
#include "src/ingeniero/prueba_comandos.h"
#include "src/ingeniero/prueba_registro.h"
#include "src/marco/desanclaje.h"
#include "src/marco/enlaces.h"
#include "src/marco/escritorio.h"
#include "src/marco/informe.h"
#include "src/motor/cli.h"
#include "src/motor/instalador.h"
#include "src/motor/motor.h"
#include "src/motor/motor_login.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/comandos.h"
#include "src/nucleo/db.h"

namespace comandos {

// `cascaron::correr` calls this before it opens the window, so the names are in place before the
// page can send a call. The quoted names and field keys are the contract with the interface: a C++
// function can be renamed freely, but changing a string here needs the same change in the page.
// The sources are matched to the function's parameters by position, so their order must follow the
// function's signature.
void registrar(despacho::Despachador& despachador) {
  // Each implementation is bound here with comandos::enlazar as it is built.
  escritorio::registrar(despachador);
  // These modules receive the dispatcher itself and bind their own names, so their commands have
  // to be looked up in their sources and not in this table.
  enlaces::registrar(despachador);
  desanclaje::registrar(despachador);

  // What the interface learns about the process, and what it reports back about itself.
  enlazar(despachador, "runtime_info",
          despacho::manejador(tl::runtime_info, despacho::estado<tl::RuntimeInfo>("state")));
  // Works on the same `RuntimeInfo` object that `runtime_info` reads, the one measured at launch.
  // The theme probe is taken as raw JSON, so its shape is not fixed here, while the version must
  // be text.
  enlazar(despachador, "ui_ready",
          despacho::manejador(tl::ui_ready, despacho::estado<tl::RuntimeInfo>("state"),
                              despacho::arg<nlohmann::json>("themeProbe"), despacho::arg<std::string>("versionShown")));
  // Takes nothing from the managed state, so reporting a failure of the interface does not depend
  // on the store handle.
  enlazar(despachador, "dulvo_ui_registrar_fallo",
          despacho::manejador(tl::dulvo_ui_registrar_fallo, despacho::arg<std::string>("clase"),
                              despacho::arg<std::string>("detalle")));

  // Encrypted local store: the interface's SQL, run on the blocking pool.
  using Parametros = std::vector<nlohmann::json>;
  // `params` is a list even for a statement with a single value: one text is sent as ["abc"], not
  // as "abc". `transaccion` may be left out. The store opens lazily, so the first of these calls
  // can be the one that opens it.
  enlazar(despachador, "dulvo_db_select",
          despacho::manejador(db::dulvo_db_select, despacho::estado<db::EstadoDb>(), despacho::arg<std::string>("sql"),
                              despacho::arg<Parametros>("params"), despacho::opcional<std::string>("transaccion")));
  // Has the same parameter sources as the select, so a caller can switch between the two by
  // changing only the command name.
  enlazar(despachador, "dulvo_db_execute",
          despacho::manejador(db::dulvo_db_execute, despacho::estado<db::EstadoDb>(), despacho::arg<std::string>("sql"),
                              despacho::arg<Parametros>("params"), despacho::opcional<std::string>("transaccion")));
  // Takes a list of queries in a single call and, unlike the two commands above, has no
  // `transaccion` field.
  enlazar(despachador, "dulvo_db_leer",
          despacho::manejador(db::dulvo_db_leer, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::vector<db::ConsultaLectura>>("consultas")));

  // WhatsApp channel: linking, unlinking and the transport state, each body on the blocking pool.
  enlazar(despachador, "dulvo_canal_qr", despacho::manejador(bombeo::dulvo_canal_qr));
  // The channel commands take no managed state or application handle; the pump, started by
  // `tl::preparar`, gets the handle there.
  enlazar(despachador, "dulvo_canal_vincular", despacho::manejador(bombeo::dulvo_canal_vincular));
  // The number is text because a JSON number could not keep a leading plus sign or zero.
  enlazar(despachador, "dulvo_canal_pedir_codigo",
          despacho::manejador(bombeo::dulvo_canal_pedir_codigo, despacho::arg<std::string>("numero")));
  enlazar(despachador, "dulvo_canal_cancelar_vinculacion",
          despacho::manejador(bombeo::dulvo_canal_cancelar_vinculacion));
  enlazar(despachador, "dulvo_canal_desvincular", despacho::manejador(bombeo::dulvo_canal_desvincular));
  enlazar(despachador, "dulvo_canal_perfil_propio", despacho::manejador(bombeo::dulvo_canal_perfil_propio));
  // The `jid` says whose picture is wanted; the command above, for the account's own profile,
  // needs no such field.
  enlazar(despachador, "dulvo_canal_foto_perfil",
          despacho::manejador(bombeo::dulvo_canal_foto_perfil, despacho::arg<std::string>("jid")));
  enlazar(despachador, "dulvo_canal_recuperar", despacho::manejador(bombeo::dulvo_canal_recuperar));
  enlazar(despachador, "dulvo_transporte_estado", despacho::manejador(bombeo::dulvo_transporte_estado));
  // Stopping a conversation's running reply only raises flags, so it is answered at once.
  enlazar(despachador, "dulvo_motor_cancelar",
          despacho::manejador(cola::dulvo_motor_cancelar, despacho::arg<std::string>("conversacionId")));

  // Documents: the indexer's status with the embeddings model's download, and the download's retry.
  enlazar(despachador, "dulvo_indexador_estado", despacho::manejador(indexador::dulvo_indexador_estado));
  // Concerns the same model download that `tl::bajar_hijos` stops through
  // `embeddings::detener_descarga` when the application closes.
  enlazar(despachador, "dulvo_modelo_reintentar", despacho::manejador(embeddings::dulvo_modelo_reintentar));

  // Command-line programs: the narrow door to the engines' status commands.
  enlazar(despachador, "dulvo_cli_entorno", despacho::manejador(cli::dulvo_cli_entorno));
  enlazar(despachador, "dulvo_cli_existe",
          despacho::manejador(cli::dulvo_cli_existe, despacho::arg<std::string>("ruta")));
  // The arguments come as a list already split, not as one command line: ["-p", "two words"] is
  // two arguments, and the space in the second one separates nothing. The timeout is unsigned, so
  // a negative value has no representation.
  enlazar(
      despachador, "dulvo_cli_ejecutar",
      despacho::manejador(cli::dulvo_cli_ejecutar, despacho::arg<std::string>("ruta"),
                          despacho::arg<std::vector<std::string>>("argv"), despacho::arg<std::uint64_t>("timeoutMs")));

  // AI engines: the owner's engine test, recorded in the engine's health row.
  enlazar(despachador, "dulvo_motor_generar",
          despacho::manejador(motor::dulvo_motor_generar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("bin"), despacho::arg<std::string>("ruta"),
                              despacho::arg<std::string>("prompt"), despacho::arg<std::uint64_t>("timeoutMs")));

  // AI engines: where an engine is, and its health as the interface shows it.
  enlazar(despachador, "dulvo_motor_ubicar",
          despacho::manejador(motor::dulvo_motor_ubicar, despacho::arg<std::string>("cli")));
  // `forzarSesion` is a required field, so the caller has to say true or false on each check;
  // there is no default in this table.
  enlazar(despachador, "dulvo_estado_ia_comprobar",
          despacho::manejador(motor::dulvo_estado_ia_comprobar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("cli"), despacho::arg<bool>("forzarSesion")));
  // Here the interface brings the outcome of a test as a plain true or false, whereas
  // `dulvo_motor_generar` runs the test itself.
  enlazar(despachador, "dulvo_estado_ia_registrar_prueba",
          despacho::manejador(motor::dulvo_estado_ia_registrar_prueba, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("cli"), despacho::arg<bool>("termino")));

  // AI engines: installing one by verified download, and signing it in.
  enlazar(despachador, "dulvo_motor_instalar",
          despacho::manejador(instalador::dulvo_motor_instalar, despacho::arg<std::string>("cli")));
  // The query names no engine, although the install command does, so the caller cannot choose here
  // which installation it asks about.
  enlazar(despachador, "dulvo_motor_instalar_progreso", despacho::manejador(instalador::dulvo_motor_instalar_progreso));
  // Only this step of the sign-in names the engine. The status, code and cancel commands below
  // carry no engine name, so they cannot pick one sign-in among several. A sign-in still in
  // progress when the application closes is ended by `motor::abortar_login`.
  enlazar(despachador, "dulvo_motor_iniciar_sesion",
          despacho::manejador(motor::dulvo_motor_iniciar_sesion, despacho::arg<std::string>("cli")));
  enlazar(despachador, "dulvo_motor_login_estado", despacho::manejador(motor::dulvo_motor_login_estado));
  // The code is passed as text, which preserves leading zeros and letters.
  enlazar(despachador, "dulvo_motor_login_codigo",
          despacho::manejador(motor::dulvo_motor_login_codigo, despacho::arg<std::string>("codigo")));
  enlazar(despachador, "dulvo_motor_login_cancelar", despacho::manejador(motor::dulvo_motor_login_cancelar));

  // Maker's cloud inbox: a store-aware reply composed by the core, and confirming that it went out.
  enlazar(despachador, "dulvo_tienda_nube_responder",
          despacho::manejador(
              [](despacho::App& app, const nlohmann::json& solicitud) {
                // The lambda gives the handler a callable with exactly two parameters, matching
                // the two sources listed after it. A further source would need a further lambda
                // parameter.
                return tienda_nube::dulvo_tienda_nube_responder(app, solicitud);
              },
              despacho::app(), despacho::arg<nlohmann::json>("solicitud")));
  // Receives the request as raw JSON, like the reply command, so the fields inside it are checked
  // by the function and not by this table.
  enlazar(despachador, "dulvo_tienda_nube_presentado",
          despacho::manejador(tienda_nube::dulvo_tienda_nube_presentado, despacho::app(),
                              despacho::arg<nlohmann::json>("solicitud")));

  // Sealed file containers.
  enlazar(despachador, "dulvo_fs_leer",
          despacho::manejador(archivos::dulvo_fs_leer, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("ruta")));
  // Saving names the file with `nombre`, while reading and deleting address it with `ruta`; the
  // keys are not interchangeable. The content travels as a JSON value among the other fields.
  enlazar(despachador, "dulvo_fs_guardar",
          despacho::manejador(archivos::dulvo_fs_guardar, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("nombre"), despacho::arg<nlohmann::json>("bytes")));
  // Receives the whole payload and no named fields, so the function itself has to find the
  // container and the file name in it.
  enlazar(despachador, "dulvo_fs_guardar_binario",
          despacho::manejador(archivos::dulvo_fs_guardar_binario, despacho::carga()));
  // The time limit may be left out; the container may not.
  enlazar(despachador, "dulvo_fs_listar",
          despacho::manejador(archivos::dulvo_fs_listar, despacho::arg<std::string>("contenedor"),
                              despacho::opcional<archivos::Instante>("antesDe")));
  enlazar(despachador, "dulvo_fs_borrar",
          despacho::manejador(archivos::dulvo_fs_borrar, despacho::arg<std::string>("contenedor"),
                              despacho::arg<std::string>("ruta")));

  // The outgoing e-mail account: reading and forgetting on the common lane, saving and the test message on the pool.
  enlazar(despachador, "dulvo_correo_leer",
          despacho::manejador(correo::dulvo_correo_leer, despacho::estado<db::EstadoDb>()));
  // The password is separate from the settings and optional, so the interface can send the
  // settings without it. The function then sees that it is absent, which is not the same as an
  // empty password.
  enlazar(despachador, "dulvo_correo_guardar",
          despacho::manejador(correo::dulvo_correo_guardar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<correo::Config>("config"), despacho::opcional<std::string>("contrasena")));
  // The settings under test come with the call, in the same form as for saving, so a test does not
  // have to rely on what is already stored.
  enlazar(despachador, "dulvo_correo_probar",
          despacho::manejador(correo::dulvo_correo_probar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<correo::Config>("config"), despacho::opcional<std::string>("contrasena"),
                              despacho::arg<std::string>("asunto"), despacho::arg<std::string>("cuerpo")));
  enlazar(despachador, "dulvo_correo_olvidar",
          despacho::manejador(correo::dulvo_correo_olvidar, despacho::estado<db::EstadoDb>()));

  // The configuration engineer: writing changes (recorded as versions or not), restoring them, the change history,
  // downloads, a document's whole text, and the interface's drafts and chats. Each body on the blocking pool; a body
  // that throws is answered with the table's fallback.
  using despacho::arg, despacho::opcional;
  using Texto = std::string;
  // These are five texts in a row, so swapping two of them would still compile and would, for
  // instance, write the document's name as its new content. Check the order against the function's
  // signature whenever either side changes.
  enlazar(despachador, "dulvo_ingeniero_aplicar",
          despacho::manejador(ingeniero_aplicar::dulvo_ingeniero_aplicar, despacho::estado<db::EstadoDb>(),
                              arg<Texto>("agenteId"), arg<Texto>("campo"), arg<Texto>("documento"),
                              arg<Texto>("despues"), opcional<Texto>("esperado")));
  // Repeats the five fields of the command above in the same order and adds two optional ones, so
  // a caller that gives neither a reason nor an origin is still accepted.
  enlazar(
      despachador, "dulvo_ingeniero_aplicar_cambio",
      despacho::manejador(ingeniero_local::dulvo_ingeniero_aplicar_cambio, despacho::estado<db::EstadoDb>(),
                          arg<Texto>("agenteId"), arg<Texto>("campo"), arg<Texto>("documento"), arg<Texto>("despues"),
                          opcional<Texto>("esperado"), opcional<Texto>("porque"), opcional<Texto>("origen")));
  // Takes the store handle, which the history and the version download below do without.
  enlazar(despachador, "dulvo_ingeniero_restaurar",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_restaurar, despacho::estado<db::EstadoDb>(),
                              arg<Texto>("agenteId"), arg<Texto>("versionId")));
  enlazar(despachador, "dulvo_ingeniero_historial",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_historial, arg<Texto>("agenteId")));
  // A version is addressed by agent and version together, and `cual` is a required third choice.
  enlazar(despachador, "dulvo_ingeniero_descargar_version",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_descargar_version, arg<Texto>("agenteId"),
                              arg<Texto>("versionId"), arg<Texto>("cual")));
  // Addresses a document by its name within the agent, where the command above addresses a
  // recorded version by its identifier.
  enlazar(despachador, "dulvo_ingeniero_descargar",
          despacho::manejador(ingeniero_aplicar::dulvo_ingeniero_descargar, despacho::estado<db::EstadoDb>(),
                              arg<Texto>("agenteId"), arg<Texto>("nombre")));
  enlazar(despachador, "dulvo_ingeniero_documento_texto",
          despacho::manejador(ingeniero_aplicar::dulvo_ingeniero_documento_texto, despacho::estado<db::EstadoDb>(),
                              arg<Texto>("agenteId"), arg<Texto>("nombre")));
  // A draft is addressed by agent and `contexto` together, so saving and reading must use the same
  // pair. The content is raw JSON, and the interface can change its shape without touching this
  // table.
  enlazar(despachador, "dulvo_ingeniero_borrador_guardar",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_borrador_guardar, arg<Texto>("agenteId"),
                              arg<Texto>("contexto"), arg<nlohmann::json>("datos")));
  enlazar(despachador, "dulvo_ingeniero_borrador_leer",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_borrador_leer, arg<Texto>("agenteId"),
                              arg<Texto>("contexto")));
  // Chats are addressed by the agent alone; there is no `contexto` here, unlike the drafts.
  enlazar(despachador, "dulvo_ingeniero_charlas_guardar",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_charlas_guardar, arg<Texto>("agenteId"),
                              arg<nlohmann::json>("datos")));
  enlazar(despachador, "dulvo_ingeniero_charlas_leer",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_charlas_leer, arg<Texto>("agenteId")));

  // The owner's analyst: the question on the blocking pool; its cancellation only raises a flag, answered at once.
  enlazar(despachador, "dulvo_orvia_preguntar",
          despacho::manejador(
              orvia::dulvo_orvia_preguntar, despacho::estado<db::EstadoDb>(), despacho::arg<std::string>("agenteId"),
              despacho::arg<std::string>("pregunta"), despacho::arg<std::vector<orvia::TurnoOrvia>>("historial"),
              despacho::arg<std::string>("hoy"), despacho::arg<std::string>("zona"),
              despacho::opcional<std::string>("accionPedida"), despacho::arg<std::string>("solicitudId")));
  // Needs the same `solicitudId` that was sent with the question. The caller supplies that
  // identifier, so it can cancel before any answer has come back.
  enlazar(despachador, "dulvo_orvia_cancelar",
          despacho::manejador(orvia::dulvo_orvia_cancelar, despacho::arg<std::string>("solicitudId")));

  // A report sent now by the owner: generation and delivery on the blocking pool.
  enlazar(despachador, "dulvo_reporte_correr",
          despacho::manejador(reportes::dulvo_reporte_correr, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("agenteId"), despacho::arg<std::string>("skillId")));

  // LinkedIn post drafts: the whole draft on the blocking pool.
  enlazar(despachador, "dulvo_linkedin_redactar",
          despacho::manejador(linkedin_redactor::dulvo_linkedin_redactar, despacho::estado<db::EstadoDb>(),
                              despacho::arg<std::string>("agenteId"), despacho::arg<std::string>("tema"),
                              despacho::opcional<std::string>("solicitudId")));
  // The agent test bench: a test on the pool, read from the whole payload; stopping one and reporting an unknown
  // failure are answered at once.
  enlazar(despachador, "dulvo_probar_agente",
          despacho::manejador(prueba::dulvo_probar_agente, despacho::app(), despacho::carga()));
  // Unlike the test itself, which takes the whole payload, the cancellation reads a single field,
  // so it must be sent under exactly this key.
  enlazar(despachador, "dulvo_probar_cancelar",
          despacho::manejador(prueba::dulvo_probar_cancelar, despacho::arg<std::string>("solicitudId")));
  // Takes the whole payload, as the test bench does, so its fields are not listed here and must be
  // looked up in the function.
  enlazar(despachador, "dulvo_ingeniero_preguntar",
          despacho::manejador(ingeniero_turno::dulvo_ingeniero_preguntar, despacho::app(), despacho::carga()));
  // Asks about one turn by agent and request together, so the interface has to keep the identifier
  // of the request for as long as it wants to follow it.
  enlazar(despachador, "dulvo_ingeniero_turno_estado",
          despacho::manejador(ingeniero_turno::dulvo_ingeniero_turno_estado, despacho::arg<std::string>("agenteId"),
                              despacho::arg<std::string>("solicitudId")));
  // `documento` is optional here but required when a change is applied, so a caller that reuses
  // these fields for `dulvo_ingeniero_aplicar` must add it.
  enlazar(despachador, "dulvo_ingeniero_comparar",
          despacho::manejador(ingeniero_local::dulvo_ingeniero_comparar, despacho::app(),
                              despacho::arg<std::string>("agenteId"), despacho::arg<nlohmann::json>("conversacion"),
                              despacho::arg<std::string>("campo"), despacho::opcional<std::string>("documento"),
                              despacho::arg<std::string>("despues"), despacho::arg<std::string>("solicitudId")));
  enlazar(despachador, "dulvo_ingeniero_cancelar",
          despacho::manejador(ingeniero_turno::dulvo_ingeniero_cancelar, despacho::arg<std::string>("solicitudId")));
  enlazar(despachador, "dulvo_probar_registrar_rechazo",
          despacho::manejador(prueba::dulvo_probar_registrar_rechazo, despacho::arg<std::string>("detalle")));

  // CRM companion link: the link screen's commands, the cloud inbox's recordings, and the interface language for the
  // texts the link writes.
  enlazar(despachador, "dulvo_crm_enlace_estado",
          despacho::manejador(crm_local_app::dulvo_crm_enlace_estado, despacho::app()));
  enlazar(despachador, "dulvo_crm_enlace_generar_codigo",
          despacho::manejador(crm_local_app::dulvo_crm_enlace_generar_codigo, despacho::app()));
  enlazar(despachador, "dulvo_crm_enlace_cancelar_codigo",
          despacho::manejador(crm_local_app::dulvo_crm_enlace_cancelar_codigo, despacho::app()));
  // Acceptance and refusal travel through this one command: `aceptar` is true for the first and
  // false for the second, and it cannot be omitted.
  enlazar(
      despachador, "dulvo_crm_enlace_aprobar",
      despacho::manejador(crm_local_app::dulvo_crm_enlace_aprobar, despacho::app(), despacho::arg<bool>("aceptar")));
  enlazar(despachador, "dulvo_crm_enlace_desemparejar",
          despacho::manejador(crm_local_app::dulvo_crm_enlace_desemparejar, despacho::app()));
  // In the four cloud commands, `canal` goes with `conversacionId`, so a conversation is named by
  // the pair and not by its identifier alone. Contact and interest are decoded into the link's own
  // types, so a new field in either also needs a change there.
  enlazar(
      despachador, "dulvo_crm_registrar_nube",
      despacho::manejador(crm_local_app::dulvo_crm_registrar_nube, despacho::app(),
                          despacho::arg<std::string>("agenteId"), despacho::arg<std::string>("canal"),
                          despacho::arg<std::string>("conversacionId"), despacho::arg<crm_local::Contacto>("contacto"),
                          despacho::arg<crm_local::Interes>("interes"), despacho::arg<std::string>("turnoId")));
  // Carries neither an agent nor a contact; the channel and conversation are all that ties the
  // fact to its owner.
  enlazar(despachador, "dulvo_crm_hecho_nube",
          despacho::manejador(crm_local_app::dulvo_crm_hecho_nube, despacho::app(), despacho::arg<std::string>("canal"),
                              despacho::arg<std::string>("conversacionId"), despacho::arg<std::string>("hecho"),
                              despacho::arg<std::string>("detalle")));
  enlazar(despachador, "dulvo_crm_permiso_nube",
          despacho::manejador(crm_local_app::dulvo_crm_permiso_nube, despacho::app(),
                              despacho::arg<std::string>("agenteId"), despacho::arg<std::string>("canal"),
                              despacho::arg<std::string>("conversacionId"),
                              despacho::arg<crm_local::Contacto>("contacto"), despacho::arg<std::string>("permiso")));
  // Like the fact above, it names no agent, but it does bring the contact, together with the
  // message text.
  enlazar(despachador, "dulvo_crm_negativa_nube",
          despacho::manejador(crm_local_app::dulvo_crm_negativa_nube, despacho::app(),
                              despacho::arg<std::string>("canal"), despacho::arg<std::string>("conversacionId"),
                              despacho::arg<crm_local::Contacto>("contacto"), despacho::arg<std::string>("mensaje")));
  // Takes the application handle besides the language, as the other link commands do, and belongs
  // to this group because the link writes texts of its own.
  enlazar(despachador, "dulvo_idioma_ui",
          despacho::manejador(crm_local_app::dulvo_idioma_ui, despacho::app(), despacho::arg<std::string>("idioma")));
}

}  // namespace comandos
