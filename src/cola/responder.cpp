/*
 * Turns one burst into a settled reply or a hand-over to a person. correr checks that the turn may
 * run, loads its context and tries the hand-over conditions; componer fits the prompt and runs the
 * engine; terminar records the run and decides; enviar completes the text and settles it. The
 * steps share the members of a single Turno, so order matters: ahora_, seq_, filas_ and turno_
 * must be filled before anything hands over or sends. The control version is checked again before
 * the engine runs and before a booking. An error ends the turn and is returned as text.
 */
#include "src/cola/responder.h"

#include <optional>

#include "base/utf8.h"
#include "src/canal/inbound.h"
#include "src/cola/asentar.h"
#include "src/cola/composicion.h"
#include "src/cola/cupo.h"
#include "src/cola/derivar.h"
#include "src/cola/desenlace.h"
#include "src/cola/reclamo.h"
#include "src/cola/textos.h"
#include "src/cola/turno.h"
#include "src/documentos/biblioteca.h"
#include "src/handoff/mensaje.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"
#include "src/respuesta/armado.h"
#include "src/respuesta/cerebro.h"
#include "src/respuesta/citas.h"
#include "src/respuesta/eco.h"
#include "src/respuesta/episodio.h"
#include "src/respuesta/lectura.h"
#include "src/respuesta/material.h"
#include "src/respuesta/pasadas.h"
#include "src/respuesta/reglas.h"
#include "src/respuesta/revision_final.h"

namespace cola {

namespace {

using Resultado = std::expected<std::string, std::string>;

Resultado falla(std::string_view texto) { return std::unexpected(std::string(texto)); }

// Everything one turn prepared, shared by its finishing steps.
class Turno {
 public:
  // Only references are kept, so the environment, burst and pieces must outlive the object. The
  // complementos pointer is dereferenced here and must not be null.
  Turno(const Entorno& e, const std::vector<orden::Turno>& rafaga, const Piezas& piezas)
      : e_(e), rafaga_(rafaga), piezas_(piezas), c_(*piezas.complementos), p_(e.tarea.pedido) {}

  Resultado correr() {
    const auto ahora = salida::reloj_mas(e_.db, "now", 0);
    if (!ahora) return falla(ahora.error());
    // Read once and reused by the later steps, so the records of a turn share one time however
    // long the engine takes.
    ahora_ = *ahora;

    const auto puede = motor::usable(e_.db, e_.motor.cli, ahora_);
    if (!puede) return falla(puede.error());
    if (!*puede) return falla(MOTOR_NO_USABLE);
    if (cancelada()) return falla(textos::GENERACION_CANCELADA);
    const auto v = orden::vigencia(e_.db, p_.conversacion_id);
    if (!v) return falla(v.error());
    if (!v->automatic) return falla(textos::DEJO_DE_SER_AUTOMATICA);
    // The version the turn starts under. Later checks compare against this value, so control that
    // changed in between stops the turn even if the conversation is automatic again under a new
    // version.
    seq_ = v->automatic_seq;
    if (inbound::sin_conversacion(p_.remote_jid)) return falla(textos::SIN_INSTRUCCIONES);
    // Asked after the other refusals, so a turn that one of them stops never reaches the quota.
    if (!admitir_contacto(p_.agente_id, p_.remote_jid)) return falla(CUPO_AGOTADO);

    auto persona = persona::cargar(e_.db, p_.agente_id, p_.conversacion_id, ahora_);
    if (!persona) return falla(persona.error());
    co_.persona = std::move(*persona);
    const auto ruta = motor::ubicar(e_.motor.programa, e_.motor.home, e_.motor.path);
    if (!ruta) return falla("no se encontró el ejecutable de " + e_.motor.programa);
    ruta_ = *ruta;

    if (auto cond = derivacion::leer(e_.db, p_.agente_id)) {
      co_.condiciones = std::move(*cond);
    } else {
      // An unreadable hand-over configuration is logged and the turn goes on without those
      // conditions, unlike the persona or the context, whose errors end it.
      bitacora::evento(bitacora::Nivel::Aviso, "derivacion_config_ilegible",
                       {{"motivo", bitacora::Texto{cond.error()}}});
    }

    co_.mensaje = mensaje_de(rafaga_);
    co_.nuevo = agente_nuevo::modo();
    topes_ = co_.nuevo ? presupuesto::TOPES_MODO_NUEVO : presupuesto::TOPES_MODO_ANTERIOR;
    auto contexto = presupuesto::leer_con_consulta(e_.db, p_.agente_id, p_.conversacion_id, co_.persona.name, topes_,
                                                   ahora_, co_.mensaje, c_.vector_de_consulta(co_.mensaje));
    if (!contexto) return falla(contexto.error());
    contexto_ = std::move(*contexto);
    // From here on the history is read from co_, since this member is left moved-from.
    co_.historial = std::move(contexto_.historial);

    filas_ = filas_de(rafaga_);
    auto turno = turno_para(e_.db, p_.agente_id, p_.conversacion_id, filas_, seq_);
    if (!turno) return falla(turno.error());
    turno_ = std::move(*turno);
    // Documents alone are enough to answer from; only an agent with neither instructions nor
    // documents is handed over.
    if (!persona::tiene_algo_que_decir(co_.persona) && contexto_.documentos.empty()) return sin_instrucciones();

    co_.oraculo = oraculo(e_.motor, ruta_, e_.tarea.cancelada, piezas_.generar);
    // A value here means the hand-over was attempted, and its outcome, error included, is the
    // turn's result. Nothing means the turn goes on to compose.
    if (auto r = condiciones()) return *r;
    return componer();
  }

