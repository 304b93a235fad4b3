// The analyst's answer to one question of the owner: a planning run in which the agent's own engine picks queries of
// the fixed catalogue, the queries themselves, and an answering run over their fenced results. The answer may end with
// a mark proposing an action; the proposal is only handed back, never carried out. An "html" answer is text the model
// wrote: it is returned as data and never run. Each step here is pure except `preguntar`, which reads the store and
// runs the engine twice; it does not take the one-question-at-a-time flag itself (its callers do).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/tl_db.h"

namespace orvia {

// One earlier turn of the owner's chat: {"de_orvia": bool, "texto": text} or [bool, text].
struct TurnoOrvia {
  bool de_orvia = false;
  std::string texto;
};
void from_json(const nlohmann::json& j, TurnoOrvia& turno);

struct AccionPropuesta {
  std::string tipo;
  nlohmann::ordered_json parametros = nlohmann::ordered_json::object();
};

struct RespuestaOrvia {
  std::string texto;
  std::string formato;  // "markdown" or "html"
  std::optional<AccionPropuesta> accion;
  std::vector<std::string> consultas;
  std::uint64_t filas = 0;
};

// {"texto", "formato", "accion", "consultas", "filas"} in that order; the action as {"tipo", "parametros"} or null.
nlohmann::ordered_json a_json(const RespuestaOrvia& respuesta);

// The business's name as the owner set it, else the agent's name, else "tu negocio". Read errors fall through.
std::string nombre_del_negocio(tl_db::DbOwner& db, std::string_view agente_id);
std::string persona(std::string_view negocio, std::string_view hoy);
// The last six turns, oldest first, each cut to 600 characters, within 6,000 bytes with the heading; or empty.
std::string historial_escrito(const std::vector<TurnoOrvia>& historial);
std::string prompt_plan(std::string_view persona, std::string_view pregunta, std::string_view historial);

struct Planeada {
  std::string nombre;
  nlohmann::json parametros;  // always an object
};
// The entries of the first JSON object of the planning answer whose "nombre" is text, in order, repeats kept. A text
// without a readable plan is an empty plan.
std::vector<Planeada> consultas_del_plan(std::string_view respuesta);

std::string prompt_redaccion(std::string_view persona, std::string_view codigo, std::string_view datos,
                             std::string_view historial, std::string_view pregunta);

struct Partida {
  std::string texto;
  std::optional<AccionPropuesta> accion;
};
// Splits a well-formed closing action line "[ACCION:{codigo}]{...}" off the answer; any flaw leaves the whole answer,
// trimmed, and no proposal.
Partida partir_accion(std::string_view respuesta, std::string_view codigo);
// The proposal survives only when the caller asked for exactly its type.
std::optional<AccionPropuesta> honrar_accion(std::optional<AccionPropuesta> accion,
                                             const std::optional<std::string>& accion_pedida);

struct Formateado {
  std::string formato;
  std::string texto;
};
Formateado formato_y_cuerpo(std::string_view texto);

// The data text of a plan: at most six entries, each run while 512 bytes of the 24,000-byte budget remain. A failing
// query is logged ("orvia_consulta_rechazada") and gets a section saying it could not be read.
struct Datos {
  std::string texto;
  std::vector<std::string> consultas;
  std::uint64_t filas = 0;
};
std::expected<Datos, std::string> correr_plan(tl_db::DbOwner& db, std::string_view agente_id, std::string_view zona,
                                              const std::vector<Planeada>& plan,
                                              const std::shared_ptr<std::atomic<bool>>& cancelacion);

// One question, start to end; the error is one of the assistant's codes or a neighbour's text unchanged.
std::expected<RespuestaOrvia, std::string> preguntar(tl_db::DbOwner& db, const std::string& agente_id,
                                                     const std::string& pregunta,
                                                     const std::vector<TurnoOrvia>& historial, const std::string& hoy,
                                                     const std::string& zona,
                                                     const std::optional<std::string>& accion_pedida,
                                                     std::shared_ptr<std::atomic<bool>> cancelacion);

}  // namespace orvia
