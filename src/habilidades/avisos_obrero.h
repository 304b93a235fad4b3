// The skill-notice worker `tl-habilidades-avisos`: the only background thread of the skill notices. Each cycle it
// refreshes pending bookings (once a minute), plans the notices and runs one e-mail delivery run, then pauses 15 s.
// Started once by the application's setup hook; lives as long as the process.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/habilidades/avisos_correo.h"
#include "src/nucleo/despacho.h"
#include "store/tl_db.h"

namespace avisos_habilidades {

inline constexpr std::string_view NOMBRE_DEL_HILO = "tl-habilidades-avisos";
inline constexpr std::chrono::seconds ESPERA_DE_BASE{5};
inline constexpr std::chrono::seconds PAUSA{15};
inline constexpr std::chrono::seconds CADA_REFRESCO{60};

// The bookings skill's refresh of pending bookings, installed by the application; empty refreshes nothing.
using RefrescoDeCitas = std::function<std::expected<void, std::string>(tl_db::DbOwner&, std::string_view ahora)>;

// What one cycle reaches outside the store, so that tests can drive cycles with their own clocks and mailer.
struct Piezas {
  RefrescoDeCitas refrescar;
  // The store time text of the cycle; by default the store's own clock.
  std::function<std::expected<std::string, std::string>(tl_db::DbOwner&)> ahora;
  std::function<std::chrono::steady_clock::time_point()> monotono;
  // The cycle's mailer, or null when the account cannot be used; by default the stored account's envelope.
  std::function<std::unique_ptr<Correo>(tl_db::DbOwner&)> correo;
};
// The production pieces, with the given booking refresh.
Piezas piezas_del_producto(RefrescoDeCitas refrescar);

// The cycles of one worker over one store. Not thread-safe: one thread drives it.
class Ciclos {
 public:
  Ciclos(std::shared_ptr<tl_db::DbOwner> db, Piezas piezas);
  // One cycle, without its pause. Failures end as log lines.
  void vuelta();

 private:
  std::shared_ptr<tl_db::DbOwner> db_;
  Piezas piezas_;
  std::chrono::steady_clock::time_point proximo_refresco_;
};

// The thread's body: waits for the store (`abrir` answers null while it cannot be had, retried every 5 s), then runs
// cycles with a 15 s pause after each. `dormir` pauses and answers whether to go on; the program's never stops.
void servir(const std::function<std::shared_ptr<tl_db::DbOwner>()>& abrir, const Piezas& piezas,
            const std::function<bool(std::chrono::seconds)>& dormir);

// Starts the thread and returns at once; a thread the system refuses is logged as `habilidades_avisos_sin_hilo` and
// never retried. `lanzar` starts a named thread running its work, false when it could not.
using Lanzador = std::function<bool(std::function<void()>)>;
void arrancar_desde_setup(despacho::App& app, RefrescoDeCitas refrescar = {});
void arrancar_con(despacho::App& app, RefrescoDeCitas refrescar, const Lanzador& lanzar);

}  // namespace avisos_habilidades
