/*
 * Shows what a proposed text would change by answering the same customer question twice, once with
 * the agent as stored and once with the proposal in place. The command parses the conversation,
 * registers the request so that it can be cancelled, and calls comparar, which picks the question,
 * builds the substitute and asks for both replies in turn. The proposal travels as an argument to
 * the second reply instead of being written into the configuration. Both replies share history,
 * channel and surroundings, so the substitute is the one input that differs.
 */
#include "src/ingeniero/ingeniero_comparar.h"

#include <utility>

#include "base/json_puente.h"
#include "base/utf8.h"
#include "src/cola/del_programa.h"
#include "src/ingeniero/ingeniero_aplicar.h"
#include "src/ingeniero/ingeniero_config.h"
#include "src/ingeniero/registros.h"
#include "src/nucleo/db.h"

namespace ingeniero_local {

nlohmann::ordered_json Comparacion::a_json() const {
  nlohmann::ordered_json j;
  j["mensaje"] = mensaje;
  j["actual"] = actual;
  j["actual_deriva"] = actual_deriva;
  j["propuesta"] = propuesta;
  j["propuesta_deriva"] = propuesta_deriva;
  return j;
}

// Searches backwards for the last customer turn that is not blank; the turns before it become the
// history and those after it are dropped. With customer "Hola", business "Buenas", customer
// "¿Precio?", business "10", it stops at i = 2 and keeps two turns of history. The loop tests i
// before lowering it, so an empty list ends at once without wrapping around.
std::optional<UltimaPregunta> ultima_pregunta(const std::vector<prueba::TurnoPrueba>& turnos) {
  for (std::size_t i = turnos.size(); i-- > 0;) {
    if (turnos[i].del_negocio || utf8::recortar(turnos[i].texto).empty()) continue;
    return UltimaPregunta{turnos[i].texto, {turnos.begin(), turnos.begin() + static_cast<std::ptrdiff_t>(i)}};
  }
  return std::nullopt;
}

std::expected<prueba::Sustituto, std::string> sustituto_de(biblioteca::Fuente& fuente, std::string_view agente,
                                                           std::string_view campo, std::string_view documento,
                                                           std::string_view despues) {
  // The same limit as when applying, so a text too long to be saved is not tried out either.
  if (utf8::caracteres(despues) > ingeniero_aplicar::TEXTO_MAX) {
    return std::unexpected(std::string("TL_ING_TEXTO_ENORME"));
  }
  if (campo != "documento") {
    const ingeniero::Campo* c = ingeniero::campo_de(campo);
    if (c == nullptr) return std::unexpected(std::string("TL_ING_CAMPO_DESCONOCIDO"));
    return prueba::Sustituto{std::string(c->clave), "", std::string(despues)};
  }
  const auto leido = biblioteca::leer(fuente, agente, documento, 0);
  // Whatever the library's failure was, the caller gets this one code; on success the resolved
  // name is used, not the requested one.
  if (!leido) return std::unexpected(std::string("TL_ING_SIN_DOCUMENTO"));
  return prueba::Sustituto{"documento", leido->nombre, std::string(despues)};
}

std::expected<Comparacion, std::string> comparar(tl_db::DbOwner& db, const std::string& agente,
                                                 const std::vector<prueba::TurnoPrueba>& conversacion,
                                                 std::string_view campo, std::string_view documento,
                                                 std::string_view despues, const ingeniero_turno::Bandera& bandera,
                                                 const prueba::Piezas& piezas) {
  // Taken before any other work and held in a local until the function returns, so it spans both
  // replies.
  const auto vuelo = ingeniero_turno::EnVuelo::tomar();
  if (!vuelo) return std::unexpected(vuelo.error());
  const auto pregunta = ultima_pregunta(conversacion);
  if (!pregunta) return std::unexpected(std::string("TL_ING_SIN_PREGUNTA"));
  biblioteca::DelAlmacen fuente(db);
  auto sustituto = sustituto_de(fuente, agente, campo, documento, despues);
  if (!sustituto) return std::unexpected(sustituto.error());

  const auto fallo = [&](const std::string& texto) {
    // A raised flag counts as a cancellation even when the reply failed with some other text.
    // Other failures are reduced to one code, and their own text is not passed on.
    const bool cancelada = (bandera && bandera->load()) || texto == prueba::CANCELADA;
    return std::unexpected(std::string(cancelada ? "TL_ING_CANCELADA" : "TL_ING_SIN_RESPUESTA"));
  };
  const auto actual =
      prueba::responder_con(db, agente, pregunta->mensaje, pregunta->historial, "web", bandera, std::nullopt, piezas);
  if (!actual) return fallo(actual.error());
  // Asked only after the first reply has succeeded. The substitute is moved because this is its
  // last use.
  const auto propuesta = prueba::responder_con(db, agente, pregunta->mensaje, pregunta->historial, "web", bandera,
                                               std::move(*sustituto), piezas);
  if (!propuesta) return fallo(propuesta.error());
  return Comparacion{pregunta->mensaje, actual->texto, actual->deriva, propuesta->texto, propuesta->deriva};
}

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_comparar(
    despacho::App& app, std::string agente_id, nlohmann::json conversacion, std::string campo,
    std::optional<std::string> documento, std::string despues, std::string solicitud_id) {
  auto turnos = registros::leer_lista<prueba::TurnoPrueba>(conversacion);
  if (!turnos) {
    return std::unexpected(json_puente::argumento_invalido("conversacion", "dulvo_ingeniero_comparar", turnos.error()));
  }
  // Registered after the conversation has parsed, so a malformed one leaves no request behind. The
  // registration stays alive in this scope while comparar reads its flag.
  auto registro = ingeniero_turno::registrar(solicitud_id);
  if (!registro) return std::unexpected(registro.error());
  auto* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("base no lista"));
  const auto db = db::owner(*estado);
  if (!db) return std::unexpected(db.error());
  // The program's own surroundings of a reply, as the bench command uses them.
  cola::DelPrograma complementos(*db);
  // Piezas keeps a pointer to complementos, which must therefore be declared first and outlive the
  // comparison.
  const prueba::Piezas piezas{cola::generar_aislado(), &complementos};
  auto r = comparar(**db, agente_id, *turnos, campo, documento.value_or(""), despues, registro->bandera(), piezas);
  if (!r) return std::unexpected(r.error());
  return r->a_json();
}

}  // namespace ingeniero_local
