/*
 * Turns a started application into a running desktop window and later ends the process. A second
 * launch hands itself to the running instance over a socket and exits. The first one builds the
 * dispatcher, gives the window its callbacks, opens it, publishes it as managed state, and then
 * runs the setup hook and the event loop. Calls from the page go to the dispatcher, or to the
 * updater on a separate thread, and each answer returns through the responder that came with the
 * call.
 */
#include "app/cascaron.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>

#include "app/arranque.h"
#include "app/registro.h"
#include "platform/instancia.h"
#include "platform/ventana.h"
#include "shell/config.h"
#include "src/actualizador/servicio.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/aviso.h"

namespace cascaron {
namespace {

// The desktop agent's view of the window.
class Anfitrion final : public escritorio::Anfitrion {
 public:
  // Keeps a plain reference, so the window must outlive this object. It does: `correr` leaves
  // through `_Exit`, which runs no destructors, and its local window is never destroyed under the
  // background threads.
  explicit Anfitrion(ventana::Ventana& v) : ventana_(v) {}
  void mostrar() override { ventana_.mostrar(); }
  void esconder() override { ventana_.esconder(); }
  void emitir(std::string_view evento, const nlohmann::json& carga) override { ventana_.emitir(evento, carga); }
  void salir(int codigo) override { ventana_.salir(codigo); }
  bool actualizar_bandeja(const escritorio::MenuBandeja& menu) override { return ventana_.actualizar_bandeja(menu); }
  std::optional<escritorio::Imagen> icono() const override { return ventana::Ventana::icono(); }

 private:
  ventana::Ventana& ventana_;
};

}  // namespace

void correr(despacho::App& app, bool segunda, shell::activos::Tabla tabla, const Registro& extra,
            const Costuras& seams) {
  const auto datos = tl::data_dir();
  const auto socket = datos / instancia::SOCKET;
  if (segunda) {
    // Never two instances on one store: a failed hand-over still ends this launch.
    (void)instancia::entregar(socket, std::chrono::milliseconds(1500));
    std::fflush(nullptr);
    std::_Exit(0);
  }

  auto despachador = std::make_shared<despacho::Despachador>(app, std::string(shell::ORIGEN));
  comandos::registrar(*despachador);
  if (extra) extra(*despachador);

  ventana::Aplicacion aplicacion;
  aplicacion.llamar = [despachador](ventana::Llamada l, std::function<void(ventana::Respuesta)> responder) {
    despachador->entregar({std::move(l.nombre),
                           std::move(l.carga),
                           {std::move(l.ventana), std::move(l.origen), l.marco_superior},
                           std::move(responder)});
  };
  aplicacion.mostrar = [&app] { escritorio::mostrar(app); };
  aplicacion.esconder = [&app] { escritorio::cerrar_ventana(app); };
  aplicacion.pedir_salida = [&app] { escritorio::pedir_salida(app); };
  aplicacion.puerta_de_salida = [&app](std::optional<int> codigo) { return escritorio::puerta_de_salida(app, codigo); };
  aplicacion.automatizacion = seams.automatizacion;
  aplicacion.dispositivos_simulados = seams.dispositivos_simulados;
  aplicacion.microfono_negado = seams.microfono_negado;
  aplicacion.nube_de_prueba = seams.nube;
  // Read before an update can replace the file, so that the restart starts the new one by its name.
  const auto ejecutable = tl::ruta_ejecutable();
  // An unknown executable path becomes an empty string here; the restart below tests the path
  // again before using it.
  auto ajustes = actualizador::ajustes_del_programa(ejecutable.value_or(""));
  if (seams.endpoint_actualizador) ajustes.endpoint = *seams.endpoint_actualizador;
  if (seams.clave_actualizador) ajustes.clave = *seams.clave_actualizador;
  auto actualizaciones = std::make_shared<actualizador::Servicio>(std::move(ajustes));
  aplicacion.plugin = [&app, actualizaciones](ventana::Llamada l, std::function<void(ventana::Respuesta)> responder) {
    // A download holds its thread for minutes: never on the main loop nor on the dispatcher's lanes.
    std::thread([&app, actualizaciones, nombre = std::move(l.nombre), responder = std::move(responder)] {
      pthread_setname_np(pthread_self(), "tl-actualizar");
      auto r = actualizaciones->atender(nombre, [&app](const nlohmann::json& carga) {
        if (auto* emisor = app.estado<aviso::Emisor>()) emisor->emitir(actualizador::EVENTO_PROGRESO, carga);
      });
      // Returning here keeps the two outcomes apart, so the responder is called once, with either
      // the error or the result.
      if (!r) return responder(std::unexpected(r.error()));
      responder(nlohmann::ordered_json(*r));
    }).detach();
  };
  // The callbacks are moved into the window here, so they must all be set before this line.
  auto v = ventana::Ventana::abrir(std::move(aplicacion), tabla, datos);
  if (!v) {
    std::cerr << "error al arrancar Tirsa Dulvo: no hay pantalla\n";
    std::_Exit(101);
  }
  // One object serves under both interfaces. It is registered before `tl::preparar`, whose
  // background threads may look up either one as soon as they start.
  auto anfitrion = std::make_shared<Anfitrion>(*v);
  app.administrar<escritorio::Anfitrion>(anfitrion);
  app.administrar<aviso::Emisor>(anfitrion);
  auto servidor = instancia::Servidor::abrir(socket, [&app] { escritorio::mostrar(app); });
  v->construir();
  tl::preparar(app);
  const int codigo = v->bucle();
  tl::bajar_hijos();
  if (codigo == ventana::CODIGO_REINICIO) {
    if (servidor) servidor->reset();
    // If this returns, or the path was unknown, `reejecutar` is the next attempt; if that returns
    // too, the process ends with the restart code.
    if (ejecutable) actualizador::reiniciar(*ejecutable);
    ventana::reejecutar();
  }
  // `_Exit` does not flush the C streams, so buffered output would be lost without this.
  std::fflush(nullptr);
  // Background work is not joined: it ends with the process.
  std::_Exit(codigo);
}

}  // namespace cascaron
