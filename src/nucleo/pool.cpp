#include "src/nucleo/pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace pool {

struct Pool::Estado {
  std::string nombre;
  std::size_t tope;
  std::chrono::milliseconds reposo;

  std::mutex mutex;
  std::condition_variable trabajo;  // a task was queued, or the pool is closing
  std::condition_variable fin;      // a thread ended
  std::deque<Tarea> cola;
  std::size_t vivos = 0;
  std::size_t ociosos = 0;  // threads waiting for work
  bool cerrando = false;
};

void Pool::obrero(std::shared_ptr<Estado> e) {
  pthread_setname_np(pthread_self(), e->nombre.c_str());
  std::unique_lock bloqueo(e->mutex);
  for (;;) {
    if (e->cola.empty()) {
      if (e->cerrando) break;
      ++e->ociosos;
      const bool hay = e->trabajo.wait_for(bloqueo, e->reposo, [&] { return !e->cola.empty() || e->cerrando; });
      --e->ociosos;
      if (!hay) break;
      continue;
    }
    {
      Tarea tarea = std::move(e->cola.front());
      e->cola.pop_front();
      bloqueo.unlock();
      tarea();
    }  // the task's captures are released before the lock is taken again
    bloqueo.lock();
  }
  --e->vivos;
  e->fin.notify_all();
}

Pool::Pool(std::string nombre, std::size_t tope, std::chrono::milliseconds reposo)
    : estado_(std::make_shared<Estado>()) {
  estado_->nombre = std::move(nombre);
  estado_->tope = tope == 0 ? 1 : tope;
  estado_->reposo = reposo;
}

Pool::~Pool() {
  std::unique_lock bloqueo(estado_->mutex);
  estado_->cerrando = true;
  estado_->trabajo.notify_all();
  estado_->fin.wait(bloqueo, [&] { return estado_->vivos == 0; });
}

void Pool::lanzar(Tarea tarea) {
  std::lock_guard bloqueo(estado_->mutex);
  estado_->cola.push_back(std::move(tarea));
  // Every queued task is matched with a waiting thread or a new one; a thread that is still busy is not counted on,
  // since it may stay busy for as long as it likes.
  if (estado_->cola.size() <= estado_->ociosos) {
    estado_->trabajo.notify_one();
    return;
  }
  if (estado_->vivos >= estado_->tope) return;
  try {
    std::thread(obrero, estado_).detach();
    ++estado_->vivos;
  } catch (const std::system_error&) {
    // Out of threads: the task stays queued for the next thread that comes free.
  }
}

std::size_t Pool::hilos() const {
  std::lock_guard bloqueo(estado_->mutex);
  return estado_->vivos;
}

}  // namespace pool
