// Comparing the current configuration with a proposed change: the agent's reply to the customer's last question
// simulated twice on the test bench, as it is and with the proposed field value or document text in its place.
// Nothing is sent or stored. Blocks the calling thread for two bench replies; one engineer operation at a time.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/documentos/biblioteca.h"
#include "src/ingeniero/ingeniero_turno.h"
#include "src/ingeniero/prueba.h"
#include "src/nucleo/despacho.h"

namespace ingeniero_local {

struct Comparacion {
  std::string mensaje;
  std::string actual;
  bool actual_deriva = false;
  std::string propuesta;
  bool propuesta_deriva = false;

  // {"mensaje", "actual", "actual_deriva", "propuesta", "propuesta_deriva"}
  nlohmann::ordered_json a_json() const;
};

struct UltimaPregunta {
  std::string mensaje;                         // as written, spaces kept
  std::vector<prueba::TurnoPrueba> historial;  // the turns before it
};

// The last customer turn with text and the turns before it; none without one.
std::optional<UltimaPregunta> ultima_pregunta(const std::vector<prueba::TurnoPrueba>& turnos);

// The bench's substitute for a proposal: a catalogue field ("TL_ING_CAMPO_DESCONOCIDO" otherwise) or a document the
// library finds ("TL_ING_SIN_DOCUMENTO" otherwise); "TL_ING_TEXTO_ENORME" over 200,000 characters. No current value
// is compared: a proposal equal to it is simulated all the same.
std::expected<prueba::Sustituto, std::string> sustituto_de(biblioteca::Fuente& fuente, std::string_view agente,
                                                           std::string_view campo, std::string_view documento,
                                                           std::string_view despues);

// The two replies, the proposed one only after the current one succeeded. A failed reply: "TL_ING_CANCELADA" when
// the request was cancelled or the bench says so, else "TL_ING_SIN_RESPUESTA".
std::expected<Comparacion, std::string> comparar(tl_db::DbOwner& db, const std::string& agente,
                                                 const std::vector<prueba::TurnoPrueba>& conversacion,
                                                 std::string_view campo, std::string_view documento,
                                                 std::string_view despues, const ingeniero_turno::Bandera& bandera,
                                                 const prueba::Piezas& piezas);

std::expected<nlohmann::ordered_json, std::string> dulvo_ingeniero_comparar(
    despacho::App& app, std::string agente_id, nlohmann::json conversacion, std::string campo,
    std::optional<std::string> documento, std::string despues, std::string solicitud_id);

}  // namespace ingeniero_local
