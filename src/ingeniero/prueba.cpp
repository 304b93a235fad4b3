/*
 * Simulates one reply by running the stages of a real one over a made-up history and optional
 * substitute texts. The public entries narrow down to one core, which builds a `BancoDePrueba` and
 * calls `correr` once. That loads the persona, applies channel texts and substitutes, runs the
 * reading pass, and asks whether the hand-over conditions apply. If they do, `derivada` builds the
 * result; otherwise `componer` runs the engine and refines its text, which may still end in a
 * hand-over. The steps share the composition `co_`, so their order matters: later ones read what
 * earlier ones left there.
 */
#include "src/ingeniero/prueba.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.h"
#include "src/canal/fila_canal.h"
#include "src/cola/composicion.h"
#include "src/cola/derivar.h"
#include "src/cola/desenlace.h"
#include "src/cola/responder.h"
#include "src/documentos/biblioteca.h"
#include "src/habilidades/archivos_agente.h"
#include "src/handoff/mensaje.h"
#include "src/motor/motor.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/salida.h"
#include "src/respuesta/armado.h"
#include "src/respuesta/citas.h"
#include "src/respuesta/eco.h"
#include "src/respuesta/fuente.h"
#include "src/respuesta/lectura.h"
#include "src/respuesta/material.h"
#include "src/respuesta/pasadas.h"
#include "src/respuesta/reglas.h"
#include "src/seguimiento/identidad.h"
#include "src/seguimiento/permisos.h"

