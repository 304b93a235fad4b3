// The message pump: the one long-lived thread that keeps the WhatsApp channel child alive and drives the periodic
// work, its live companion thread that drains and lands new events within a fraction of a second, the process-wide
// state they share with the interface's channel commands and the exit path, and the counting notifier.
//
// The state `BOMBEO` is made once per process (by the pump thread) and never dropped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/canal/aterrizaje.h"
#include "src/canal/barrido.h"
#include "src/canal/canal.h"
#include "src/canal/cola_aterrizaje.h"
#include "src/canal/fila_canal.h"
#include "src/canal/medio.h"
#include "src/canal/persistencia.h"
#include "src/nucleo/aviso.h"
#include "store/tl_db.h"

namespace despacho {
class App;
}

namespace bombeo {

// The pump's notifier: counts every notice in the pump's `avisos`, then emits it to the window. `avisos` must outlive
// it. Any thread.
class Contado : public aviso::Avisador {
 public:
  Contado(aviso::AvisadorVentana ventana, std::atomic<std::uint64_t>& avisos) : ventana_(ventana), avisos_(avisos) {}
  void actualizado(const aviso::Novedad& novedad) override;
  void nuevo(const aviso::Novedad& novedad) override;

 private:
  aviso::AvisadorVentana ventana_;
  std::atomic<std::uint64_t>& avisos_;
};

// The conversation engine's steps of the pump. The engine sits above the channel, so the application hands them
// over before the pump starts; without them the pump releases no claims and attends no conversation.
struct Conversaciones {
  // Clears the conversation claims held under any seal but the given one; answers how many.
  std::function<std::expected<std::uint64_t, std::string>(tl_db::DbOwner&, const std::string&)> rescatar;
  // Starts the reply workers the first time; later calls do nothing.
  std::function<void(std::shared_ptr<tl_db::DbOwner>, const std::string&)> obreros;
  // Offers the agent's conversations that wait for a reply to the reply queue.
  std::function<std::expected<void, std::string>(tl_db::DbOwner&, const std::string&)> sembrar;
};
// The process's set, read by each pump state when it is made.
Conversaciones& conversaciones();

// The subsystems the pump hands work to, as calls; the application's are the real modules, tests script them.
struct Oficios {
  std::function<std::expected<persistencia::Drenado, std::string>(
      tl_db::DbOwner&, persistencia::Diario&, std::string_view, std::string_view, aviso::Avisador&, medio::Bandeja&)>
      drenar = persistencia::drenar_todo;
  std::function<std::expected<aterrizaje::Resumen, std::string>(tl_db::DbOwner&, std::string_view, std::string_view,
                                                                aviso::Avisador&)>
      aterrizar = aterrizaje::pasada;
  std::function<std::expected<barrido::Informe, std::string>(tl_db::DbOwner&, std::string_view, std::string_view, bool,
                                                             std::uint64_t, bool, std::uint64_t)>
      barrer = barrido::barrer;
  // The channel's media tray: nothing without the at-rest key or the channel's session key.
  std::function<std::unique_ptr<medio::BandejaDelCanal>(canal::Canal&)> bandeja;
  Conversaciones conversacion = conversaciones();
  Oficios();
};

// A mutex that counts the threads held up on it, so that a test can see a thread wait for it instead of sleeping.
class CandadoContado {
 public:
  void lock() {
    if (mutex_.try_lock()) return;
    esperando_.fetch_add(1);
    mutex_.lock();
    esperando_.fetch_sub(1);
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  std::size_t esperando() const { return esperando_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> esperando_{0};
};

struct EstadoRecuperacion {
  std::optional<std::uint32_t> pid;  // the child the last successful restart started
  std::optional<std::chrono::steady_clock::time_point> cuando;
  std::uint64_t sin_respuesta = 0;
  std::uint64_t reinicios = 0;
};

class Bombeo {
 public:
  explicit Bombeo(std::unique_ptr<canal::Canal> canal) : canal_(std::move(canal)) {}

  canal::Canal& canal() { return *canal_; }

  // Starts the child unless one is live: "canal: " and the kind's debug rendering on failure. A fresh child has not
  // been asked to link the stored account yet.
  std::expected<void, std::string> arrancar_canal();
  // The channel's media tray, when the keys for it are at hand.
  std::unique_ptr<medio::BandejaDelCanal> bandeja();
  // The interface's recovery request: restarts the live child, unless it is the one restarted less than a second
  // ago. False when no child runs or the fresh start failed.
  bool recuperar_canal();
  // Restarts the child that was seen misbehaving (`tenia` and its pid); the caller holds `recuperacion`.
  bool recuperar_canal_bloqueado(bool tenia, std::uint32_t pid, EstadoRecuperacion& recuperacion);

  // Nothing until a state text was recorded; true when it begins with "bombeando|".
  std::optional<bool> recibiendo() const;
  // Nothing until the child reported a class; true for "reemplazado" and "auth".
  std::optional<bool> credencial_muerta() const;
  // Records the pump's state and rewrites the marker e3j_bombeo.json when the text composed with the counts
  // changed ("bombeando" with the notices and restarts; any other text also with the drain passes).
  void marcar(const std::string& estado);
  void anotar_clase_sesion(std::optional<std::string> clase);

  // The own-number refresh, every 21st call (the first one acts): the child's session class, and its number stored
  // when new; whether a new number was stored.
  bool aprender_del_canal(tl_db::DbOwner& db);

  // The periodic inbox sweep: the start-up sweep at the first call, then one every 21st count, with the store
  // maintenance every 181st sweep. Nothing when no sweep was due; a failed sweep counts as an empty one.
  std::optional<barrido::Informe> barrer(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora);
  // Sweeps and queues for landing the inbox backlog of every agent other than the owner, until a rescue succeeds
  // without a failed sweep. Takes `aterrizaje`.
  void rescatar_backlog(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora);
  // The cycle's last steps: the reply workers' start and the seeding of the reply queue for `agente`; a failed
  // seeding is logged.
  void atender_conversaciones(const std::shared_ptr<tl_db::DbOwner>& db, const std::string& agente);
  // One health pass of the owner agent's engine; its alerts are logged.
  void sondear_motor(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora);
  // The drain step of the pump and the live thread; the caller holds `aterrizaje`.
  std::expected<persistencia::Drenado, std::string> una_vuelta_con(tl_db::DbOwner& db, persistencia::Diario& diario,
                                                                   const std::string& agente, aviso::Avisador& avisador,
                                                                   medio::Bandeja& bandeja);
  // One landing pass at `ahora`, its outcome recorded in the queue; a failed pass is logged and postponed 15 s.
  void aterrizar(tl_db::DbOwner& db, const std::string& agente, const std::string& ahora, aviso::Avisador& avisador);
  // The same outside the cycle, at the store's present time; fails only when the store gives no time.
  std::expected<void, std::string> aterrizar_en_vivo(tl_db::DbOwner& db, const std::string& agente,
                                                     aviso::Avisador& avisador);

  // The landing queue. Each operation takes the queue's lock and reads `reloj` once.
  void recuperar_aterrizaje(const std::string& agente);
  void postergar_aterrizaje(const std::string& agente);
  void registrar_aterrizaje(const std::string& agente, const aterrizaje::Resumen& resultado);
  std::optional<std::string> siguiente_aterrizaje(const std::optional<std::string>& excluir = std::nullopt);
  bool puede_aterrizar(const std::string& agente);
  std::size_t en_cola_de_aterrizaje();

  std::atomic<std::uint64_t> vueltas{0};
  std::atomic<std::uint64_t> avisos{0};
  std::atomic<std::uint64_t> recuperaciones{0};
  std::mutex recuperacion_mutex;
  EstadoRecuperacion recuperacion;
  // Serialises every drain and landing, of the pump and of the live thread, and every change of the channel's owner:
  // a drain files events by the ownership epochs it read when it began.
  CandadoContado aterrizaje;
  barrido::Alertas alertas;
  std::atomic<std::uint64_t> cuenta_barrido{20};
  std::atomic<std::uint64_t> barridos_desde_mantenimiento{3600};
  std::atomic<bool> barrido_inicial_hecho{false};
  std::atomic<bool> sesion_pedida{false};
  std::atomic<std::uint64_t> cuenta_numero{20};
  std::atomic<std::uint64_t> cuenta_sondeo{300};
  std::atomic<std::uint64_t> mensajes_propios{0};
  std::atomic<bool> backlog_rescatado{false};

  // Set before the pump runs; tests replace them.
  Oficios oficios;
  std::function<Instante()> reloj = [] { return std::chrono::steady_clock::now(); };

 private:
  std::unique_ptr<canal::Canal> canal_;
  std::mutex cola_mutex_;
  ColaAterrizaje cola_aterrizaje_;
  mutable std::mutex estado_mutex_;
  std::string estado_;
  mutable std::mutex clase_mutex_;
  std::optional<std::string> clase_sesion_;
};

// The process's pump state, or null before it is made.
Bombeo* BOMBEO();
// Makes the state around `canal` if it is not made yet (the argument is then dropped) and gives it.
Bombeo& armar(std::unique_ptr<canal::Canal> canal);

// The outcome of one cycle: failed before the channel's journal could be read, failed after that, or complete.
struct Vuelta {
  enum class Tipo { SinDiario, ConFallo, Completa };
  Tipo tipo = Tipo::Completa;
  std::string texto;
  static Vuelta sin_diario(std::string texto) { return {Tipo::SinDiario, std::move(texto)}; }
  static Vuelta con_fallo(std::string texto) { return {Tipo::ConFallo, std::move(texto)}; }
  static Vuelta completa() { return {}; }
};

// What the pump loop drives.
class Trabajo {
 public:
  virtual ~Trabajo() = default;
  virtual Vuelta vuelta() = 0;
  // After a complete cycle.
  virtual void sana() = 0;
  // After a failed cycle: the pause before the next one, in milliseconds.
  virtual std::uint64_t fallida(const std::string& texto) = 0;
  // The live thread's poll, every 100 ms while the channel is up.
  virtual std::expected<void, std::string> en_vivo() = 0;
  // After a complete cycle.
  virtual void descansar(std::uint64_t ms) = 0;
};

using Dormir = std::function<void(std::chrono::milliseconds)>;
void dormir_de_verdad(std::chrono::milliseconds ms);

// The pump loop: one cycle after another while `continuar` holds, each followed by the rest or the failure's pause
// (slept with `dormir`). The live thread starts at the first cycle that read the channel's journal and polls while
// the channel counts as up, pausing 100 ms after each round (slept with `dormir_en_vivo`); a failed poll stops its
// polls until the next such cycle. Both threads ask `continuar`. Returns once it is false and the live thread has
// ended.
void ritmo(const std::function<bool()>& continuar, Trabajo& trabajo, const Dormir& dormir = dormir_de_verdad,
           const Dormir& dormir_en_vivo = dormir_de_verdad);

// The rest bookkeeping of the application's worker.
struct EstadoRitmo {
  std::optional<Instante> ultimo;  // when the last rest ended
  std::uint64_t revision = 0;      // the store's change revision then
  std::uint64_t propios = 0;       // this thread's committed changes then
  std::uint64_t resto_ms = 0;      // milliseconds carried towards the periodic counts
};

// The periodic counts' share of `total_ms` of cycle and rest time (each cycle already adds 1 itself): what to add,
// and the milliseconds carried to the next rest.
struct Avance {
  std::uint64_t suma = 0;
  std::uint64_t resto_ms = 0;
  bool operator==(const Avance&) const = default;
};
Avance avance_de(std::uint64_t resto_ms, std::uint64_t transcurrido_ms);

// The rest's clock, sleeper and wait on the store's change revision; tests move time by hand.
struct Tiempo {
  std::function<Instante()> ahora = [] { return std::chrono::steady_clock::now(); };
  Dormir dormir = dormir_de_verdad;
  std::function<std::uint64_t(tl_db::DbOwner&, std::uint64_t, std::chrono::milliseconds)> esperar =
      [](tl_db::DbOwner& db, std::uint64_t visto, std::chrono::milliseconds plazo) {
        return db.esperar_cambios(visto, plazo);
      };
};

// The application's cycle over the process's store (the managed db::EstadoDb) and the pump state.
class TrabajoDeLaApp : public Trabajo {
 public:
  TrabajoDeLaApp(Bombeo& bombeo, despacho::App& app, aviso::Avisador& avisador, Tiempo tiempo = {})
      : bombeo_(bombeo), app_(app), avisador_(avisador), tiempo_(std::move(tiempo)) {}

  Vuelta vuelta() override;
  void sana() override;
  std::uint64_t fallida(const std::string& texto) override;
  std::expected<void, std::string> en_vivo() override;
  void descansar(std::uint64_t ms) override;

  // The live poll over a journal and its long poll (`esperar`: whether events wait).
  std::expected<void, std::string> en_vivo_con(persistencia::Diario& diario,
                                               const std::function<std::expected<bool, std::string>()>& esperar);

 private:
  std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> base();

  Bombeo& bombeo_;
  despacho::App& app_;
  aviso::Avisador& avisador_;
  Tiempo tiempo_;
  std::mutex ritmo_mutex_;
  EstadoRitmo ritmo_;
};

// Starts the pump thread and returns at once; `app` must live for the rest of the process. Throws std::system_error
// when the system refuses the thread.
void arrancar(despacho::App& app);
// The pump thread's body with the channel script found (or not): without it the state is made, marked "sin sidecar"
// and the call returns; with it the loop runs for good.
void bombear(despacho::App& app, const std::optional<std::filesystem::path>& script);

// The channel script beside the executable: ../Resources/sidecar/canal.mjs, else ../../sidecar/canal.mjs; or the one
// that linked test code put in its place (costura::usar_guion).
std::optional<std::filesystem::path> sidecar_absoluto();
std::optional<std::filesystem::path> sidecar_junto_a(const std::filesystem::path& dir_ejecutable);

// The exit path: stops the child under its `ciclo` lock when the state is made.
void parar();

}  // namespace bombeo

namespace bombeo::costura {

// For linked test code only: the channel child the pump starts instead of the shipped one (a child whose WhatsApp
// side is simulated) for the rest of the process. Nothing in the program itself calls it.
void usar_guion(std::filesystem::path guion);

}  // namespace bombeo::costura