 private:
  // The flag is optional: without one the turn counts as not cancelled.
  bool cancelada() const { return e_.tarea.cancelada && e_.tarea.cancelada->load(); }

  std::optional<agente_nuevo::Cerebro> sin_redaccion(std::string_view estado) const {
    // Only the new mode carries a Cerebro, so in the other mode a hand-over goes without one.
    if (!co_.nuevo) return std::nullopt;
    return agente_nuevo::Cerebro::sin_redaccion(estado);
  }

  Resultado derivar_(std::string_view origen, std::string_view motivo, const handoff::Atribucion& atribucion,
                     bool avisar, std::string_view texto_agente, const std::optional<agente_nuevo::Cerebro>& cerebro) {
    return derivar(e_.db, e_.tarea, turno_, filas_, seq_, ahora_, origen, motivo, atribucion, avisar, texto_agente,
                   cerebro);
  }

  Resultado sin_instrucciones() {
    bitacora::evento(
        bitacora::Nivel::Aviso, "agente_sin_instrucciones_no_contesta",
        {{"agente", bitacora::Texto{p_.agente_id}}, {"conversacion", bitacora::Texto{p_.conversacion_id}}});
    const auto configurado = handoff::mensaje_de_derivacion_para(e_.db, p_.agente_id, "whatsapp");
    // A failed read, an unset message and a blank one are treated alike: the default notice is
    // supplied. When a message is configured, an empty text is passed instead.
    const bool vacio = !configurado || utf8::recortar(*configurado).empty();
    return derivar_("agente", "el agente no tiene instrucciones ni documentos: la conversación pasa a una persona", {},
                    true, vacio ? AVISO_POR_OMISION : std::string_view(), sin_redaccion(""));
  }

  // The business's hand-over conditions: a hand-over when they are met, otherwise the state for the record.
  std::optional<Resultado> condiciones() {
    const auto veredicto = co_.clasificar();
    if (!veredicto) return std::nullopt;
    bitacora::evento(bitacora::Nivel::Info, "derivacion_condiciones",
                     {{"asignar", bitacora::Logico{veredicto->asignar_agente}},
                      {"tipo", bitacora::Texto{veredicto->tipo_condicion}},
                      {"gate", bitacora::Texto{veredicto->gate}}});
    if (!veredicto->asignar_agente) return std::nullopt;
    return derivar_("condiciones", motivo_de(*veredicto),
                    handoff::Atribucion{veredicto->tipo_condicion, veredicto->evidencia}, true, "",
                    sin_redaccion("aplicada"));
  }

  // A store failure counts as no longer in force, since the callback that uses this can only
  // answer yes or no. The direct checks in componer and enviar report that error instead.
  bool vigente_ahora() {
    if (cancelada()) return false;
    const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
    return v && *v;
  }

