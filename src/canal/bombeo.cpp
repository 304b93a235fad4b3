/*
 * Runs the pump cycle that keeps the channel child alive, drains its journal into the inbox, lands
 * inbox rows as messages, and sends what waits in the outbox. `arrancar` detaches a thread into
 * `bombear`, which makes the global `Bombeo` and enters `ritmo`; that loop drives a `Trabajo` and
 * starts a second thread for live polls. The threads meet in `Bombeo`: `aterrizaje` must be held
 * around a drain and the landing after it, while the landing queue, the state text and the
 * recovery record have their own locks. Failures choose the next pause and may restart the child;
 * periodic work hangs on counters that cycles and rests both advance.
 */
#include "src/canal/bombeo.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rutas.h"
#include "base/utf8.h"
#include "src/canal/acompanante.h"
#include "src/canal/inbound.h"
#include "src/canal/sello.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/db.h"
#include "src/nucleo/despacho.h"
#include "src/nucleo/llavero.h"
#include "src/nucleo/reposo.h"
#include "src/nucleo/salida.h"
#include "src/salida/eco.h"
#include "src/salida/lote.h"
#include "src/salida/reacciones.h"

namespace bombeo {

using nlohmann::json;

void Contado::actualizado(const aviso::Novedad& novedad) {
  avisos_.fetch_add(1);
  ventana_.actualizado(novedad);
}

void Contado::nuevo(const aviso::Novedad& novedad) {
  avisos_.fetch_add(1);
  ventana_.nuevo(novedad);
}

using bitacora::Entero;
using bitacora::Nivel;
namespace fs = std::filesystem;

namespace {

// Serialises the makers only; `BOMBEO` reads the atomic pointer without this lock.
std::mutex armado_mutex;
std::atomic<Bombeo*> estado_global{nullptr};

}  // namespace

Bombeo* BOMBEO() { return estado_global.load(); }

Bombeo& armar(std::unique_ptr<canal::Canal> canal) {
  std::lock_guard bloqueo(armado_mutex);
  if (Bombeo* b = estado_global.load()) return *b;
  // Never dropped: the exit path and the interface may use it until the process ends.
  auto* nuevo = new Bombeo(std::move(canal));
  // Published once the object is fully built, because `BOMBEO` may pick the pointer up from
  // another thread at this very moment.
  estado_global.store(nuevo);
  return *nuevo;
}

std::optional<fs::path> sidecar_junto_a(const fs::path& dir_ejecutable) {
  return canal::primero_existente(dir_ejecutable, {"../Resources/sidecar/canal.mjs", "../../sidecar/canal.mjs"});
}

namespace {

struct GuionDePrueba {
  std::mutex m;
  std::optional<fs::path> guion;
};

// A function-local static is built on first use and its initialisation is thread-safe, so test
// code may call `usar_guion` at any point of start-up.
GuionDePrueba& guion_de_prueba() {
  static GuionDePrueba g;
  return g;
}

}  // namespace

namespace costura {

// Takes effect only if it runs before the pump thread asks `sidecar_absoluto`, thus before
// `arrancar`; the path is looked up once and then stays in the channel.
void usar_guion(fs::path guion) {
  std::lock_guard bloqueo(guion_de_prueba().m);
  guion_de_prueba().guion = std::move(guion);
}

}  // namespace costura

// The test script wins over the shipped one. An unknown executable directory gives nothing, which
// `bombear` turns into the "sin sidecar" state.
std::optional<fs::path> sidecar_absoluto() {
  {
    std::lock_guard bloqueo(guion_de_prueba().m);
    if (guion_de_prueba().guion) return guion_de_prueba().guion;
  }
  const auto dir = canal::dir_del_ejecutable();
  return dir ? sidecar_junto_a(*dir) : std::nullopt;
}

void parar() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return;
  // The same lock `arrancar_canal` holds while it starts a child, so a start under way ends before
  // the stop begins. With the lock taken here, the variant that does not take it is the one to
  // call.
  std::lock_guard bloqueo(b->canal().ciclo());
  b->canal().parar_con_sin_ciclo();
}

std::expected<void, std::string> Bombeo::arrancar_canal() {
  if (canal_->vivo()) return {};
  std::lock_guard bloqueo(canal_->ciclo());
  auto r = canal_->arrancar_sin_ciclo();
  if (!r) return std::unexpected("canal: " + canal::depurar(r.error()));
  // Cleared only after a successful start, so that the next check in `vuelta` asks the new child
  // to link the stored account. A failed start leaves the flag as it was.
  sesion_pedida.store(false);
  return {};
}

