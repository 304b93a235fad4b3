/*
 * Turns the interface's JSON into one engineer run and the run's outcome back into JSON.
 * dulvo_ingeniero_preguntar reads all the arguments, registers the request id, runs a simulator
 * test or an ordinary turn on the calling thread, and records the outcome before the registration
 * goes. The state command reports what such a run has left behind, and the cancel command sets the
 * flag that the run was given.
 */
#include "src/ingeniero/ingeniero_turno_comandos.h"

#include <optional>
#include <utility>

#include "base/json_puente.h"
#include "src/cola/del_programa.h"
#include "src/ingeniero/ingeniero_local.h"
#include "src/ingeniero/ingeniero_simular.h"
#include "src/ingeniero/ingeniero_turno_correr.h"
#include "src/nucleo/db.h"

namespace ingeniero_turno {

namespace {

constexpr std::string_view COMANDO = "dulvo_ingeniero_preguntar";

// An ordinary turn uses only pedido. cambios and pedido_a_probar matter when modo is "probar",
// which also takes the agent, the conversation and, as a fallback, the complaint from pedido.
struct Argumentos {
  Pedido pedido;
  std::string solicitud;
  std::optional<std::string> modo;
  std::vector<ingeniero_prueba::CambioAProbar> cambios;
  std::optional<std::string> pedido_a_probar;
};

std::unexpected<std::string> invalido(std::string_view clave, std::string_view detalle) {
  return std::unexpected(json_puente::argumento_invalido(clave, COMANDO, detalle));
}

// The member, or null when the key is missing.
const nlohmann::json& miembro(const nlohmann::json& objeto, std::string_view clave) {
  // Static, because the function returns a reference and a local null would be gone by then.
  // Callers cannot tell a missing key from an explicit null, and treat both as absent.
  static const nlohmann::json nulo;
  const auto it = objeto.find(clave);
  return it == objeto.end() ? nulo : *it;
}

// An empty string passes; only a missing, null or non-text member fails.
std::expected<std::string, std::string> texto(const nlohmann::json& objeto, std::string_view clave) {
  const auto& v = miembro(objeto, clave);
  if (v.is_null()) return invalido(clave, "missing field `" + std::string(clave) + "`");
  if (!v.is_string()) return invalido(clave, "invalid type: expected a string");
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> texto_opcional(const nlohmann::json& objeto,
                                                                      std::string_view clave) {
  const auto& v = miembro(objeto, clave);
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return invalido(clave, "invalid type: expected a string");
  return std::optional<std::string>(v.get<std::string>());
}

// opcional excuses only an absent list, which becomes an empty one. A list that is present but
// malformed fails either way.
template <class R>
std::expected<std::vector<R>, std::string> lista(const nlohmann::json& objeto, std::string_view clave, bool opcional) {
  const auto& v = miembro(objeto, clave);
  if (v.is_null()) {
    if (opcional) return std::vector<R>();
    return invalido(clave, "missing field `" + std::string(clave) + "`");
  }
  auto r = registros::leer_lista<R>(v);
  if (!r) return invalido(clave, r.error());
  return r;
}

std::expected<Argumentos, std::string> leer_argumentos(const despacho::Carga& carga) {
  const auto* json = std::get_if<nlohmann::json>(&carga);
  if (json == nullptr || !json->is_object()) return invalido("args", "expected an object");
  Argumentos a;
  // The members are read in a fixed order and the first fault is the one reported. Nothing is
  // registered or run until all of them have been read.
  auto agente = texto(*json, "agenteId");
  if (!agente) return std::unexpected(agente.error());
  auto reclamo = texto(*json, "reclamo");
  if (!reclamo) return std::unexpected(reclamo.error());
  auto conversacion = lista<TurnoProbado>(*json, "conversacion", false);
  if (!conversacion) return std::unexpected(conversacion.error());
  auto historial = lista<TurnoIngeniero>(*json, "historial", false);
  if (!historial) return std::unexpected(historial.error());
  auto solicitud = texto(*json, "solicitudId");
  if (!solicitud) return std::unexpected(solicitud.error());
  auto modo = texto_opcional(*json, "modo");
  if (!modo) return std::unexpected(modo.error());
  auto origen = texto_opcional(*json, "origen");
  if (!origen) return std::unexpected(origen.error());
  auto adjuntos = lista<AdjuntoIngeniero>(*json, "adjuntos", true);
  if (!adjuntos) return std::unexpected(adjuntos.error());
  auto cambios = lista<ingeniero_prueba::CambioAProbar>(*json, "cambios", true);
  if (!cambios) return std::unexpected(cambios.error());
  auto pedido = texto_opcional(*json, "pedido");
  if (!pedido) return std::unexpected(pedido.error());

  a.pedido.agente = std::move(*agente);
  a.pedido.reclamo = std::move(*reclamo);
  a.pedido.conversacion = std::move(*conversacion);
  a.pedido.historial = std::move(*historial);
  // Only the exact word counts. Another modo is not an error: it leaves revision false, and unless
  // it is "probar" the request runs as an ordinary turn.
  a.pedido.revision = modo->has_value() && **modo == "revision";
  a.pedido.real = origen->has_value() && **origen == "conversacion";
  a.pedido.adjuntos = std::move(*adjuntos);
  a.solicitud = std::move(*solicitud);
  a.modo = std::move(*modo);
  a.cambios = std::move(*cambios);
  a.pedido_a_probar = std::move(*pedido);
  return a;
}

}  // namespace

// Failures up to the database check go back to the caller without a recorded outcome. Once the run
// has started, its failure is recorded just like a success.
std::expected<std::string, std::string> dulvo_ingeniero_preguntar(despacho::App& app, const despacho::Carga& carga) {
  auto a = leer_argumentos(carga);
  if (!a) return std::unexpected(a.error());
  // Must stay in scope to the end of the function: the id counts as running while this guard
  // lives, and its flag is how a cancel reaches the run.
  auto registro = registrar(a->solicitud);
  if (!registro) return std::unexpected(registro.error());
  auto* estado = app.estado<db::EstadoDb>();
  if (estado == nullptr) return std::unexpected(std::string("base no lista"));
  const auto db = db::owner(*estado);
  if (!db) return std::unexpected(db.error());

  Resultado r;
  // A missing modo compares unequal to the text, so it takes the ordinary turn.
  if (a->modo == "probar") {
    // The bench answers with the program's own surroundings of a reply, as the bench command uses them.
    cola::DelPrograma complementos(*db);
    // piezas holds the address of complementos, which therefore has to be declared first and
    // outlive the test.
    const prueba::Piezas piezas{cola::generar_aislado(), &complementos};
    // Without a pedido the complaint serves as the request to test. An empty pedido is still a
    // value and does not fall back.
    r = ingeniero_prueba::turno_prueba(**db, a->pedido.agente, a->pedido_a_probar.value_or(a->pedido.reclamo),
                                       a->cambios, a->pedido.conversacion, registro->bandera(), Entorno{}, piezas);
  } else {
    r = turno(**db, a->pedido, registro->bandera());
  }
  ingeniero_local::AlmacenReal almacen;
  // Recorded while the id is still registered, so a state query does not find a finished request
  // with neither a running mark nor an outcome. The caller gets the full failure text below, while
  // the record keeps only its public code.
  anotar_desenlace(almacen, a->pedido.agente, a->solicitud, r);
  if (!r) return std::unexpected(r.error());
  return registros::escribir(*r).dump();
}

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_turno_estado(std::string agente_id,
                                                                                std::string solicitud_id) {
  ingeniero_local::AlmacenReal almacen;
  // Read before the outcome in memory. If the run ends between the two reads, the answer is
  // "trabajando" once more; in the opposite order, a request that had just finished could look
  // unknown.
  const bool corriendo = en_vuelo(solicitud_id);
  return registros::escribir(
      estado_con(almacen, agente_id, solicitud_id, corriendo, desenlace_en_memoria(solicitud_id)));
}

bool dulvo_ingeniero_cancelar(const std::string& solicitud_id) { return cancelar(solicitud_id); }

}  // namespace ingeniero_turno
