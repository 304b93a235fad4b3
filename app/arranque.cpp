#include "app/arranque.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/escritura.h"
#include "base/utf8.h"
#include "src/asistentes/ronda.h"
#include "src/canal/bombeo.h"
#include "src/canal/medio.h"
#include "src/cola/comandos_cola.h"
#include "src/crm/crm_local.h"
#include "src/crm/enlace.h"
#include "src/crm/hechos.h"
#include "src/documentos/embeddings.h"
#include "src/documentos/embeddings_sidecar.h"
#include "src/documentos/indexador.h"
#include "src/enlace_crm/hilo.h"
#include "src/habilidades/avisos_obrero.h"
#include "src/habilidades/avisos_puerta.h"
#include "src/habilidades/separar.h"
#include "src/handoff/crm.h"
#include "src/marco/desanclaje.h"
#include "src/marco/escritorio.h"
#include "src/marco/informe.h"
#include "src/motor/motor_login.h"
#include "src/nube/tienda_presentador.h"
#include "src/nucleo/archivos.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "src/reservas/pendientes.h"
#include "src/reservas/turno.h"
#include "src/salida/tras_eco.h"
#include "src/seguimiento/compuerta.h"
#include "src/seguimiento/pasada.h"
#include "src/seguimiento/salidas_crm.h"
#include "src/seguimiento_local/pasada.h"
#include "src/tienda/en_respuesta.h"

