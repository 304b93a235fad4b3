// One skill request taken out of a reply, as settlement carries it to the skills.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace habilidades {

// The skill's key (1 to 40 of "a" to "z", digits and "_") and its fields in the order the mark gave them: unique
// names, at most 20 fields, each value 1 to 300 characters.
struct Pedido {
  std::string clave;
  std::vector<std::pair<std::string, std::string>> datos;
  bool operator==(const Pedido&) const = default;
};

}  // namespace habilidades