  Resultado componer() {
    // The rules must be in the persona before preparar and the prompt fitting receive it.
    co_.persona.reglas = reglas_config::bloque_para_prompt(e_.db, p_.agente_id);
    c_.preparar(e_.db, e_.tarea, ahora_, co_.persona);

    std::vector<std::string> textos;
    for (const auto& t : rafaga_) {
      if (t.texto) textos.push_back(*t.texto);
    }
    // The callback captures this object, so it can be called only while the Turno is alive.
    auto tienda = c_.tienda(
        e_.tarea, turno_, textos, co_.historial, [this] { return vigente_ahora(); }, false, co_.oraculo, co_.persona);
    if (!tienda) return falla(tienda.error());
    co_.tienda = std::move(*tienda);

    biblioteca::DelAlmacen libros(e_.db);
    co_.leer(libros, p_.agente_id);
    co_.trozos = lectura::combinar(co_.aporte, contexto_.documentos);

    // Control may have changed since correr read it; checking here avoids an engine run for a
    // conversation that a person has taken.
    const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
    if (!v) return falla(v.error());
    if (!*v) return falla(textos::DEJO_DE_SER_AUTOMATICA);

    std::vector<presupuesto::EnRafaga> en_rafaga;
    for (std::size_t i = 0; i < rafaga_.size(); ++i) {
      // Places count from 1, as ordenar numbers them.
      en_rafaga.push_back({i + 1, rafaga_[i].payload, rafaga_[i].texto});
    }
    const presupuesto::Entrada entrada{co_.persona, co_.historial, co_.trozos, en_rafaga, contexto_.resumen};
    co_.armado = presupuesto::ajustar_desde(entrada, topes_, presupuesto::Peldano::completo);

    std::optional<aislado::Generacion> corrida;
    // Each pass runs the engine once. Another pass needs a run that did not finish, output that
    // desbordo recognises and a further step from siguiente; otherwise the run is kept, good or
    // bad, and terminar judges it.
    for (;;) {
      // Refitting replaces co_.armado whole, so the notes and the prompt are made again on each
      // pass.
      presupuesto::anotar(co_.armado, e_.motor.cli);
      episodio::anotar_sombra(co_.armado);
      co_.prompt = agente_nuevo::prompt_final(co_.nuevo, co_.armado.texto);
      auto g = piezas_.generar(e_.motor.programa, ruta_, co_.prompt, {}, e_.motor.techo_ms, e_.motor.home,
                               e_.tarea.cancelada);
      if (!g) return falla(g.error());
      const auto& s = g->salida;
      // Status 0 without an error is a finished run. One marked abortado or agotado counts as
      // finished too, so it is not repeated with a smaller prompt.
      const bool terminada = (s.status && *s.status == 0 && !s.error) || s.abortado || s.agotado;
      if (!terminada && presupuesto::desbordo(s.stdout_, s.stderr_)) {
        if (const auto abajo = presupuesto::siguiente(co_.armado.peldano)) {
          // Fitted again from the full entrada, not from the text that was already cut.
          co_.armado = presupuesto::ajustar_desde(entrada, topes_, *abajo);
          continue;
        }
      }
      corrida = std::move(*g);
      break;
    }
    return terminar(*corrida);
  }

  Resultado terminar(const aislado::Generacion& g) {
    // Comes before the text is looked at: when it returns an error, nothing the run wrote is used.
    if (auto r = registrar_corrida(e_.db, e_.motor, g, ahora_, textos::GENERACION_CANCELADA); !r)
      return falla(r.error());

    auto marcas = co_.separar(c_, g.texto);
    // Judged on what is left once the marks are separated, not on the raw output.
    if (utf8::recortar(marcas.texto).empty()) {
      // The engine is recorded as unusable for giving no text. If that record fails too, it is
      // only logged, and the turn still ends with SIN_TEXTO.
      if (auto r = motor::registrar_fallo_real(e_.db, e_.motor.cli, motor::Estado::inservible, SIN_TEXTO, ahora_); !r) {
        bitacora::evento(bitacora::Nivel::Aviso, "motor_fallo_no_registrado", {{"motivo", bitacora::Texto{r.error()}}});
      }
      return falla(SIN_TEXTO);
    }
    registrar_respuesta(e_.db, e_.motor.cli, ahora_);

    std::vector<std::string> internos{p_.remote_jid, p_.agente_id, p_.conversacion_id, turno_};
    internos.insert(internos.end(), filas_.begin(), filas_.end());
    const auto terminado = co_.pulir(marcas.texto, internos, e_.motor.cli);
    if (!terminado) return falla(terminado.error());

    std::vector<std::string> del_cliente;
    for (const auto& t : rafaga_) {
      if (t.texto) del_cliente.push_back(*t.texto);
    }
    std::optional<std::string> resumen;
    if (contexto_.resumen) resumen = contexto_.resumen->resumen;
    const auto [decision, cerebro] = co_.decidir(*terminado, co_.citables(del_cliente, resumen));
    // A hand-over takes precedence: the requests and files separated from the reply are then left
    // unused.
    if (decision.derivacion) {
      const auto& d = *decision.derivacion;
      return derivar_(d.origen, d.motivo, {}, d.avisar, d.texto_agente, cerebro);
    }
    return enviar(decision.texto, std::move(marcas.pedidos), marcas.archivos, cerebro);
  }

