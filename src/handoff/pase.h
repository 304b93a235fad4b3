// The values a hand-over passes between its record, its notices and the reply path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace handoff {

// The classifier's attribution of a hand-over; empty for the other origins.
struct Atribucion {
  std::string tipo_condicion;
  std::vector<std::string> evidencia;  // verbatim quotes
};

// What opening reported: the conversation's live hand-over after the call.
struct Abierto {
  std::string id;
  std::string motivo;
  std::size_t avisos = 0;           // WhatsApp notices newly queued by this call
  std::size_t destinos_correo = 0;  // set by despachar_correo
  bool nuevo = false;               // this call created the record
};

// The e-mail notice prepared inside the hand-over's transaction.
struct PlanDeCorreo {
  std::vector<std::string> destinos;  // valid addresses, lower-cased, without duplicates, in configured order
  std::string mensaje;                // trimmed, never empty
  std::size_t configurados = 0;       // non-blank strings of the configured list
  bool operator==(const PlanDeCorreo&) const = default;
};

}  // namespace handoff
