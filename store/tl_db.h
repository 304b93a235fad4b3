// The store owner: the one handle on the encrypted store file and its single connection. Every thread reads and
// writes through it; statements take turns under the owner's lock, and a transaction lease lets one holder keep a
// transaction open across several calls while everybody else waits. Every call that changed rows moves the change
// revision, on which background loops wait instead of polling.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/cifrado.h"
#include "store/conexion.h"
#include "store/funciones.h"
#include "store/guarda.h"

namespace tl_db {

using Instante = std::chrono::steady_clock::time_point;
// The monotonic clock of the lease; tests inject one they can move.
using Reloj = std::function<Instante()>;

// How long one interface statement (or batch) may run on the connection, and how large its reply may grow, counted
// as JSON text. Long enough for the schema runner's longest step on a large store; short enough that the owner's lock
// is never held for good.
inline constexpr std::chrono::milliseconds PLAZO_PANTALLA{60'000};
inline constexpr std::size_t TOPE_RESPUESTA = std::size_t{32} << 20;

struct Apertura {
  std::filesystem::path ruta;      // the store file
  std::string clave;               // the key text, given to the engine as a passphrase and nowhere else
  std::uint32_t espera_ms = 5000;  // busy timeout
  Reloj reloj;                     // empty: std::chrono::steady_clock
  // The limits of the interface's statements; the program's own statements have none.
  std::chrono::milliseconds plazo_pantalla = PLAZO_PANTALLA;
  std::size_t tope_respuesta = TOPE_RESPUESTA;
};

// Lease holders. Equal when of the same kind with the same value (Ventana ids byte for byte).
struct Hilo {  // a thread of the program, by its client id
  std::uint64_t id;
  bool operator==(const Hilo&) const = default;
};
struct Ventana {  // an interface transaction, by the id the interface chose
  std::string id;
  bool operator==(const Ventana&) const = default;
};
struct Pantalla {  // an interface statement without a transaction id; never ends up holding the lease
  bool operator==(const Pantalla&) const = default;
};
using Titular = std::variant<Hilo, Ventana, Pantalla>;

// How long an interface transaction keeps the lease after its latest statement.
inline constexpr std::chrono::seconds PLAZO_VENTANA{15};

// The calling thread's client id: 2^32 plus a process-wide counter, fixed for the thread on its first call.
std::uint64_t cliente_de_hilo();
// How many changes the calling thread has recorded (anotar_cambio), so that a waiter can tell its own writes apart.
std::uint64_t cambios_de_este_hilo();

class DbOwner {
 public:
  // Opens, keys, proves and configures the store; on any failure nothing stays open and the text says which step.
  // Runs on the caller's thread.
  static std::expected<std::unique_ptr<DbOwner>, std::string> open(Apertura apertura);
  ~DbOwner() = default;
  DbOwner(const DbOwner&) = delete;
  DbOwner& operator=(const DbOwner&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }
  // The limits the interface's statements run under (fixed at opening).
  std::chrono::milliseconds plazo_pantalla() const { return plazo_pantalla_; }
  std::size_t tope_respuesta() const { return tope_respuesta_; }

  // One statement as the calling thread (Hilo), with no transaction around it. A statement that opens a transaction
  // gives the thread the lease without a deadline until a later statement of it ends the transaction: such a thread
  // must finish with COMMIT or ROLLBACK, as everybody else waits for it without limit.
  std::expected<Filas, std::string> select(std::string_view sql, const nlohmann::json& params);
  std::expected<ExecResult, std::string> execute(std::string_view sql, const nlohmann::json& params);
  std::expected<Filas, std::string> select_as(std::uint64_t cliente, std::string_view sql,
                                              const nlohmann::json& params);
  std::expected<ExecResult, std::string> execute_as(std::uint64_t cliente, std::string_view sql,
                                                    const nlohmann::json& params);

  // Runs `trabajo(Conexion&) -> std::expected<T, std::string>` in one transaction: BEGIN IMMEDIATE … COMMIT, rolled
  // back when the work fails or throws; or inside the caller's own open transaction when `titular` holds the lease (a
  // failure then leaves that transaction open for its holder). Waits while another holder has the lease. The work
  // must not call this owner again (the lock is not re-entrant); it runs statements with select_on and exec_on. An
  // exception from the work is rethrown after the rollback, without harming the owner.
  template <class F>
  std::invoke_result_t<F&, Conexion&> with_conn(const Titular& titular, F&& trabajo);

  // One statement, or a batch, `cuerpo(Conexion&) -> std::expected<T, std::string>`, run under the lease as `quien`
  // with no transaction around it; `sql` is the text whose words decide the transaction rules. Screen holders
  // (Ventana, Pantalla) are held to the interface's rules: Pantalla may not open or end a transaction ("la
  // transacción requiere su identificador de ventana"); a Ventana may run anything but an opening statement only
  // while it holds the lease ("la transacción de la ventana venció o ya terminó"), and each of its statements renews
  // its lease for PLAZO_VENTANA. The interface's guarded statements are built on this.
  template <class F>
  std::invoke_result_t<F&, Conexion&> sentencia(const Titular& quien, std::string_view sql, F&& cuerpo);

  // The change revision: recorded once per call that changed rows, even when its transaction was rolled back.
  void anotar_cambio();
  std::uint64_t revision_cambios() const { return revision_.load(); }
  // Waits while the revision equals `visto`, at most `plazo`; returns the revision then. Takes only the change lock,
  // so it never holds up statements.
  std::uint64_t esperar_cambios(std::uint64_t visto, std::chrono::milliseconds plazo);

  // Frees up to 4096 pages, then folds the write-ahead log back into the store file and truncates it. Never waits:
  // false when another thread is inside the owner, a lease is held or a transaction is open, or the checkpoint was
  // held up. Changes no rows, so the revision stays.
  std::expected<bool, std::string> mantenimiento();

  // Callers held up now: by another thread inside the owner or by another holder's lease. For tests, which wait for
  // it instead of sleeping; a caller is counted only once it cannot go on.
  std::size_t esperando() const { return esperando_.load(); }

 private:
  enum class Via { Trabajo, Sentencia };

  // A borrowed callable, so that the lease logic lives in one non-template function.
  class Cuerpo {
   public:
    template <class F>
    explicit Cuerpo(F& f) : objeto_(&f), llamar_([](void* o, Conexion& c) { return (*static_cast<F*>(o))(c); }) {}
    std::expected<void, std::string> operator()(Conexion& c) const { return llamar_(objeto_, c); }

   private:
    void* objeto_;
    std::expected<void, std::string> (*llamar_)(void*, Conexion&);
  };

  DbOwner(std::filesystem::path ruta, std::unique_ptr<Conexion> conn, Reloj reloj,
          std::chrono::milliseconds plazo_pantalla, std::size_t tope_respuesta);

  template <class F>
  std::invoke_result_t<F&, Conexion&> correr(const Titular& quien, Via via, std::string_view sql, F& f);
  std::expected<void, std::string> pasar(const Titular& quien, Via via, std::string_view sql, Cuerpo cuerpo);
  // Counts a caller in esperando_ from the moment it is held up until its turn comes.
  class Retenido;
  std::expected<void, std::string> esperar_turno(std::unique_lock<std::mutex>& lk, const Titular& quien,
                                                 Retenido& retenido);
  std::expected<void, std::string> reglas_de_pantalla(const Titular& quien, std::string_view sql) const;
  std::expected<void, std::string> trabajar(const Titular& quien, Cuerpo cuerpo);

  const std::filesystem::path ruta_;
  const Reloj reloj_;
  const std::chrono::milliseconds plazo_pantalla_;
  const std::size_t tope_respuesta_;

  // Guarded by mu_.
  std::mutex mu_;
  std::unique_ptr<Conexion> conn_;
  std::optional<Titular> titular_;
  std::optional<Instante> vence_;
  bool envenenado_ = false;  // set when an exception escaped the owner's own bookkeeping while mu_ was held
  std::condition_variable libre_;
  std::atomic<std::size_t> esperando_{0};

  std::atomic<std::uint64_t> revision_{0};
  std::mutex cambios_;  // guards no data: pairs with hubo_cambio_ so a waiter cannot miss a wake-up
  std::condition_variable hubo_cambio_;
};

template <class F>
std::invoke_result_t<F&, Conexion&> DbOwner::correr(const Titular& quien, Via via, std::string_view sql, F& f) {
  using R = std::invoke_result_t<F&, Conexion&>;
  static_assert(std::is_same_v<typename R::error_type, std::string>, "the work answers std::expected<T, std::string>");
  std::optional<R> hecho;
  auto envoltura = [&](Conexion& c) -> std::expected<void, std::string> {
    hecho.emplace(f(c));
    if (hecho->has_value()) return {};
    return std::unexpected(hecho->error());
  };
  auto paso = pasar(quien, via, sql, Cuerpo(envoltura));
  if (!paso) return R(std::unexpect, std::move(paso.error()));
  return std::move(*hecho);
}

template <class F>
std::invoke_result_t<F&, Conexion&> DbOwner::with_conn(const Titular& titular, F&& trabajo) {
  return correr(titular, Via::Trabajo, {}, trabajo);
}

template <class F>
std::invoke_result_t<F&, Conexion&> DbOwner::sentencia(const Titular& quien, std::string_view sql, F&& cuerpo) {
  return correr(quien, Via::Sentencia, sql, cuerpo);
}

}  // namespace tl_db