bool Bombeo::recuperar_canal_bloqueado(bool tenia, std::uint32_t pid, EstadoRecuperacion& rec) {
  // Hands over the pid that was observed, or nothing when no child was seen, so that the restart
  // is tied to that observation and not to whichever child runs by now.
  const auto r = canal_->reiniciar_si_es(tenia ? std::optional(pid) : std::nullopt, true);
  if (r.tipo != canal::Reinicio::Tipo::Listo) return false;
  // Ready without a restart counts as success, but the recovery record, the counter and the log
  // stay untouched.
  if (!r.reiniciado) return true;
  rec.pid = r.datos->pid;
  rec.cuando = reloj();
  // Set before the link request below, so that the next cycle finds it already true and does not
  // ask the same child a second time.
  sesion_pedida.store(true);
  if (canal_->sesion_guardada()) (void)canal_->contra_el_hijo(canal::pedir_vinculacion);
  // `fetch_add` gives the value before the addition, hence the extra 1 to log the total with this
  // restart in it.
  const auto total = recuperaciones.fetch_add(1) + 1;
  bitacora::evento(Nivel::Aviso, "canal_recuperado",
                   {{"pid_anterior", Entero{tenia ? pid : 0}},
                    {"pid_nuevo", Entero{r.datos->pid}},
                    {"recuperaciones", Entero{static_cast<std::int64_t>(total)}}});
  return true;
}

bool Bombeo::recuperar_canal() {
  // Read before waiting for the lock: this is the child the caller saw when it asked, not one that
  // a concurrent restart put in place during the wait.
  const auto vivo = canal_->vivo();
  const bool tenia = vivo.has_value();
  const std::uint32_t pid = vivo ? vivo->pid : 0;
  std::lock_guard bloqueo(recuperacion_mutex);
  // With pid 500 recorded 400 ms ago and 500 still live, the request is answered true without a
  // restart; after a full second, or with another pid live, it goes through. Before the first
  // restart `cuando` is empty too, so the one-second guard cannot hold.
  const bool el_ultimo = recuperacion.pid ? (tenia && *recuperacion.pid == pid) : !tenia;
  if (el_ultimo && recuperacion.cuando && reloj() - *recuperacion.cuando < std::chrono::seconds(1)) {
    return true;
  }
  return recuperar_canal_bloqueado(tenia, pid, recuperacion);
}

std::optional<bool> Bombeo::recibiendo() const {
  std::lock_guard bloqueo(estado_mutex_);
  if (estado_.empty()) return std::nullopt;
  // The bar belongs to the text composed by `marcar`. A state such as "sin sidecar|0|0|0" gives
  // false, and only the time before the first mark gives nothing.
  return estado_.starts_with("bombeando|");
}

std::optional<bool> Bombeo::credencial_muerta() const {
  std::lock_guard bloqueo(clase_mutex_);
  if (!clase_sesion_) return std::nullopt;
  return *clase_sesion_ == "reemplazado" || *clase_sesion_ == "auth";
}

