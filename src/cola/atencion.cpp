#include "src/cola/atencion.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "src/cola/reclamo.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "src/nucleo/bitacora.h"

namespace orden {

namespace {

std::uint64_t desde(std::uint64_t t, std::uint64_t antes) { return t > antes ? t - antes : 0; }

// How one pass ended: the task's end (a summary or an error) or a start-over.
struct Fin {
  std::optional<std::expected<void, std::string>> fin;  // empty: start over
  static Fin empezar_de_nuevo() { return {}; }
  static Fin listo() { return {std::expected<void, std::string>{}}; }
  static Fin error(std::string texto) { return {std::expected<void, std::string>(std::unexpect, std::move(texto))}; }
};

class Pasada {
 public:
  Pasada(tl_db::DbOwner& db, Reloj& reloj, Cancelaciones& cancel, const Conversacion& c, const std::string& dueno,
         const std::string& ahora, Atencion& a)
      : db_(db), reloj_(reloj), cancel_(cancel), c_(c), dueno_(dueno), ahora_(ahora), a_(a) {}

  Fin correr(const cola::Entorno& entorno, const cola::Responder& responder) {
    const auto reclamo = reclamar(db_, c_.conversacion_id, dueno_, ahora_);
    if (!reclamo) return Fin::error(reclamo.error());
    if (!*reclamo) {
      // Whoever holds it sees the flag once its reply is settled; this task is dropped.
      cancel_.senalar(c_.conversacion_id);
      return Fin::listo();
    }
    a_.reclamada = true;
    guarda_.emplace(db_, **reclamo);

    const auto inicial = rafaga(db_, c_.agente_id, c_.remote_jid);
    if (!inicial) return Fin::error(inicial.error());
    if (inicial->empty()) return soltando(Fin::listo());
    const auto v = vigencia(db_, c_.conversacion_id);
    if (!v) return Fin::error(v.error());
    const std::int64_t version = v->automatic_seq;
    const auto observado = silencio_ya_observado(db_, c_.agente_id, c_.remote_jid, ahora_);
    if (!observado) return Fin::error(observado.error());

    if (auto fallo = esperar_silencio(inicial->size(), *observado)) return *fallo;

    const auto rafaga_ = rafaga(db_, c_.agente_id, c_.remote_jid);
    if (!rafaga_) return Fin::error(rafaga_.error());
    a_.rondas.push_back({tope_, rafaga_->size()});

    if (auto fin = si_ya_no_es_automatica(version)) return *fin;

    const auto cubre = responder(entorno, *rafaga_);
    if (!cubre) {
      const std::string& texto = cubre.error();
      if (texto == cola::textos::RAFAGA_CRECIO) {
        ++a_.rehechas;
        cancel_.limpiar(c_.conversacion_id);
        return soltando(Fin::empezar_de_nuevo());
      }
      if (texto == cola::textos::DEJO_DE_SER_AUTOMATICA) {
        a_.dejo_de_ser_automatica = true;
        cancel_.limpiar(c_.conversacion_id);
        return soltando(Fin::listo());
      }
      if (texto == cola::textos::DUENO_CONTESTO) return cubierta_por_el_dueno(*rafaga_);
      if (texto == cola::textos::SIN_INSTRUCCIONES) {
        cancel_.limpiar(c_.conversacion_id);
        return soltando(Fin::listo());
      }
      // The flag stays: whoever set it still wants this conversation's work stopped.
      return soltando(Fin::error(texto));
    }

    const auto respondidos = cola::filas_de(*rafaga_);
    if (auto fin = si_ya_no_es_automatica(version, respondidos, *cubre)) return *fin;

    if (cancel_.cancelado(c_.conversacion_id)) {
      const auto ahora_rafaga = rafaga(db_, c_.agente_id, c_.remote_jid);
      if (!ahora_rafaga) return Fin::error(ahora_rafaga.error());
      if (cola::filas_de(*ahora_rafaga) != respondidos) {
        // The settled reply's events stay uncovered and are answered again together with the new ones.
        ++a_.rehechas;
        cancel_.limpiar(c_.conversacion_id);
        return soltando(Fin::empezar_de_nuevo());
      }
    }

    ++a_.respondidas;
    const auto cambiadas = cubrir(db_, respondidos, *cubre, ahora_);
    if (!cambiadas) return Fin::error(cambiadas.error());
    a_.cubiertas += *cambiadas;
    cancel_.limpiar(c_.conversacion_id);
    if (const Fin soltado = soltando(Fin::listo()); soltado.fin && !*soltado.fin) return soltado;

    if (*cambiadas != respondidos.size()) {
      return Fin::error("cobertura parcial: " + std::to_string(*cambiadas) + " de " +
                        std::to_string(respondidos.size()) + " eventos; alguien más se hizo cargo");
    }
    const auto siguiente = rafaga(db_, c_.agente_id, c_.remote_jid);
    if (!siguiente) return Fin::error(siguiente.error());
    if (siguiente->empty()) return Fin::listo();
    const std::set<std::string> cubiertos(respondidos.begin(), respondidos.end());
    for (const auto& t : *siguiente) {
      if (cubiertos.contains(t.id)) {
        return Fin::error("el drenaje no avanza: el evento " + t.provider_event_id +
                          " ya fue cubierto y sigue en la ráfaga");
      }
    }
    // The customer wrote again while the reply was being made.
    return Fin::empezar_de_nuevo();
  }

