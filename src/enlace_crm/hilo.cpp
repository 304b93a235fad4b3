/*
 * Drives the CRM link from a detached thread: it waits for the store, then repeats a link pass and
 * a follow-up pass with a fixed pause between cycles. Failures returned by a pass are logged
 * inside the cycle, and exceptions are caught around it, so neither ends the loop. The store
 * handle is fetched once and then kept for the life of the loop.
 */
#include "src/enlace_crm/hilo.h"

#include <pthread.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "src/enlace_crm/crm_local_app.h"
#include "src/enlace_crm/seguimiento_del_agente.h"
#include "src/marco/escritorio.h"
#include "src/nucleo/aviso.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"

namespace crm_local_app {

namespace {

constexpr std::chrono::seconds PAUSA{5};

void emitir(despacho::App& app, std::string_view evento, const nlohmann::json& carga) {
  auto* emisor = app.estado<aviso::Emisor>();
  if (emisor == nullptr) return;
  try {
    emisor->emitir(evento, carga);
  } catch (const std::exception&) {
    // A notice that cannot be delivered is dropped: the next pass's view is read afresh anyway.
  }
}

void fallo(std::string_view evento, std::string motivo) {
  bitacora::evento(bitacora::Nivel::Aviso, evento, {{"motivo", bitacora::Pii{std::move(motivo)}}});
}

}  // namespace

void avisar(despacho::App& app, std::string_view clase) { emitir(app, EVENTO_ENLACE, {{"clase", clase}}); }

void notificar(despacho::App& app, const crm_local::Novedades& n) {
  if (!n.pedidos_de_abrir.empty()) {
    escritorio::mostrar(app);
    for (const auto& a : n.pedidos_de_abrir) emitir(app, EVENTO_ABRIR, crm_local::a_json(a));
  }
  if (n.saludo_nuevo) {
    avisar(app, "saludo");
  } else if (n.estado_cambiado) {
    avisar(app, "estado");
  } else if (n.enviados + n.entregados + n.recibidos > 0) {
    avisar(app, "movimiento");
  }
}

void vuelta(despacho::App& app, tl_db::DbOwner& db, const enlace::Buzon& buzon, const Piezas& piezas) {
  // One reading serves both passes, so everything the cycle stores or compares refers to the same
  // moment. Without it neither pass runs.
  const auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return;
  std::expected<crm_local::Novedades, std::string> n;
  {
    // The scope releases RONDA before the notices and the follow-up pass, so neither keeps another
    // holder of the lock waiting.
    std::lock_guard bloqueo(crm_local::RONDA);
    n = crm_local::ronda_dentro(db, buzon, piezas.llavero, *ahora);
  }
  if (n) {
    notificar(app, *n);
  } else {
    fallo("enlace_crm_vuelta", n.error());
  }
  // Runs even when the link pass failed: the two passes do not depend on each other's result.
  auto r = crm_seguimiento::pasada(db, piezas.redactor, piezas.enviador, buzon.raiz, *ahora);
  if (!r) {
    fallo("seguimiento_crm_pasada", r.error());
  } else if (r->movio()) {
    avisar(app, "movimiento");
  }
}

void servir(despacho::App& app, const std::function<std::shared_ptr<tl_db::DbOwner>()>& abrir,
            const enlace::Buzon& buzon, const Piezas& piezas, const std::function<bool(std::chrono::seconds)>& dormir) {
  std::shared_ptr<tl_db::DbOwner> db;
  while (!(db = abrir())) {
    if (!dormir(PAUSA)) return;
  }
  do {
    try {
      vuelta(app, *db, buzon, piezas);
    } catch (const std::exception& e) {
      // A cycle that throws is lost, not the thread: the next one starts over from the store and the mailbox.
      fallo("enlace_crm_vuelta", e.what());
    }
  } while (dormir(PAUSA));
}

void arrancar_desde_setup(despacho::App& app) {
  try {
    // The handle is captured by reference in a thread that is never joined, so it must outlive the
    // loop.
    std::thread([&app] {
      pthread_setname_np(pthread_self(), "tl-enlace-crm");
      // Piezas holds only references, so these three objects must last as long as the loop that
      // uses them.
      static LlaveroDelSistema llavero;
      static RedactorDelAgente redactor;
      static ColaDelAgente enviador;
      const enlace::Buzon buzon{enlace::raiz_por_omision(), false};
      const auto abrir = [&app]() -> std::shared_ptr<tl_db::DbOwner> {
        db::EstadoDb* estado = app.estado<db::EstadoDb>();
        if (estado == nullptr) return nullptr;
        auto owner = db::owner(*estado);
        // A store that fails to open looks the same as one not ready yet, so the loop retries it
        // after the pause.
        return owner ? *owner : nullptr;
      };
      servir(app, abrir, buzon, {llavero, redactor, enviador}, [](std::chrono::seconds s) {
        std::this_thread::sleep_for(s);
        return true;
      });
    }).detach();
  } catch (const std::system_error&) {
    bitacora::evento(bitacora::Nivel::Aviso, "enlace_crm_sin_hilo");
  }
}

}  // namespace crm_local_app