void Bombeo::anotar_clase_sesion(std::optional<std::string> clase) {
  std::lock_guard bloqueo(clase_mutex_);
  clase_sesion_ = std::move(clase);
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups and the pump state's own steps

Conversaciones& conversaciones() {
  static Conversaciones c;
  return c;
}

// The key is asked for at each call, so a tray refused in one cycle can be had in a later one once
// the key is at hand. Null stands for no key or for a channel that gives no tray.
Oficios::Oficios()
    : bandeja([](canal::Canal& c) -> std::unique_ptr<medio::BandejaDelCanal> {
        auto clave = llavero::clave_maestra();
        if (!clave) return nullptr;
        return c.bandeja_con(std::move(clave->texto));
      }) {}

namespace {

void aviso_con_motivo(std::string_view evento, const std::string& motivo) {
  bitacora::evento(Nivel::Aviso, evento, {{"motivo", bitacora::Texto{motivo}}});
}

Entero numero(std::uint64_t n) { return Entero{static_cast<std::int64_t>(n)}; }

// The agents other than the owner whose inbox rows still wait to land (or whose late media is not in its message).
// The rescue at start-up also takes rows an earlier process left half-claimed; the drain only the pending ones.
std::expected<std::vector<std::string>, std::string> agentes_con_atraso(tl_db::DbOwner& db, const std::string& dueno,
                                                                        bool con_reclamadas) {
  // The state filter applies only to rows that have no message yet. The second half of the
  // condition takes rows in whatever state whose message exists but lacks the media path; the left
  // join is what keeps inbox rows without a message in the result.
  const std::string estados = con_reclamadas ? "i.estado IN ('pending', 'processing')" : "i.estado = 'pending'";
  auto filas = db.select(
      "SELECT DISTINCT i.agente_id AS agente_id FROM dulvo_inbox i LEFT JOIN dulvo_mensajes m ON m.id = i.mensaje_id "
      "AND m.agente_id = i.agente_id WHERE i.agente_id <> ? AND ((" +
          estados +
          " AND i.mensaje_id IS NULL) OR (i.media_path IS NOT NULL AND m.id IS NOT NULL AND m.media_path IS NULL))",
      json::array({dueno}));
  if (!filas) return std::unexpected(std::move(filas.error()));
  std::vector<std::string> agentes;
  for (const json& f : *filas) {
    // A row whose agent is missing or not text is passed over instead of failing the whole lookup.
    if (const auto it = f.find("agente_id"); it != f.end() && it->is_string()) {
      agentes.push_back(it->get<std::string>());
    }
  }
  return agentes;
}

void marcar_barrido(const barrido::Informe& i) {
  tl::escribir_marca("e3l_barrido.json", {{"abandonados", i.abandonados},
                                          {"fallidos", i.fallidos},
                                          {"medios_conservados", i.medios_conservados},
                                          {"pid", static_cast<std::int64_t>(getpid())},
                                          {"podados", i.podados},
                                          {"rescatados", i.rescatados}});
}

}  // namespace

std::unique_ptr<medio::BandejaDelCanal> Bombeo::bandeja() {
  return oficios.bandeja ? oficios.bandeja(*canal_) : nullptr;
}

// The composed text is only the key that decides whether the marker is rewritten. "bombeando"
// leaves the drain passes out because they grow with each cycle: "bombeando|12|0" stays equal
// until a notice or a restart comes, so an idle pump does not write a file per cycle. The
// `vueltas` value in the marker can therefore lag behind the counter.
void Bombeo::marcar(const std::string& estado) {
  const auto avisos_ = avisos.load();
  const auto vueltas_ = vueltas.load();
  const auto recuperaciones_ = recuperaciones.load();
  const std::string texto = estado == "bombeando"
                                ? "bombeando|" + std::to_string(avisos_) + "|" + std::to_string(recuperaciones_)
                                : estado + "|" + std::to_string(avisos_) + "|" + std::to_string(vueltas_) + "|" +
                                      std::to_string(recuperaciones_);
  {
    // Held for the comparison and the assignment only, so `recibiendo` does not wait for the file
    // to be written.
    std::lock_guard bloqueo(estado_mutex_);
    if (estado_ == texto) return;
    estado_ = texto;
  }
  tl::escribir_marca("e3j_bombeo.json", {{"avisos", avisos_},
                                         {"en_vivo_ms", 100},
                                         {"estado", estado},
                                         {"evento", std::string(aviso::EVENTO)},
                                         {"intervalo_ms", 1000},
                                         {"pid", static_cast<std::int64_t>(getpid())},
                                         {"recuperaciones", recuperaciones_},
                                         {"vueltas", vueltas_}});
}

bool Bombeo::aprender_del_canal(tl_db::DbOwner& db) {
  // The counter starts at 20, so the first call acts; after the reset it takes 20 more calls to
  // get back there. `descansar` also adds to it for long rests, which keeps the rhythm near one
  // count per second.
  if (cuenta_numero.load() < 20) {
    cuenta_numero.fetch_add(1);
    return false;
  }
  // Reset before the child is asked, so a session that cannot be read waits a whole round instead
  // of being asked again in the next cycle.
  cuenta_numero.store(0);
  const auto sesion = canal_->sesion();
  if (!sesion) return false;
  // A session without a class keeps the last one known, so `credencial_muerta` does not fall back
  // to nothing once it has had an answer.
  if (sesion->clase) anotar_clase_sesion(sesion->clase);
  if (!sesion->numero) return false;
  return recordar_numero_propio(db, *sesion->numero);
}

std::optional<barrido::Informe> Bombeo::barrer(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora) {
  // The flag is set before the sweep, so a failed start-up sweep is not repeated here. No live
  // thread can be landing rows at this point: `ritmo` starts it only after a cycle that got past
  // this call, which is why claimed rows can be taken without an age limit.
  if (!barrido_inicial_hecho.exchange(true)) {
    // Every row an earlier process left claimed is taken up at once: no age limit.
    const auto informe = oficios.barrer(db, dueno, ahora, false, 0, false, 0).value_or(barrido::Informe{});
    // A claim held under another seal belongs to a process that is gone: nothing else would ever release it.
    const std::uint64_t claims =
        oficios.conversacion.rescatar ? oficios.conversacion.rescatar(db, sello()).value_or(0) : 0;
    bitacora::evento(Nivel::Info, "barrido_arranque",
                     {{"rescatados", numero(informe.rescatados)},
                      {"abandonados", numero(informe.abandonados)},
                      {"claims", numero(claims)}});
    marcar_barrido(informe);
    return informe;
  }
  // The counter starts at 20, so the call right after the start-up sweep already does a periodic
  // one, and since `barridos_desde_mantenimiento` starts at 3600, that one includes maintenance.
  // From then on 180 plain sweeps raise the second counter from 0 to 180 before maintenance is due
  // again.
  if (cuenta_barrido.load() <= 19) {
    cuenta_barrido.fetch_add(1);
    return std::nullopt;
  }
  cuenta_barrido.store(0);
  const auto m = barridos_desde_mantenimiento.load();
  if (m <= 179) {
    barridos_desde_mantenimiento.fetch_add(1);
  } else {
    barridos_desde_mantenimiento.store(0);
  }
  const bool mantenimiento = m >= 180;
  // The cut-off 20 seconds back spares rows that a landing pass claimed a moment ago. The 7 days
  // matter only when `mantenimiento` is true, as pruning is off otherwise.
  const auto informe = oficios.barrer(db, dueno, ahora, true, 20, mantenimiento, 7).value_or(barrido::Informe{});
  if (mantenimiento) {
    if (auto r = db.mantenimiento(); !r) aviso_con_motivo("base_mantenimiento_falla", r.error());
  }
  if (informe.fallidos != 0) {
    // The failed rows are counted in each sweep, so without the spacing the same rows would be
    // logged again and again.
    const auto toca = alertas.toca(db, "inbox_fallidos", ahora, 300);
    if (toca && *toca) bitacora::evento(Nivel::Aviso, "inbox_fallidos", {{"filas", numero(informe.fallidos)}});
  }
  // Only a sweep that moved or deleted rows rewrites the marker; failed rows or kept media alone
  // do not. The start-up sweep writes it in any case.
  if (informe.rescatados + informe.abandonados + informe.podados != 0) marcar_barrido(informe);
  return informe;
}

void Bombeo::atender_conversaciones(const std::shared_ptr<tl_db::DbOwner>& db, const std::string& agente) {
  // The workers come first, so that they are there when conversations are offered to the queue.
  // Either step may be unset, and then it is simply left out.
  if (oficios.conversacion.obreros) oficios.conversacion.obreros(db, agente);
  if (!oficios.conversacion.sembrar) return;
  if (auto r = oficios.conversacion.sembrar(*db, agente); !r) aviso_con_motivo("cola_siembra_falla", r.error());
}

void Bombeo::rescatar_backlog(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora) {
  // Held from the flag check to the flag store. `una_vuelta_con` clears the flag under this same
  // lock, so a request for another rescue cannot be overwritten by the one that is ending. It also
  // means that neither pump nor live landing is working on the rows swept here without an age
  // limit.
  std::lock_guard bloqueo(aterrizaje);
  if (backlog_rescatado.load()) return;
  const auto agentes = agentes_con_atraso(db, dueno, true);
  if (!agentes) {
    aviso_con_motivo("aterrizaje_backlog_falla", agentes.error());
    return;
  }
  bool fallo = false;
  for (const auto& agente : *agentes) {
    if (auto r = oficios.barrer(db, agente, ahora, false, 0, false, 0); !r) {
      aviso_con_motivo("aterrizaje_backlog_rescate_falla", r.error());
      fallo = true;
    }
    // Queued even after a failed sweep: its pending rows can land all the same.
    recuperar_aterrizaje(agente);
  }
  // One agent's failed sweep leaves the flag down, so the next cycle goes through all the agents
  // again.
  if (!fallo) backlog_rescatado.store(true);
}

void Bombeo::sondear_motor(tl_db::DbOwner& db, const std::string& dueno, const std::string& ahora) {
  const auto cli = cli_del_agente(db, dueno);
  if (!cli) {
    aviso_con_motivo("motor_sin_cli", cli.error());
    return;
  }
  const char* h = std::getenv("HOME");
  // A home that is not valid UTF-8 is repaired so that it can be passed on as text. PATH is
  // dropped to empty instead, as a repaired list could name other directories.
  const std::string home = h != nullptr ? utf8::reparar(h) : utf8::reparar(tl::home_dir().string());
  const char* p = std::getenv("PATH");
  const std::string path = p != nullptr && utf8::valido(p) ? std::string(p) : std::string();
  const auto pasada = motor::pasada_con(db, *cli, *cli, home, path, ahora);
  if (!pasada) {
    bitacora::evento(Nivel::Aviso, "motor_sondeo_falla",
                     {{"cli", bitacora::Texto{*cli}}, {"motivo", bitacora::Texto{pasada.error()}}});
    return;
  }
  // Only a change into a state other than available goes on to the alert, so an engine that stays
  // down is not reported at each probe; the spacing below then holds back one that flips to and
  // fro.
  if (pasada->estado == motor::Estado::disponible || !pasada->cambio) return;
  const auto toca = alertas.toca(db, "motor_no_disponible", ahora, 300);
  if (toca && *toca) {
    bitacora::evento(
        Nivel::Aviso, "motor_no_disponible",
        {{"cli", bitacora::Texto{*cli}}, {"estado", bitacora::Texto{std::string(motor::nombre(pasada->estado))}}});
  }
}

std::expected<persistencia::Drenado, std::string> Bombeo::una_vuelta_con(tl_db::DbOwner& db,
                                                                         persistencia::Diario& diario,
                                                                         const std::string& agente,
                                                                         aviso::Avisador& avisador,
                                                                         medio::Bandeja& bandeja) {
  // Counts attempts: a drain that fails further down is included.
  vueltas.fetch_add(1);
  // Takes its own time, because the caller may have waited for `aterrizaje` since it last read
  // one.
  auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(std::move(ahora.error()));
  auto drenado = oficios.drenar(db, diario, agente, *ahora, avisador, bandeja);
  if (!drenado) {
    // Whatever the failed drain left half done for other agents is looked for again by the next rescue.
    backlog_rescatado.store(false);
    return drenado;
  }
  // Events filed for agents other than the present owner leave rows that the owner's landing pass
  // will not touch, so those agents are queued. If the lookup fails, the drain still counts as
  // done and the cleared flag leaves the search to the next rescue.
  if (drenado->de_otro_dueno != 0) {
    const auto agentes = agentes_con_atraso(db, agente, false);
    if (!agentes) {
      backlog_rescatado.store(false);
      aviso_con_motivo("aterrizaje_backlog_falla", "backlog reproducido: " + agentes.error());
    } else {
      // Works on the queue directly: `recuperar_aterrizaje` takes this same non-recursive mutex
      // and would deadlock here. The single clock reading gives all the agents the same instant.
      std::lock_guard bloqueo(cola_mutex_);
      const auto ahora_ = reloj();
      for (const auto& a : *agentes) cola_aterrizaje_.recuperar(a, ahora_);
    }
  }
  mensajes_propios.fetch_add(drenado->del_numero_propio);
  return drenado;
}

void Bombeo::aterrizar(tl_db::DbOwner& db, const std::string& agente, const std::string& ahora,
                       aviso::Avisador& avisador) {
  // The caller holds `aterrizaje`. Success and failure both report to the queue, which decides
  // from that when the agent may be tried again.
  const auto resumen = oficios.aterrizar(db, agente, ahora, avisador);
  if (!resumen) {
    postergar_aterrizaje(agente);
    aviso_con_motivo("aterrizaje_pasada_falla", resumen.error());
    return;
  }
  registrar_aterrizaje(agente, *resumen);
}

std::expected<void, std::string> Bombeo::aterrizar_en_vivo(tl_db::DbOwner& db, const std::string& agente,
                                                           aviso::Avisador& avisador) {
  auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return std::unexpected(std::move(ahora.error()));
  aterrizar(db, agente, *ahora, avisador);
  return {};
}

void Bombeo::recuperar_aterrizaje(const std::string& agente) {
  std::lock_guard bloqueo(cola_mutex_);
  cola_aterrizaje_.recuperar(agente, reloj());
}

void Bombeo::postergar_aterrizaje(const std::string& agente) {
  std::lock_guard bloqueo(cola_mutex_);
  cola_aterrizaje_.postergar(agente, reloj());
}

void Bombeo::registrar_aterrizaje(const std::string& agente, const aterrizaje::Resumen& r) {
  std::lock_guard bloqueo(cola_mutex_);
  cola_aterrizaje_.registrar(agente, r, reloj());
}

// `en_vivo_con` asks more than once before it lands anything, first to learn whether there is work
// and then for the agent, so it counts on the answer leaving the queue as it was.
std::optional<std::string> Bombeo::siguiente_aterrizaje(const std::optional<std::string>& excluir) {
  std::lock_guard bloqueo(cola_mutex_);
  return cola_aterrizaje_.siguiente(reloj(), excluir);
}

bool Bombeo::puede_aterrizar(const std::string& agente) {
  std::lock_guard bloqueo(cola_mutex_);
  return cola_aterrizaje_.puede(agente, reloj());
}

// Counts entries whether or not their time has come, so a non-empty queue can still have nothing
// for `siguiente_aterrizaje` to give.
std::size_t Bombeo::en_cola_de_aterrizaje() {
  std::lock_guard bloqueo(cola_mutex_);
  return cola_aterrizaje_.entradas.size();
}

// ---------------------------------------------------------------------------------------------------------------
// The loop

void dormir_de_verdad(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// The calling thread runs the cycles and the second one the live polls; the `vivo` flag is the
// only thing they share here. The cycle raises or lowers it by its outcome and a failed poll
// lowers it, so a live error is left to a normal cycle to sort out before polling resumes.
void ritmo(const std::function<bool()>& continuar, Trabajo& trabajo, const Dormir& dormir,
           const Dormir& dormir_en_vivo) {
  std::atomic<bool> vivo{false};
  std::thread en_vivo;
  // Keeps looping while the flag is down, sleeping 100 ms a round, so the thread is created once
  // and not per outage. It refers to locals of `ritmo`, which is why the join at the end must come
  // before the return.
  const auto vigilar = [&] {
    while (continuar()) {
      if (vivo.load() && !trabajo.en_vivo()) vivo.store(false);
      dormir_en_vivo(std::chrono::milliseconds(100));
    }
  };
  while (continuar()) {
    const Vuelta v = trabajo.vuelta();
    if (v.tipo == Vuelta::Tipo::Completa) trabajo.sana();
    // A cycle that failed after reading the journal still counts as up: trouble in sending is no
    // reason to stop receiving.
    const bool arriba = v.tipo != Vuelta::Tipo::SinDiario;
    vivo.store(arriba);
    if (arriba && !en_vivo.joinable()) en_vivo = std::thread(vigilar);
    if (v.tipo == Vuelta::Tipo::Completa) {
      trabajo.descansar(1000);
    } else {
      dormir(std::chrono::milliseconds(trabajo.fallida(v.texto)));
    }
  }
  if (en_vivo.joinable()) en_vivo.join();
}

// The cycle has already added 1, so one second is held back from the sum. 300 ms carried and 5200
// elapsed make 5500: add 4, carry 500. With 1999 in total nothing is added and 999 is carried, and
// below 1000 the whole total is carried.
Avance avance_de(std::uint64_t resto_ms, std::uint64_t transcurrido_ms) {
  const std::uint64_t total = resto_ms + transcurrido_ms;
  return {total >= 2000 ? total / 1000 - 1 : 0, total % 1000};
}

std::expected<std::shared_ptr<tl_db::DbOwner>, std::string> TrabajoDeLaApp::base() {
  auto* estado = app_.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("sin estado de base"));
  return db::owner(*estado);
}

void TrabajoDeLaApp::sana() {
  {
    // The inner block releases this lock before `marcar` may write its file. Clearing `reinicios`
    // puts the next run of restarts back at the shortest pause.
    std::lock_guard bloqueo(bombeo_.recuperacion_mutex);
    bombeo_.recuperacion.sin_respuesta = 0;
    bombeo_.recuperacion.reinicios = 0;
  }
  bombeo_.marcar("bombeando");
}

std::uint64_t TrabajoDeLaApp::fallida(const std::string& texto) {
  static constexpr std::array<std::uint64_t, 6> ESPERAS{1000, 2000, 4000, 8000, 15000, 30000};
  bombeo_.marcar(texto);
  // Noted before the health check, so that a restart aims at the child seen before it and not at
  // one that arrived meanwhile.
  const auto vivo = bombeo_.canal().vivo();
  const bool tenia = vivo.has_value();
  const std::uint32_t pid = vivo ? vivo->pid : 0;
  const auto salud = bombeo_.canal().salud();
  std::lock_guard bloqueo(bombeo_.recuperacion_mutex);
  auto& rec = bombeo_.recuperacion;
  // The child is not to blame for the failure, so it is left running and the cycle waits 15
  // seconds. `reinicios` is kept: only a complete cycle clears it.
  if (salud == canal::Salud::Sana || salud == canal::Salud::Ajena) {
    rec.sin_respuesta = 0;
    return 15000;
  }
  // The first silence earns one second of grace. A second one in a row, or any other unhealthy
  // state at once, goes on to the restart.
  if (salud == canal::Salud::SinRespuesta && ++rec.sin_respuesta == 1) return 1000;
  // A restart decision: a silent child the second time in a row, or a child that is gone.
  rec.sin_respuesta = 0;
  // Successive restarts pause 1, 2, 4, 8, 15 and then 30 seconds each; the clamp keeps the index
  // on the last entry from the sixth on.
  const auto pausa = ESPERAS[std::min<std::uint64_t>(rec.reinicios, ESPERAS.size() - 1)];
  // Stops at the maximum, since wrapping to 0 would bring back the one-second pause.
  if (rec.reinicios < UINT64_MAX) ++rec.reinicios;
  (void)bombeo_.recuperar_canal_bloqueado(tenia, pid, rec);
  return pausa;
}

// Paces the pump by store activity: at least a second between the ends of two rests, and up to
// five seconds of waiting when no other thread changes the store. The argument is used only when
// there is no store to watch; then it is a plain sleep.
void TrabajoDeLaApp::descansar(std::uint64_t ms) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto almacen = base();
  if (!almacen) {
    tiempo_.dormir(milliseconds(ms));
    return;
  }
  tl_db::DbOwner& db = **almacen;
  std::lock_guard bloqueo(ritmo_mutex_);
  bool otro = false;
  std::uint64_t transcurrido = 0;
  if (ritmo_.ultimo) {
    // Compares the store's growth with this thread's own commits since the last rest. A revision
    // from 100 to 107 against 5 own changes means that another thread wrote during the cycle, so
    // there is news and no wait. The `min` keeps the unsigned subtraction at 0 if a counter reads
    // lower than before.
    const auto crecio = db.revision_cambios() - std::min(db.revision_cambios(), ritmo_.revision);
    const auto propios = tl_db::cambios_de_este_hilo() - std::min(tl_db::cambios_de_este_hilo(), ritmo_.propios);
    otro = crecio > propios;
    transcurrido = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, duration_cast<milliseconds>(tiempo_.ahora() - *ritmo_.ultimo).count()));
  }
  // What is missing to a full second since the last rest ended. A 300 ms cycle leaves 700; if news
  // comes after 200 of them, the final sleep covers the other 500, so a busy store cannot make the
  // pump spin.
  const auto restante = milliseconds(transcurrido < 1000 ? 1000 - transcurrido : 0);
  const auto inicio = tiempo_.ahora();
  constexpr auto TOPE = std::chrono::seconds(5);
  if (!otro) {
    // Only another thread's change ends the wait: the pump's own writes are no news to it.
    const auto base_propios = tl_db::cambios_de_este_hilo();
    auto rev = db.revision_cambios();
    for (;;) {
      const auto pasado = tiempo_.ahora() - inicio;
      if (pasado >= TOPE) break;
      // Gives only the time left to the wait, as it may return several times without news; the
      // five seconds cover all the rounds together.
      const auto t = tiempo_.esperar(db, rev, duration_cast<milliseconds>(TOPE - pasado));
      if (t - std::min(t, rev) > tl_db::cambios_de_este_hilo() - base_propios) break;
      rev = t;
    }
  }
  const auto pasado = tiempo_.ahora() - inicio;
  if (pasado < restante) tiempo_.dormir(duration_cast<milliseconds>(restante - pasado));

  const auto ahora = tiempo_.ahora();
  const std::uint64_t desde_ultimo = ritmo_.ultimo
                                         ? static_cast<std::uint64_t>(std::max<std::int64_t>(
                                               0, duration_cast<milliseconds>(ahora - *ritmo_.ultimo).count()))
                                         : 0;
  // Measured after the waiting, so it covers cycle and rest. It is what keeps the sweep, number
  // and probe counters close to seconds even though an idle cycle lasts about five.
  const Avance avance = avance_de(ritmo_.resto_ms, desde_ultimo);
  ritmo_.resto_ms = avance.resto_ms;
  ritmo_.ultimo = ahora;
  // The baseline for the next rest's comparison: what is committed from here on, in the coming
  // cycle, is what `crecio` and `propios` will measure.
  ritmo_.revision = db.revision_cambios();
  ritmo_.propios = tl_db::cambios_de_este_hilo();
  if (avance.suma != 0) {
    bombeo_.cuenta_barrido.fetch_add(avance.suma);
    bombeo_.cuenta_numero.fetch_add(avance.suma);
    bombeo_.cuenta_sondeo.fetch_add(avance.suma);
  }
}

