#include "src/nucleo/pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pool {

struct Pool::Estado {
  std::string nombre;
  std::size_t tope;
  std::chrono::milliseconds reposo;

  std::mutex mutex;
  std::condition_variable trabajo;  // a task was queued, or the pool is closing
  std::condition_variable fin;      // a thread ended
  std::deque<Tarea> cola;
  // Every thread started and not joined yet, and those of them that left their loop. A thread is joined, not
  // detached: what it holds until its very end (the thread-local state of the libraries it called, OpenSSL's among
  // them) must be gone before the pool is, or the process's exit may free those libraries under it.
  std::map<std::thread::id, std::thread> hilos;
  std::vector<std::thread::id> acabados;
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
  e->acabados.push_back(std::this_thread::get_id());
  e->fin.notify_all();
}

namespace {

// Joins outside the pool's lock, which a leaving thread still holds for a moment. A pool destroyed by one of its own
// tasks leaves that thread to end by itself.
void juntar(std::vector<std::thread>& hilos) {
  for (auto& h : hilos) {
    if (h.get_id() == std::this_thread::get_id()) {
      h.detach();
    } else {
      h.join();
    }
  }
}

std::vector<std::thread> sacar(std::map<std::thread::id, std::thread>& hilos, std::vector<std::thread::id>& ids) {
  std::vector<std::thread> salida;
  for (const auto id : ids) {
    if (auto nodo = hilos.extract(id)) salida.push_back(std::move(nodo.mapped()));
  }
  ids.clear();
  return salida;
}

}  // namespace

Pool::Pool(std::string nombre, std::size_t tope, std::chrono::milliseconds reposo)
    : estado_(std::make_shared<Estado>()) {
  estado_->nombre = std::move(nombre);
  estado_->tope = tope == 0 ? 1 : tope;
  estado_->reposo = reposo;
}

Pool::~Pool() {
  std::vector<std::thread> hilos;
  {
    std::unique_lock bloqueo(estado_->mutex);
    estado_->cerrando = true;
    estado_->trabajo.notify_all();
    estado_->fin.wait(bloqueo, [&] { return estado_->vivos == 0; });
    hilos = sacar(estado_->hilos, estado_->acabados);
  }
  juntar(hilos);
}

void Pool::lanzar(Tarea tarea) {
  std::vector<std::thread> acabados;
  {
    std::lock_guard bloqueo(estado_->mutex);
    acabados = sacar(estado_->hilos, estado_->acabados);
    estado_->cola.push_back(std::move(tarea));
    // Every queued task is matched with a waiting thread or a new one; a thread that is still busy is not counted
    // on, since it may stay busy for as long as it likes.
    if (estado_->cola.size() <= estado_->ociosos) {
      estado_->trabajo.notify_one();
    } else if (estado_->vivos < estado_->tope) {
      try {
        std::thread hilo(obrero, estado_);
        const auto id = hilo.get_id();
        estado_->hilos.emplace(id, std::move(hilo));
        ++estado_->vivos;
      } catch (const std::system_error&) {
        // Out of threads: the task stays queued for the next thread that comes free.
      }
    }
  }
  // Threads that ended while idle are joined here, so that they hold no stack for long.
  juntar(acabados);
}

std::size_t Pool::hilos() const {
  std::lock_guard bloqueo(estado_->mutex);
  return estado_->vivos;
}

}  // namespace pool
