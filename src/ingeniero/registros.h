// The records the engineer and the test bench exchange as JSON: what the interface sends (a test-bench request, the
// conversation under review, the chat with the engineer, attachments, changes to try) and the stored outcome of an
// engineer turn. Pure and thread-safe.
//
// Every record is read from a JSON object by key or from a JSON array by position, field by field in declaration
// order, and the failure texts are the JSON reader's usual ones ("missing field `k`", "invalid type: …, expected
// struct X", "invalid length …"). A key given twice cannot be seen in a parsed nlohmann value, which keeps only one:
// values must come from json_puente::leer, which refuses it with "duplicate field `k`" while parsing.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ingeniero {

struct Opcion {
  std::string titulo;
  std::string detalle;  // empty when absent
};

struct Pregunta {
  std::string pregunta;
  std::vector<Opcion> opciones;
};

struct Contradiccion {
  std::vector<std::string> fuentes;
  std::string detalle;
};

struct Propuesta {
  std::string campo;
  std::string titulo;
  std::string documento;
  std::string antes;
  std::string despues;
  std::string porque;
};

}  // namespace ingeniero

namespace ingeniero_prueba {

struct CambioAProbar {
  std::string campo;
  std::string documento;  // empty when absent
  std::string despues;
  std::string titulo;  // empty when absent
};

struct CasoProbado {
  std::string tipo;
  std::string mensaje;
  std::string espera;  // empty when absent
  std::string antes;
  bool antes_deriva = false;
  std::string despues;
  bool despues_deriva = false;
};

struct ResultadoPrueba {
  std::vector<CasoProbado> casos;
  std::optional<bool> cumple;  // none when the verdict carried none, also when an array leaves it out
};

}  // namespace ingeniero_prueba

namespace ingeniero_turno {

struct TurnoProbado {
  bool del_negocio = false;
  std::string texto;
};

struct PropuestaPrevia {
  std::string titulo;
  std::string despues;
  std::string estado;
};

struct TurnoIngeniero {
  bool del_ingeniero = false;
  std::string texto;
  std::vector<PropuestaPrevia> propuestas;  // empty when absent
};

struct AdjuntoIngeniero {
  std::string nombre;
  std::string mime;
  std::vector<std::uint8_t> bytes;  // one JSON array element per byte
};

struct RespuestaIngeniero {
  std::string texto;
  std::vector<ingeniero::Propuesta> propuestas;
  std::vector<std::string> leidos;
  bool incompleto = false;
  std::vector<ingeniero::Contradiccion> contradicciones;  // empty when absent
  std::vector<ingeniero::Pregunta> preguntas;             // empty when absent
  std::vector<std::string> sin_leer;                      // empty when absent
  std::optional<ingeniero_prueba::ResultadoPrueba> prueba;
};

// The answer to a question about a turn's state.
struct EstadoTurno {
  std::string estado;  // "trabajando", "listo", "fallo" or "desconocido"
  std::optional<RespuestaIngeniero> respuesta;
  std::string codigo;  // empty unless the turn failed
};

}  // namespace ingeniero_turno

namespace ingeniero_local {

struct Desenlace {
  std::string solicitud;
  std::string agente;  // empty when absent
  std::string estado;
  std::optional<ingeniero_turno::RespuestaIngeniero> respuesta;
  std::string codigo;          // empty when absent
  std::uint64_t segundos = 0;  // Unix seconds; 0 when absent
};

}  // namespace ingeniero_local

namespace prueba {

struct TurnoPrueba {
  bool del_negocio = false;
  std::string texto;
};

// The only record that refuses a key it does not know.
struct SolicitudPrueba {
  std::string agente_id;
  std::string mensaje;
  std::vector<TurnoPrueba> historial;
  std::optional<std::string> canal;  // none when absent or null; an array must still give its element
  std::string solicitud_id;
};

}  // namespace prueba

namespace registros {

// One record from a parsed value (object or array form), or the failure text of the first fault met; nothing of a
// record that failed is kept. Defined for the records above.
template <class R>
std::expected<R, std::string> leer(const nlohmann::json& valor);

// A JSON array of records, in array order, or the failure of the first element that fails.
template <class R>
std::expected<std::vector<R>, std::string> leer_lista(const nlohmann::json& valor);

// The outcome records and the turn's state: the only ones ever written.
template <class R>
concept Escribible = std::same_as<R, ingeniero_turno::EstadoTurno> || std::same_as<R, ingeniero_local::Desenlace> ||
    std::same_as<R, ingeniero_turno::RespuestaIngeniero> || std::same_as<R, ingeniero::Propuesta> ||
    std::same_as<R, ingeniero::Contradiccion> || std::same_as<R, ingeniero::Pregunta> ||
    std::same_as<R, ingeniero::Opcion> || std::same_as<R, ingeniero_prueba::ResultadoPrueba> ||
    std::same_as<R, ingeniero_prueba::CasoProbado>;

// An outcome record as a JSON object with every key in declared order, none left out, an optional without content
// as null.
template <Escribible R>
nlohmann::ordered_json escribir(const R& registro);

}  // namespace registros
