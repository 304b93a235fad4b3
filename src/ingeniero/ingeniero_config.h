// The agent's configuration as the engineer sees it: the fixed catalogue of the five texts the engineer may change,
// a fresh snapshot of one agent's values and documents, and the read-only block of per-network instructions that
// replace the general texts on their network. Stateless; blocking reads on the caller's thread.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/documentos/biblioteca.h"

namespace ingeniero {

struct Campo {
  std::string_view clave;        // the key the engineer, the model's marks and the interface use
  std::string_view titulo;       // shown to the owner and to the model
  std::string_view columna;      // the store column holding the value
  bool en_config;                // true: dulvo_agente_config (by agente_id); false: dulvo_agentes (by id)
  std::string_view explicacion;  // what the field is for, for the model
};

// In this order everywhere a listing is built from the catalogue.
extern const std::array<Campo, 5> CATALOGO;

// The entry whose key is exactly `clave` (case and spaces count), or none.
const Campo* campo_de(std::string_view clave);

struct Config {
  std::string nombre;
  std::vector<std::pair<std::string, std::string>> campos;  // five pairs (key, trimmed value), in catalogue order
  std::vector<std::string> documentos;                      // names of the indexed documents, as the library lists
};

// The value of a catalogue key in the snapshot, or empty.
std::string valor_de(const Config& config, std::string_view clave);

// The snapshot of one agent. Failures: "no pude leer el agente: …", "no encontré el agente", "no pude leer la
// configuración: …", "no pude leer el saludo: …", and the library's listing failure unchanged.
std::expected<Config, std::string> leer_config(biblioteca::Fuente& fuente, std::string_view agente_id);

// The block of per-network instructions of enabled places, or empty; never fails.
std::string leer_redes(biblioteca::Fuente& fuente, std::string_view agente_id);

}  // namespace ingeniero
