// The agent test bench: one customer message and a simulated history answered by the agent's whole reply pipeline,
// up to the point of delivery, with the figures that explain the answer. It sends and stores nothing: its only
// writes are the engine's health row and its log lines. Runs on the calling thread (a blocking one: every engine
// call is a sandboxed child process); several benches may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/cola/complementos.h"
#include "src/cola/composicion.h"
#include "src/cola/motor_agente.h"
#include "src/cola/oraculo.h"
#include "src/habilidades/ejecutar.h"
#include "src/ingeniero/registros.h"
#include "src/nube/tienda_nube.h"
#include "src/respuesta/cerebro.h"
#include "store/tl_db.h"

namespace prueba {

inline constexpr std::string_view CANCELADA = "TL_PRUEBA_CANCELADA";
inline constexpr std::string_view MENSAJE_VACIO = "no hay nada que probar: el mensaje está vacío";
inline constexpr std::string_view MOTIVO_CONDICIONES = cola::MOTIVO_CONDICIONES;

// The cancellation flag of one test: shared with the engine runs, only ever set.
using Bandera = std::shared_ptr<std::atomic<bool>>;

// One substitution applied to a simulated reply: a field of the engineer's catalogue ("saludo", "journey",
// "indicaciones", "condiciones", "mensaje_traspaso") with its new value, or "documento" with a document's name and
// its whole new text.
struct Sustituto {
  std::string campo;
  std::string documento;
  std::string texto;
};

struct RespuestaPrueba {
  std::string texto;  // what the customer would read; on a hand-over its notice, or empty
  std::uint64_t prompt_chars = 0;
  std::string peldano;
  std::uint64_t documentos = 0;
  bool rankeado = false;
  std::vector<std::string> recortes;
  bool deriva = false;
  std::string origen;
  std::string motivo;
  bool avisa_al_cliente = false;
  std::optional<agente_nuevo::Cerebro> cerebro;
  std::vector<habilidades::EnPrueba> habilidades;

  // Every member, in this order; `cerebro` null when there is none.
  nlohmann::ordered_json a_json() const;
};

using ResultadoPrueba = std::expected<RespuestaPrueba, std::string>;

// How a test reaches the engine and the surroundings of a reply; tests hand in their own.
struct Piezas {
  cola::Generar generar = cola::generar_aislado();
  cola::Complementos* complementos = &cola::sin_complementos();
};

// The conversation id of a test: no stored conversation has it.
std::string conversacion_de(std::string_view agente);

// The single-reply entry: the agent's engine, then the core with the substitute (if any). Failures are texts: the
// flag already set ("TL_PRUEBA_CANCELADA"), a blank message, the engine's or any step's own text.
ResultadoPrueba responder_con(tl_db::DbOwner& db, const std::string& agente, const std::string& mensaje,
                              const std::vector<TurnoPrueba>& historial, const std::string& canal,
                              const Bandera& cancelada, const std::optional<Sustituto>& sustituto,
                              const Piezas& piezas = {});

// The same with a list of substitutes, applied in order.
ResultadoPrueba responder_con_varios(tl_db::DbOwner& db, const std::string& agente, const std::string& mensaje,
                                     const std::vector<TurnoPrueba>& historial, const std::string& canal,
                                     const Bandera& cancelada, const std::vector<Sustituto>& sustitutos,
                                     const Piezas& piezas = {});

// The core, over an engine record already chosen. With a cloud conversation the store's turn is that conversation's
// own, as a live reply would have it (its alias, its reference, its pending texts, for real), taken once the
// hand-over conditions let the reply go on; without one it is a test's, which buys nothing.
ResultadoPrueba responder_con_motor_y_tienda_varios(tl_db::DbOwner& db, const cola::Motor& motor,
                                                    const std::string& agente, const std::string& mensaje,
                                                    const std::vector<TurnoPrueba>& historial, const std::string& canal,
                                                    const Bandera& cancelada, const std::vector<Sustituto>& sustitutos,
                                                    const std::optional<tienda_nube::Conversacion>& nube,
                                                    const Piezas& piezas = {});

// One substitute applied to the persona or the hand-over conditions; "documento" replaces the document's pieces in
// `trozos`; any other key changes nothing.
void sustituir(const Sustituto& sustituto, persona::Persona& persona, std::string& condiciones,
               std::vector<presupuesto::Trozo>& trozos);

// The document's pieces replaced by the substitute text cut into pieces of at most 8,000 characters (at most four,
// the rest of the text left out), placed before every other piece.
void sustituir_documentos(const Sustituto& sustituto, std::vector<presupuesto::Trozo>& trozos);

// The text the channel adds to the persona's instructions; empty for a channel without one.
std::string_view texto_del_canal(std::string_view canal);

}  // namespace prueba