namespace tl {

// The CRM's facts and follow-up counts are reported through hooks that the hand-over and the link read; the
// follow-up pass takes skill marks out of its drafts with the skills' own reader.
void instalar_enlace_crm() {
  crm_seguimiento::instalar_separar_habilidades(
      [](std::string_view texto) { return habilidades::separar(texto).first; });
  handoff::instalar_hecho_crm(crm_local::hecho_del_pase);
  crm_local::instalar_seguimientos(
      {.conteo = [](tl_db::Conexion& conn) -> std::expected<nlohmann::ordered_json, std::string> {
         auto c = crm_seguimiento::conteo(conn);
         if (!c) return std::unexpected(c.error());
         return c->a_json();
       },
       .volver_a_esperar = crm_seguimiento::volver_todas_a_esperar_en});
}

// The channel's echo of a send is followed by the presentation check of its message, on the store's own workers. The
// workers live as long as the process: at exit a check waiting on the cloud is not waited for, and the next turn's
// recovery picks up what it missed.
void instalar_presentacion(despacho::App& app) {
  static auto* const presentador = new tienda::Presentador();
  salida::instalar_tras_eco([&app](tl_db::DbOwner& base, const aviso::Novedad& mensaje) {
    db::EstadoDb* estado = app.estado<db::EstadoDb>();
    if (estado == nullptr) return;
    auto dueno = db::owner(*estado);
    // Only the application's own store is followed: the check keeps that handle alive while it runs.
    if (!dueno || dueno->get() != &base) return;
    presentador->encolar(std::move(*dueno), mensaje.conversacion_id, mensaje.mensaje_id);
  });
}

// The pump is the first of the background starters; the others join as their subsystems land. A pump that cannot get
// its thread ends the start-up. The conversation engine rides on the pump's cycle, so it is handed over first, and
// the skill-notice and follow-up gates are in place before the pump dispatches its first row. The bookings skill is
// installed before any reply worker exists, and its refresh of open bookings rides on the notice worker. The
// document indexer waits for the store on a thread of its own, and so does the CRM link, started last. The store
// turn is installed with the bookings.
void preparar(despacho::App& app) {
  instalar_enlace_crm();
  instalar_presentacion(app);
  cola::instalar_en_el_bombeo();
  // A test program may have installed bookings of its own (a fixed "now") before the start.
  if (!cola::reservas_instaladas()) cola::instalar_reservas(agenda::fabrica());
  cola::instalar_tienda(tienda_agente::fabrica());
  // The pump's cycles also make sure the document indexer runs, whichever of them and its start waiter comes first,
  // and wake the agent's automatic follow-ups.
  bombeo::Conversaciones& conversaciones = bombeo::conversaciones();
  conversaciones.obreros = [obreros = std::move(conversaciones.obreros)](std::shared_ptr<tl_db::DbOwner> db,
                                                                         const std::string& agente) {
    indexador::arrancar(db);
    seguimiento::despertar(db, agente);
    if (obreros) obreros(std::move(db), agente);
  };
  avisos_habilidades::instalar_puerta();
  crm_seguimiento::instalar_compuerta(enlace::raiz_por_omision());
  bombeo::arrancar(app);
  avisos_habilidades::arrancar_desde_setup(
      app, [](tl_db::DbOwner& db, std::string_view ahora) { return agenda::actualizar_pendientes(db, ahora); });
  indexador::arrancar_desde_setup(app);
  reportes::arrancar_desde_setup(app);
  crm_local_app::arrancar_desde_setup(app);
}

int run(const Cascaron& cascaron) {
  const auto dir = data_dir();
  const auto pid = static_cast<std::int64_t>(getpid());
  // A start from a translocated copy relaunches the source bundle and ends here, before any lock is taken.
  if (desanclar_al_arrancar(dir / desanclaje::MARCADOR)) return 0;
  // The instance lock also makes the data directory (owner-only), so that the keychain marker has somewhere to go.
  const bool segunda = escritorio::hay_otra_abierta(dir);
  // The runtime report: measured on every launch, written only by the first instance so that a second launch
  // (handed over to the running one) leaves the running instance's report alone.
  auto informe = std::make_shared<RuntimeInfo>(RuntimeInfo::medir());
  if (!segunda) informe->escribir_reporte();

  auto origen = llavero::preparar();
  if (!origen) {
    marca_llavero({{"llavero_ok", false}, {"motivo", origen.error()}});
    std::cerr << "tirsa-dulvo: la clave del llavero no está disponible: " << origen.error() << "\n";
    return 78;
  }
  if (!segunda) {
    marca_llavero({{"cuenta", llavero::CUENTA},
                   {"llavero_ok", true},
                   {"origen", llavero::nombre(*origen)},
                   {"persistencia_local", nullptr},
                   {"pid", pid},
                   {"servicio", IDENTIFICADOR}});
  }

  if (auto hecho = escritura::asegurar_dir(dir); !hecho) {
    marca_reposo({{"motivo", hecho.error()}, {"reposo_ok", false}});
    std::cerr << "tirsa-dulvo: " << hecho.error() << "\n";
    return 79;
  }
  // The container sealing runs in the first instance only, before anything else can write into the containers.
  if (!segunda) {
    auto sellado = archivos::cifrar_contenedores();
    if (!sellado) {
      marca_reposo({{"motivo", sellado.error()}, {"reposo_ok", false}});
      std::cerr << "tirsa-dulvo: " << sellado.error() << "\n";
      return 79;
    }
    marca_reposo({{"convertidos", sellado->convertidos},
                  {"permisos_windows", nullptr},
                  {"pid", pid},
                  {"reposo_ok", true},
                  {"revisados", sellado->revisados}});
  }
  // Copies lent to the channel child by an earlier run; no child runs yet. A failure is recorded, not fatal.
  if (!segunda) {
    if (auto barridos = medio::barrer_prestamos()) {
      marca_prestamo({{"barridos", *barridos}, {"pid", pid}, {"prestamo_ok", true}});
    } else {
      marca_prestamo({{"motivo", barridos.error()}, {"prestamo_ok", false}});
    }
  }

  if (!bitacora::preparar()) return 80;
  bitacora::evento(
      bitacora::Nivel::Info, "arranque",
      {{"pid", bitacora::Entero{pid}}, {"llavero_ok", bitacora::Logico{true}}, {"reposo_ok", bitacora::Logico{true}}});

  if (!cascaron) {
    std::cout << "Tirsa Dulvo: carpeta de datos " << dir.string() << "\n"
              << "  clave maestra " << (*origen == llavero::Origen::Creada ? "creada" : "recuperada")
              << " en el llavero (" << IDENTIFICADOR << ", " << llavero::CUENTA << ")\n"
              << "  bitácora en " << (dir / "e7c_bitacora.log").string() << "\n";
    return 0;
  }

  // Managed state, in this order; the store opens lazily on its first use. The handle is never released: the
  // background threads that the setup hook starts use it until the process ends, also when a shell returns. It
  // stays reachable from a static list, so that no destructor runs under those threads at exit and the leak checker
  // does not take it for a leak.
  static auto* const VIVAS = new std::vector<despacho::App*>();
  auto& app = *VIVAS->emplace_back(new despacho::App());
  app.administrar(informe);
  app.administrar(std::make_shared<db::EstadoDb>());
  app.administrar(std::make_shared<escritorio::EstadoSalida>());
  return cascaron(app, segunda);
}

void bajar_hijos() {
  bombeo::parar();
  motor::abortar_login();
  // The model download first, so that no curl outlives us; then a priority turn of the embeddings gate, which waits
  // for a running turn and kills the sidecar it holds.
  embeddings::detener_descarga();
  embeddings::matar_al_salir();
}

}  // namespace tl
