// What a reply prepares on its way to the engine and reads back when the engine answers: the live turn fills it
// from a real conversation, the test bench from a simulated one. The steps that must decide alike for both (the
// hand-over conditions, the material and its reading pass, the run's record, the marks, the censoring and the
// outcome decision) live here once, so a test answers what a live reply would. Used by one thread at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/cola/complementos.h"
#include "src/cola/desenlace.h"
#include "src/cola/motor_agente.h"
#include "src/documentos/biblioteca.h"
#include "src/motor/aislado.h"
#include "src/respuesta/cerebro.h"
#include "src/respuesta/citas.h"
#include "src/respuesta/lectura.h"
#include "src/respuesta/material.h"

namespace cola {

inline constexpr std::string_view SIN_TEXTO = "el proveedor no devolvió texto";
inline constexpr std::string_view MOTIVO_CONDICIONES = "se cumplió una condición de traspaso del negocio";

// An answer split from its marks: the visible text, the skill requests and the requested files.
struct Marcas {
  std::string texto;
  std::vector<habilidades::Pedido> pedidos;
  std::vector<std::string> archivos;
};

// The outcome decision with the reasoning record that goes with it (none in the previous mode).
struct Decidido {
  Desenlace desenlace;
  std::optional<agente_nuevo::Cerebro> cerebro;
};

struct Composicion {
  bool nuevo = true;
  std::string mensaje;  // the customer's text the classifier, the reading pass and the answer check read
  persona::Persona persona;
  derivacion::Condiciones condiciones;
  std::string estado_condiciones;  // "" without conditions, "fallo", "en_curso" or "sin_coincidencia"
  std::vector<presupuesto::Mensaje> historial;
  derivacion::Motor oraculo;
  TurnoTienda tienda;
  agente_nuevo::Material material;
  lectura::Aporte aporte;
  std::vector<presupuesto::Trozo> trozos;
  presupuesto::Armado armado;
  std::string prompt;
  agente_nuevo::Entrega entrega;

  // The classifier's verdict on the hand-over conditions, only when they are not blank and it gave one. A verdict
  // that does not assign a person sets the conditions' state (and a pending complaint's hint in the persona); a
  // failed classifier leaves the state "fallo".
  std::optional<derivacion::Veredicto> clasificar();

  // The agent's material, the store's pieces and `extra` in place of the entries of the same name, then the reading
  // pass over it.
  void leer(biblioteca::Fuente& libros, std::string_view agente, const std::vector<agente_nuevo::Entrada>& extra = {});

  // The skill requests, the delivery's cited sources and the requested files taken out of the engine's answer; a
  // linked store's flow keeps the payment-link requests to itself.
  Marcas separar(Complementos& complementos, std::string_view respuesta);

  // The visible text censored (the turn's own identifiers masked) and finished; SIN_TEXTO when nothing is left.
  // With `anotar_en`, the censored classes are counted for that engine.
  std::expected<std::string, std::string> pulir(std::string_view texto, const std::vector<std::string>& internos,
                                                std::optional<std::string_view> anotar_en) const;

  // What the prompt carries for the model to use and a reply may quote: the customer's texts, the history and its
  // summary, the greeting, the knowledge blocks, the documents and the shop's data, and the episode block.
  // Everything else in it (the fixed sections, the persona, the business's instructions) is not to be repeated.
  std::vector<std::string> citables(const std::vector<std::string>& del_cliente,
                                    const std::optional<std::string>& resumen) const;

  // The review and the send-or-hand-over decision over the finished text, and the reply's reasoning record.
  Decidido decidir(const std::string& terminado, const std::vector<std::string>& citables) const;
};

// The reason of a hand-over the conditions decided: the classifier's own, else the fixed one.
std::string motivo_de(const derivacion::Veredicto& veredicto);

// The main run's record in the engine's health row: `cancelada` when it was aborted, the health's own text when the
// engine cannot be used.
std::expected<void, std::string> registrar_corrida(tl_db::DbOwner& db, const Motor& motor, const aislado::Generacion& g,
                                                   std::string_view ahora, std::string_view cancelada);

// A reply the engine gave is a real answer for the engine's health; a failure to record it is only logged.
void registrar_respuesta(tl_db::DbOwner& db, std::string_view cli, std::string_view ahora);

}  // namespace cola