// One full cycle: upkeep, a live child, drain and landing, then sending. Errors up to and
// including the drain return `sin_diario`, which suspends live polling; later ones return
// `con_fallo`, which does not. Upkeep comes before the child is started, so sweeps and engine
// probes go on even when the channel cannot start.
Vuelta TrabajoDeLaApp::vuelta() {
  Bombeo& b = bombeo_;
  const auto almacen = base();
  if (!almacen) return Vuelta::sin_diario(almacen.error());
  tl_db::DbOwner& db = **almacen;
  const auto dueno = [&] {
    // The lookup may hand the channel to a new owner, closing the old owner's epoch at the confirmed watermark: a
    // drain under way would go on filing events past it under the old owner.
    std::lock_guard bloqueo(b.aterrizaje);
    return dueno_del_canal(db);
  }();
  if (!dueno) return Vuelta::sin_diario(dueno.error());
  const auto ahora = salida::reloj_mas(db, "now", 0);
  if (!ahora) return Vuelta::sin_diario(ahora.error());

  (void)b.barrer(db, *dueno, *ahora);
  if (!b.backlog_rescatado.load()) b.rescatar_backlog(db, *dueno, *ahora);
  // Starts at 300, so the first cycle probes the engine; after that about every five minutes, as
  // rests add their seconds to the count.
  if (b.cuenta_sondeo.load() > 299) {
    b.cuenta_sondeo.store(0);
    b.sondear_motor(db, *dueno, *ahora);
  } else {
    b.cuenta_sondeo.fetch_add(1);
  }

  if (auto arrancado = b.arrancar_canal(); !arrancado) return Vuelta::sin_diario(arrancado.error());
  // A fresh child knows nothing of the stored account until it is asked to link it.
  if (!b.sesion_pedida.exchange(true) && b.canal().sesion_guardada()) {
    (void)b.canal().contra_el_hijo(canal::pedir_vinculacion);
  }
  (void)b.aprender_del_canal(db);

  // The child may have ended since it was started above, so its journal is asked for anew and its
  // absence ends the cycle.
  const auto identidad = b.canal().diario();
  if (!identidad) return Vuelta::sin_diario("el canal arrancó y ya no está");
  persistencia::DiarioDelCanal diario(*identidad);
  const auto bandeja = b.bandeja();
  medio::SinBandeja sin_bandeja;
  medio::Bandeja& destino = bandeja ? static_cast<medio::Bandeja&>(*bandeja) : sin_bandeja;
  std::string agente;
  {
    // The owner is read again under the lock and the lock is kept through the drain and the
    // landing, because the owner found at the top of the cycle may have been replaced since.
    std::lock_guard bloqueo(b.aterrizaje);
    auto dueno_ahora = dueno_del_canal(db);
    if (!dueno_ahora) return Vuelta::sin_diario(dueno_ahora.error());
    agente = std::move(*dueno_ahora);
    // The result is kept and looked at only after the landing.
    const auto drenado = b.una_vuelta_con(db, diario, agente, avisador_, destino);
    // An event that fails the drain must not keep what is already in the inbox from landing.
    if (b.puede_aterrizar(agente)) {
      const auto cuando = salida::reloj_mas(db, "now", 0);
      if (!cuando) {
        // With no time to land at, the agent goes to the queue so that its rows are tried again. A
        // drain error takes precedence in what is reported.
        b.recuperar_aterrizaje(agente);
        if (!drenado) return Vuelta::sin_diario(drenado.error());
        return Vuelta::con_fallo(cuando.error());
      }
      b.aterrizar(db, agente, *cuando, avisador_);
    }
    if (!drenado) return Vuelta::sin_diario(drenado.error());
  }
  // Read anew because the drain and the landing may have taken long. `aterrizaje` is free from
  // here on, so the live thread can take in new events while this one sends.
  const auto fresca = salida::reloj_mas(db, "now", 0);
  if (!fresca) return Vuelta::con_fallo(fresca.error());

  if (auto r = salida::reconciliar_avisando(db, agente, *fresca, avisador_); !r) {
    aviso_con_motivo("outbox_reconciliar_falla", r.error());
  }
  std::optional<std::string> clave = bandeja ? std::optional<std::string>(bandeja->clave_reposo()) : std::nullopt;
  // Only this step can fail the rest of the cycle; the reconciliations and the reactions log their
  // errors and let it go on.
  auto despachado = salida::despachar_lote(db, agente, *fresca, diario, clave, 5, avisador_);
  // Done before the result is examined, so the early return on a failed dispatch does not leave
  // the key copy behind.
  if (clave) reposo::limpiar(*clave);
  if (!despachado) return Vuelta::con_fallo("despacho: " + despachado.error());
  if (auto r = salida::reconciliar_reacciones(db, agente, *fresca, avisador_); !r) {
    aviso_con_motivo("reacciones_reconciliar_falla", r.error());
  }
  if (auto r = salida::despachar_reacciones(db, agente, *fresca, diario, 3, avisador_); !r) {
    aviso_con_motivo("reacciones_despacho_falla", r.error());
  }
  b.atender_conversaciones(*almacen, agente);
  return Vuelta::completa();
}

