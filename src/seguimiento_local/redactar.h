// The text of one automatic follow-up: written by the agent's engine from its name, the business's context and the
// conversation's last messages, cleaned of marks and identifiers, and reviewed against the business's information.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/tl_db.h"

namespace seguimiento {

// The conversation chosen for a follow-up and what the owner's settings ask of its text.
struct Candidato {
  std::string conversacion_id;
  std::string contacto;  // the contact's label; may be empty
  std::string ultimo;    // when its last message was written
  std::string incentivo;
  std::string nombre_agente;  // the signature asked for; empty for the agent's own name
  std::string personalidad;
  std::string genero;
  std::int64_t ordinal = 1;  // 1 to 5
  std::int64_t dias = 1;     // the days of silence that applied
};

inline constexpr std::string_view SIN_IA = "la IA no está disponible para el seguimiento";
inline constexpr std::string_view SIN_PROGRAMA = "no se encontró la IA elegida";

// One engine run. Failures: SIN_IA, SIN_PROGRAMA, "agente: <store>", "el agente ya no está disponible", "la IA no
// pudo redactar el seguimiento", "la IA devolvió un seguimiento vacío", the review's refusal, or what the engine
// check, the run or the persona answer.
std::expected<std::string, std::string> generar(tl_db::DbOwner& db, std::string_view agente_id,
                                                const Candidato& candidato, std::string_view ahora);

// The prompt: who the agent is, the business, the contact and the history (both fenced as data), the personality and
// incentive asked for, and the instruction to write one short follow-up signed as `firma`. Pure.
std::string armar_prompt(std::string_view nombre, std::string_view contexto, std::string_view contacto,
                         std::string_view genero, std::string_view personalidad, std::string_view incentivo,
                         std::string_view historial, std::string_view firma);

}  // namespace seguimiento
