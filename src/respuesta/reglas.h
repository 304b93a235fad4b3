// The business-rules checklist: the lines of the customer journey and the hand-over conditions that state a rule,
// numbered, with the obligatory ones turned into a final checklist the reply prompt can carry; and whether the
// configuration lets a conversation go to a person. The build's mode decides whether the block reaches the prompt
// ("on"), is only built and logged ("shadow", as shipped) or is not built ("off"). Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/tl_db.h"

namespace reglas_config {

enum class Modo { on, shadow, off };

struct Config {
  std::string customer_journey{};
  std::string conditions{};
  std::string send_to_human_message{};
  std::string send_to_human_email{};
  std::string send_to_human_whatsapp_number{};
};

struct Regla {
  std::string id;  // "CU001", "CO014"
  std::string texto;
  std::string origen;  // "customer_journey" or "conditions"
  bool dura = false;
  bool operator==(const Regla&) const = default;
};

struct Rubrica {
  std::vector<Regla> reglas;
  bool handoff_permitido = false;
};

inline constexpr std::size_t REGLAS_A_LA_VISTA = 20;
inline constexpr std::size_t REGLA_MAX = 400;

// The text the checklist adds to the reply prompt: the block in mode "on", otherwise empty. Logs "reglas_config"
// when there is an obligatory rule and the mode is not "off".
std::string bloque_para_prompt(tl_db::DbOwner& db, std::string_view agente_id);
// The same in a given mode, for its own tests.
std::string bloque_para_prompt_en(Modo modo, tl_db::DbOwner& db, std::string_view agente_id);

// The agent's rules; a missing row or a store failure gives the empty Rubrica.
Rubrica compilar_de(tl_db::DbOwner& db, std::string_view agente_id);
Rubrica compilar(const Config& config);
std::string bloque_checklist(const Rubrica& rubrica);
// Lower case, accents off the vowels, white space runs made one space and trimmed; ñ stays.
std::string plano(std::string_view texto);
Modo modo_checklist();
Modo modo_de(std::string_view ajuste);
std::string_view nombre(Modo modo);

}  // namespace reglas_config