std::expected<void, std::string> TrabajoDeLaApp::en_vivo() {
  const auto identidad = bombeo_.canal().diario();
  // No child is not an error here: an error would stop the polls until the next good cycle.
  if (!identidad) return {};
  persistencia::DiarioDelCanal diario(*identidad);
  return en_vivo_con(diario, [&] { return canal::esperar_eventos(*identidad); });
}

// Returns an error only where the normal cycle should take over, since `ritmo` stops polling on
// it; having nothing to do is a success. The wait and the first look at the journal run without
// `aterrizaje`, so an idle poll does not hold up the pump.
std::expected<void, std::string> TrabajoDeLaApp::en_vivo_con(
    persistencia::Diario& diario, const std::function<std::expected<bool, std::string>()>& esperar) {
  Bombeo& b = bombeo_;
  // Agents waiting on the queue must not wait behind a poll that may last its whole time limit.
  if (b.en_cola_de_aterrizaje() == 0) {
    const auto hay = esperar();
    if (!hay) return std::unexpected(hay.error());
    if (!*hay) return {};
  }
  const auto vistos = diario.pendientes();
  if (!vistos) return std::unexpected(vistos.error());
  if (vistos->empty() && !b.siguiente_aterrizaje()) return {};

  std::lock_guard bloqueo(b.aterrizaje);
  // Looked at again under the lock: the pump may have drained the events or landed the agent while
  // this thread waited.
  const auto pendientes = diario.pendientes();
  if (!pendientes) return std::unexpected(pendientes.error());
  if (pendientes->empty() && !b.siguiente_aterrizaje()) return {};
  const auto almacen = base();
  if (!almacen) return std::unexpected(almacen.error());
  tl_db::DbOwner& db = **almacen;

  if (pendientes->empty()) {
    if (const auto agente = b.siguiente_aterrizaje()) return b.aterrizar_en_vivo(db, *agente, avisador_);
    return {};
  }
  // Remembered to tell whether the drain got anywhere. If the first waiting event is 41 and the
  // drain reports 40, it is stuck, and repeating that every 100 ms would be of no use.
  const std::uint64_t primero = pendientes->front().seq;
  const auto dueno = dueno_del_canal(db);
  if (!dueno) return std::unexpected(dueno.error());
  // Parked media left behind by a tray-less drain would have to be handed over again; the pump's cycle does that.
  const auto bandeja = b.bandeja();
  if (!bandeja) return std::unexpected(std::string("sin bandeja para la entrada en vivo"));
  const auto drenado = b.una_vuelta_con(db, diario, *dueno, avisador_, *bandeja);
  if (!drenado) return std::unexpected(drenado.error());
  if (drenado->hasta < primero) return std::unexpected(std::string("diario sin avance: lo reintenta la vuelta normal"));
  if (b.puede_aterrizar(*dueno)) {
    if (auto r = b.aterrizar_en_vivo(db, *dueno, avisador_); !r) return r;
  }
  // At most one other agent per poll, after the owner, which keeps the hold on `aterrizaje` short;
  // the next one gets its turn in a later poll.
  if (const auto otro = b.siguiente_aterrizaje(*dueno)) return b.aterrizar_en_vivo(db, *otro, avisador_);
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// The pump thread

void bombear(despacho::App& app, const std::optional<fs::path>& script) {
  const auto carpeta = tl::data_dir() / "canal";
  if (!script) {
    // Without the script there is never a channel: the state stays for the interface and the exit path.
    armar(canal::Canal::en(carpeta, {})).marcar("sin sidecar");
    return;
  }
  Bombeo& b = armar(canal::Canal::en(carpeta, *script));
  // The notifier and the worker live on this thread's stack and the live thread uses them through
  // references; that holds because the loop below is never told to stop.
  Contado avisador(aviso::AvisadorVentana(app), b.avisos);
  TrabajoDeLaApp trabajo(b, app, avisador);
  ritmo([] { return true; }, trabajo);
}

void arrancar(despacho::App& app) {
  // The script is searched for on the new thread, not the caller's. Being detached, the thread is
  // never joined: at exit `parar` stops the child, not this loop.
  std::thread([&app] { bombear(app, sidecar_absoluto()); }).detach();
}

}  // namespace bombeo