namespace prueba {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Both limits count decoded characters, not bytes; the second bounds where a piece may start, not
// where it may end.
constexpr std::size_t PIEZA_SUSTITUTA = 8'000;
constexpr std::size_t ULTIMO_INICIO_SUSTITUTO = 28'000;
// Applied to the requests left after filtering: out of six, only the first four are simulated.
constexpr std::size_t HABILIDADES_EN_PRUEBA = 4;

constexpr std::string_view TEXTO_FACEBOOK =
    "Estás contestando por Facebook. Respondé en texto breve y natural para esa red social.";
constexpr std::string_view TEXTO_INSTAGRAM =
    "Estás contestando por Instagram. Respondé en texto breve y natural para esa red social.";

struct CanalDePrueba {
  std::string_view nombre;
  std::string_view texto;
  std::string_view red;    // empty: the text is fixed
  std::string_view lugar;  // the entry of `cm_instructions` under the network
};

// The inbox and comment entries of a network share a fixed text but differ in `lugar`, so each
// picks up its own stored override. Names are matched exactly.
constexpr std::array<CanalDePrueba, 7> CANALES_DE_PRUEBA = {{
    {"web", "Estás contestando en el chat del sitio web. Respondé en texto breve y natural.", "", ""},
    {"tiktok_comment",
     "Estás respondiendo un comentario público de TikTok. Contestá en texto breve, hasta 1200 caracteres. No es un "
     "mensaje privado y no podés enviar adjuntos.",
     "", ""},
    {"linkedin_comment",
     "Estás contestando un comentario público de LinkedIn. Respondé en texto breve y natural, de hasta 1200 "
     "caracteres, sin Markdown. No pidas datos privados en el comentario público. Usá las instrucciones generales "
     "del negocio.",
     "", ""},
    {"facebook", TEXTO_FACEBOOK, "facebook", "inbox"},
    {"facebook_comment", TEXTO_FACEBOOK, "facebook", "comments"},
    {"instagram", TEXTO_INSTAGRAM, "instagram", "inbox"},
    {"instagram_comment", TEXTO_INSTAGRAM, "instagram", "comments"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run. Null means the
// channel isn't listed.
const CanalDePrueba* canal_de_prueba(std::string_view nombre) {
  const auto it = std::ranges::find(CANALES_DE_PRUEBA, nombre, &CanalDePrueba::nombre);
  return it == CANALES_DE_PRUEBA.end() ? nullptr : &*it;
}

// Adds to the context rather than replacing it, with a blank line between the two only when there
// was something before.
void sumar_instrucciones_del_canal(persona::Persona& persona, std::string_view texto) {
  if (!persona.context.empty()) persona.context += "\n\n";
  persona.context += texto;
}

// The text member `clave` of the entry, trimmed, when it is a text that is not blank.
std::optional<std::string> texto_de_la_entrada(const json& entrada, const char* clave) {
  const auto it = entrada.find(clave);
  if (it == entrada.end() || !it->is_string()) return std::nullopt;
  std::string t = utf8::recortar(it->get<std::string>());
  if (t.empty()) return std::nullopt;
  return t;
}

// The channel's instructions: the per-agent overrides of the social channels, then the channel's fixed text.
std::expected<void, std::string> instrucciones_del_canal(tl_db::DbOwner& db, std::string_view agente,
                                                         std::string_view nombre, persona::Persona& persona) {
  // An unlisted channel is not an error: the persona stays as it was loaded.
  const CanalDePrueba* canal = canal_de_prueba(nombre);
  if (canal == nullptr) return {};
  // Only channels with a network have stored overrides, so the others never touch the database
  // here.
  if (!canal->red.empty()) {
    const auto filas = db.select("SELECT cm_instructions FROM dulvo_agente_config WHERE agente_id = ?",
                                 json::array({std::string(agente)}));
    if (!filas) return std::unexpected("instrucciones del canal: " + filas.error());
    // No row and no value both become a JSON null, which fails the string check below and leaves
    // the persona's own texts in place.
    const auto valor = filas->empty() ? json() : filas->front().value("cm_instructions", json());
    if (valor.is_string()) {
      // Parsing with exceptions turned off gives a discarded value for malformed text. That value
      // is not an object, so bad JSON acts like having no overrides.
      const json cm = json::parse(valor.get<std::string>(), nullptr, false);
      const json ninguno;
      // Starts on a null value so that the pointer can be read even when the network or the place
      // is missing.
      const json* entrada = &ninguno;
      // The keys are checked first because `[]` on a constant JSON object must not be used with a
      // missing key.
      if (cm.is_object() && cm.contains(canal->red) && cm[std::string(canal->red)].is_object()) {
        const json& red = cm[std::string(canal->red)];
        if (red.contains(canal->lugar)) entrada = &red[std::string(canal->lugar)];
      }
      // Only the boolean true turns the overrides on; the text "true" or the number 1 does not.
      if (entrada->is_object() && entrada->value("enabled", json()) == json(true)) {
        // Each field is overridden on its own. A missing, non-text or blank one keeps the
        // persona's value, so an entry with only a greeting leaves the context alone.
        if (auto t = texto_de_la_entrada(*entrada, "greeting")) persona.greeting = std::move(*t);
        if (auto t = texto_de_la_entrada(*entrada, "context")) persona.context = std::move(*t);
        if (auto t = texto_de_la_entrada(*entrada, "customer_journey")) persona.customer_journey = std::move(*t);
      }
    }
  }
  // This has to follow the overrides, since an overridden context replaces the whole field and
  // would wipe out the channel's text.
  sumar_instrucciones_del_canal(persona, canal->texto);
  return {};
}

bool es_de_sustituto(const std::vector<Sustituto>& sustitutos, std::string_view documento) {
  return std::ranges::any_of(sustitutos,
                             [&](const Sustituto& s) { return s.campo == "documento" && s.documento == documento; });
}

// `tambien_parcial` decides whether a document read only in part counts as read. Retrieved pieces
// are tested without it and substitutes with it.
bool leido_en_la_lectura(const lectura::Aporte& aporte, std::string_view documento, bool tambien_parcial) {
  const auto en = [&](const std::vector<std::string>& lista) {
    return std::ranges::find(lista, documento) != lista.end();
  };
  return en(aporte.leidos) || (tambien_parcial && en(aporte.parciales));
}

// The document pieces offered to the budget: the reading pass's, the retrieved ones it did not read whole (nor
// substituted), then the substitute documents the reading pass did not read at all, first of all.
std::vector<presupuesto::Trozo> piezas_para_el_presupuesto(const lectura::Aporte& aporte,
                                                           const std::vector<presupuesto::Trozo>& recuperados,
                                                           const std::vector<Sustituto>& sustitutos) {
  std::vector<presupuesto::Trozo> trozos = aporte.trozos;
  for (const auto& t : recuperados) {
    // A document read only in part keeps its retrieved pieces, as they may hold what the reading
    // left out. Stored pieces of a substituted document are dropped, so the old text can't appear
    // beside the new one.
    if (!es_de_sustituto(sustitutos, t.documento) && !leido_en_la_lectura(aporte, t.documento, false))
      trozos.push_back(t);
  }
  for (const auto& s : sustitutos) {
    // The reading pass was given the substitute texts, so a document it read even in part already
    // brought the new text. Each insertion goes to the front, so with two unread substitutes the
    // later one ends up first.
    if (s.campo == "documento" && !leido_en_la_lectura(aporte, s.documento, true)) sustituir_documentos(s, trozos);
  }
  return trozos;
}

// A follow-up request stays only with the customer's word on it: an explicit "no", or any other permission when
// the customer's message is a yes.
void filtrar_seguimiento(std::string_view mensaje, std::vector<habilidades::Pedido>& pedidos) {
  // Worked out once from the customer's message and used for each follow-up request. Requests with
  // another key pass through untouched.
  const bool si = crm_seguimiento::es_un_si(mensaje);
  std::erase_if(pedidos, [&](const habilidades::Pedido& p) {
    if (p.clave != "seguimiento") return false;
    const auto it = std::ranges::find(p.datos, std::string("permiso"), &std::pair<std::string, std::string>::first);
    // A follow-up request that carries no permission at all is dropped, even if the customer's
    // message is a yes.
    if (it == p.datos.end()) return true;
    return !(it->second == "no" || si);
  });
}

// Everything one test prepared, shared by its steps.
class BancoDePrueba {
 public:
  // The arguments are kept as references, so they must outlive the bench. `piezas.complementos` is
  // dereferenced here and must not be null.
  BancoDePrueba(tl_db::DbOwner& db, const cola::Motor& motor, const std::string& agente, const std::string& mensaje,
                const std::vector<TurnoPrueba>& historial, const std::string& canal, const Bandera& cancelada,
                const std::vector<Sustituto>& sustitutos, const std::optional<tienda_nube::Conversacion>& nube,
                const Piezas& piezas)
      : db_(db),
        motor_(motor),
        agente_(agente),
        mensaje_(mensaje),
        turnos_(historial),
        canal_(canal),
        cancelada_(cancelada),
        sustitutos_(sustitutos),
        nube_(nube),
        piezas_(piezas),
        c_(*piezas.complementos),
        conversacion_(conversacion_de(agente)),
        tarea_{{agente, conversacion_, ""}, cancelada} {
    co_.nuevo = agente_nuevo::modo();
    co_.mensaje = mensaje;
  }

  ResultadoPrueba correr() {
    // Cancellation and a blank message are settled before the clock, the engine or the persona is
    // touched.
    if (cancelada()) return std::unexpected(std::string(CANCELADA));
    if (utf8::recortar(mensaje_).empty()) return std::unexpected(std::string(MENSAJE_VACIO));
    // One timestamp is taken for the whole test. The persona, the history, the context reading and
    // the engine's records all use it.
    const auto ahora = salida::reloj_mas(db_, "now", 0);
    if (!ahora) return std::unexpected(ahora.error());
    ahora_ = *ahora;
    const auto ruta = motor::ubicar(motor_.programa, motor_.home, motor_.path);
    if (!ruta) return std::unexpected("no se encontró el ejecutable de " + motor_.programa);
    ruta_ = *ruta;

    auto persona = persona::cargar(db_, agente_, conversacion_, ahora_);
    if (!persona) return std::unexpected(persona.error());
    co_.persona = std::move(*persona);
    // The history exists only in memory, so the loaded persona can't reflect it. One simulated
    // turn by the business is enough to stop treating this as a first contact.
    if (std::ranges::any_of(turnos_, &TurnoPrueba::del_negocio)) co_.persona.primer_contacto = false;
    if (auto r = instrucciones_del_canal(db_, agente_, canal_, co_.persona); !r) return std::unexpected(r.error());
    c_.preparar_en_prueba(db_, agente_, co_.persona);

    // Unreadable conditions don't end the test. The failure is logged and the reply goes on with
    // the conditions `co_` started with.
    if (auto cond = derivacion::leer(db_, agente_)) {
      co_.condiciones = std::move(*cond);
    } else {
      bitacora::evento(bitacora::Nivel::Aviso, "derivacion_config_ilegible",
                       {{"motivo", bitacora::Texto{cond.error()}}});
    }

    // The customer's message is also turned into a query vector, so the retrieved documents relate
    // to this message. They are kept apart in `recuperados_` until the reading pass has run.
    auto contexto =
        presupuesto::leer_con_consulta(db_, agente_, conversacion_, co_.persona.name, presupuesto::TOPES_MODO_NUEVO,
                                       ahora_, mensaje_, c_.vector_de_consulta(mensaje_));
    if (!contexto) return std::unexpected(contexto.error());
    rankeado_ = contexto->rankeado;
    recuperados_ = std::move(contexto->documentos);

    for (std::size_t i = 0; i < turnos_.size(); ++i) {
      // Ids count from 0 and positions from 1: the third turn becomes "prueba-2" with position 3.
      // All turns carry the test's own time, so only the position tells their order.
      co_.historial.push_back({"prueba-" + std::to_string(i), turnos_[i].texto, ahora_,
                               static_cast<std::int64_t>(i + 1), turnos_[i].del_negocio});
    }
    co_.persona.reglas = reglas_config::bloque_para_prompt(db_, agente_);
    std::vector<presupuesto::Trozo> descartados;
    // Substitutes come after the stored persona, channel overrides and conditions, so that they
    // win. Pieces of substitute documents go to a list that is thrown away; the real ones are
    // placed once the reading is done.
    for (const auto& s : sustitutos_) sustituir(s, co_.persona, co_.condiciones.conditions, descartados);

    co_.oraculo = cola::oraculo(motor_, ruta_, cancelada_, piezas_.generar);
    // A test's store turn is prepared here, ahead of the conditions. With a cloud conversation it
    // is put off until they let the reply continue, because that turn has real effects.
    if (!nube_) {
      auto tienda = c_.tienda(
          tarea_, "prueba:" + agente_ + ":" + mensaje_, {mensaje_}, co_.historial, [this] { return !cancelada(); },
          true, co_.oraculo, co_.persona);
      if (!tienda) return std::unexpected(tienda.error());
      co_.tienda = std::move(*tienda);
    }

    biblioteca::DelAlmacen libros(db_);
    // A substitute stands for a document, which the reading passes may search like any other.
    std::vector<agente_nuevo::Entrada> documentos;
    for (const auto& s : sustitutos_) {
      if (s.campo == "documento") documentos.push_back({s.documento, s.texto, true});
    }
    // Fills `co_.aporte`, which the next line needs to decide which retrieved and substitute
    // pieces still have to be added.
    co_.leer(libros, agente_, documentos);
    co_.trozos = piezas_para_el_presupuesto(co_.aporte, recuperados_, sustitutos_);
    // `sustituir` has no branch for this field, so the notice is picked up here. If several are
    // given, the last one wins.
    for (const auto& s : sustitutos_) {
      if (s.campo == "mensaje_traspaso") aviso_propio_ = s.texto;
    }

    turno_ = {presupuesto::EnRafaga{1, json::object(), mensaje_}};
    // Assembled before the conditions are judged because a hand-over returns without composing,
    // and its figures are read from this assembly.
    co_.armado = armar();
    // Must come before the cloud store turn: a conversation that is handed over must not present
    // or order anything.
    if (auto r = condiciones()) return std::move(*r);
    if (nube_) {
      if (auto r = tienda_de_la_nube(); !r) return std::unexpected(r.error());
    }
    return componer();
  }

 private:
  bool cancelada() const { return cancelada_ && cancelada_->load(); }

  // Builds the text from the current persona, history, pieces and turn, with no summary. The
  // result doesn't follow later changes, so it has to be called again once one of them is altered.
  presupuesto::Armado armar() const {
    const std::optional<presupuesto::Resumen> sin_resumen;
    const presupuesto::Entrada entrada{co_.persona, co_.historial, co_.trozos, turno_, sin_resumen};
    return presupuesto::ajustar_desde(entrada, presupuesto::TOPES_MODO_NUEVO, presupuesto::Peldano::completo);
  }

  // The business's hand-over conditions: a result when they hand over, otherwise the state for the record.
  std::optional<ResultadoPrueba> condiciones() {
    const auto veredicto = co_.clasificar();
    // No verdict counts the same as a verdict that doesn't hand over: the test goes on to write a
    // reply.
    if (!veredicto || !veredicto->asignar_agente) return std::nullopt;
    // The hand-over part is attached here, with the type of condition. `derivada` sees that it is
    // present and doesn't replace it with one that lacks the type.
    auto cerebro = agente_nuevo::Cerebro::con_traspaso(agente_nuevo::Cerebro::sin_redaccion("aplicada"), "condiciones",
                                                       MOTIVO_CONDICIONES, veredicto->tipo_condicion);
    return derivada({}, "condiciones", cola::motivo_de(*veredicto), true, "", std::move(cerebro));
  }

  // The cloud conversation's store turn is real: it may present and order, so it runs only while the conversation
  // is still this agent's and automatic, and stops once the request is cancelled.
  std::expected<void, std::string> tienda_de_la_nube() {
    // This task carries the conversation's alias, unlike `tarea_`, which carries the test's own
    // id.
    const cola::Tarea tarea{{agente_, nube_->alias(), ""}, cancelada_};
    auto tienda = c_.tienda(
        tarea, nube_->turno, nube_->tanda, co_.historial,
        [this] { return !cancelada() && tienda_nube::vigente(db_, agente_, *nube_); }, false, co_.oraculo, co_.persona);
    if (!tienda) return std::unexpected(tienda.error());
    co_.tienda = std::move(*tienda);
    // Material from the store turn goes into the composition before `componer` runs, so the
    // reply's later steps work with it.
    for (const auto& m : co_.tienda.material) co_.material.sustituir(m);
    return {};
  }

  ResultadoPrueba componer() {
    archivos_ = archivos_agente::listar(db_, agente_);
    // Adding the agent's files changes the persona, so the assembly made for the conditions is out
    // of date. The pieces and the text are built again before the prompt is taken from them.
    archivos_agente::sumar_al_turno(co_.persona, archivos_);
    co_.trozos = piezas_para_el_presupuesto(co_.aporte, recuperados_, sustitutos_);
    co_.armado = armar();
    co_.prompt = agente_nuevo::prompt_final(co_.nuevo, co_.armado.texto);

    auto g = piezas_.generar(motor_.programa, ruta_, co_.prompt, {}, motor_.techo_ms, motor_.home, cancelada_);
    if (!g) return std::unexpected(g.error());
    // The run is recorded before its text is looked at. An error from this step ends the test,
    // with `CANCELADA` passed as the text for a cancelled run.
    if (auto r = cola::registrar_corrida(db_, motor_, *g, ahora_, CANCELADA); !r) return std::unexpected(r.error());

    auto marcas = co_.separar(c_, g->texto);
    // Runs before the filter so that whatever it does to the requests is then held to the same
    // permission rule.
    crm_seguimiento::completar_negativa(mensaje_, marcas.pedidos);
    filtrar_seguimiento(mensaje_, marcas.pedidos);
    // Checked after the marks are taken out: a reply made up of nothing but marks has no text for
    // the customer and fails here.
    if (utf8::recortar(marcas.texto).empty()) return std::unexpected(std::string(cola::SIN_TEXTO));
    cola::registrar_respuesta(db_, motor_.cli, ahora_);

    const auto terminado = co_.pulir(marcas.texto, {agente_, conversacion_}, std::nullopt);
    if (!terminado) return std::unexpected(terminado.error());
    // The customer's message goes in among the citable texts. The decision may keep the text, trim
    // it or turn the reply into a hand-over.
    auto [decision, cerebro] = co_.decidir(*terminado, co_.citables({mensaje_}, std::nullopt));

    // Gathered before the branch so that a hand-over and a normal reply both report which guards
    // acted.
    std::vector<std::string> recortes;
    for (const auto& a : decision.acciones) recortes.push_back(a.guard);
    if (decision.derivacion) {
      const auto& d = *decision.derivacion;
      return derivada(std::move(recortes), d.origen, d.motivo, d.avisar, d.texto_agente, std::move(cerebro));
    }

    auto& pedidos = marcas.pedidos;
    std::string final = c_.texto_final(decision.texto, co_.tienda);
    if (auto con_enlace = c_.con_enlace(tarea_, final, pedidos)) final = std::move(*con_enlace);
    final = archivos_agente::nota_de_prueba(final, archivos_agente::resolver(marcas.archivos, archivos_));
    // The cut comes after the link step, which therefore sees the full list of requests.
    if (pedidos.size() > HABILIDADES_EN_PRUEBA) pedidos.resize(HABILIDADES_EN_PRUEBA);

    RespuestaPrueba r = figuras();
    r.texto = std::move(final);
    r.recortes = std::move(recortes);
    r.avisa_al_cliente = true;
    r.cerebro = std::move(cerebro);
    r.habilidades = resultados(pedidos);
    return r;
  }

  // Each request's simulated outcome; a booking request reports the slot it would book, and its other data.
  std::vector<habilidades::EnPrueba> resultados(const std::vector<habilidades::Pedido>& pedidos) {
    std::vector<habilidades::EnPrueba> lista;
    for (const auto& p : pedidos) {
      // Each request is separated in a list of its own, so a booking found there is known to
      // belong to it. If nothing is left in that list, the request is shown without data but keeps
      // its key.
      std::vector<habilidades::Pedido> uno{p};
      const auto reservas = c_.separar_reservas(uno);
      habilidades::Pedido mostrado = p;
      mostrado.datos = uno.empty() ? decltype(p.datos){} : uno.front().datos;
      auto e = habilidades::en_prueba(db_, agente_, {mostrado});
      // A request with no simulated outcome is skipped, so the result can be shorter than the list
      // of requests.
      if (e.empty()) continue;
      if (!reservas.empty()) {
        e.front().reservaria = reservas.front().inicio;
        const auto duracion = reservas.front().datos.value("duracion", json());
        // Only a whole number is reported: 45 is taken, while "45" or 45.5 leaves the duration
        // unset.
        if (duracion.is_number_integer()) e.front().duracion = duracion.get<std::int64_t>();
      }
      lista.push_back(std::move(e.front()));
    }
    return lista;
  }

  RespuestaPrueba figuras() const {
    RespuestaPrueba r;
    r.prompt_chars = co_.armado.chars;
    r.peldano = std::string(presupuesto::nombre(co_.armado.peldano));
    // Counts pieces, not distinct documents: one document cut into three pieces adds 3.
    r.documentos = co_.trozos.size();
    r.rankeado = rankeado_;
    return r;
  }

  // The result of a hand-over: the notice the customer would get, and the record with its hand-over part.
  ResultadoPrueba derivada(std::vector<std::string> recortes, std::string_view origen, std::string_view motivo,
                           bool avisar, std::string_view texto_agente, std::optional<agente_nuevo::Cerebro> cerebro) {
    // A record that already has its hand-over part is kept as it is. Without a record none is made
    // up, and the result carries none.
    if (cerebro && !cerebro->traspaso) {
      cerebro = agente_nuevo::Cerebro::con_traspaso(std::move(*cerebro), origen, motivo, "");
    }
    RespuestaPrueba r = figuras();
    if (avisar) {
      std::string mensaje;
      // A substitute notice takes the place of the configured one even when its text is empty, and
      // the configured one is then not looked up.
      if (aviso_propio_) {
        mensaje = *aviso_propio_;
      } else {
        auto configurado = handoff::mensaje_de_derivacion_para(db_, agente_, canal_);
        if (!configurado) return std::unexpected(configurado.error());
        mensaje = std::move(*configurado);
      }
      r.texto = cola::componer_aviso(texto_agente, mensaje);
    }
    r.recortes = std::move(recortes);
    r.deriva = true;
    r.origen = std::string(origen);
    r.motivo = std::string(motivo);
    // Follows the final text, not `avisar`: a notice that comes out empty is reported as not
    // telling the customer.
    r.avisa_al_cliente = !r.texto.empty();
    r.cerebro = std::move(cerebro);
    return r;
  }

  // These references belong to the caller. The bench lives only inside the core entry's call,
  // which keeps them valid.
  tl_db::DbOwner& db_;
  const cola::Motor& motor_;
  const std::string& agente_;
  const std::string& mensaje_;
  const std::vector<TurnoPrueba>& turnos_;
  const std::string& canal_;
  const Bandera& cancelada_;
  const std::vector<Sustituto>& sustitutos_;
  const std::optional<tienda_nube::Conversacion>& nube_;
  const Piezas& piezas_;
  cola::Complementos& c_;
  // Members are initialised in the order of declaration, so this id has to stay above `tarea_`,
  // which is built from it.
  const std::string conversacion_;
  const cola::Tarea tarea_;

  cola::Composicion co_;
  std::string ahora_;
  std::string ruta_;
  bool rankeado_ = false;
  std::vector<presupuesto::Trozo> recuperados_;
  // Unset means the configured notice applies, which is different from a substitute with empty
  // text.
  std::optional<std::string> aviso_propio_;
  std::vector<presupuesto::EnRafaga> turno_;
  std::vector<archivos_agente::ArchivoAgente> archivos_;
};

}  // namespace

// The ordered JSON type keeps the members in the order written here, where the plain type would
// sort them by key.
ordered_json RespuestaPrueba::a_json() const {
  ordered_json habs = ordered_json::array();
  for (const auto& h : habilidades) habs.push_back(h.a_json());
  return ordered_json{{"texto", texto},
                      {"prompt_chars", prompt_chars},
                      {"peldano", peldano},
                      {"documentos", documentos},
                      {"rankeado", rankeado},
                      {"recortes", recortes},
                      {"deriva", deriva},
                      {"origen", origen},
                      {"motivo", motivo},
                      {"avisa_al_cliente", avisa_al_cliente},
                      {"cerebro", cerebro ? cerebro->a_json() : ordered_json(nullptr)},
                      {"habilidades", std::move(habs)}};
}

std::string conversacion_de(std::string_view agente) { return "prueba-" + std::string(agente); }

// The view points into the constant table, so callers may keep it.
std::string_view texto_del_canal(std::string_view canal) {
  const CanalDePrueba* c = canal_de_prueba(canal);
  return c == nullptr ? std::string_view() : c->texto;
}

void sustituir(const Sustituto& sustituto, persona::Persona& persona, std::string& condiciones,
               std::vector<presupuesto::Trozo>& trozos) {
  if (sustituto.campo == "saludo") {
    persona.greeting = sustituto.texto;
  } else if (sustituto.campo == "journey") {
    persona.customer_journey = sustituto.texto;
  } else if (sustituto.campo == "indicaciones") {
    persona.context = sustituto.texto;
  } else if (sustituto.campo == "condiciones") {
    condiciones = sustituto.texto;
  } else if (sustituto.campo == "documento") {
    sustituir_documentos(sustituto, trozos);
  }
}

void sustituir_documentos(const Sustituto& sustituto, std::vector<presupuesto::Trozo>& trozos) {
  // All pieces of the document go first, even when the new text is empty. In that case nothing
  // replaces them and the document disappears from the list.
  std::erase_if(trozos, [&](const presupuesto::Trozo& t) { return t.documento == sustituto.documento; });
  // Cutting decoded characters keeps a piece boundary from falling inside a multi-byte UTF-8
  // character.
  const std::u32string texto = utf8::decodificar(sustituto.texto);
  std::vector<presupuesto::Trozo> nuevos;
  // A text of 20,000 characters gives pieces starting at 0, 8,000 and 16,000, the last one 4,000
  // long. For a longer text the last start allowed is 24,000, since 32,000 is past the limit, so
  // at most 32,000 characters are kept.
  for (std::size_t inicio = 0; inicio < texto.size() && inicio < ULTIMO_INICIO_SUSTITUTO; inicio += PIEZA_SUSTITUTA) {
    // The piece number is the count of pieces made so far, so numbering starts at 0 and follows
    // the text.
    nuevos.push_back({sustituto.documento, static_cast<std::int64_t>(nuevos.size()),
                      utf8::codificar(std::u32string_view(texto).substr(inicio, PIEZA_SUSTITUTA))});
  }
  trozos.insert(trozos.begin(), std::make_move_iterator(nuevos.begin()), std::make_move_iterator(nuevos.end()));
}

ResultadoPrueba responder_con_motor_y_tienda_varios(tl_db::DbOwner& db, const cola::Motor& motor,
                                                    const std::string& agente, const std::string& mensaje,
                                                    const std::vector<TurnoPrueba>& historial, const std::string& canal,
                                                    const Bandera& cancelada, const std::vector<Sustituto>& sustitutos,
                                                    const std::optional<tienda_nube::Conversacion>& nube,
                                                    const Piezas& piezas) {
  BancoDePrueba banco(db, motor, agente, mensaje, historial, canal, cancelada, sustitutos, nube, piezas);
  return banco.correr();
}

ResultadoPrueba responder_con_varios(tl_db::DbOwner& db, const std::string& agente, const std::string& mensaje,
                                     const std::vector<TurnoPrueba>& historial, const std::string& canal,
                                     const Bandera& cancelada, const std::vector<Sustituto>& sustitutos,
                                     const Piezas& piezas) {
  // `correr` repeats these two checks for callers that enter through the core. Here they come
  // before the engine lookup, so a cancelled or blank test reports that and not an engine error.
  if (cancelada && cancelada->load()) return std::unexpected(std::string(CANCELADA));
  if (utf8::recortar(mensaje).empty()) return std::unexpected(std::string(MENSAJE_VACIO));
  const auto cli = bombeo::cli_del_agente(db, agente);
  if (!cli) return std::unexpected(cli.error());
  const auto motor = cola::Motor::del_agente(*cli);
  // Passing no cloud conversation makes the store turn a simulated one.
  return responder_con_motor_y_tienda_varios(db, motor, agente, mensaje, historial, canal, cancelada, sustitutos,
                                             std::nullopt, piezas);
}

ResultadoPrueba responder_con(tl_db::DbOwner& db, const std::string& agente, const std::string& mensaje,
                              const std::vector<TurnoPrueba>& historial, const std::string& canal,
                              const Bandera& cancelada, const std::optional<Sustituto>& sustituto,
                              const Piezas& piezas) {
  // No substitute becomes an empty list, so the test then runs on the agent's stored texts.
  std::vector<Sustituto> sustitutos;
  if (sustituto) sustitutos.push_back(*sustituto);
  return responder_con_varios(db, agente, mensaje, historial, canal, cancelada, sustitutos, piezas);
}

}  // namespace prueba
