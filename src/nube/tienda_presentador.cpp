/*
 * Gives each pair of store pointer and conversation id a queue and a thread. encolar adds to the
 * queue and starts the thread when the pair is new, atender empties it and marks itself ended, and
 * a later encolar or the destructor joins it. The mutex m_ guards this shared state and is let go
 * while a check runs.
 */
#include "src/nube/tienda_presentador.h"

#include <pthread.h>

#include "src/nube/tienda_presentacion.h"

namespace tienda {

Presentador::Presentador()
    : chequeo_([](tl_db::DbOwner& db, const std::string& conversacion_id, const std::string& mensaje_id) {
        (void)presentado(db, conversacion_id, mensaje_id, [] { return true; });
      }) {}

Presentador::~Presentador() {
  std::unique_lock g(m_);
  cerrando_ = true;
  for (auto& [clave, obrero] : obreros_) obrero.mensajes.clear();
  // The wait releases m_, which workers need in order to finish; joining before activos_ reaches 0
  // would deadlock.
  cambio_.wait(g, [this] { return activos_ == 0; });
  for (auto& [clave, obrero] : obreros_) {
    if (obrero.hilo.joinable()) obrero.hilo.join();
  }
}

void Presentador::recoger() {
  for (auto it = obreros_.begin(); it != obreros_.end();) {
    if (it->second.terminado) {
      // It set the flag as its last act under the lock; what is left of it touches nothing of ours.
      if (it->second.hilo.joinable()) it->second.hilo.join();
      it = obreros_.erase(it);
    } else {
      ++it;
    }
  }
}

void Presentador::encolar(std::shared_ptr<tl_db::DbOwner> db, std::string conversacion_id, std::string mensaje_id) {
  if (!db) return;
  const std::lock_guard g(m_);
  if (cerrando_) return;
  // Must come before try_emplace: an ended worker's entry would make the pair look served, and the
  // message would stay queued with no thread.
  recoger();
  Clave clave{db.get(), std::move(conversacion_id)};
  auto [it, nuevo] = obreros_.try_emplace(clave);
  it->second.mensajes.push_back(std::move(mensaje_id));
  if (!nuevo) return;
  it->second.db = std::move(db);
  ++activos_;
  try {
    it->second.hilo = std::thread([this, clave] { atender(clave); });
  } catch (const std::system_error&) {
    // No thread to be had: the check is dropped and the recovery at the next turn finds it.
    --activos_;
    obreros_.erase(it);
  }
}

void Presentador::atender(Clave clave) {
  pthread_setname_np(pthread_self(), "tl-presentacion");
  std::unique_lock g(m_);
  // The reference survives the unlocked stretches because std::map keeps its elements in place
  // when others are added or erased.
  Obrero& obrero = obreros_.at(clave);
  while (!obrero.mensajes.empty()) {
    const std::string mensaje = std::move(obrero.mensajes.front());
    obrero.mensajes.pop_front();
    g.unlock();
    chequeo_(*obrero.db, clave.second, mensaje);
    g.lock();
  }
  obrero.db.reset();
  obrero.terminado = true;
  --activos_;
  cambio_.notify_all();
}

void Presentador::esperar() {
  std::unique_lock g(m_);
  cambio_.wait(g, [this] { return activos_ == 0; });
}

}  // namespace tienda