  Resultado enviar(const std::string& revisado, std::vector<habilidades::Pedido> pedidos,
                   const std::vector<std::string>& archivos, const std::optional<agente_nuevo::Cerebro>& cerebro) {
    std::string texto = c_.texto_final(revisado, co_.tienda);
    const auto reservas = c_.separar_reservas(pedidos);
    Agenda* agenda = c_.agenda();
    // Without an agenda no booking is attempted and no line is added.
    if (!reservas.empty() && agenda != nullptr) {
      // Checked again because the engine run lies between the last check and this point, and a
      // booking should not be made for a conversation that is no longer automatic.
      const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
      if (!v) return falla(v.error());
      if (!*v) return falla(textos::DEJO_DE_SER_AUTOMATICA);
      // Only a reply's first booking is made; the others are the model repeating itself.
      const std::string linea = agenda->reservar(p_.agente_id, p_.conversacion_id, turno_, reservas.front(), ahora_);
      // Trailing blanks go first so that one empty line separates the two parts: "Listo. " becomes
      // "Listo.", two line breaks and the booking line.
      texto = std::string(utf8::sin_blancos_al_final(texto)) + "\n\n" + linea;
    }
    // Runs after the booking line is added, so it receives the text with that line; when it
    // returns nothing, the text stays as it was.
    if (auto con_enlace = c_.con_enlace(e_.tarea, texto, pedidos)) texto = std::move(*con_enlace);
    // Prepared before the reply is settled, so a failure here leaves no reply settled without its
    // files.
    auto copias = c_.preparar_archivos(e_.db, e_.tarea, archivos);
    if (!copias) return falla(copias.error());

    std::optional<nlohmann::ordered_json> metadata;
    if (cerebro) metadata = cerebro->a_metadata();
    // Carries the rows and the control version the turn started with, not values read again now.
    const Foto foto{p_.remote_jid, filas_, seq_};
    const auto asentado = asentar_con_archivos(e_.db, p_.agente_id, p_.conversacion_id, texto, turno_, ahora_, foto,
                                               metadata, *copias, pedidos, c_.disco());
    if (!asentado) return falla(asentado.error());
    return turno_;
  }

  const Entorno& e_;
  const std::vector<orden::Turno>& rafaga_;
  const Piezas& piezas_;
  Complementos& c_;
  const Pedido& p_;

  Composicion co_;
  std::string ahora_;
  std::int64_t seq_ = 0;
  std::string ruta_;
  presupuesto::Topes topes_ = presupuesto::TOPES_MODO_NUEVO;
  presupuesto::DelContexto contexto_;  // its history is moved into the composition
  std::vector<std::string> filas_;
  std::string turno_;
};

}  // namespace

std::expected<std::string, std::string> responder_con(const Entorno& entorno, const std::vector<orden::Turno>& rafaga,
                                                      const Piezas& piezas) {
  // One object per call: its members hold the state of a single turn and are not reset for
  // another.
  Turno turno(entorno, rafaga, piezas);
  return turno.correr();
}

std::expected<std::string, std::string> responder(const Entorno& entorno, const std::vector<orden::Turno>& rafaga) {
  // The default pieces are built on the first call and shared by later ones; the language makes
  // that initialisation safe across threads, but not the use of what they point to.
  static const Piezas piezas;
  return responder_con(entorno, rafaga, piezas);
}

}  // namespace cola
