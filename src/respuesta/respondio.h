// The did-it-answer verdict: whether a finished reply really attended the customer's request. Fixed rules first (an
// empty reply, a promise to pass the matter on, an admission that the order or account cannot be consulted), then
// one engine call that fails open. Runs on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/respuesta/derivacion.h"

namespace derivacion {

// A reason for the staff when the reply did not answer; nothing when it did or the engine gave no usable answer.
std::optional<std::string> no_pudo_responder(const Motor& motor, std::string_view mensaje, std::string_view respuesta,
                                             const std::vector<presupuesto::Mensaje>& historial,
                                             std::string_view agente);

// The fixed rules alone: empty, promise to pass on, no access.
std::optional<std::string> sin_respuesta(std::string_view respuesta);
// Never true for a text that asks something ("?" or "¿").
bool promesa_de_traspaso(std::string_view texto);

// Phrases of flattened text: a group matches on any first phrase when it has no second phrases, else when a second
// phrase starts at most 10 bytes after the end of an occurrence of a first phrase.
struct Grupo {
  std::vector<std::string_view> primeras;
  std::vector<std::string_view> segundas;
};
bool calza_alguno(std::string_view plano, const std::vector<Grupo>& grupos);
const std::vector<Grupo>& grupos_sin_acceso();
const std::vector<Grupo>& grupos_de_promesa();

// White space runs made one space, trimmed, lower-cased, accents off the vowels; ñ, ç, ã, õ, å stay.
std::string plano(std::string_view texto);
// "respondio" false: its "motivo", or a fixed reason when it has none.
std::optional<std::string> interpretar_respondio(const nlohmann::json& respuesta);
std::string prompt_respondio(std::string_view historial, std::string_view mensaje, std::string_view respuesta);

}  // namespace derivacion
