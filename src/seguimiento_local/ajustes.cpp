/*
 * Parses a settings text strictly into an `Ajustes`, from its object or its array form. `leer`
 * first rejects bad JSON and repeated keys, then sends each value through `poner` to the field of
 * its position; one value of the wrong type discards the whole result. `de_columna` turns such a
 * rejection into settings with no field set.
 */
#include "src/seguimiento_local/ajustes.h"

#include <array>
#include <set>
#include <vector>

namespace seguimiento {

namespace {

using nlohmann::json;

// The position is what binds a key to its field: `poner` switches on this index, and the array
// form is read in the same order.
constexpr std::array<std::string_view, 7> CLAVES = {
    "days_after_last_message", "number_of_messages", "days_between_messages", "additional_incentive", "agent_name",
    "agent_personality",       "agent_gender"};

// An integer field: absent for null, an error (nothing) for anything but a JSON integer within the signed range.
bool entero(const json& valor, std::optional<std::int64_t>& campo) {
  if (valor.is_null()) return true;
  // Tested before the signed case because the library reports unsigned values as integers too, and
  // one above the signed maximum would not survive the conversion.
  if (valor.is_number_unsigned()) {
    if (valor.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    campo = static_cast<std::int64_t>(valor.get<std::uint64_t>());
    return true;
  }
  if (!valor.is_number_integer()) return false;
  campo = valor.get<std::int64_t>();
  return true;
}

bool texto(const json& valor, std::optional<std::string>& campo) {
  if (valor.is_null()) return true;
  if (!valor.is_string()) return false;
  campo = valor.get<std::string>();
  return true;
}

bool poner(Ajustes& a, std::size_t i, const json& valor) {
  switch (i) {
    case 0:
      return entero(valor, a.days_after_last_message);
    case 1:
      return entero(valor, a.number_of_messages);
    case 2:
      return entero(valor, a.days_between_messages);
    case 3:
      return texto(valor, a.additional_incentive);
    case 4:
      return texto(valor, a.agent_name);
    case 5:
      return texto(valor, a.agent_personality);
    default:
      return texto(valor, a.agent_gender);
  }
}

}  // namespace

std::optional<Ajustes> Ajustes::leer(std::string_view texto_json) {
  // The JSON library keeps the last of a repeated key without a word; the owner's settings must not be read two ways.
  std::vector<std::set<std::string>> claves;
  bool repetida = false;
  // Keeps one set of keys per open object, so {"x":1,"y":{"x":2}} passes and {"x":1,"x":2} does
  // not. A repeat inside a nested object counts too, even under a key that is not read.
  const json::parser_callback_t vigilar = [&](int, json::parse_event_t evento, json& valor) {
    if (evento == json::parse_event_t::object_start) {
      claves.emplace_back();
    } else if (evento == json::parse_event_t::object_end) {
      if (!claves.empty()) claves.pop_back();
    } else if (evento == json::parse_event_t::key && !claves.empty()) {
      if (!claves.back().insert(valor.get<std::string>()).second) repetida = true;
    }
    return true;
  };
  const json valor = json::parse(texto_json, vigilar, false);
  if (valor.is_discarded() || repetida) return std::nullopt;
  Ajustes a;
  if (valor.is_object()) {
    // Unknown keys are ignored; a missing one leaves its field absent.
    for (std::size_t i = 0; i < CLAVES.size(); ++i) {
      const auto it = valor.find(CLAVES[i]);
      if (it != valor.end() && !poner(a, i, *it)) return std::nullopt;
    }
    return a;
  }
  // The length must match exactly, since a value is known only by its position.
  if (valor.is_array() && valor.size() == CLAVES.size()) {
    for (std::size_t i = 0; i < CLAVES.size(); ++i) {
      if (!poner(a, i, valor[i])) return std::nullopt;
    }
    return a;
  }
  return std::nullopt;
}

Ajustes Ajustes::de_columna(const json& valor) {
  return leer(valor.is_string() ? valor.get_ref<const std::string&>() : std::string_view("{}")).value_or(Ajustes{});
}

}  // namespace seguimiento
