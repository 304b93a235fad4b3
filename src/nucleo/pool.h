// An elastic thread pool for work that blocks: every task gets a thread at once, an idle one or a new one, up to a
// ceiling, so that a task waiting on another (a store lease, a child process) never waits behind it in a queue.
// Threads idle for longer than the rest time end by themselves. Tasks run in no particular order; with a ceiling of
// one they run one at a time in the order they were launched.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace pool {

class Pool {
 public:
  using Tarea = std::move_only_function<void()>;

  // `nombre` names every thread (15 characters at most); `tope` >= 1 threads at most; beyond it tasks queue.
  Pool(std::string nombre, std::size_t tope, std::chrono::milliseconds reposo);
  // Runs every task already launched, then returns once all the pool's threads have ended, to the last of their
  // thread-local destructors.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Never blocks. The task must not throw: an exception that escapes it ends the process.
  void lanzar(Tarea tarea);
  // Threads alive now, busy or idle.
  std::size_t hilos() const;

 private:
  struct Estado;
  static void obrero(std::shared_ptr<Estado> estado);
  // Shared with the threads.
  std::shared_ptr<Estado> estado_;
};

}  // namespace pool
