/*
 * Drives the skill notices from one background thread. `arrancar_desde_setup` supplies the real
 * thread, `arrancar_con` the work, and `servir` waits for the store before it repeats
 * `Ciclos::vuelta` with a pause between cycles. A cycle takes one store time and uses it for the
 * refresh, the planning and the delivery run. Failures do not end the loop; unfinished work stays
 * in the store for a later cycle.
 */
#include "src/habilidades/avisos_obrero.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "src/canal/dedup.h"
#include "src/habilidades/avisos_plan.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/salida.h"

namespace avisos_habilidades {

namespace {

using nlohmann::json;

// Called anew in each cycle that has e-mail waiting, so a change to the stored account takes
// effect without a restart.
std::unique_ptr<Correo> correo_de_la_cuenta(tl_db::DbOwner& db) {
  auto sobre = correo::preparar_aviso(db);
  if (!sobre) return nullptr;
  return std::make_unique<CorreoDelProducto>(std::move(*sobre));
}

}  // namespace

Piezas piezas_del_producto(RefrescoDeCitas refrescar) {
  return {std::move(refrescar), [](tl_db::DbOwner& db) { return salida::reloj_mas(db, "now", 0); },
          [] { return std::chrono::steady_clock::now(); }, correo_de_la_cuenta};
}

// `proximo_refresco_` is computed from `piezas_`, which must therefore stay declared before it in
// the class. Starting at the present moment makes the first cycle refresh.
Ciclos::Ciclos(std::shared_ptr<tl_db::DbOwner> db, Piezas piezas)
    : db_(std::move(db)), piezas_(std::move(piezas)), proximo_refresco_(piezas_.monotono()) {}

void Ciclos::vuelta() {
  tl_db::DbOwner& db = *db_;
  const auto ahora = piezas_.ahora(db);
  // Without a store time nothing can be dated, so the whole cycle is given up.
  if (!ahora) return;

  if (piezas_.monotono() >= proximo_refresco_) {
    if (piezas_.refrescar) {
      if (auto r = piezas_.refrescar(db, *ahora); !r) {
        bitacora::evento(bitacora::Nivel::Aviso, "agenda_estados_pendientes");
      }
    }
    // Counted from the end of the refresh, and also set after a failed one, so a failure waits the
    // full minute too: finished at second 100, it is due again from second 160.
    proximo_refresco_ = piezas_.monotono() + CADA_REFRESCO;
  }

  const auto hay = db.select("SELECT 1 FROM dulvo_habilidad_eventos LIMIT 1", json::array());
  if (!hay || hay->empty()) return;

  // Its failure shows in the delivery run, which plans again first.
  (void)dedup::en_transaccion(db, [&](tl_db::Conexion& tx) { return plan_en(tx, *ahora); });

  // This comes after the planning pass so that notices just placed are seen. The mailer is
  // prepared only when some e-mail notice is unsent, though it may still be inside its five-minute
  // wait.
  std::unique_ptr<Correo> correo;
  const auto debidos = db.select(
      "SELECT 1 FROM dulvo_habilidad_avisos WHERE canal = 'correo' AND destino <> '' AND estado IN "
      "('pendiente','fallo') LIMIT 1",
      json::array());
  if (debidos && !debidos->empty()) correo = piezas_.correo(db);

  if (auto r = ronda_con(db, correo.get(), *ahora); !r) {
    bitacora::evento(bitacora::Nivel::Aviso, "habilidades_avisos_pendientes");
  }
}

// The first cycle runs as soon as the store opens, with no pause before it. A false from `dormir`
// ends the function in either loop.
void servir(const std::function<std::shared_ptr<tl_db::DbOwner>()>& abrir, const Piezas& piezas,
            const std::function<bool(std::chrono::seconds)>& dormir) {
  std::shared_ptr<tl_db::DbOwner> db;
  while (!(db = abrir())) {
    if (!dormir(ESPERA_DE_BASE)) return;
  }
  Ciclos ciclos(std::move(db), piezas);
  do {
    try {
      ciclos.vuelta();
    } catch (const std::exception&) {
      // A cycle that throws is lost, not the worker: the next one starts over from the store.
      bitacora::evento(bitacora::Nivel::Aviso, "habilidades_avisos_pendientes");
    }
  } while (dormir(PAUSA));
}

void arrancar_con(despacho::App& app, RefrescoDeCitas refrescar, const Lanzador& lanzar) {
  // The work keeps a reference to `app`, which must outlive the thread.
  auto trabajo = [&app, refrescar = std::move(refrescar)] {
    // Missing state and a store that cannot be opened both come back as null, which `servir`
    // treats as "try again later".
    const auto abrir = [&app]() -> std::shared_ptr<tl_db::DbOwner> {
      db::EstadoDb* estado = app.estado<db::EstadoDb>();
      if (estado == nullptr) return nullptr;
      auto owner = db::owner(*estado);
      return owner ? *owner : nullptr;
    };
    servir(abrir, piezas_del_producto(refrescar), [](std::chrono::seconds s) {
      std::this_thread::sleep_for(s);
      return true;
    });
  };
  if (!lanzar(std::move(trabajo))) bitacora::evento(bitacora::Nivel::Aviso, "habilidades_avisos_sin_hilo");
}

void arrancar_desde_setup(despacho::App& app, RefrescoDeCitas refrescar) {
  arrancar_con(app, std::move(refrescar), [](std::function<void()> trabajo) {
    try {
      // `std::thread` reports a refused thread by throwing; the catch turns that into the false
      // that `arrancar_con` logs. Once detached, the thread is not joined by anyone.
      std::thread([trabajo = std::move(trabajo)] {
        pthread_setname_np(pthread_self(), NOMBRE_DEL_HILO.data());
        trabajo();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  });
}

}  // namespace avisos_habilidades
