/*
 * Answers the interface's channel commands by calling the channel held by the pump state and
 * turning the results into JSON. Linking answers carry an "estado" word, while the action commands
 * carry "ok" and, for most failures, a "motivo". The two commands that begin a linking start the
 * channel before sending their request.
 */
#include "src/canal/comandos_canal.h"

#include <optional>

#include "src/canal/bombeo.h"
#include "src/canal/canal.h"
#include "src/nucleo/bitacora.h"

namespace bombeo {

using bitacora::Nivel;
// Sorted objects: every answer built here lists its keys in ascending order, whatever order they are set in.
using Json = nlohmann::json;

namespace {

const char* const SIN_TRANSPORTE = "no hay transporte en este proceso";

// An absent value goes out as null with its key still present, so the interface can tell "not
// known" from false or an empty text.
Json nulo_o(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json nulo_o(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json qr_como_json(const canal::EstadoQr& e) {
  using T = canal::EstadoQr::Tipo;
  switch (e.tipo) {
    case T::Vigente: {
      Json modulos = Json::array();
      // A Vigente state must carry its matrix, which is read here without a check. The modules
      // leave as one flat list of booleans, with "lado" beside it for cutting the list into rows.
      for (bool m : e.matriz->modulos) modulos.push_back(m);
      return {{"estado", "vigente"},
              {"lado", e.matriz->lado},
              {"modulos", std::move(modulos)},
              {"venceEnMs", e.vence_en_ms},
              {"n", e.n}};
    }
    case T::Expirado:
      return {{"estado", "expirado"}, {"n", e.n}};
    case T::Vinculado:
      return {{"estado", "vinculado"}};
    case T::Ninguno:
      return {{"estado", "ninguno"}, {"motivo", e.motivo ? Json(*e.motivo) : Json(nullptr)}};
    case T::NoConecta:
      return {{"estado", "no_conecta"}};
    case T::Desconocido:
      return {{"estado", "desconocido"}};
    case T::SinCanal:
      return {{"estado", "sin_canal"}};
    case T::CodigoPedido:
      return {{"estado", "codigo_pedido"}};
    case T::Codigo:
      return {{"estado", "codigo"}, {"codigo", e.codigo}};
    case T::CodigoFallo:
      // For this state the field `codigo` holds the reason of the failure, not a pairing code,
      // hence the different key.
      return {{"estado", "codigo_fallo"}, {"motivo", e.codigo}};
  }
  // Reached only by a value outside the enumeration; a new Tipo needs its own case above or it is
  // reported as unknown.
  return {{"estado", "desconocido"}};
}

namespace {

// The same object that qr_como_json builds for Ninguno without a reason, so the interface needs no
// extra case for it.
Json ninguno() { return {{"estado", "ninguno"}, {"motivo", nullptr}}; }
Json sin_transporte() { return {{"ok", false}, {"motivo", SIN_TRANSPORTE}}; }

}  // namespace

Json dulvo_canal_qr() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return ninguno();
  return qr_como_json(b->canal().contra_el_hijo(canal::consultar_qr));
}

// The start comes first because the request needs a live child. Its result is discarded: the
// answer comes solely from the request that follows.
Json dulvo_canal_vincular() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return ninguno();
  (void)b->arrancar_canal();
  return qr_como_json(b->canal().contra_el_hijo(canal::pedir_vinculacion));
}

Json dulvo_canal_pedir_codigo(const std::string& numero) {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  // The number is checked before the channel is started, so an invalid one starts nothing. From
  // here on the cleaned form is used.
  const auto limpio = canal::numero_para_codigo(numero);
  if (!limpio) return {{"ok", false}, {"motivo", "numero_invalido"}};
  (void)b->arrancar_canal();
  const auto r = b->canal().pedir_codigo(*limpio);
  if (r) return {{"ok", true}};
  // The error is free text, so it is searched for the two known words and everything else becomes
  // "sin_canal". The log and the interface both get this short word, not the original text.
  const std::string codigo = r.error().find("numero_invalido") != std::string::npos ? "numero_invalido"
                             : r.error().find("ya_vinculado") != std::string::npos  ? "ya_vinculado"
                                                                                    : "sin_canal";
  bitacora::evento(Nivel::Aviso, "canal_pedir_codigo_fallo", {{"motivo", bitacora::Texto{codigo}}});
  return {{"ok", false}, {"motivo", codigo}};
}

Json dulvo_canal_cancelar_vinculacion() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  const auto r = b->canal().cancelar_vinculacion();
  // sesion_guardada is asked after the request, here and in the failure answer, so it describes
  // the disk as the cancellation left it.
  if (r) return {{"ok", true}, {"sesionEnDisco", b->canal().sesion_guardada()}};
  bitacora::evento(Nivel::Aviso, "canal_cancelar_vinculacion_fallo", {{"motivo", bitacora::Texto{r.error()}}});
  return {{"ok", false}, {"motivo", r.error()}, {"sesionEnDisco", b->canal().sesion_guardada()}};
}

Json dulvo_canal_desvincular() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return sin_transporte();
  const auto r = b->canal().desvincular();
  if (r) {
    // "ok" says that desvincular returned a report; "logout", "errores" and "restantes" tell how
    // far the unlinking got.
    return {{"ok", true},
            {"logout", canal::texto_de(r->logout)},
            {"borrados", r->borrados},
            {"errores", r->errores},
            {"restantes", r->restantes},
            {"reaparecidos", r->reaparecidos},
            {"sesionEnDisco", r->sesion_en_disco}};
  }
  // This failure is kept apart because the child is still running: "canalVivo" is true and the
  // text names its pid. Other failures pass on their own text with "canalVivo" false.
  if (r.error().tipo == canal::ErrorDesvinculacion::Tipo::HijoVivo) {
    return {{"ok", false},
            {"motivo", "el canal no respondió y no se pudo detener (pid " + std::to_string(r.error().pid) +
                           "): la sesión NO se borró"},
            {"canalVivo", true}};
  }
  return {{"ok", false}, {"motivo", r.error().texto}, {"canalVivo", false}};
}

