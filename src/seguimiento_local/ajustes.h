// The owner's settings of the agent's automatic follow-ups (`dulvo_agente_config.follow_up`, JSON written by the
// agent settings screen): an object with the keys below, or an array of the seven values in this order. A settings
// text that does not read strictly (not JSON, a fraction or a text where an integer goes, a key given twice) counts
// as no settings at all, so the agent gets no follow-ups until the owner fixes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace seguimiento {

struct Ajustes {
  std::optional<std::int64_t> days_after_last_message = std::nullopt;
  std::optional<std::int64_t> number_of_messages = std::nullopt;
  std::optional<std::int64_t> days_between_messages = std::nullopt;
  std::optional<std::string> additional_incentive = std::nullopt;
  std::optional<std::string> agent_name = std::nullopt;
  std::optional<std::string> agent_personality = std::nullopt;
  std::optional<std::string> agent_gender = std::nullopt;
  bool operator==(const Ajustes&) const = default;

  // The settings of the column's value: a text is parsed, anything else reads as "{}". Every field absent on error.
  static Ajustes de_columna(const nlohmann::json& valor);
  // The settings of a JSON text, or nothing when it does not read strictly.
  static std::optional<Ajustes> leer(std::string_view texto);
};

}  // namespace seguimiento