 private:
  // Gives the claim back explicitly; a failed release replaces the outcome.
  Fin soltando(Fin fin) {
    guarda_->desarmar();
    const auto r = liberar(db_, c_.conversacion_id, dueno_);
    if (!r) return Fin::error(r.error());
    return fin;
  }

  // The owner answered this burst from the linked phone: the agent stays out of it, and its events are covered so
  // that the pump does not seed them again; the customer's next message makes a burst of its own.
  Fin cubierta_por_el_dueno(const std::vector<Turno>& rafaga_) {
    const auto ids = cola::filas_de(rafaga_);
    const std::string referencia = cola::cobertura_del_dueno(c_.conversacion_id, ids);
    bitacora::evento(bitacora::Nivel::Info, "cola_dueno_contesto",
                     {{"conversacion", bitacora::Texto{c_.conversacion_id}},
                      {"eventos", bitacora::Entero{static_cast<std::int64_t>(ids.size())}},
                      {"causa", bitacora::Texto{std::string(cola::textos::DUENO_CONTESTO)}}});
    const auto cambiadas = cubrir(db_, ids, referencia, ahora_);
    if (!cambiadas) return soltando(Fin::error(cambiadas.error()));
    a_.cubiertas += *cambiadas;
    ++a_.del_dueno;
    cancel_.limpiar(c_.conversacion_id);
    return soltando(Fin::listo());
  }

  // `respondidos` and `cubre`: the burst and what the turn settled for it (a reply, or its own hand-over's notice),
  // which still answer it when a person holds the conversation now: covered, the agent never answers that burst again
  // once the conversation comes back to it.
  std::optional<Fin> si_ya_no_es_automatica(std::int64_t version, const std::vector<std::string>& respondidos = {},
                                            const std::string& cubre = {}) {
    const auto v = vigencia(db_, c_.conversacion_id);
    if (!v) return Fin::error(v.error());
    if (v->automatic && v->automatic_seq == version) return std::nullopt;
    if (!respondidos.empty()) {
      const auto cambiadas = cubrir(db_, respondidos, cubre, ahora_);
      if (!cambiadas) return soltando(Fin::error(cambiadas.error()));
      a_.cubiertas += *cambiadas;
    }
    a_.dejo_de_ser_automatica = true;
    cancel_.limpiar(c_.conversacion_id);
    return soltando(Fin::listo());
  }

  // Waits until the customer has been silent long enough; growth is judged by the number of events only.
  std::optional<Fin> esperar_silencio(std::size_t leidos, std::uint64_t observado) {
    std::size_t b = leidos;
    std::uint64_t c = std::min(observado, SILENCIO_MS);
    const std::uint64_t s = reloj_.ahora_ms();
    std::uint64_t w = s;
    std::uint64_t t = reloj_.ahora_ms();
    std::uint64_t silencio = c + desde(t, w);
    while (silencio < SILENCIO_MS) {
      if (desde(t, s) >= TOPE_ESPERA_MS) {
        tope_ = true;
        break;
      }
      reloj_.dormir(std::min({SILENCIO_MS - silencio, TOPE_ESPERA_MS - desde(t, s), SUENO_MAXIMO_MS}));
      const auto releida = rafaga(db_, c_.agente_id, c_.remote_jid);
      if (!releida) return soltando(Fin::error(releida.error()));
      t = reloj_.ahora_ms();
      if (releida->size() > b) {
        b = releida->size();
        c = 0;
        w = t;
      } else if (c + desde(t, w) >= SILENCIO_MS) {
        break;
      }
      t = reloj_.ahora_ms();
      silencio = c + desde(t, w);
    }
    return std::nullopt;
  }

  tl_db::DbOwner& db_;
  Reloj& reloj_;
  Cancelaciones& cancel_;
  const Conversacion& c_;
  const std::string& dueno_;
  const std::string& ahora_;
  Atencion& a_;
  std::optional<Soltador> guarda_;
  bool tope_ = false;
};

}  // namespace

std::uint64_t RelojReal::ahora_ms() {
  const auto d = std::chrono::steady_clock::now() - inicio_;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void RelojReal::dormir(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::expected<Atencion, std::string> atender(tl_db::DbOwner& db, Reloj& reloj, Cancelaciones& cancel,
                                             const Conversacion& c, const std::string& dueno, const std::string& ahora,
                                             const cola::Entorno& entorno, const cola::Responder& responder) {
  Atencion a;
  for (;;) {
    Pasada pasada(db, reloj, cancel, c, dueno, ahora, a);
    const Fin fin = pasada.correr(entorno, responder);
    if (!fin.fin) continue;
    if (!*fin.fin) return std::unexpected(fin.fin->error());
    return a;
  }
}

}  // namespace orden
