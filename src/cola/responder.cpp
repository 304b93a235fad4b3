#include "src/cola/responder.h"

#include <optional>

#include "base/utf8.h"
#include "src/canal/inbound.h"
#include "src/cola/asentar.h"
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
  Turno(const Entorno& e, const std::vector<orden::Turno>& rafaga, const Piezas& piezas)
      : e_(e), rafaga_(rafaga), piezas_(piezas), c_(*piezas.complementos), p_(e.tarea.pedido) {}

  Resultado correr() {
    const auto ahora = salida::reloj_mas(e_.db, "now", 0);
    if (!ahora) return falla(ahora.error());
    ahora_ = *ahora;

    const auto puede = motor::usable(e_.db, e_.motor.cli, ahora_);
    if (!puede) return falla(puede.error());
    if (!*puede) return falla(MOTOR_NO_USABLE);
    if (cancelada()) return falla(textos::GENERACION_CANCELADA);
    const auto v = orden::vigencia(e_.db, p_.conversacion_id);
    if (!v) return falla(v.error());
    if (!v->automatic) return falla(textos::DEJO_DE_SER_AUTOMATICA);
    seq_ = v->automatic_seq;
    if (inbound::sin_conversacion(p_.remote_jid)) return falla(textos::SIN_INSTRUCCIONES);
    if (!admitir_contacto(p_.agente_id, p_.remote_jid)) return falla(CUPO_AGOTADO);

    auto persona = persona::cargar(e_.db, p_.agente_id, p_.conversacion_id, ahora_);
    if (!persona) return falla(persona.error());
    persona_ = std::move(*persona);
    const auto ruta = motor::ubicar(e_.motor.programa, e_.motor.home, e_.motor.path);
    if (!ruta) return falla("no se encontró el ejecutable de " + e_.motor.programa);
    ruta_ = *ruta;

    if (auto cond = derivacion::leer(e_.db, p_.agente_id)) {
      condiciones_ = std::move(*cond);
    } else {
      bitacora::evento(bitacora::Nivel::Aviso, "derivacion_config_ilegible",
                       {{"motivo", bitacora::Texto{cond.error()}}});
    }

    mensaje_ = mensaje_de(rafaga_);
    nuevo_ = agente_nuevo::modo();
    topes_ = nuevo_ ? presupuesto::TOPES_MODO_NUEVO : presupuesto::TOPES_MODO_ANTERIOR;
    auto contexto = presupuesto::leer_con_consulta(e_.db, p_.agente_id, p_.conversacion_id, persona_.name, topes_,
                                                   ahora_, c_.vector_de_consulta(mensaje_));
    if (!contexto) return falla(contexto.error());
    contexto_ = std::move(*contexto);

    filas_ = filas_de(rafaga_);
    auto turno = turno_para(e_.db, p_.agente_id, p_.conversacion_id, filas_, seq_);
    if (!turno) return falla(turno.error());
    turno_ = std::move(*turno);
    if (!persona::tiene_algo_que_decir(persona_) && contexto_.documentos.empty()) return sin_instrucciones();

    oraculo_ = oraculo(e_.motor, ruta_, e_.tarea.cancelada, piezas_.generar);
    if (auto r = condiciones()) return *r;
    return componer();
  }

 private:
  bool cancelada() const { return e_.tarea.cancelada && e_.tarea.cancelada->load(); }

  std::optional<agente_nuevo::Cerebro> sin_redaccion(std::string_view estado) const {
    if (!nuevo_) return std::nullopt;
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
    const bool vacio = !configurado || utf8::recortar(*configurado).empty();
    return derivar_("agente", "el agente no tiene instrucciones ni documentos: la conversación pasa a una persona", {},
                    true, vacio ? AVISO_POR_OMISION : std::string_view(), sin_redaccion(""));
  }

  // The business's hand-over conditions: a hand-over when they are met, otherwise the state for the record.
  std::optional<Resultado> condiciones() {
    if (utf8::recortar(condiciones_.conditions).empty()) return std::nullopt;
    const auto veredicto =
        derivacion::clasificar_con(oraculo_, condiciones_.conditions, contexto_.historial, persona_.name, mensaje_);
    if (!veredicto) {
      estado_condiciones_ = "fallo";
      return std::nullopt;
    }
    bitacora::evento(bitacora::Nivel::Info, "derivacion_condiciones",
                     {{"asignar", bitacora::Logico{veredicto->asignar_agente}},
                      {"tipo", bitacora::Texto{veredicto->tipo_condicion}},
                      {"gate", bitacora::Texto{veredicto->gate}}});
    if (veredicto->asignar_agente) {
      const std::string motivo =
          veredicto->motivo.empty() ? "se cumplió una condición de traspaso del negocio" : veredicto->motivo;
      return derivar_("condiciones", motivo, handoff::Atribucion{veredicto->tipo_condicion, veredicto->evidencia}, true,
                      "", sin_redaccion("aplicada"));
    }
    if (veredicto->queja_en_curso && !veredicto->datos_pendientes.empty()) {
      persona_.complemento = derivacion::hint_de_queja(veredicto->datos_pendientes);
      estado_condiciones_ = "en_curso";
    } else {
      estado_condiciones_ = "sin_coincidencia";
    }
    return std::nullopt;
  }

  bool vigente_ahora() {
    if (cancelada()) return false;
    const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
    return v && *v;
  }

  Resultado componer() {
    persona_.reglas = reglas_config::bloque_para_prompt(e_.db, p_.agente_id);
    c_.preparar(e_.db, e_.tarea, ahora_, persona_);

    std::vector<std::string> textos;
    for (const auto& t : rafaga_) {
      if (t.texto) textos.push_back(*t.texto);
    }
    auto tienda = c_.tienda(
        e_.tarea, turno_, textos, contexto_.historial, [this] { return vigente_ahora(); }, oraculo_, persona_);
    if (!tienda) return falla(tienda.error());
    tienda_ = std::move(*tienda);

    biblioteca::DelAlmacen libros(e_.db);
    material_ = agente_nuevo::material(nuevo_, libros, p_.agente_id, persona_);
    for (const auto& m : tienda_.material) material_.sustituir(m);
    aporte_ = agente_nuevo::aporte(nuevo_, libros, p_.agente_id, mensaje_, material_, oraculo_);
    trozos_ = lectura::combinar(aporte_, contexto_.documentos);

    const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
    if (!v) return falla(v.error());
    if (!*v) return falla(textos::DEJO_DE_SER_AUTOMATICA);

    std::vector<presupuesto::EnRafaga> en_rafaga;
    for (std::size_t i = 0; i < rafaga_.size(); ++i) {
      en_rafaga.push_back({i + 1, rafaga_[i].payload, rafaga_[i].texto});
    }
    const presupuesto::Entrada entrada{persona_, contexto_.historial, trozos_, en_rafaga, contexto_.resumen};
    armado_ = presupuesto::ajustar_desde(entrada, topes_, presupuesto::Peldano::completo);

    std::optional<aislado::Generacion> corrida;
    for (;;) {
      presupuesto::anotar(armado_, e_.motor.cli);
      episodio::anotar_sombra(armado_);
      prompt_ = agente_nuevo::prompt_final(nuevo_, armado_.texto);
      auto g =
          piezas_.generar(e_.motor.programa, ruta_, prompt_, {}, e_.motor.techo_ms, e_.motor.home, e_.tarea.cancelada);
      if (!g) return falla(g.error());
      const auto& s = g->salida;
      const bool terminada = (s.status && *s.status == 0 && !s.error) || s.abortado || s.agotado;
      if (!terminada && presupuesto::desbordo(s.stdout_, s.stderr_)) {
        if (const auto abajo = presupuesto::siguiente(armado_.peldano)) {
          armado_ = presupuesto::ajustar_desde(entrada, topes_, *abajo);
          continue;
        }
      }
      corrida = std::move(*g);
      break;
    }
    return terminar(*corrida);
  }

  Resultado terminar(const aislado::Generacion& g) {
    if (g.salida.abortado) return falla(textos::GENERACION_CANCELADA);
    const auto clase = motor::registrar_generacion(e_.db, e_.motor.cli, e_.motor.programa, g.salida, g.texto, ahora_);
    if (clase.estado != motor::Estado::disponible) return falla(clase.detalle);

    auto [sin_habilidades, pedidos] = c_.separar_habilidades(utf8::recortar(g.texto));
    if (tienda_.flujo) std::erase_if(pedidos, [](const auto& p) { return p.clave == "ecommerce"; });
    entrega_ = agente_nuevo::separar(nuevo_, sin_habilidades);
    auto [texto, archivos] = c_.separar_archivos(entrega_.texto);

    if (utf8::recortar(texto).empty()) {
      if (auto r = motor::registrar_fallo_real(e_.db, e_.motor.cli, motor::Estado::inservible, SIN_TEXTO, ahora_); !r) {
        bitacora::evento(bitacora::Nivel::Aviso, "motor_fallo_no_registrado", {{"motivo", bitacora::Texto{r.error()}}});
      }
      return falla(SIN_TEXTO);
    }
    if (auto r = motor::registrar_respuesta_real(e_.db, e_.motor.cli, ahora_); !r) {
      bitacora::evento(bitacora::Nivel::Aviso, "motor_respuesta_no_registrada",
                       {{"motivo", bitacora::Texto{r.error()}}});
    }

    std::vector<std::string> internos{p_.remote_jid, p_.agente_id, p_.conversacion_id, turno_};
    internos.insert(internos.end(), filas_.begin(), filas_.end());
    auto censurado = persona::censurar(texto, persona_.name, internos);
    if (!censurado.clases.empty()) persona::anotar(censurado.clases, e_.motor.cli);
    if (utf8::recortar(censurado.texto).empty()) return falla(SIN_TEXTO);
    const std::string terminado = persona::terminar_respuesta(censurado.texto, persona_);

    std::vector<std::string> pasajes;
    for (const auto& t : trozos_) pasajes.push_back(t.texto);
    auto fuente = revision_final::fuente_de(persona_, pasajes);
    if (tienda_.datos) {
      fuente.textos.push_back(*tienda_.datos);
      fuente.tienda = tienda_.datos;
    }
    const std::vector<std::string> citables = citables_del_turno();
    const auto decision = decidir_desenlace(
        terminado, condiciones_.check_response, oraculo_, mensaje_, contexto_.historial, persona_.name,
        [&](std::string_view t) { return agente_nuevo::revisar(nuevo_, t, fuente, entrega_.citas, material_); },
        [&](std::string_view t) { return revision_final::eco_del_prompt(t, prompt_, citables); });

    std::optional<agente_nuevo::Cerebro> cerebro;
    if (nuevo_) {
      cerebro = agente_nuevo::cerebro(entrega_.citas, material_, aporte_, trozos_, armado_.texto,
                                      agente_nuevo::cuenta_de(armado_), decision.acciones, estado_condiciones_,
                                      persona_.customer_journey);
    }
    if (decision.derivacion) {
      const auto& d = *decision.derivacion;
      return derivar_(d.origen, d.motivo, {}, d.avisar, d.texto_agente, cerebro);
    }
    return enviar(decision.texto, std::move(pedidos), archivos, cerebro);
  }

  // What the prompt carries for the model to use and a reply may quote: the customer's messages, the history and
  // its summary, the greeting, the knowledge blocks, the documents and the shop's data, and the episode block.
  // Everything else in it (the fixed sections, the persona, the business's instructions) is not to be repeated.
  std::vector<std::string> citables_del_turno() const {
    std::vector<std::string> c;
    for (const auto& t : rafaga_) {
      if (t.texto) c.push_back(*t.texto);
    }
    for (const auto& m : contexto_.historial) c.push_back(m.content);
    if (contexto_.resumen) c.push_back(contexto_.resumen->resumen);
    c.push_back(persona_.greeting);
    for (const auto& b : persona_.bloques) c.push_back(b.content);
    for (const auto& t : trozos_) c.push_back(t.texto);
    if (tienda_.datos) c.push_back(*tienda_.datos);
    c.push_back(armado_.bloque);
    return c;
  }

  Resultado enviar(const std::string& revisado, std::vector<habilidades::Pedido> pedidos,
                   const std::vector<std::string>& archivos, const std::optional<agente_nuevo::Cerebro>& cerebro) {
    std::string texto = c_.texto_final(revisado, tienda_);
    const auto reservas = c_.separar_reservas(pedidos);
    Agenda* agenda = c_.agenda();
    if (!reservas.empty() && agenda != nullptr) {
      const auto v = orden::vigente(e_.db, p_.conversacion_id, seq_);
      if (!v) return falla(v.error());
      if (!*v) return falla(textos::DEJO_DE_SER_AUTOMATICA);
      // Only a reply's first booking is made; the others are the model repeating itself.
      const std::string linea = agenda->reservar(p_.agente_id, p_.conversacion_id, turno_, reservas.front(), ahora_);
      texto = std::string(utf8::sin_blancos_al_final(texto)) + "\n\n" + linea;
    }
    if (auto con_enlace = c_.con_enlace(e_.tarea, texto, pedidos)) texto = std::move(*con_enlace);
    auto copias = c_.preparar_archivos(e_.db, e_.tarea, archivos);
    if (!copias) return falla(copias.error());

    std::optional<nlohmann::ordered_json> metadata;
    if (cerebro) metadata = cerebro->a_metadata();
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

  std::string ahora_;
  std::int64_t seq_ = 0;
  std::string ruta_;
  persona::Persona persona_;
  derivacion::Condiciones condiciones_;
  std::string estado_condiciones_;
  std::string mensaje_;
  bool nuevo_ = true;
  presupuesto::Topes topes_ = presupuesto::TOPES_MODO_NUEVO;
  presupuesto::DelContexto contexto_;
  std::vector<std::string> filas_;
  std::string turno_;
  derivacion::Motor oraculo_;
  TurnoTienda tienda_;
  agente_nuevo::Material material_;
  lectura::Aporte aporte_;
  std::vector<presupuesto::Trozo> trozos_;
  presupuesto::Armado armado_;
  std::string prompt_;
  agente_nuevo::Entrega entrega_;
};

}  // namespace

std::expected<std::string, std::string> responder_con(const Entorno& entorno, const std::vector<orden::Turno>& rafaga,
                                                      const Piezas& piezas) {
  Turno turno(entorno, rafaga, piezas);
  return turno.correr();
}

std::expected<std::string, std::string> responder(const Entorno& entorno, const std::vector<orden::Turno>& rafaga) {
  static const Piezas piezas;
  return responder_con(entorno, rafaga, piezas);
}

}  // namespace cola
