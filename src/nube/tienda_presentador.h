// Runs the presentation checks that follow the channel's echoes away from the drain: one worker per conversation with
// pending checks, each conversation's checks in the order they came. A check waits on its conversation's purchase lock
// and on the cloud, so it must never hold up the drain, nor one slow conversation the checks of the others.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "store/tl_db.h"

namespace tienda {

class Presentador {
 public:
  // One check; its outcome is the check's own business (a missed one is recovered at the customer's next turn).
  using Chequeo =
      std::function<void(tl_db::DbOwner& db, const std::string& conversacion_id, const std::string& mensaje_id)>;
  // The default check is tienda::presentado against the maker's cloud, with nobody else in control.
  Presentador();
  explicit Presentador(Chequeo chequeo) : chequeo_(std::move(chequeo)) {}
  // Waits for the running checks; queued ones are dropped.
  ~Presentador();
  Presentador(const Presentador&) = delete;
  Presentador& operator=(const Presentador&) = delete;

  // Never blocks on a check. The store handle is kept alive until the check ran.
  void encolar(std::shared_ptr<tl_db::DbOwner> db, std::string conversacion_id, std::string mensaje_id);
  // Blocks until no check is queued or running; for tests and the benchmark.
  void esperar();

 private:
  struct Obrero {
    std::shared_ptr<tl_db::DbOwner> db;
    std::deque<std::string> mensajes;
    std::thread hilo;
    bool terminado = false;
  };
  using Clave = std::pair<const tl_db::DbOwner*, std::string>;
  void atender(Clave clave);
  void recoger();  // joins the workers that ended; under m_

  Chequeo chequeo_;
  std::mutex m_;
  std::condition_variable cambio_;
  std::map<Clave, Obrero> obreros_;
  std::size_t activos_ = 0;
  bool cerrando_ = false;
};

}  // namespace tienda