Json dulvo_canal_perfil_propio() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return nullptr;
  const auto p = b->canal().perfil_propio();
  // Null stands both for no pump state and for no profile obtained; the interface cannot tell the
  // two apart.
  if (!p) return nullptr;
  return {{"numero", p->numero}, {"nombre", nulo_o(p->nombre)}, {"foto", nulo_o(p->foto)}};
}

Json dulvo_canal_foto_perfil(const std::string& jid) {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return nullptr;
  return nulo_o(b->canal().foto_perfil(jid));
}

Json dulvo_canal_recuperar() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) return {{"ok", false}};
  return {{"ok", b->recuperar_canal()}};
}

Json dulvo_transporte_estado() {
  Bombeo* b = BOMBEO();
  if (b == nullptr) {
    // All five keys are present here too, each null, so the answer keeps its shape before the pump
    // state exists.
    return {{"vinculado", nullptr},
            {"sesionGuardada", nullptr},
            {"recibiendo", nullptr},
            {"mensajesPropios", nullptr},
            {"credencialMuerta", nullptr}};
  }
  const bool guardada = b->canal().sesion_guardada();
  const auto qr = b->canal().contra_el_hijo(canal::consultar_qr);
  using T = canal::EstadoQr::Tipo;
  // Three values are possible: true, false and null for unknown. States not named below, such as
  // Vigente or Codigo, keep this false. With SinCanal, no live child and creds.json on disk the
  // answer is null; without that file it is false. If a live child reports Ninguno it is false
  // even with the file present.
  Json vinculado = false;
  if (qr.tipo == T::Vinculado) {
    vinculado = true;
  } else if (qr.tipo == T::Desconocido) {
    vinculado = nullptr;
  } else if (qr.tipo == T::Ninguno || qr.tipo == T::SinCanal) {
    // Without a running child nothing can say whether a stored session still works: unknown, not "unlinked".
    vinculado = b->canal().vivo() ? Json(false) : guardada ? Json(nullptr) : Json(false);
  }
  return {{"vinculado", std::move(vinculado)},
          {"sesionGuardada", guardada},
          {"recibiendo", nulo_o(b->recibiendo())},
          {"mensajesPropios", b->mensajes_propios.load()},
          {"credencialMuerta", nulo_o(b->credencial_muerta())}};
}

}  // namespace bombeo
